#include "platform/file_io.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <string>

#include "platform/rename_posix.h"
#include "platform/text_codec.h"

namespace platform {

namespace {

// Opens `path` for appending. The debug log appends to one path line after line, and
// converting it to UTF-8 anew each time cost more than all of its other work outside the system
// calls, so the last path converted is kept (and used under its lock, copying it would cost
// again). Never destroyed: the log still appends while static objects are torn down.
int openForAppending(const std::u16string& path) {
  struct Last {
    std::mutex mutex;
    std::u16string path;
    std::string native;
  };
  static Last* const last = new Last;
  std::lock_guard<std::mutex> hold(last->mutex);
  if (last->path != path) {
    last->native = utf16ToUtf8(path);
    last->path = path;
  }
  return ::open(last->native.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
}

}  // namespace

bool appendToFile(const std::u16string& path, const char* data, std::size_t length,
                  std::int64_t* size) {
  if (path.empty() || (!data && length > 0)) return false;
  const int fd = openForAppending(path);
  if (fd < 0) return false;
  for (std::size_t done = 0; done < length;) {
    const ssize_t written = ::write(fd, data + done, length - done);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) break;  // the disk is full, or the like: what is in stays
    done += static_cast<std::size_t>(written);
  }
  // After an append the position is the file's end, other processes' lines included.
  const off_t end = ::lseek(fd, 0, SEEK_CUR);
  ::close(fd);
  if (size) *size = end;
  return true;
}

int renameFile(const std::u16string& from, const std::u16string& to) {
  if (from.empty() || to.empty()) return -1;
  return renameWithoutReplacing(utf16ToUtf8(from).c_str(), utf16ToUtf8(to).c_str());
}

}  // namespace platform
