// Parvel: the background push notifier beside the desktop application. It runs until the
// watchdog finds the desktop application gone.
#include <QApplication>
#include <QObject>
#include <QString>

#include "command_line.h"
#include "data_encrypt_proc.h"
#include "global_context.h"
#include "log_records.h"
#include "parvel_window.h"
#include "platform/dynamic_library.h"
#include "platform/gui_platform.h"
#include "push_query.h"

int main(int argc, char* argv[]) {
  // First of all, before the core module (whose TLS library may share our OpenSSL) is bound.
  initCryptoWithoutConfiguration();
  platform::chooseHeadlessPlatformIfNeeded();
  QApplication application(argc, argv);

  // argv as the application object left it, without the options it took for itself.
  const CommandLine target = parseCommandLine(decodeArguments(argc, argv));
  const QString targetTitle = target.title;

  // The core module is named without a path; another account may leave a DLL of that name in
  // the folder Parvel is started in.
  platform::keepCurrentFolderOutOfModuleSearch();
  GlobalContext::instance()->loadModule();

  auto* window = new parvel();
  window->setTargetWindow(targetTitle, target.handle);

  auto* pushQuery = new PushQuery();
  // Connected by signature text on purpose: a connection that the meta-objects refuse at run
  // time is logged as its own record ("rt = 0"), which readers of the log look for.
  const bool rt =
      QObject::connect(pushQuery, SIGNAL(showMessagePushHintSignal(const QVariant&)), window,
                       SLOT(showMessagePushHintSlot(const QVariant&)));
  if (!rt) parvellog::writeLogRecord(parvellog::kNotConnected, "rt = %d", 0);

  const int exitCode = application.exec();

  GlobalContext::instance()->unloadModule();
  GlobalContext::destroyInstance();
  delete pushQuery;
  delete window;
  return exitCode;
}
