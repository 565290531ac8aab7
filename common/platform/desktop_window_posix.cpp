// Every registered window is a Unix-domain socket "<handle>.window" in the folder "windows"
// inside the user's folder of named objects (runtimeFolder()), owned by the process that
// registered it. The handle is a 32-bit number chosen at registration; the title is asked over
// the socket. A socket appears under its published name only once it accepts connections, so
// one there that refuses them belongs to an owner that died, and a finder deletes it. A window
// is live while its owner answers. Only the same user may register or send: the folder is
// private and both ends check the peer's credentials. sendCopyData() blocks until the
// receiver's handler has returned, like SendMessageW.

#include "platform/desktop_window.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>
#include <utility>
#include <vector>

#include "platform/copydata_frame_posix.h"
#include "platform/rename_posix.h"
#include "platform/runtime_folder.h"
#include "platform/system_error.h"
#include "platform/title_folding_posix.h"

// The wire format and its decoding are in copydata_frame_posix.h.

namespace platform {

namespace {

using copydata::kCopyData;
using copydata::kMagic;
using copydata::kTitleQuery;

// How long a finder waits for somebody else's window to accept and answer, so that a hung
// owner cannot hang the caller.
const int kQueryTimeoutMs = 1000;
// How long a receiver waits for the rest of a request, so that a stalled sender cannot block
// the window.
const int kRequestTimeoutMs = 5000;

const WindowHandle kMaxHandle = 0x7FFFFFFF;

bool isPrivateFolder(const std::string& path) {
  struct stat info;
  if (::lstat(path.c_str(), &info) != 0) return false;
  return S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() && (info.st_mode & 077) == 0;
}

std::string windowsFolder(bool create) {
  const std::string runtime = runtimeFolder();
  if (runtime.empty()) return std::string();
  const std::string folder = runtime + "/windows";
  if (create && ::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return std::string();
  return isPrivateFolder(folder) ? folder : std::string();
}

std::string socketPath(const std::string& folder, WindowHandle window) {
  return folder + "/" + std::to_string(window) + ".window";
}

bool fillAddress(const std::string& path, sockaddr_un& address) {
  std::memset(&address, 0, sizeof(address));
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof(address.sun_path)) return false;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return true;
}

void setTimeouts(int fd, int milliseconds) {
  timeval limit;
  limit.tv_sec = milliseconds / 1000;
  limit.tv_usec = (milliseconds % 1000) * 1000;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof(limit));
}

bool peerIsSameUser(int fd) {
  ucred credentials;
  socklen_t length = sizeof(credentials);
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) return false;
  return credentials.uid == ::geteuid();
}

bool writeAll(int fd, const void* data, std::size_t size) {
  const char* at = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t sent = ::send(fd, at, size, MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    at += sent;
    size -= static_cast<std::size_t>(sent);
  }
  return true;
}

bool readAll(int fd, void* data, std::size_t size) {
  char* at = static_cast<char*>(data);
  while (size > 0) {
    const ssize_t got = ::recv(fd, at, size, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    at += got;
    size -= static_cast<std::size_t>(got);
  }
  return true;
}

copydata::ReadExactly fromSocket(int fd) {
  return [fd](void* data, std::size_t size) { return readAll(fd, data, size); };
}

template <typename T>
void append(std::string& buffer, T value) {
  buffer.append(reinterpret_cast<const char*>(&value), sizeof(value));
}

enum class Reach { kConnected, kGone, kNoAnswer, kForeign };

// Connects to a window's socket. timeoutMs < 0 waits without a limit.
Reach connectToWindow(WindowHandle window, int timeoutMs, int& fdOut) {
  fdOut = -1;
  if (window == 0 || window > kMaxHandle) return Reach::kGone;
  const std::string folder = windowsFolder(false);
  sockaddr_un address;
  if (folder.empty() || !fillAddress(socketPath(folder, window), address)) return Reach::kGone;
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return Reach::kNoAnswer;
  if (timeoutMs >= 0) setTimeouts(fd, timeoutMs);
  int rc;
  do {
    rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    const int error = errno;
    ::close(fd);
    return (error == ENOENT || error == ECONNREFUSED || error == ENOTSOCK) ? Reach::kGone
                                                                            : Reach::kNoAnswer;
  }
  if (!peerIsSameUser(fd)) {
    ::close(fd);
    return Reach::kForeign;
  }
  fdOut = fd;
  return Reach::kConnected;
}

Reach queryTitle(WindowHandle window, std::u16string& title) {
  int fd;
  const Reach reach = connectToWindow(window, kQueryTimeoutMs, fd);
  if (reach != Reach::kConnected) return reach;
  std::string request;
  append(request, kMagic);
  append(request, kTitleQuery);
  const bool ok = writeAll(fd, request.data(), request.size()) &&
                  copydata::readTitleAnswer(fromSocket(fd), title);
  ::close(fd);
  return ok ? Reach::kConnected : Reach::kNoAnswer;
}

// A window being set up sits under "<prefix><pid>-<n>" until it is published.
const char kPendingPrefix[] = ".pending-";

// True for the name of a window that was being set up by a process that is gone (killed
// between setting up and publishing): nothing will ever publish or remove it.
bool isPendingOfDeadProcess(const char* fileName) {
  const std::size_t prefix = sizeof(kPendingPrefix) - 1;
  if (std::strncmp(fileName, kPendingPrefix, prefix) != 0) return false;
  long long pid = 0;
  const char* at = fileName + prefix;
  for (; *at >= '0' && *at <= '9' && pid < 0x7FFFFFFF; ++at) pid = pid * 10 + (*at - '0');
  if (*at != '-' || pid <= 0 || pid > 0x7FFFFFFF) return false;
  return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

bool parseHandle(const char* fileName, WindowHandle& window) {
  static const char kSuffix[] = ".window";
  const std::size_t length = std::strlen(fileName);
  const std::size_t suffix = sizeof(kSuffix) - 1;
  if (length <= suffix || length - suffix > 10 || std::strcmp(fileName + length - suffix, kSuffix) != 0)
    return false;
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < length - suffix; ++i) {
    if (fileName[i] < '0' || fileName[i] > '9') return false;
    value = value * 10 + static_cast<std::uint64_t>(fileName[i] - '0');
  }
  if (value == 0 || value > kMaxHandle) return false;
  window = static_cast<WindowHandle>(value);
  return true;
}

}  // namespace

