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
