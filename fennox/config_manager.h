// Fennox's settings: the server address of the upload, read from the INI file "Ostrel.dll"
// beside the program. The file is written by someone else; Fennox only reads it as text and
// never loads or runs anything from it, whatever its name suggests.
#pragma once

#include <QObject>
#include <QString>

// The parts of the upload address. Every field is the file's text as Qt's INI reader gives it
// (an unquoted ';' begins a comment), read as one text (settingsfile::settingsText: an
// unquoted value with commas stays one text), with no trimming or checking of our own; a key
// missing from the file reads as an empty text.
struct ServerSettings {
  QString ip;         // [server] ip: host name or address
  QString port;       // [server] port: kept as text
  QString base;       // [server] base: path prefix placed right after the port
  QString uploadlog;  // [programlog] uploadlog: last part of the address
};

// Knows where the settings file lies and reads it. The path is fixed when the object is made:
// the application folder + "/Ostrel.dll", so a QCoreApplication must exist by then.
// Threads: the thread that owns the object.
// The class name is relied on and must not change; the tests pin it.
class ConfigManager : public QObject {
  Q_OBJECT

 public:
  explicit ConfigManager(QObject* parent = nullptr);
  // Reads the settings file at `settingsPath` instead; for tools that check the reading of
  // files that lie elsewhere.
  explicit ConfigManager(const QString& settingsPath, QObject* parent = nullptr);

  // Fills all four fields of `settings` from the file and returns true. Returns false, and
  // leaves `settings` as it was, when the file does not exist.
  bool readSettings(ServerSettings& settings) const;

  const QString& settingsPath() const { return settingsPath_; }

 private:
  const QString settingsPath_;
};

namespace fennox {

// The longest upload address Fennox builds, in UTF-16 code units. Far beyond any real address
// (Windows' own URL handling stops at a few thousand), yet it keeps a settings file of a few
// kilobytes whose values are full of markers from growing the address to gigabytes.
inline constexpr int kLongestAddress = 32768;

// The upload address the settings make: "https://" ip ":" port base "/" uploadlog. The values
// go into the pattern one after another, so a "%<digit>" inside one of them is filled by the
// ones that follow. That is long-standing behaviour and settings files in the field may depend
// on it, so it stays. Each filled marker can take a whole value, so the address may grow as the
// product of the values' lengths: returns an empty string, without building it, when it would
// exceed kLongestAddress.
QString uploadAddress(const ServerSettings& settings);

}  // namespace fennox
