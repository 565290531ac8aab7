#include "platform/named_mutex.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/runtime_folder.h"
#include "platform/system_error.h"

namespace platform {

struct NamedMutex::State {
  int fd = -1;
  // flock() belongs to the open file, which all threads of this process share.
  std::mutex threads;
};

namespace {

// The name becomes one file name in the runtime folder; anything that could leave it is refused.
bool isUsableName(const char* name) {
  if (!name || !*name) return false;
  if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) return false;
  return std::strchr(name, '/') == nullptr;
}

}  // namespace

NamedMutex::NamedMutex(const char* name) : state_(new State) {
  if (!isUsableName(name)) {
    setLastSystemError(kErrorInvalidParameter);
    return;
  }
  const std::string folder = runtimeFolder();
  if (folder.empty()) {
    setLastSystemError(kErrorAccessDenied);
    return;
  }
  const std::string path = folder + "/" + name + ".lock";
  state_->fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (state_->fd < 0) setLastSystemError(errno == ENOENT ? kErrorFileNotFound : kErrorAccessDenied);
}

NamedMutex::~NamedMutex() {
  if (state_->fd >= 0) ::close(state_->fd);
}

bool NamedMutex::isValid() const { return state_->fd >= 0; }

bool NamedMutex::lock() {
  if (state_->fd < 0) {
    setLastSystemError(kErrorInvalidHandle);
    return false;
  }
  state_->threads.lock();
  int rc;
  do {
    rc = ::flock(state_->fd, LOCK_EX);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    state_->threads.unlock();
    setLastSystemError(kErrorInvalidHandle);
    return false;
  }
  return true;
}

void NamedMutex::unlock() {
  if (state_->fd < 0) return;
  ::flock(state_->fd, LOCK_UN);
  state_->threads.unlock();
}

}  // namespace platform
