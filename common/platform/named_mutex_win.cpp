#include "platform/named_mutex.h"

#include <windows.h>

namespace platform {

struct NamedMutex::State {
  HANDLE mutex = nullptr;
};

NamedMutex::NamedMutex(const char* name) : state_(new State) {
  // Opens the existing mutex when another process made it first (GetLastError is then
  // ERROR_ALREADY_EXISTS, which is fine).
  state_->mutex = ::CreateMutexA(nullptr, FALSE, name);
}

NamedMutex::~NamedMutex() {
  if (state_->mutex) ::CloseHandle(state_->mutex);
}

bool NamedMutex::isValid() const { return state_->mutex != nullptr; }

bool NamedMutex::lock() {
  if (!state_->mutex) {
    ::SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  // An abandoned mutex (its holder died) is ours now, as with a normal acquisition.
  const DWORD rc = ::WaitForSingleObject(state_->mutex, INFINITE);
  return rc == WAIT_OBJECT_0 || rc == WAIT_ABANDONED;
}

void NamedMutex::unlock() {
  if (state_->mutex) ::ReleaseMutex(state_->mutex);
}

}  // namespace platform
