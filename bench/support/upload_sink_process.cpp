#include "upload_sink_process.h"

#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <algorithm>
#include <cstdio>
#include <vector>

bool writeUploadFile(const QString& path, qint64 bytes) {
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly)) return false;
  std::vector<quint32> block(1 << 20);  // 4 MiB
  for (qint64 left = bytes; left > 0;) {
    QRandomGenerator::global()->fillRange(block.data(), block.size());
    const qint64 chunk = std::min<qint64>(left, qint64(block.size() * sizeof(quint32)));
    if (file.write(reinterpret_cast<const char*>(block.data()), chunk) != chunk) return false;
    left -= chunk;
  }
  return true;
}

bool UploadSink::start(const QString& caDir) {
  process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  process_.start(QStringLiteral(QC_UPLOAD_SINK), {"serve", caDir + "/server.pem", caDir + "/server.key"});
  QElapsedTimer clock;
  clock.start();
  while (clock.elapsed() < 20000 && process_.state() != QProcess::NotRunning) {
    if (!process_.canReadLine() && !process_.waitForReadyRead(1000)) continue;
    const QByteArray line = process_.readLine().trimmed();
    if (line.startsWith("port ")) {
      port_ = quint16(line.mid(5).toUInt());
      return port_ != 0;
    }
  }
  std::fprintf(stderr, "the upload sink did not start: %s\n", qPrintable(process_.errorString()));
  return false;
}

QList<UploadSink::Upload> UploadSink::uploads() {
  process_.waitForReadyRead(0);
  while (process_.canReadLine()) {
    const QList<QByteArray> fields = process_.readLine().trimmed().split(' ');
    if (fields.size() != 4 || fields[0] != "upload") continue;
    Upload upload;
    upload.status = fields[1].toInt();
    upload.bodyBytes = fields[2].toLongLong();
    if (fields[3] != "-")
      for (const QByteArray& size : fields[3].split(',')) upload.partSizes << size.toLongLong();
    uploads_ << upload;
  }
  return uploads_;
}

bool UploadSink::lastUploadWhole(int count, int parts, qint64 bytesPerPart) {
  const QList<Upload> seen = uploads();
  if (seen.size() != count) return false;
  const Upload& last = seen.last();
  return last.status == 200 && last.partSizes.size() == parts && last.partSizes.count(bytesPerPart) == parts;
}

double UploadSink::timeOwnUpload(int count, const QString& caFile, int parts, qint64 bytesPerPart) {
  QProcess client;
  client.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  client.start(QStringLiteral(QC_UPLOAD_SINK),
               {"send", QString::number(port_), caFile, QString::number(parts), QString::number(bytesPerPart)});
  if (!client.waitForFinished(600000) || client.exitStatus() != QProcess::NormalExit || client.exitCode() != 0) {
    std::fprintf(stderr, "the sink's own upload failed: %s (exit code %d)\n", qPrintable(client.errorString()),
                 client.exitCode());
    client.kill();
    client.waitForFinished(5000);
    return -1;
  }
  const QList<QByteArray> fields = client.readAllStandardOutput().trimmed().split(' ');
  const bool sent = fields.size() == 3 && fields[0] == "sent";
  return sent && lastUploadWhole(count, parts, bytesPerPart) ? fields[1].toDouble() : -1;
}

UploadSink::~UploadSink() {
  if (process_.state() == QProcess::NotRunning) return;
  process_.closeWriteChannel();
  if (!process_.waitForFinished(10000)) {
    process_.kill();
    process_.waitForFinished(5000);
  }
}
