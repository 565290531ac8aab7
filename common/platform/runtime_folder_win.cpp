#include "platform/runtime_folder.h"

namespace platform {

// Named kernel objects and real windows need no folder on Windows.
std::string runtimeFolder() { return std::string(); }

}  // namespace platform
