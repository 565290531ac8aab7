// A module whose entry points exist but hand out nothing, and whose release refuses.
#include "hostapi/host_services.h"

HOSTAPI_EXPORT int GetApplicationContext(ApplicationContext** context) {
  if (context) *context = nullptr;
  return 0;
}

HOSTAPI_EXPORT int getHttpsServiceInterface(HttpsServiceInterface** service) {
  if (service) *service = nullptr;
  return 0;
}

HOSTAPI_EXPORT int releaseHttpsServiceInterface(HttpsServiceInterface*) { return 7; }
