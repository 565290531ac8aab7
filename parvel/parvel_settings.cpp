#include "parvel_settings.h"

#include <QCoreApplication>
#include <QSettings>

#include "settings/settings_text.h"

QString parvelSettingsPath() {
  return QCoreApplication::applicationDirPath() + QStringLiteral("/Parvel.ini");
}

ParvelSettings readParvelSettings(const QString& path) {
  QSettings settings(path, QSettings::IniFormat);
  settings.beginGroup(QStringLiteral("crypto"));
  ParvelSettings result;
  result.rsaPublicKeyText =
      settingsfile::settingsText(settings, QStringLiteral("rsaPublicKeyText")).toUtf8();
  result.fallbackKey = settingsfile::settingsText(settings, QStringLiteral("fallbackKey"),
                                                  QString::fromLatin1(kDefaultFallbackKey))
                           .toLocal8Bit();
  settings.endGroup();
  return result;
}
