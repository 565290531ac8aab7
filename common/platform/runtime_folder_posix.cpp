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

// mkdir never follows a link nor changes an existing entry: whatever already sits at the
// name (a folder of somebody else's, a link, a file) is judged as found.
std::string privateFolderAt(const std::string& path) {
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return std::string();
  return isPrivateFolder(path) ? path : std::string();
}

}  // namespace

std::string runtimeFolder() {
  const char* chosen = std::getenv(kNamedObjectsFolderVariable);
  if (chosen && chosen[0] != '\0') {
    if (chosen[0] != '/') return std::string();
    return privateFolderAt(withoutTrailingSlashes(chosen));
  }
  // Not XDG_RUNTIME_DIR or TMPDIR: those belong to a session, and processes of other sessions
  // of the same user would not find the objects.
  return privateFolderAt("/tmp/quillo-companions-" + std::to_string(::geteuid()));
}

}  // namespace platform
