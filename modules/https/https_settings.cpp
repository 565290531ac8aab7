#include "https/https_settings.h"

#include <QDir>
#include <QSettings>

namespace modules {

HttpsSettings readHttpsSettings(const QSettings& settings, const QString& baseFolder) {
  HttpsSettings result;
  const QString caFile = settings.value("tls/caFile").toString();
  if (!caFile.isEmpty()) result.caFile = QDir(baseFolder).absoluteFilePath(caFile);
  bool ok = false;
  const int stall = settings.value("transfer/stallSeconds").toInt(&ok);
  if (ok && stall > 0) result.stallSeconds = qMin(stall, kMaxStallSeconds);
  return result;
}

}  // namespace modules
