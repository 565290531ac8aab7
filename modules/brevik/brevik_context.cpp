#include "brevik/brevik_context.h"

#include <cstring>

namespace brevik {

void clearCurrentContext(BrevikContext* context);  // brevik_exports.cpp

BrevikContext::BrevikContext(const BrevikSettings& settings) : settings_(settings) {}

BrevikContext::~BrevikContext() = default;

void BrevikContext::release() {
  clearCurrentContext(this);
  delete this;
}

const char* BrevikContext::getProperty(const char* key) {
  if (key && std::strcmp(key, "version") == 0) return settings_.version.constData();
  return nullptr;
}

void* BrevikContext::getServiceInterface(const char* name, int /*version*/) {
  if (!name) return nullptr;
  if (std::strcmp(name, hostapi::kSysHardwareService) == 0)
    return static_cast<SysHardwareServiceInterface*>(&hardware_);
  if (std::strcmp(name, hostapi::kLocalOptionService) == 0)
    return static_cast<LocalOptionServiceInterface*>(&options_);
  if (std::strcmp(name, hostapi::kHttpsService) == 0)
    return static_cast<HttpsServiceInterface*>(&https_);
  return nullptr;
}

}  // namespace brevik
