// Parvel's own settings file, "Parvel.ini" beside the program (Qt's INI format). It holds the
// two values of the request protection, in group [crypto]:
//   rsaPublicKeyText  an RSA public key in PEM form, tried before the key file (default empty)
//   fallbackKey       the symmetric key used when the machine has no hardware identifier
//                     (default "7c41e0a9-b35f-8e")
// Both are secrets of a kind: callers never log them.
//
// Threads: any; the file is read afresh on every call.
#pragma once

#include <QByteArray>
#include <QString>

struct ParvelSettings {
  QByteArray rsaPublicKeyText;  // UTF-8, as written in the file
  QByteArray fallbackKey;       // local 8-bit code page
};

// The default value of fallbackKey.
inline constexpr char kDefaultFallbackKey[] = "7c41e0a9-b35f-8e";

// QCoreApplication::applicationDirPath() + "/Parvel.ini".
QString parvelSettingsPath();

// Reads the settings from the INI file at `path`; a missing file, group or key gives the
// default of that value.
ParvelSettings readParvelSettings(const QString& path);
