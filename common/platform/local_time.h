// Local wall-clock time with milliseconds (GetLocalTime).
#pragma once

namespace platform {

struct LocalTime {
  unsigned year;
  unsigned month;   // 1-12
  unsigned day;     // 1-31
  unsigned hour;    // 0-23
  unsigned minute;
  unsigned second;
  unsigned millisecond;
};

// Threads: any.
LocalTime currentLocalTime();

}  // namespace platform
