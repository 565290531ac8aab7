#include "crash_proc.h"

#include <QCoreApplication>
#include <QDebug>
#include <QStringList>
#include <cstdio>

#include "config_manager.h"
#include "dump_folder.h"
#include "hostapi/host_services.h"
#include "network_binding.h"
#include "platform/process_info.h"

CrashProc::CrashProc(QObject* parent) : QObject(parent) {}

int CrashProc::startUpload() {
  ConfigManager config;
  ServerSettings settings;
  if (!config.readSettings(settings)) return fennox::kExitNoSettingsFile;

  const QString address = fennox::uploadAddress(settings);
  if (address.isEmpty()) {
    qDebug("upload address too long, nothing was sent");
    return fennox::kExitAddressTooLong;
  }
  const QString folder = dumpfolder::path();

  HttpsServiceInterface* service = networkService();
  if (!service) {
    qDebug("no network service bound, nothing was sent");
    return fennox::kExitNoNetworkService;
  }

  const QString files = dumpfolder::fileList(folder, QCoreApplication::arguments().mid(1));
  const QByteArray url = address.toLocal8Bit();
  return service->uploadFiles(url.constData(), files, this, &onUploadFinished);
}

int onUploadFinished(int /*first*/, int /*code*/, const char* body, void* /*userData*/) {
  if (body) qDebug().noquote() << QString::fromUtf8(body);

  dumpfolder::clear(dumpfolder::path());

  // The process ends here, on whatever thread the service called us from. The main thread is
  // still inside the event loop and the service's own thread may be the one running this code:
  // running destructors or exit handlers now would race with both, and unloading the module
  // would pull its code out from under its caller. So the objects made at start-up are left to
  // the system, and only the output streams are flushed before the immediate end (which on
  // Windows must not be ExitProcess: that runs every DLL's clean-up).
  std::fflush(stdout);
  std::fflush(stderr);
  platform::endProcessNow(0);
}
