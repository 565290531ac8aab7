#include "platform/tree_removal.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/text_codec.h"

namespace platform {

namespace {

int openFolderAt(int parent, const char* name) {
  return ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// Deletes what the folder open as `folder` holds; takes the descriptor over.
void emptyFolder(int folder) {
  DIR* listing = ::fdopendir(folder);
  if (!listing) {
    ::close(folder);
    return;
  }
  // The names are gathered first: unlinking while readdir runs may skip entries.
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(listing)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  const int fd = ::dirfd(listing);
  for (const std::string& name : names) {
    struct stat info;
    if (::fstatat(fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISDIR(info.st_mode)) {
      // O_NOFOLLOW: a folder swapped for a link since fstatat is not opened.
      const int child = openFolderAt(fd, name.c_str());
      if (child >= 0) emptyFolder(child);
      ::unlinkat(fd, name.c_str(), AT_REMOVEDIR);
    } else {
      ::unlinkat(fd, name.c_str(), 0);
    }
  }
  ::closedir(listing);
}

}  // namespace

bool removeTree(const std::u16string& path) {
  std::string target = utf16ToUtf8(path);
  while (target.size() > 1 && target.back() == '/') target.pop_back();
  if (target.empty()) return false;

  struct stat info;
  if (::lstat(target.c_str(), &info) != 0) return errno == ENOENT;
  if (S_ISDIR(info.st_mode)) {
    const int folder = openFolderAt(AT_FDCWD, target.c_str());
    if (folder >= 0) emptyFolder(folder);
    // rmdir refuses a link, should the folder have been swapped for one meanwhile.
    return ::rmdir(target.c_str()) == 0;
  }
  // A link (to a folder or not) or a file: only the entry itself goes.
  return ::unlink(target.c_str()) == 0;
}

}  // namespace platform
