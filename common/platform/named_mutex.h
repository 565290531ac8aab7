// A named, system-wide mutex shared by every thread and process of the same user.
//
// Windows: CreateMutexA with the plain name (no namespace prefix), WaitForSingleObject
// without a time limit, ReleaseMutex.
// POSIX: an advisory lock (flock) on the file "<name>.lock" in the user's folder of named
// objects (see runtimeFolder(): the same for every process of the user, whatever session
// variables it was started with), joined with an in-process lock so that threads of one process
// exclude one another too. A holder that dies releases the lock with its file descriptor.
//
// Threads: one NamedMutex object may be shared by all threads of a process.
#pragma once

#include <memory>

namespace platform {

class NamedMutex {
 public:
  // Creates or opens the mutex. Never blocks; not initially owned. When creation fails,
  // isValid() is false and lock() fails at once.
  explicit NamedMutex(const char* name);
  ~NamedMutex();
  NamedMutex(const NamedMutex&) = delete;
  NamedMutex& operator=(const NamedMutex&) = delete;

  bool isValid() const;

  // Waits without a time limit. Returns false when the mutex could not be acquired (an
  // invalid mutex), in which case unlock() must not be called.
  bool lock();
  void unlock();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace platform
