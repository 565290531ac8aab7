// A small uploading program for memory measurements, and for uploads that must run in a
// process of their own (inside a namespace with another system trust store): binds the network
// module from a folder, warms the HTTPS client up with one request, then uploads the given
// files and reports the upload's code, the resident memory before and the peak during it.
//
//   upload_probe MODULE_FOLDER BASE_URL FILE_LIST
//   stdout: "code=<n> rss_before_kib=<n> peak_kib=<n> peak_reset=<0|1>"; exit code 0 when the
//   callback came, else non-zero.
#include <QCoreApplication>
#include <QFile>
#include <QTimer>
#include <cstdio>

#include "hostapi/host_services.h"
#include "platform/dynamic_library.h"
#include "process_memory.h"

namespace {

int lastCode = 0;

int onDone(int, int code, const char*, void*) {
  lastCode = code;
  QCoreApplication::exit(0);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  if (argc != 4) {
    std::fprintf(stderr, "usage: upload_probe MODULE_FOLDER BASE_URL FILE_LIST\n");
    return 2;
  }
  const QByteArray modulePath = QByteArray(argv[1]) + "/libTalvo.so";
  platform::ModuleHandle module = platform::loadModule(modulePath.constData());
  auto get = reinterpret_cast<GetHttpsServiceInterfaceFn>(
      platform::resolveExport(module, hostapi::kNetworkModuleExport));
  HttpsServiceInterface* https = nullptr;
  if (get) get(&https);
  if (!https) {
    std::fprintf(stderr, "cannot bind %s\n", modulePath.constData());
    return 3;
  }
  QTimer::singleShot(600000, &app, [] { QCoreApplication::exit(4); });  // never hang

  const QByteArray warmUp = QByteArray(argv[2]) + "/warm-up";
  https->sendRequest(warmUp.constData(), "", "", nullptr, &onDone);
  if (app.exec() != 0) return 4;

  const long before = procStatusKiB(0, "VmRSS");
  const bool reset = resetPeakResident();
  const QByteArray uploadUrl = QByteArray(argv[2]) + "/upload";
  const int started = https->uploadFiles(uploadUrl.constData(), QString::fromLocal8Bit(argv[3]),
                                         nullptr, &onDone);
  if (started != 0) {
    std::printf("refused=%d\n", started);
    return 5;
  }
  if (app.exec() != 0) return 4;
  std::printf("code=%d rss_before_kib=%ld peak_kib=%ld peak_reset=%d\n", lastCode, before,
              procStatusKiB(0, "VmHWM"), reset ? 1 : 0);
  std::fflush(stdout);
  return 0;
}
