#include "companion_settings.h"

QByteArray brevikIni(quint16 port, const QByteArray& basePath, const QByteArray& pushPath,
                     const QString& caFile) {
  return "[server]\nhost=127.0.0.1\nport=" + QByteArray::number(port) + "\nbasePath=" + basePath +
         "\npushMessagePath=" + pushPath + "\n" + tlsIni(caFile);
}

QByteArray deviceIni(const CoreModuleDevice& device) {
  return "[app]\nversion=" + device.appVersion + "\n[device]\nhardwareId=" + device.hardwareId +
         "\nmodel=" + device.model + "\nequipMeid=" + device.equipMeid +
         "\nequipVersion=" + device.equipVersion + "\n";
}

QByteArray tlsIni(const QString& caFile) { return "[tls]\ncaFile=" + caFile.toUtf8() + "\n"; }

QByteArray ostrelIni(quint16 port, const QByteArray& base, const QByteArray& uploadLog) {
  return "[server]\nip=127.0.0.1\nport=" + QByteArray::number(port) + "\nbase=" + base +
         "\n[programlog]\nuploadlog=" + uploadLog + "\n";
}
