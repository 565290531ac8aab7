// Settings of the HTTPS client, read from a module's INI file.
#pragma once

#include <QString>

class QSettings;

namespace modules {

struct HttpsSettings {
  // A PEM file of extra trusted certificate authorities, added to the system's. Empty: the
  // system's alone.
  QString caFile;
  // sendRequest: the whole request must end within this time. uploadFiles: the upload fails
  // when no byte moves in either direction for this long, so large files are not cut short.
  int timeoutMs = 30000;
};

// Reads "[tls] caFile" and "[server] timeoutMs" (a positive integer; anything else keeps the
// default). A relative caFile is taken relative to `baseFolder`, the INI file's folder.
HttpsSettings readHttpsSettings(const QSettings& settings, const QString& baseFolder);

}  // namespace modules
