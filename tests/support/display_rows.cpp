#include "display_rows.h"

#include <QtTest>

void addGoneDisplayRows() {
  QTest::addColumn<QString>("display");         // empty: unset
  QTest::addColumn<QString>("waylandDisplay");  // empty: unset
  QTest::addColumn<QString>("forcedPlatform");  // empty: unset
#ifdef Q_OS_WIN
  // Windows knows none of these variables and has no X or Wayland platform plugin: a program
  // always starts on the desktop of its session.
  QTest::newRow("desktop") << "" << "" << "";
#else
  // Nothing listens on X display 8173 nor at the Wayland socket "gone".
  QTest::newRow("no display") << "" << "" << "";
  QTest::newRow("stale X display") << ":8173" << "" << "";
  QTest::newRow("Wayland display gone") << "" << "gone" << "";
  QTest::newRow("both gone") << ":8173" << "gone" << "";
  QTest::newRow("X platform forced, display gone") << ":8173" << "" << "xcb";
#endif
}

QProcessEnvironment environmentOfDisplayRow(const QString& runtimeDir) {
  QFETCH(QString, display);
  QFETCH(QString, waylandDisplay);
  QFETCH(QString, forcedPlatform);
  QProcessEnvironment variables = QProcessEnvironment::systemEnvironment();
#ifndef Q_OS_WIN
  // Windows: the one row ("desktop") leaves the environment as it is.
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) variables.remove(name);
#endif
  if (!display.isEmpty()) variables.insert("DISPLAY", display);
  if (!waylandDisplay.isEmpty()) variables.insert("WAYLAND_DISPLAY", runtimeDir + "/" + waylandDisplay);
  if (!forcedPlatform.isEmpty()) variables.insert("QT_QPA_PLATFORM", forcedPlatform);
  return variables;
}
