#include "platform/system_error.h"

#include <windows.h>

namespace platform {

std::uint32_t lastSystemError() { return static_cast<std::uint32_t>(::GetLastError()); }

void setLastSystemError(std::uint32_t code) { ::SetLastError(static_cast<DWORD>(code)); }

}  // namespace platform
