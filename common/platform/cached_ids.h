// The ids of the running process and of the calling thread, for callers that ask on every
// step of a hot path (the debug log stamps both on each line).
//
// Windows: GetCurrentProcessId and GetCurrentThreadId, which read the thread's own block and
// cost no system call, so nothing is kept. POSIX: each id costs a system call on Linux, a
// large share of what a whole log line costs there, so each thread keeps both after the first
// call. Both change only in the child of a fork, which drops what was kept.
//
// Threads: any; each thread reads its own. Safe from static destructors late in the exit.
#pragma once

#include <cstdint>

namespace platform {

// Same values as currentProcessId() and currentThreadId().
std::uint32_t cachedProcessId();
std::uint32_t cachedThreadId();

}  // namespace platform
