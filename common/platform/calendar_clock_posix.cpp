#include "platform/calendar_clock.h"

#include <time.h>

namespace platform {

std::int64_t calendarSeconds() {
  struct timespec now;
  if (::clock_gettime(CLOCK_REALTIME, &now) != 0) return static_cast<std::int64_t>(::time(nullptr));
  return static_cast<std::int64_t>(now.tv_sec);
}

}  // namespace platform
