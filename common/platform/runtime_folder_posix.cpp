#include "platform/runtime_folder.h"

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace platform {

namespace {

// lstat, so that a symbolic link planted in place of the folder is refused rather than
// followed into somebody else's folder.
bool isPrivateFolder(const std::string& path) {
  struct stat info;
  if (::lstat(path.c_str(), &info) != 0) return false;
  return S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() && (info.st_mode & 077) == 0;
}

std::string withoutTrailingSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

}  // namespace

std::string runtimeFolder() {
  const char* xdg = std::getenv("XDG_RUNTIME_DIR");
  if (xdg && xdg[0] == '/') {
    const std::string folder = withoutTrailingSlashes(xdg);
    if (isPrivateFolder(folder)) return folder;
  }
  const std::string fallback = "/tmp/quillo-companions-" + std::to_string(::geteuid());
  if (::mkdir(fallback.c_str(), 0700) != 0 && errno != EEXIST) return std::string();
  // An existing folder is only taken when it is still ours and closed to everybody else.
  if (!isPrivateFolder(fallback)) return std::string();
  return fallback;
}

}  // namespace platform
