#include "platform/rename_posix.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

int renameWithoutReplacing(const char* from, const char* to) {
#if defined(RENAME_NOREPLACE)
  if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return 0;
  // Only a file system or kernel that does not know the flag gets the fallback below; any
  // other failure (the name taken included) is the answer.
  if (errno != EINVAL && errno != ENOSYS) return -1;
#endif
  if (::link(from, to) != 0) return -1;
  if (::unlink(from) != 0) {
    const int error = errno;
    ::unlink(to);
    errno = error;
    return -1;
  }
  return 0;
}

}  // namespace platform
