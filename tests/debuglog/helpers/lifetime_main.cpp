// Logs from every stage of the process's life, including one the runtime reaches only after
// every static object, the log's settings among them, has been destroyed.
#include "debuglog/debuglog.h"

namespace {

// Functions marked as destructors run after the destructors of all static objects.
__attribute__((destructor)) void afterStaticTeardown() {
  writeDebugLog(0, 4, "afterStaticTeardown", __LINE__, "after tear-down");
}

}  // namespace

int main() {
  writeDebugLog(0, 0, "main", __LINE__, "main");
  return 0;
}