WindowHandle findWindowByTitle(const std::u16string& title) {
  const std::string folder = windowsFolder(false);
  if (folder.empty()) return 0;
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return 0;
  // Newest first, like the top of the system's window order.
  std::vector<std::pair<std::int64_t, WindowHandle>> windows;
  while (const dirent* entry = ::readdir(dir)) {
    WindowHandle window;
    if (!parseHandle(entry->d_name, window)) {
      if (isPendingOfDeadProcess(entry->d_name))
        ::unlink((folder + "/" + entry->d_name).c_str());
      continue;
    }
    struct stat info;
    const std::string path = folder + "/" + entry->d_name;
    if (::lstat(path.c_str(), &info) != 0 || !S_ISSOCK(info.st_mode)) continue;
    const std::int64_t stamp =
        static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
    windows.emplace_back(stamp, window);
  }
  ::closedir(dir);
  std::sort(windows.begin(), windows.end(), [](const auto& a, const auto& b) { return a > b; });

  for (const auto& candidate : windows) {
    std::u16string candidateTitle;
    const Reach reach = queryTitle(candidate.second, candidateTitle);
    if (reach == Reach::kGone) {
      // Windows are published only once they listen, so a published socket that refuses
      // connections has lost its owner (killed before it could unregister).
      ::unlink(socketPath(folder, candidate.second).c_str());
      continue;
    }
    if (reach == Reach::kConnected && sameTitleIgnoringCase(candidateTitle, title))
      return candidate.second;
  }
  return 0;
}

bool isWindow(WindowHandle window) {
  int fd;
  if (connectToWindow(window, kQueryTimeoutMs, fd) != Reach::kConnected) return false;
  ::close(fd);
  return true;
}

std::intptr_t sendCopyData(WindowHandle window, WindowHandle sender, std::uintptr_t kind,
                           const void* data, std::size_t size) {
  if (!data && size > 0) {
    setLastSystemError(kErrorInvalidParameter);
    return 0;
  }
  // Like SendMessageW, this waits as long as the receiver takes: no time limit on connecting,
  // writing or waiting for the handler's result.
  int fd;
  const Reach reach = connectToWindow(window, -1, fd);
  if (reach != Reach::kConnected) {
    setLastSystemError(reach == Reach::kForeign ? kErrorAccessDenied : kErrorInvalidWindowHandle);
    return 0;
  }
  std::string header;
  append(header, kMagic);
  append(header, kCopyData);
  append(header, static_cast<std::uint32_t>(sender));
  append(header, static_cast<std::uint64_t>(kind));
  append(header, static_cast<std::uint64_t>(size));
  std::int64_t result = 0;
  const bool delivered = writeAll(fd, header.data(), header.size()) &&
                         (size == 0 || writeAll(fd, data, size)) &&
                         readAll(fd, &result, sizeof(result));
  ::close(fd);
  if (!delivered) {
    // The receiver went away before its handler answered.
    setLastSystemError(kErrorInvalidWindowHandle);
    return 0;
  }
  setLastSystemError(kErrorSuccess);
  return static_cast<std::intptr_t>(result);
}

