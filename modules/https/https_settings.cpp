#include "https/https_settings.h"

#include <QDir>
#include <QSettings>

namespace modules {

HttpsSettings readHttpsSettings(const QSettings& settings, const QString& baseFolder) {
  HttpsSettings result;
  const QString caFile = settings.value("tls/caFile").toString();
  if (!caFile.isEmpty()) result.caFile = QDir(baseFolder).absoluteFilePath(caFile);
  bool ok = false;
  const int timeout = settings.value("server/timeoutMs").toInt(&ok);
  if (ok && timeout > 0) result.timeoutMs = timeout;
  return result;
}

}  // namespace modules
