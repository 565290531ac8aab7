#include "https/https_settings.h"

#include <QDir>
#include <QSettings>

#include "settings/settings_text.h"

namespace modules {

HttpsSettings readHttpsSettings(const QSettings& settings, const QString& baseFolder) {
  HttpsSettings result;
  const QString caFile = settingsfile::settingsText(settings, QStringLiteral("tls/caFile"));
  if (!caFile.isEmpty()) result.caFile = QDir(baseFolder).absoluteFilePath(caFile);
  bool ok = false;
  const int stall =
      settingsfile::settingsText(settings, QStringLiteral("transfer/stallSeconds")).toInt(&ok);
  if (ok && stall > 0) result.stallSeconds = qMin(stall, kMaxStallSeconds);
  return result;
}

}  // namespace modules