struct CopyDataReceiver::State {
  std::u16string title;
  Handler handler;
  WindowHandle handle = 0;
  std::string path;
  int listenFd = -1;
  int wakeRead = -1;
  int wakeWrite = -1;

  void serve(int fd);
};

void CopyDataReceiver::State::serve(int fd) {
  if (!peerIsSameUser(fd)) return;
  setTimeouts(fd, kRequestTimeoutMs);
  CopyDataMessage message;
  const copydata::RequestKind request = copydata::readRequest(fromSocket(fd), message);
  if (request == copydata::RequestKind::kTitleQuery) {
    std::string answer;
    append(answer, static_cast<std::uint32_t>(title.size()));
    answer.append(reinterpret_cast<const char*>(title.data()), title.size() * sizeof(char16_t));
    writeAll(fd, answer.data(), answer.size());
    return;
  }
  if (request != copydata::RequestKind::kCopyData) return;  // a probe, garbage, or cut short
  std::int64_t result = 0;
  if (handler) {
    try {
      result = static_cast<std::int64_t>(handler(message));
    } catch (...) {
      result = 0;
    }
  }
  // The sender may wait as long as it likes for this answer; we only wait to hand it over.
  writeAll(fd, &result, sizeof(result));
}

CopyDataReceiver::CopyDataReceiver(const std::u16string& title, Handler handler)
    : state_(new State) {
  state_->title = title;
  state_->handler = std::move(handler);
  int wake[2];
  if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) return;
  state_->wakeRead = wake[0];
  state_->wakeWrite = wake[1];

  const std::string folder = windowsFolder(true);
  if (folder.empty()) {
    setLastSystemError(kErrorAccessDenied);
    return;
  }
  std::random_device entropy;
  // A finder takes a socket at a published name that refuses connections for one whose owner
  // died, and deletes it. A freshly bound socket refuses until listen(), so the window is set
  // up under a name no finder looks at and published only once it answers.
  const std::string pending = folder + "/" + kPendingPrefix + std::to_string(::getpid()) + "-" +
                              std::to_string(entropy());
  sockaddr_un address;
  if (!fillAddress(pending, address)) {
    setLastSystemError(kErrorAccessDenied);
    return;
  }
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    setLastSystemError(kErrorAccessDenied);
    return;
  }
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
      ::listen(fd, 64) != 0) {
    ::unlink(pending.c_str());
    ::close(fd);
    setLastSystemError(kErrorAccessDenied);
    return;
  }
  std::uniform_int_distribution<WindowHandle> pick(1, kMaxHandle);
  for (int attempt = 0; attempt < 64; ++attempt) {
    const WindowHandle candidate = pick(entropy);
    const std::string path = socketPath(folder, candidate);
    if (path.size() >= sizeof(address.sun_path)) break;
    // Never over an existing name: a number in use, live or stale, is skipped.
    if (renameWithoutReplacing(pending.c_str(), path.c_str()) != 0) {
      if (errno == EEXIST) continue;
      break;
    }
    state_->listenFd = fd;
    state_->handle = candidate;
    state_->path = path;
    return;
  }
  ::unlink(pending.c_str());
  ::close(fd);
  setLastSystemError(kErrorAccessDenied);
}

CopyDataReceiver::~CopyDataReceiver() {
  if (state_->listenFd >= 0) {
    ::unlink(state_->path.c_str());
    ::close(state_->listenFd);
  }
  if (state_->wakeRead >= 0) ::close(state_->wakeRead);
  if (state_->wakeWrite >= 0) ::close(state_->wakeWrite);
}

WindowHandle CopyDataReceiver::handle() const { return state_->handle; }

void CopyDataReceiver::run() {
  if (state_->listenFd < 0 || state_->wakeRead < 0) return;
  while (true) {
    pollfd fds[2] = {{state_->wakeRead, POLLIN, 0}, {state_->listenFd, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[0].revents) {
      char drain[64];
      while (::read(state_->wakeRead, drain, sizeof(drain)) > 0) {
      }
      return;
    }
    if (fds[1].revents & POLLIN) {
      const int fd = ::accept4(state_->listenFd, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      state_->serve(fd);
      ::close(fd);
    } else if (fds[1].revents) {
      return;
    }
  }
}

void CopyDataReceiver::stop() {
  // write() on a non-blocking pipe: safe in a signal handler, never blocks.
  if (state_ && state_->wakeWrite >= 0) {
    const int saved = errno;
    const char wake = 1;
    ssize_t ignored = ::write(state_->wakeWrite, &wake, 1);
    (void)ignored;
    errno = saved;
  }
}

}  // namespace platform
