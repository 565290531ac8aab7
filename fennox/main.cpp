// Fennox: uploads the crash dumps named on its command line through the network module, then
// clears the dump folder. No window, no input; everything it reports goes to the debug stream.

#include <QApplication>
#include <QByteArray>
#include <QByteArrayList>
#include <QDebug>
#include <QtGlobal>

#include "crash_proc.h"
#include "network_binding.h"

namespace {

// Fennox never shows a window, so it must start whatever the environment says of displays:
// with none at all (a service session, a test run), and with one that is named but gone (a
// stale DISPLAY or WAYLAND_DISPLAY), where the framework would otherwise abort. An explicit
// QT_QPA_PLATFORM is tried first, with "offscreen" (which needs no display) behind it; the
// framework tries the platforms of a ';'-separated list in turn.
void chooseHeadlessPlatformIfNeeded() {
#if !defined(Q_OS_WIN) && !defined(Q_OS_MACOS)
  const QByteArray forced = qgetenv("QT_QPA_PLATFORM");
  if (forced.trimmed().isEmpty())
    qputenv("QT_QPA_PLATFORM", "offscreen");
  else if (!forced.split(';').contains("offscreen"))
    qputenv("QT_QPA_PLATFORM", forced + ";offscreen");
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
