#include "network_binding.h"

#include "hostapi/host_services.h"
#include "platform/dynamic_library.h"

namespace {

platform::ModuleHandle g_module = nullptr;
HttpsServiceInterface* g_service = nullptr;

}  // namespace

void bindNetworkModule() {
  g_module = platform::loadModule(hostapi::kNetworkModuleFile);
  if (!g_module) return;
  auto getService = reinterpret_cast<GetHttpsServiceInterfaceFn>(
      platform::resolveExport(g_module, hostapi::kNetworkModuleExport));
  if (!getService) return;
  getService(&g_service);
}

void unbindNetworkModule() {
  if (g_service && g_module) {
    auto release = reinterpret_cast<ReleaseHttpsServiceInterfaceFn>(
        platform::resolveExport(g_module, hostapi::kNetworkModuleReleaseExport));
    if (release && release(g_service) == 0) g_service = nullptr;
  }
  if (g_module) {
    platform::freeModule(g_module);
    g_module = nullptr;
  }
}

HttpsServiceInterface* networkService() { return g_service; }
