#include "platform/process_info.h"

#include <dirent.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "platform/system_error.h"
#include "platform/text_codec.h"

namespace platform {

namespace {

std::string readLink(const std::string& path) {
  std::string target(256, '\0');
  while (true) {
    const ssize_t length = ::readlink(path.c_str(), &target[0], target.size());
    if (length < 0) return std::string();
    if (static_cast<size_t>(length) < target.size()) {
      target.resize(static_cast<size_t>(length));
      return target;
    }
    target.resize(target.size() * 2);
  }
}

std::string baseName(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A zombie has ended; only its entry waits for the parent. Windows lists no such process.
bool isZombie(const std::string& procEntry) {
  std::ifstream stat(procEntry + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return true;  // gone meanwhile
  // "pid (comm) S ...": the name may hold spaces and parentheses, so look after the last ')'.
  const size_t close = line.rfind(')');
  if (close == std::string::npos || close + 2 >= line.size()) return false;
  const char state = line[close + 2];
  return state == 'Z' || state == 'X';
}

std::string processName(const std::string& procEntry) {
  std::string exe = readLink(procEntry + "/exe");
  if (!exe.empty()) {
    // A program whose file was removed or replaced while it runs is still that program.
    static const char kDeleted[] = " (deleted)";
    const size_t suffix = sizeof(kDeleted) - 1;
    if (exe.size() > suffix && exe.compare(exe.size() - suffix, suffix, kDeleted) == 0)
      exe.resize(exe.size() - suffix);
    return baseName(exe);
  }
  // Other users' processes and kernel threads hide their executable; their short name
  // (at most 15 bytes) is still readable.
  std::ifstream comm(procEntry + "/comm");
  std::string name;
  std::getline(comm, name);
  return name;
}

}  // namespace

std::u16string executablePath() {
  const std::string path = readLink("/proc/self/exe");
  if (path.empty()) setLastSystemError(kErrorFileNotFound);
  return utf8ToUtf16(path);
}

char16_t nativePathSeparator() { return u'/'; }

std::uint32_t currentProcessId() { return static_cast<std::uint32_t>(::getpid()); }

std::uint32_t currentThreadId() { return static_cast<std::uint32_t>(::syscall(SYS_gettid)); }

bool runningProcessNames(std::vector<std::u16string>& names) {
  names.clear();
  DIR* proc = ::opendir("/proc");
  if (!proc) {
    setLastSystemError(kErrorAccessDenied);
    return false;
  }
  while (const struct dirent* entry = ::readdir(proc)) {
    const char* name = entry->d_name;
    if (!std::isdigit(static_cast<unsigned char>(name[0]))) continue;
    const std::string procEntry = std::string("/proc/") + name;
    if (isZombie(procEntry)) continue;
    const std::string processFile = processName(procEntry);
    if (!processFile.empty()) names.push_back(utf8ToUtf16(processFile));
  }
  ::closedir(proc);
  return true;
}

void endProcessNow(int exitCode) { std::_Exit(exitCode); }

}  // namespace platform
