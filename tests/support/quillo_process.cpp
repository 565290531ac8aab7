#include "quillo_process.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QList>
#include <QThread>

#include "process_start.h"
#include "test_environment.h"

QuilloProcess::QuilloProcess() { process_.setProcessChannelMode(QProcess::ForwardedErrorChannel); }

QuilloProcess::~QuilloProcess() {
  if (isRunning()) stop();
}

bool QuilloProcess::start(const QString& title, const QString& recordFile, qint64 reply,
                          const QString& program, int timeoutMs) {
  if (isRunning()) stop();
  handle_ = 0;
  error_.clear();
  QStringList arguments = {"--title", title, "--reply", QString::number(reply)};
  if (!recordFile.isEmpty()) arguments << "--record" << recordFile;
  if (!startProcess(process_, program.isEmpty() ? binPath("Quillo.exe") : program, arguments,
                    &error_, timeoutMs))
    return false;
  QDeadlineTimer deadline(timeoutMs);
  QByteArray output;
  while (!output.contains('\n')) {
    if (deadline.hasExpired() || process_.state() == QProcess::NotRunning) break;
    process_.waitForReadyRead(static_cast<int>(qMax<qint64>(1, deadline.remainingTime())));
    output += process_.readAllStandardOutput();
  }
  bool ok = false;
  const quint32 value = output.left(output.indexOf('\n')).trimmed().toUInt(&ok);
  if (!output.contains('\n') || !ok || value == 0) {
    const QString why = process_.state() == QProcess::NotRunning
                            ? QString("it ended, exit code %1").arg(process_.exitCode())
                            : QString("none within %1 ms").arg(timeoutMs);
    error_ = "Quillo.exe gave no window handle (" + why + "; output: " + QString::fromUtf8(output) +
             ")";
    kill();
    return false;
  }
  handle_ = value;
  return true;
}

bool QuilloProcess::stop(int timeoutMs) {
  if (!isRunning()) return false;
  process_.terminate();
  if (process_.waitForFinished(timeoutMs))
    return process_.exitStatus() == QProcess::NormalExit && process_.exitCode() == 0;
  kill();
  return false;
}

void QuilloProcess::kill() {
  if (!isRunning()) return;
  process_.kill();
  process_.waitForFinished(5000);
}

QVector<QuilloProcess::Record> QuilloProcess::readRecords(const QString& file) {
  QVector<Record> records;
  QFile input(file);
  if (!input.open(QIODevice::ReadOnly)) return records;
  QList<QByteArray> lines = input.readAll().split('\n');
  lines.removeLast();  // after the last newline: nothing, or a line still being written
  for (const QByteArray& line : lines) {
    Record record;
    const QList<QByteArray> fields = line.split(' ');
    bool kindOk = false, sizeOk = false, senderOk = false;
    if (fields.size() == 4) {
      record.kind = fields[0].toULongLong(&kindOk);
      record.size = fields[1].toLongLong(&sizeOk);
      record.bytes = QByteArray::fromBase64(fields[2]);
      record.sender = fields[3].toULongLong(&senderOk);
    }
    if (!kindOk || !sizeOk || !senderOk) record.size = -1;
    records.append(record);
  }
  return records;
}

QVector<QuilloProcess::Record> QuilloProcess::waitForRecords(const QString& file, int count,
                                                             int timeoutMs) {
  QDeadlineTimer deadline(timeoutMs);
  QVector<Record> records = readRecords(file);
  while (records.size() < count && !deadline.hasExpired()) {
    QThread::msleep(20);
    records = readRecords(file);
  }
  return records;
}
