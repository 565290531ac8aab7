// The debug log's path handling: the folder taken from the executable's path (code page 936
// bytes, on Windows with '\' and drive colons), the folder and path fields as resolveLogPath
// fills them from whatever bytes the folder field holds, and the name a full log is renamed to.
//
// Checked on every input, besides the sanitizers:
// - executableFolder gives a folder that ends with the separator, fits the limit, is taken
//   from the start of the path, and is seen by endsWithSeparator as ending with it;
// - resolveLogPath leaves both fields NUL-terminated, and the path empty or exactly the folder
//   followed by "ctdebug.log";
// - a line appended to a log in a folder named after the input lands there, and is renamed to
//   "ctdebug.log.<seconds>" when that name fits, and nothing else appears in the folder.
#include <dirent.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "debuglog/debuglog.h"
#include "debuglog/log_folder.h"
#include "platform/text_codec.h"
#include "support/private_world.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

constexpr std::size_t kField = sizeof(DebugLogSettings::logFolder);
const char kLogName[] = "ctdebug.log";

void checkExecutableFolder(const std::string& executable, char separator) {
  const std::string folder = debuglog::executableFolder(executable, separator, kField - 1);
  if (folder.empty()) return;
  check(folder.size() <= kField - 1 && folder.back() == separator);
  const bool fromSeparator = executable.compare(0, folder.size(), folder) == 0;
  const bool fromColon = folder.size() >= 2 && folder[folder.size() - 2] == ':' &&
                         executable.compare(0, folder.size() - 1, folder, 0, folder.size() - 1) == 0;
  check(fromSeparator || fromColon);
  check(debuglog::endsWithSeparator(folder.data(), folder.size(), separator));
}

void checkResolvedFields(const std::uint8_t* data, std::size_t size) {
  char folder[kField];
  char path[kField];
  std::memset(folder, 'x', sizeof folder);
  std::memset(path, 'y', sizeof path);
  std::memcpy(folder, data, std::min(size, sizeof folder));
  if (size < sizeof folder) folder[size] = '\0';
  const std::size_t given = strnlen(folder, kField);
  const std::string before(folder, given);

  check(resolveLogPath(folder, path) == path);
  const std::size_t folderLength = strnlen(folder, kField);
  const std::size_t pathLength = strnlen(path, kField);
  check(folderLength < kField && pathLength < kField);
  if (given > 0 && given < kField) check(std::string(folder, folderLength).compare(0, given, before) == 0);
  check(pathLength == 0 || std::string(path) == std::string(folder) + kLogName);
}

std::string gLogRoot;

std::vector<std::string> entriesOf(const std::string& folder) {
  std::vector<std::string> names;
  if (DIR* dir = ::opendir(folder.c_str())) {
    while (const dirent* entry = ::readdir(dir)) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(dir);
  }
  return names;
}

void checkRotation(const std::uint8_t* data, std::size_t size) {
  // One folder level named after the input: never a separator, never "." or "..".
  std::string component = "d";
  for (std::size_t i = 0; i < size && component.size() < 300; ++i) {
    const char c = static_cast<char>(data[i]);
    component += (c == '/' || c == '\\' || c == '\0') ? '_' : c;
  }
  // Ends in a plain letter: a lead byte right before the separator would take it as its trail.
  component += 'e';
  const std::string folderBytes = gLogRoot + "/" + component + "/";  // code page 936
  const std::string nativeFolder = platform::utf16ToUtf8(platform::cp936ToUtf16(folderBytes));
  if (folderBytes.size() >= kField || ::mkdir(nativeFolder.c_str(), 0700) != 0) return;

  DebugLogSettings& settings = debugLogSettings();
  std::memset(settings.logFolder, 0, kField);
  std::memset(settings.logFilePath, 0, kField);
  std::memcpy(settings.logFolder, folderBytes.data(), folderBytes.size());
  settings.maxFileSize = 1;  // every line leaves the log too large
  appendLogLine("line\r\n");

  const std::vector<std::string> inFolder = entriesOf(nativeFolder);
  const std::size_t pathLength = folderBytes.size() + sizeof kLogName - 1;
  const std::size_t rotatedLength = pathLength + 1 + 10;  // "." and ten digits of seconds
  if (pathLength >= kField) {
    check(inFolder.empty());
  } else if (rotatedLength >= kField) {
    check(inFolder.size() == 1 && inFolder[0] == kLogName);
  } else {
    check(inFolder.size() == 1 && inFolder[0].size() == sizeof kLogName + 10 &&
          inFolder[0].compare(0, sizeof kLogName, std::string(kLogName) + ".") == 0 &&
          inFolder[0].find_first_not_of("0123456789", sizeof kLogName) == std::string::npos);
  }
  check(entriesOf(gLogRoot).size() == 1);
  fuzz::removeTree(gLogRoot, false);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::enterPrivateWorld();
  gLogRoot = fuzz::worldRoot() + "/log";
  ::mkdir(gLogRoot.c_str(), 0700);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string executable(reinterpret_cast<const char*>(data), size);
  checkExecutableFolder(executable, '\\');
  checkExecutableFolder(executable, '/');
  checkResolvedFields(data, size);
  checkRotation(data, size);
  return 0;
}
