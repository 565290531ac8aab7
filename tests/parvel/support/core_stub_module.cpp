// A stand-in core module for Parvel's tests. It records what the program asks of it, one word
// a line, to the file named by PARVEL_CORE_STUB_LOG (nothing when unset). Built three ways:
// complete, without the export (CORE_STUB_NO_EXPORT) and with an export that hands out no
// context (CORE_STUB_NO_CONTEXT).
#include <cstdio>
#include <cstdlib>

#include "hostapi/host_services.h"

namespace {

void record(const char* what) {
  const char* path = std::getenv("PARVEL_CORE_STUB_LOG");
  if (!path || !*path) return;
  if (std::FILE* file = std::fopen(path, "a")) {
    std::fprintf(file, "%s\n", what);
    std::fclose(file);
  }
}

class StubContext final : public ApplicationContext {
 public:
  void release() override { record("release"); }
  const char* getProperty(const char*) override { return "1.0.0"; }
  void* getServiceInterface(const char*, int) override { return nullptr; }
};

[[maybe_unused]] StubContext g_context;

}  // namespace

#if !defined(CORE_STUB_NO_EXPORT)
HOSTAPI_EXPORT int GetApplicationContext(ApplicationContext** context) {
  record("GetApplicationContext");
#if !defined(CORE_STUB_NO_CONTEXT)
  *context = &g_context;
#else
  (void)context;
#endif
  return 0;
}
#endif
