#include "platform/system_error.h"

namespace platform {

namespace {
thread_local std::uint32_t tLastError = kErrorSuccess;
}  // namespace

std::uint32_t lastSystemError() { return tLastError; }

void setLastSystemError(std::uint32_t code) { tLastError = code; }

}  // namespace platform
