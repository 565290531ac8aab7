#include "platform/cached_ids.h"

#include <pthread.h>

#include <atomic>
#include <mutex>

#include "platform/process_info.h"

namespace platform {

namespace {

std::atomic<std::uint32_t> gForks{0};

struct KeptIds {
  bool valid;
  std::uint32_t forks;
  std::uint32_t processId;
  std::uint32_t threadId;
};
// Trivially destructible, so still readable from static destructors late in the exit.
thread_local KeptIds tIds = {false, 0, 0, 0};

void onForkChild() { gForks.fetch_add(1, std::memory_order_relaxed); }

const KeptIds& keptIds() {
  static std::once_flag registered;
  std::call_once(registered, [] { ::pthread_atfork(nullptr, nullptr, onForkChild); });
  const std::uint32_t forks = gForks.load(std::memory_order_relaxed);
  if (!tIds.valid || tIds.forks != forks)
    tIds = {true, forks, currentProcessId(), currentThreadId()};
  return tIds;
}

}  // namespace

std::uint32_t cachedProcessId() { return keptIds().processId; }
std::uint32_t cachedThreadId() { return keptIds().threadId; }

}  // namespace platform
