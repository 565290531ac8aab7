// The settings files that the desktop application keeps in its folder for the core module
// (Brevik.ini), the network module (Talvo.ini) and Fennox (Ostrel.dll, an INI text despite its
// name), as the tests write them to point the programs at a local service. Every key the tests
// set for that is written here, so a renamed key changes in one place.
#pragma once

#include <QByteArray>
#include <QString>

// What the core module reports about the device and the application.
struct CoreModuleDevice {
  QByteArray hardwareId;
  QByteArray model;         // UTF-8
  QByteArray equipMeid;
  QByteArray equipVersion;  // UTF-8
  QByteArray appVersion = "5.2.1";
};

// Brevik.ini for a push service on 127.0.0.1:`port`: polls go to `basePath` + `pushPath`, over
// TLS trusting `caFile`.
QByteArray brevikIni(quint16 port, const QByteArray& basePath, const QByteArray& pushPath,
                     const QString& caFile);
// Brevik.ini's sections that describe the device, to follow brevikIni().
QByteArray deviceIni(const CoreModuleDevice& device);

// The [tls] section of either module's settings: trust `caFile` (a path, or a name beside the
// module).
QByteArray tlsIni(const QString& caFile);

// Ostrel.dll for uploads to 127.0.0.1:`port` below `base`, with `uploadLog` as the upload log's
// name.
QByteArray ostrelIni(quint16 port, const QByteArray& base, const QByteArray& uploadLog);
