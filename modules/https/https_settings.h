// Settings of the HTTPS client, read from a module's INI file.
#pragma once

#include <QString>

class QSettings;

namespace modules {

struct HttpsSettings {
  // A PEM file of extra trusted certificate authorities, added to the system's. Empty: the
  // system's alone.
  QString caFile;
  // The bound on a service that stops making progress. A request or upload fails (code
  // -CURLE_OPERATION_TIMEDOUT) when
  //   - connecting and the TLS handshake take longer than this;
  //   - while its body is being sent, no byte of it leaves for this long;
  //   - the whole answer has not arrived this long after the last byte of the body left (for a
  //     request without a body: after it was started), however the server trickles it in.
  // So an upload never ends later than about this long after it stopped moving, and a request
  // never takes much longer than this in all.
  int stallSeconds = 30;
};

// Larger values are cut to this (a day), which keeps every derived time in range.
inline constexpr int kMaxStallSeconds = 24 * 60 * 60;

// Reads "[tls] caFile" and "[transfer] stallSeconds" (a positive integer, at most
// kMaxStallSeconds; anything else keeps the default). A relative caFile is taken relative to `baseFolder`, the INI file's folder.
HttpsSettings readHttpsSettings(const QSettings& settings, const QString& baseFolder);

}  // namespace modules
