#include "settings/settings_text.h"

#include <QSettings>
#include <QStringList>

namespace settingsfile {

QString textOf(const QVariant& value) {
  // A list whose parts are all plain texts is a QStringList; one in which a part was given as
  // "@ByteArray(...)" or "@Variant(...)" is a QVariantList. Both join their parts' texts.
  const int type = value.userType();
  if (type == QMetaType::QStringList || type == QMetaType::QVariantList)
    return value.toStringList().join(QLatin1Char(','));
  return value.toString();
}

QString settingsText(const QSettings& settings, const QString& key, const QString& defaultValue) {
  if (!settings.contains(key)) return defaultValue;
  return textOf(settings.value(key));
}

}  // namespace settingsfile
