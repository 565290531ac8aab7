#include "config_manager.h"

#include <QCoreApplication>
#include <QFile>
#include <QSettings>

#include "settings/settings_text.h"

ConfigManager::ConfigManager(QObject* parent)
    : QObject(parent),
      settingsPath_(QCoreApplication::applicationDirPath() + QStringLiteral("/Ostrel.dll")) {}

ConfigManager::ConfigManager(const QString& settingsPath, QObject* parent)
    : QObject(parent), settingsPath_(settingsPath) {}

bool ConfigManager::readSettings(ServerSettings& settings) const {
  if (!QFile::exists(settingsPath_)) return false;

  // QSettings in INI form only parses the file; nothing in it is ever executed.
  QSettings file(settingsPath_, QSettings::IniFormat);
  settings.ip = settingsfile::settingsText(file, QStringLiteral("server/ip"));
  settings.port = settingsfile::settingsText(file, QStringLiteral("server/port"));
  settings.base = settingsfile::settingsText(file, QStringLiteral("server/base"));
  settings.uploadlog = settingsfile::settingsText(file, QStringLiteral("programlog/uploadlog"));
  return true;
}

namespace fennox {

namespace {

// Fills the lowest marker of `text` with `value`, unless the result would be longer than
// kLongestAddress.
bool fillNextMarker(QString& text, const QString& value) {
  // Filling with one character and with nothing differ by as many characters as there are
  // places the value goes into.
  const QString withNothing = text.arg(QString());
  const qint64 places = text.arg(QStringLiteral("x")).size() - withNothing.size();
  if (withNothing.size() + places * value.size() > kLongestAddress) return false;
  text = text.arg(value);
  return true;
}

}  // namespace

QString uploadAddress(const ServerSettings& settings) {
  QString address = QStringLiteral("https://%1:%2%3/");
  for (const QString* value : {&settings.ip, &settings.port, &settings.base}) {
    if (!fillNextMarker(address, *value)) return QString();
  }
  if (address.size() + qint64(settings.uploadlog.size()) > kLongestAddress) return QString();
  return address + settings.uploadlog;
}

}  // namespace fennox
