// The network module's two exports. Settings come from "Talvo.ini" beside the module:
//   [tls]      caFile        extra trusted CA (PEM), relative to the INI's folder
//   [transfer] stallSeconds  the bound on a service that stops making progress (HttpsSettings)
#include <QDebug>
#include <QSettings>
#include <memory>
#include <mutex>

#include "https/https_service.h"
#include "https/module_location.h"

namespace {

std::mutex serviceMutex;
modules::HttpsService* service = nullptr;  // deleted when the last holder lets go
int holders = 0;

}  // namespace

// Every call hands out the same service and counts one more holder.
HOSTAPI_EXPORT int getHttpsServiceInterface(HttpsServiceInterface** result) {
  if (!result) return -1;
  std::lock_guard<std::mutex> lock(serviceMutex);
  if (!service) {
    modules::pinModule();
    const QString folder = modules::moduleFolder();
    QSettings ini(folder + QStringLiteral("/Talvo.ini"), QSettings::IniFormat);
    ini.setIniCodec("UTF-8");
    service = new modules::HttpsService(modules::readHttpsSettings(ini, folder));
  }
  ++holders;
  *result = service;
  return 0;
}

// 0 when `released` is the service handed out; the last holder's release deletes it and
// abandons its requests in flight. Anything else (null, a foreign pointer) gives -1.
HOSTAPI_EXPORT int releaseHttpsServiceInterface(HttpsServiceInterface* released) {
  std::unique_ptr<modules::HttpsService> last;
  {
    std::lock_guard<std::mutex> lock(serviceMutex);
    if (!released || released != static_cast<HttpsServiceInterface*>(service)) {
      qWarning() << "Talvo: release of a service it did not hand out";
      return -1;
    }
    if (--holders == 0) {
      last.reset(service);
      service = nullptr;
    }
  }
  // Deleted outside the lock: it ends the transfers and joins their thread, and no caller of
  // either export should wait for that. A caller that binds meanwhile gets a fresh service.
  last.reset();
  return 0;
}
