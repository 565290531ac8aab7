#include "platform/local_time.h"

#include <ctime>

namespace platform {

LocalTime currentLocalTime() {
  struct timespec now;
  ::clock_gettime(CLOCK_REALTIME, &now);
  struct tm parts = {};
  ::localtime_r(&now.tv_sec, &parts);
  LocalTime result;
  result.year = static_cast<unsigned>(parts.tm_year + 1900);
  result.month = static_cast<unsigned>(parts.tm_mon + 1);
  result.day = static_cast<unsigned>(parts.tm_mday);
  result.hour = static_cast<unsigned>(parts.tm_hour);
  result.minute = static_cast<unsigned>(parts.tm_min);
  // A leap second (tm_sec 60) is shown as 59, as the Windows clock never reports one.
  result.second = static_cast<unsigned>(parts.tm_sec > 59 ? 59 : parts.tm_sec);
  result.millisecond = static_cast<unsigned>(now.tv_nsec / 1000000);
  return result;
}

}  // namespace platform
