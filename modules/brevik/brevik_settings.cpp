#include "brevik/brevik_settings.h"

#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QSysInfo>

#include "settings/settings_text.h"

namespace brevik {

namespace {

// First line of a small system file, trimmed; empty when it cannot be read.
QByteArray firstLineOf(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return QByteArray();
  return file.readLine(4096).trimmed();
}

}  // namespace

BrevikSettings readBrevikSettings(const QString& iniPath, const QString& machineIdPath,
                                  const QString& productNamePath) {
  BrevikSettings result;
  QSettings ini(iniPath, QSettings::IniFormat);
  ini.setIniCodec("UTF-8");

  const auto utf8 = [&ini](const char* key, QByteArray* target) {
    if (ini.contains(key)) *target = settingsfile::settingsText(ini, key).toUtf8();
  };
  const auto local8 = [&ini](const char* key, QByteArray* target) {
    if (ini.contains(key)) *target = settingsfile::settingsText(ini, key).toLocal8Bit();
  };

  utf8("server/host", &result.serverHost);
  bool ok = false;
  const int port = settingsfile::settingsText(ini, QStringLiteral("server/port")).toInt(&ok);
  if (ok) result.serverPort = port;
  utf8("server/basePath", &result.basePath);
  utf8("server/pushMessagePath", &result.pushMessagePath);
  local8("device/hardwareId", &result.hardwareId);
  utf8("device/model", &result.model);
  utf8("device/equipMeid", &result.equipMeid);
  utf8("device/equipVersion", &result.equipVersion);
  local8("app/version", &result.version);

  if (!ini.contains("device/hardwareId")) result.hardwareId = firstLineOf(machineIdPath);
  if (!ini.contains("device/model")) {
    result.model = firstLineOf(productNamePath);
    if (result.model.isEmpty()) result.model = "Unknown model";
  }
  if (!ini.contains("device/equipMeid"))
    result.equipMeid = QString::fromLocal8Bit(result.hardwareId).toUtf8();
  if (!ini.contains("device/equipVersion"))
    result.equipVersion = QSysInfo::prettyProductName().toUtf8();

  result.https = modules::readHttpsSettings(ini, QFileInfo(iniPath).absolutePath());
  return result;
}

}  // namespace brevik
