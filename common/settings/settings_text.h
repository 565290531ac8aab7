// Reading a value of an INI settings file as one text, the same way for every settings file
// the programs and the module stand-ins read ("Parvel.ini", Quillo's "userinfo.ini",
// "Ostrel.dll", the modules' INI files).
//
// Qt's INI reader turns an unquoted value that holds a comma into a list of texts
// ("base=/crash,v2" reads as the list "/crash", "v2"), and the list's own conversion to text is
// empty. A settings value is always meant as one text, so the parts are joined again with ",".
// Qt drops the blanks on either side of each comma; a value written in double quotes keeps them,
// and its commas too.
//
// Apart from that, a value is Qt's reading of it, so that a file means the same here as in any
// Qt program that reads it: an unquoted ';' begins a comment ("port=8443 ; production" reads as
// "8443"), and a value that holds a ';' is written in double quotes, as Qt writes it.
//
// Threads: any, as QSettings allows (one QSettings object per thread).
#pragma once

#include <QString>
#include <QVariant>

class QSettings;

namespace settingsfile {

// `value` as settingsText() reads it: a list (of texts, or of values given with "@ByteArray(...)"
// and the like among them) is its parts as text joined by ","; anything else is
// QVariant::toString(), which gives "" for an invalid value or one that has no text form.
QString textOf(const QVariant& value);

// The value of `key` (a path such as "server/base", relative to the current group) as one
// text; `defaultValue` when the key is missing. Nothing is trimmed or checked beyond what Qt's
// INI reader does.
QString settingsText(const QSettings& settings, const QString& key,
                     const QString& defaultValue = QString());

}  // namespace settingsfile
