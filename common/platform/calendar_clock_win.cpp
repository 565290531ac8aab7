#include "platform/calendar_clock.h"

#include <time.h>

namespace platform {

std::int64_t calendarSeconds() { return static_cast<std::int64_t>(::_time64(nullptr)); }

}  // namespace platform
