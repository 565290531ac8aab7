// What the core module stand-in hands out, read from "Brevik.ini" beside the module.
//
//   [server]   host, port, basePath, pushMessagePath
//   [transfer] stallSeconds  (the bound on a stalled service, see HttpsSettings)
//   [tls]      caFile        (extra trusted CA, PEM; relative to the INI's folder)
//   [device]   hardwareId, model, equipMeid, equipVersion
//   [app]      version
//
// Every key is optional. The file is read as UTF-8.
#pragma once

#include <QByteArray>
#include <QString>

#include "https/https_settings.h"

namespace brevik {

struct BrevikSettings {
  // Texts in the encodings the callers decode them from (see hostapi/host_services.h).
  QByteArray serverHost = "localhost";           // UTF-8
  int serverPort = 443;
  QByteArray basePath = "/api";                  // UTF-8
  QByteArray pushMessagePath = "/push/message";  // UTF-8
  QByteArray hardwareId;                         // local 8-bit
  QByteArray model;                              // UTF-8
  QByteArray equipMeid;                          // UTF-8
  QByteArray equipVersion;                       // UTF-8
  QByteArray version = "1.0.0";                  // local 8-bit
  modules::HttpsSettings https;
};

// Reads `iniPath` (a missing file gives the defaults). Device fallbacks when a key is absent:
// hardwareId from /etc/machine-id (by `machineIdPath`), model from the DMI product name (by
// `productNamePath`) or "Unknown model", equipMeid = the hardware id, equipVersion = the
// operating system's name and version.
BrevikSettings readBrevikSettings(const QString& iniPath,
                                  const QString& machineIdPath = QStringLiteral("/etc/machine-id"),
                                  const QString& productNamePath =
                                      QStringLiteral("/sys/class/dmi/id/product_name"));

}  // namespace brevik
