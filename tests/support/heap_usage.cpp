/*
 * Reads the C runtime's own heap figures to tell how many bytes are allocated, or -1 where they
 * cannot be had.
 */
#include "heap_usage.h"

#if defined(Q_OS_WIN)
#include <malloc.h>
#elif defined(__GLIBC__)
#include <malloc.h>
#endif

namespace {

constexpr bool underSanitizer() {
#if defined(__SANITIZE_ADDRESS__)
  return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
  return true;
#else
  return false;
#endif
#else
  return false;
#endif
}

}  // namespace

qint64 heapBytesInUse() {
  if (underSanitizer()) return -1;
#if defined(Q_OS_WIN)
  _HEAPINFO entry = {};
  qint64 used = 0;
  int status;
  while ((status = _heapwalk(&entry)) == _HEAPOK) {
    if (entry._useflag == _USEDENTRY) used += qint64(entry._size);
  }
  // A walk that stops for another reason has counted only part of the heap.
  return status == _HEAPEND ? used : -1;
#elif defined(__GLIBC__)
  const struct mallinfo2 info = mallinfo2();
  // uordblks leaves out blocks that were mapped separately, so hblkhd adds them.
  return qint64(info.uordblks + info.hblkhd);
#else
  return -1;
#endif
}
