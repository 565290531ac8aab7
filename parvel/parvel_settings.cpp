#include "parvel_settings.h"

#include <QCoreApplication>
#include <QSettings>
#include <QStringList>
#include <QVariant>

namespace {

// Qt's INI reader turns an unquoted value with a comma into a list; such a value is still
// meant as one text.
QString textValue(const QVariant& value) {
  if (value.type() == QVariant::StringList) return value.toStringList().join(QLatin1Char(','));
  return value.toString();
}

}  // namespace

QString parvelSettingsPath() {
  return QCoreApplication::applicationDirPath() + QStringLiteral("/Parvel.ini");
}

ParvelSettings readParvelSettings(const QString& path) {
  QSettings settings(path, QSettings::IniFormat);
  settings.beginGroup(QStringLiteral("crypto"));
  ParvelSettings result;
  result.rsaPublicKeyText = textValue(settings.value(QStringLiteral("rsaPublicKeyText"))).toUtf8();
  result.fallbackKey =
      textValue(settings.value(QStringLiteral("fallbackKey"), QString::fromLatin1(kDefaultFallbackKey)))
          .toLocal8Bit();
  settings.endGroup();
  return result;
}
