// The core module's one export.
#include <mutex>

#include "brevik/brevik_context.h"
#include "https/module_location.h"

namespace brevik {

namespace {

std::mutex contextMutex;
BrevikContext* currentContext = nullptr;  // deleted by its release(), never at exit

}  // namespace

void clearCurrentContext(BrevikContext* context) {
  std::lock_guard<std::mutex> lock(contextMutex);
  if (currentContext == context) currentContext = nullptr;
}

}  // namespace brevik

// One context per process (until it is released); every call hands out the same one.
HOSTAPI_EXPORT int GetApplicationContext(ApplicationContext** context) {
  if (!context) return -1;
  std::lock_guard<std::mutex> lock(brevik::contextMutex);
  if (!brevik::currentContext) {
    modules::pinModule();
    const QString ini = modules::moduleFolder() + QStringLiteral("/Brevik.ini");
    brevik::currentContext = new brevik::BrevikContext(brevik::readBrevikSettings(ini));
  }
  *context = brevik::currentContext;
  return 0;
}
