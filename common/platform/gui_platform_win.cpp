#include "platform/gui_platform.h"

namespace platform {

// Windows always has its desktop: the default platform serves.
void chooseHeadlessPlatformIfNeeded() {}

}  // namespace platform
