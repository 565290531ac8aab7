// The bytes the C runtime's heap has handed out and not had back, for the tests and benchmarks
// that check that a piece of work leaves nothing behind: exact, not rounded to pages.
//
// Linux: glibc's mallinfo2. Windows: a walk over the C runtime's heap (_heapwalk), which Qt and
// the C++ runtime allocate from too (they share the program's msvcrt.dll). Elsewhere, and under
// a sanitizer (whose allocator glibc does not see), the figure is unknown.
//
// Threads: any; the figure covers every thread's allocations.
#pragma once

#include <QtGlobal>

// The bytes in use; -1 where that cannot be told.
qint64 heapBytesInUse();

// Runs `work` `warmUp` times (caches, first opens), then `rounds` times, and returns the growth
// of heapBytesInUse() over the rounds per round; NaN where the figure is unknown.
template <typename Work>
double heapGrowthPerRound(int rounds, Work work, int warmUp = 100) {
  for (int i = 0; i < warmUp; ++i) work();
  const qint64 before = heapBytesInUse();
  for (int i = 0; i < rounds; ++i) work();
  const qint64 after = heapBytesInUse();
  if (before < 0 || after < 0 || rounds <= 0) return qQNaN();
  return (double(after) - double(before)) / rounds;
}
