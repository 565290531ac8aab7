#include "global_context.h"

#include "hostapi/host_services.h"
#include "log_records.h"
#include "platform/dynamic_library.h"
#include "platform/system_error.h"

namespace {

GlobalContext* g_instance = nullptr;
// The core module belongs to the process, not to the singleton: it outlives destroyInstance()
// until unloadModule() lets it go.
platform::ModuleHandle g_coreModule = nullptr;

// "加载动态库失败 %s" ("failed to load the dynamic library %s") in code page 936, the
// encoding of the log's fixed messages.
constexpr char kLoadFailedFormat[] =
    "\xbc\xd3\xd4\xd8\xb6\xaf\xcc\xac\xbf\xe2\xca\xa7\xb0\xdc %s";

}  // namespace

GlobalContext* GlobalContext::instance() {
  if (!g_instance) g_instance = new GlobalContext();
  return g_instance;
}

void GlobalContext::destroyInstance() {
  delete g_instance;
  g_instance = nullptr;
}

std::uint32_t GlobalContext::loadModule() {
  if (g_coreModule || context_) return 0;

  g_coreModule = platform::loadModule(hostapi::kCoreModuleFile);
  if (!g_coreModule) {
    // Taken once: writing the log may itself change the thread's last error.
    const std::uint32_t error = platform::lastSystemError();
    parvellog::writeLogRecord(parvellog::kModuleNotLoaded, kLoadFailedFormat,
                              hostapi::kCoreModuleFile);
    parvellog::writeLogRecord(parvellog::kModuleError, "error = %u", error);
    return error;
  }

  auto getContext = reinterpret_cast<GetApplicationContextFn>(
      platform::resolveExport(g_coreModule, hostapi::kCoreModuleExport));
  if (!getContext) {
    const std::uint32_t error = platform::lastSystemError();
    parvellog::writeLogRecord(parvellog::kExportMissing, "_pFunInterface == NULL. %d",
                              static_cast<int>(error));
    parvellog::writeLogRecord(parvellog::kModuleError, "error = %u", error);
    return error;
  }

  getContext(&context_);
  parvellog::writeLogRecord(parvellog::kModuleLoaded, "Loaded core module success.");
  return 0;
}

void GlobalContext::unloadModule() {
  if (context_) {
    context_->release();
    // Released means gone, whether it came from the module or from attachContext().
    context_ = nullptr;
  }
  if (g_coreModule) {
    platform::freeModule(g_coreModule);
    g_coreModule = nullptr;
  }
}

ApplicationContext* GlobalContext::context() const { return context_; }

void GlobalContext::attachContext(ApplicationContext* context) {
  if (!context_) context_ = context;
}
