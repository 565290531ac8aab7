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
// Qt's reader also ends an unquoted value at a ';' and skips the rest of the line as a comment
// ("token=tok;rest" reads as "tok"). Here the ';' and the rest of its line belong to the value
// ("tok;rest"): the key's line is found in the file's raw text and its value read again up to
// the line's end, by Qt's rules for quotes, escapes and commas, the ';' an ordinary character.
// So the blanks beside a ';' stay, and quotes, escapes and commas after it mean what they mean
// before it. Nothing else changes: a line that starts with ';' is a comment, a ';' inside
// quotes was always kept, "\;" still reads as nothing (Qt skips an escape it does not know),
// a ';' before a key's '=' still hides the key, and the lines after the value's line are read
// as before. Qt writes a value with a ';' in quotes, so files written by Qt read as before.
// Values in Qt's binary and geometry forms ("@Variant(...)", "@DateTime(...)", "@Rect(...)",
// "@Size(...)", "@Point(...)") keep Qt's reading, as does a line that the raw reading cannot
// match with Qt's reading up to the ';'.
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
// text, with a ';' and the rest of its line when the value holds one outside quotes (an INI
// file's settings; the file is read again for that); `defaultValue` when the key is missing.
// Nothing is trimmed or checked beyond what Qt's INI reader does.
QString settingsText(const QSettings& settings, const QString& key,
                     const QString& defaultValue = QString());

}  // namespace settingsfile
