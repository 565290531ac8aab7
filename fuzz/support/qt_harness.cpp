#include "qt_harness.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <cstdlib>
#include <cstring>

#include "debuglog/debuglog.h"

namespace fuzz {

namespace {

void dropMessage(QtMsgType, const QMessageLogContext&, const QString&) {}

}  // namespace

void startQtApplication(const char* applicationName) {
  if (QCoreApplication::instance()) return;
  qInstallMessageHandler(dropMessage);
  static int argc = 1;
  static char name[64];
  std::strncpy(name, applicationName, sizeof name - 1);
  static char* argv[] = {name, nullptr};
  // The programs are QApplications, and values read from their files may be of Qt's GUI types
  // (a settings value "@Variant(...)" holding a bitmap, say), which only a GUI application can
  // make; the offscreen platform needs no display.
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  static QApplication* application = new QApplication(argc, argv);
  (void)application;
  QCoreApplication::setApplicationName(QString::fromLatin1(applicationName));
}

void redirectDebugLog(const QString& folder, std::uint32_t maxFileSize) {
  DebugLogSettings& settings = debugLogSettings();
  const QByteArray folderBytes = QFile::encodeName(QDir(folder).absolutePath() + "/");
  const QByteArray pathBytes = folderBytes + "ctdebug.log";
  if (pathBytes.size() >= static_cast<int>(sizeof settings.logFilePath)) std::abort();
  std::memset(settings.logFolder, 0, sizeof settings.logFolder);
  std::memset(settings.logFilePath, 0, sizeof settings.logFilePath);
  std::memcpy(settings.logFolder, folderBytes.constData(), static_cast<size_t>(folderBytes.size()));
  std::memcpy(settings.logFilePath, pathBytes.constData(), static_cast<size_t>(pathBytes.size()));
  settings.maxFileSize = maxFileSize;
}

}  // namespace fuzz
