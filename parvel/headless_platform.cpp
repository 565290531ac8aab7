#include "headless_platform.h"

#include <QByteArray>
#include <QByteArrayList>
#include <QtGlobal>

void chooseHeadlessPlatformIfNeeded() {
#if !defined(Q_OS_WIN)
  // The framework tries the platforms of a ';'-separated list in turn.
  const QByteArray forced = qgetenv("QT_QPA_PLATFORM");
  if (forced.trimmed().isEmpty())
    qputenv("QT_QPA_PLATFORM", QByteArrayLiteral("offscreen"));
  else if (!forced.split(';').contains("offscreen"))
    qputenv("QT_QPA_PLATFORM", forced + ";offscreen");
#endif
}
