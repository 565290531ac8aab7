#include "request_envelope.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>
#include <QStandardPaths>

#include "global_context.h"
#include "hostapi/host_services.h"
#include "settings/settings_text.h"

namespace {

// A null text from a module reads as "" (never as JSON null, which a null QString might give).
QString utf8Text(const char* text) {
  return text != nullptr ? QString::fromUtf8(text) : QStringLiteral("");
}

QString local8BitText(const char* text) {
  return text != nullptr ? QString::fromLocal8Bit(text) : QStringLiteral("");
}

}  // namespace

QString buildRequestJson() {
  ApplicationContext* context = GlobalContext::instance()->context();
  if (context == nullptr) return QString();
  auto* hardware = static_cast<SysHardwareServiceInterface*>(
      context->getServiceInterface(hostapi::kSysHardwareService, 1));
  if (hardware == nullptr) return QString();

  const qint64 now = QDateTime::currentMSecsSinceEpoch();
  const QString version = local8BitText(context->getProperty("version"));

  // QJsonObject keeps its members sorted by name, which gives the order the service expects.
  QJsonObject envelope;
  envelope.insert(QStringLiteral("reqTime"), now);
  envelope.insert(QStringLiteral("model"), utf8Text(hardware->getModel()));
  envelope.insert(QStringLiteral("version"), version);
  envelope.insert(QStringLiteral("equip"), 3);
  envelope.insert(QStringLiteral("src"), 2);
  envelope.insert(QStringLiteral("equipMeid"), utf8Text(hardware->getEquipMeid()));
  envelope.insert(QStringLiteral("equipVersion"), utf8Text(hardware->getEquipVersion()));
  envelope.insert(QStringLiteral("macCode"), QStringLiteral(""));
  envelope.insert(QStringLiteral("appChannel"), 11);
  return QString::fromUtf8(QJsonDocument(envelope).toJson(QJsonDocument::Indented));
}

QString readUserToken() {
  QString path = appDataFolder() + QStringLiteral("/userinfo.ini");
  path.replace(QStringLiteral("/Parvel/"), QStringLiteral("/Quillo/"), Qt::CaseSensitive);
  if (!QFileInfo::exists(path)) return QString();
  QSettings userInfo(path, QSettings::IniFormat);
  userInfo.beginGroup(QStringLiteral("USERINFO"));
  const QString token = settingsfile::settingsText(userInfo, QStringLiteral("token"));
  userInfo.endGroup();
  return token;
}

QString appDataFolder() {
  QString path = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
  if (!QFileInfo::exists(path)) path = makePathRecursively(path, QLatin1Char('/'));
  return path;
}

QString makePathRecursively(const QString& path, QChar separator) {
  if (path.isEmpty() || QFileInfo::exists(path)) return path;
  const int split = path.lastIndexOf(separator);
  if (split < 0) {
    QDir().mkdir(path);
    return path;
  }
  const QString name = path.mid(split + 1);
  const QString parent = makePathRecursively(path.left(split), separator);
  const QString joined = parent + separator + name;
  // Created by its full path: a parent of "" (the root of "/name") must not mean the current
  // directory.
  if (!name.isEmpty()) QDir().mkdir(joined);
  return joined;
}
