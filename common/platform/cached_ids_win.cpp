#include "platform/cached_ids.h"

#include "platform/process_info.h"

namespace platform {

std::uint32_t cachedProcessId() { return currentProcessId(); }
std::uint32_t cachedThreadId() { return currentThreadId(); }

}  // namespace platform
