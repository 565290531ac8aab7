#include "headless_platform.h"

#include <QByteArray>
#include <QtGlobal>

void chooseHeadlessPlatformIfNeeded() {
#if !defined(Q_OS_WIN)
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY") &&
      qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) {
    qputenv("QT_QPA_PLATFORM", QByteArrayLiteral("offscreen"));
  }
#endif
}
