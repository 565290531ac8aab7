#include "config_manager.h"

#include <QCoreApplication>
#include <QFile>
#include <QSettings>

ConfigManager::ConfigManager(QObject* parent)
    : QObject(parent),
      settingsPath_(QCoreApplication::applicationDirPath() + QStringLiteral("/Ostrel.dll")) {}

ConfigManager::ConfigManager(const QString& settingsPath, QObject* parent)
    : QObject(parent), settingsPath_(settingsPath) {}

bool ConfigManager::readSettings(ServerSettings& settings) const {
  if (!QFile::exists(settingsPath_)) return false;

  // QSettings in INI form only parses the file; nothing in it is ever executed.
  QSettings file(settingsPath_, QSettings::IniFormat);
  settings.ip = file.value(QStringLiteral("server/ip")).toString();
  settings.port = file.value(QStringLiteral("server/port")).toString();
  settings.base = file.value(QStringLiteral("server/base")).toString();
  settings.uploadlog = file.value(QStringLiteral("programlog/uploadlog")).toString();
  return true;
}
