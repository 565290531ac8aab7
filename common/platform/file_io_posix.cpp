#include "platform/file_io.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/text_codec.h"

namespace platform {

namespace {

// rename() on POSIX silently replaces an existing target; the runtime library's rename on
// Windows refuses. Only the refusing kind keeps a rotated log from overwriting an older one.
int renameWithoutReplacing(const char* from, const char* to) {
#if defined(RENAME_NOREPLACE)
  if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return 0;
  // Only a file system or kernel that does not know the flag gets the fallback below; any
  // other failure (the name taken included) is the answer.
  if (errno != EINVAL && errno != ENOSYS) return -1;
#endif
  // link() fails when the target exists. The moment both names exist is harmless: the
  // source is gone right after, and a reader sees the same file under either name.
  if (::link(from, to) != 0) return -1;
  if (::unlink(from) != 0) {
    const int error = errno;
    ::unlink(to);
    errno = error;
    return -1;
  }
  return 0;
}

}  // namespace

std::FILE* openFile(const std::u16string& path, const char* mode) {
  if (path.empty() || !mode) return nullptr;
  // "e" (close on exec) keeps the file out of programs that this process starts.
  std::string fullMode = mode;
  if (std::strchr(mode, 'e') == nullptr) fullMode += 'e';
  return std::fopen(utf16ToUtf8(path).c_str(), fullMode.c_str());
}

int renameCp936(const char* from, const char* to) {
  if (!from || !to) return -1;
  return renameWithoutReplacing(utf16ToUtf8(cp936ToUtf16(from)).c_str(),
                                utf16ToUtf8(cp936ToUtf16(to)).c_str());
}

}  // namespace platform
