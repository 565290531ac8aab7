// Fennox: uploads the crash dumps named on its command line through the network module, then
// clears the dump folder. No window, no input; everything it reports goes to the debug stream.

#include <QApplication>
#include <QDebug>
#include <QtGlobal>

#include "crash_proc.h"
#include "network_binding.h"

namespace {

// Fennox never shows a window, so it must also start where no display server is reachable
// (a service session, a test run). An explicit QT_QPA_PLATFORM is left alone.
void chooseHeadlessPlatformIfNeeded() {
#if !defined(Q_OS_WIN) && !defined(Q_OS_MACOS)
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY") &&
      qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
  }
#endif
}

}  // namespace

int main(int argc, char* argv[]) {
  chooseHeadlessPlatformIfNeeded();
  auto* app = new QApplication(argc, argv);
  for (int i = 0; i < argc; ++i) qDebug().noquote() << QString::fromLocal8Bit(argv[i]);

  bindNetworkModule();

  auto* crashProc = new CrashProc;
  int result = crashProc->startUpload();
  // On success the only way out is onUploadFinished, which ends the process itself.
  if (result == 0) result = app->exec();

  unbindNetworkModule();
  delete crashProc;
  delete app;
  return result;
}
