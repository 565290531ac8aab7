// The floor under Parvel's idle footprint: what any Qt program of its kind holds before it does
// anything of its own. It picks the Qt platform as Parvel does, makes the application object
// and a main window that is never shown, loads libcurl with its TLS library set up (as the core
// module that Parvel loads does), and idles in the event loop until it is killed.
#include <curl/curl.h>

#include <QApplication>
#include <QMainWindow>

#include "platform/gui_platform.h"

int main(int argc, char* argv[]) {
  platform::chooseHeadlessPlatformIfNeeded();
  QApplication application(argc, argv);
  QMainWindow window;
  window.winId();  // the native window exists, as Parvel's does, without being shown
  if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) return 1;
  CURL* easy = curl_easy_init();
  if (!easy) return 1;
  const int exitCode = application.exec();
  curl_easy_cleanup(easy);
  curl_global_cleanup();
  return exitCode;
}
