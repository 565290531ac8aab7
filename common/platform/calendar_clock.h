// The calendar clock: whole seconds since 1970-01-01 00:00 UTC, 64 bits wide on every target.
//
// Windows: _time64. The runtime's plain time() is 32 bits wide on i686 MinGW (msvcrt's time_t)
// and fails from January 2038 on.
// POSIX: clock_gettime(CLOCK_REALTIME), which is not the coarse clock behind time() on Linux;
// that one lags the real-time clock by up to a scheduler tick, so a caller comparing with
// another reading of the real-time clock could see it run backwards.
//
// Threads: any. Nothing here keeps state.
#pragma once

#include <cstdint>

namespace platform {

// Seconds since 1970-01-01 00:00 UTC, as the system's clock shows them now; negative only when
// the clock is set before 1970.
std::int64_t calendarSeconds();

}  // namespace platform
