// The calling thread's last system error code, as the Windows API reports it.
//
// Every operation of this layer that can fail sets the calling thread's last error, on
// Windows through the system itself and on POSIX through the same thread-local value, so
// that callers can log "the system's last error code" the same way on both.
#pragma once

#include <cstdint>

namespace platform {

// Well-known codes, with the values of the Windows API so that logs read alike on both systems.
enum SystemError : std::uint32_t {
  kErrorSuccess = 0,
  kErrorFileNotFound = 2,      // ERROR_FILE_NOT_FOUND
  kErrorAccessDenied = 5,      // ERROR_ACCESS_DENIED
  kErrorInvalidHandle = 6,     // ERROR_INVALID_HANDLE
  kErrorInvalidParameter = 87, // ERROR_INVALID_PARAMETER
  kErrorModNotFound = 126,     // ERROR_MOD_NOT_FOUND
  kErrorProcNotFound = 127,    // ERROR_PROC_NOT_FOUND
  kErrorInvalidWindowHandle = 1400, // ERROR_INVALID_WINDOW_HANDLE
};

// Returns the calling thread's last error code (GetLastError on Windows).
std::uint32_t lastSystemError();

// Sets the calling thread's last error code (SetLastError on Windows).
void setLastSystemError(std::uint32_t code);

}  // namespace platform
