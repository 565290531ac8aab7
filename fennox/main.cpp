// Fennox: uploads the crash dumps named on its command line through the network module, then
// clears the dump folder. No window, no input; everything it reports goes to the debug stream.

#include <QApplication>
#include <QDebug>
#include <QtGlobal>

#include "crash_proc.h"
#include "network_binding.h"
#include "platform/dynamic_library.h"
#include "platform/gui_platform.h"

int main(int argc, char* argv[]) {
  platform::chooseHeadlessPlatformIfNeeded();
  auto* app = new QApplication(argc, argv);
  for (int i = 0; i < argc; ++i) qDebug().noquote() << QString::fromLocal8Bit(argv[i]);

  // The network module is named without a path; another account may leave a DLL of that name
  // in the folder Fennox is started in.
  platform::keepCurrentFolderOutOfModuleSearch();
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
