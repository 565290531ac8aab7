// Lindro's whole run (lindroMain, the very code of the program) on an image file made from the
// input: the reader (every format OpenCV takes), the scan and the output.
//
// Checked on every input, besides the sanitizers and the time limit: the run ends with exit
// code 0 or -1; on -1 standard output is exactly the failure text and a line break; on 0 it is
// empty or one scan result from its opening to its closing piece.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "lindro_main.h"
#include "support/private_world.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

const char kFailureText[] = "\xB6\xC1\xC8\xA1\xCD\xBC\xCF\xF1\xCA\xA7\xB0\xDC\xA3\xA1\n";
const char kOpening[] = "{ \"barcode\":[{ \"name\":\"";

std::string gImagePath;
std::string gOutputPath;

bool endsWithTotal(const std::string& text) {
  const std::string key = "], \"total\":";
  const std::size_t at = text.rfind(key);
  if (at == std::string::npos || text.size() < at + key.size() + 3) return false;
  const std::string count = text.substr(at + key.size(), text.size() - at - key.size() - 2);
  return text.compare(text.size() - 2, 2, " }") == 0 && !count.empty() && count[0] != '0' &&
         count.find_first_not_of("0123456789") == std::string::npos;
}

// Runs the program with standard output going to a file, and returns what it wrote.
int runLindro(std::string& output) {
  std::fflush(stdout);
  const int saved = ::dup(STDOUT_FILENO);
  const int file = ::open(gOutputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  check(saved >= 0 && file >= 0 && ::dup2(file, STDOUT_FILENO) >= 0);
  ::close(file);

  char program[] = "Lindro";
  std::string path = gImagePath;
  char* argv[] = {program, &path[0], nullptr};
  const int code = lindroMain(2, argv);

  std::fflush(stdout);
  ::dup2(saved, STDOUT_FILENO);
  ::close(saved);
  std::ifstream in(gOutputPath, std::ios::binary);
  output.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return code;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::enterPrivateWorld();
  gImagePath = fuzz::worldRoot() + "/image";
  gOutputPath = fuzz::worldRoot() + "/stdout";
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::writeFile(gImagePath, data, size);
  std::string output;
  const int code = runLindro(output);
  check(code == 0 || code == -1);
  if (code == -1) {
    check(output == kFailureText);
  } else if (!output.empty()) {
    check(output.compare(0, sizeof kOpening - 1, kOpening) == 0 && endsWithTotal(output));
  }
  return 0;
}
