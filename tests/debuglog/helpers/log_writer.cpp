// Writes the number of lines given as its first argument (default 1) to the debug log beside
// itself, each carrying its sequence number, so that a test can tell lost, torn or mixed lines.
// A second argument replaces the name of the log's mutex before the first line (an empty one
// keeps it); a third pads every line with that many bytes, so that lines can be made long.
#include <cstdlib>
#include <string>

#include "debuglog/debuglog.h"

int main(int argc, char** argv) {
  const long count = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 1;
  if (argc > 2 && argv[2][0] != '\0') debugLogSettings().mutexName = argv[2];
  const std::string padding(argc > 3 ? std::strtoul(argv[3], nullptr, 10) : 0, 'p');
  for (long i = 0; i < count; ++i)
    writeDebugLog(0, 0, "LogWriter::main", __LINE__, "seq=%ld%s", i, padding.c_str());
  return 0;
}
