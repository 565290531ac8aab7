// A file of several hundred MiB goes up with flat memory: the uploading process's peak
// resident memory stays far below the file's size, and every byte arrives.
#include <QCryptographicHash>
#include <QJsonArray>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>

#include "local_service.h"
#include "module_fixture.h"
#include "process_run.h"
#include "test_environment.h"

class UploadMemoryTest : public QObject {
  Q_OBJECT

 private slots:
  void largeFileStreamsFromDisk();
};

void UploadMemoryTest::largeFileStreamsFromDisk() {
  TestEnvironment env;
  QVERIFY(env.isValid());
  LocalService service;
  LocalService::Options options;
  options.keepUploadedFiles = false;  // hash what arrives, store nothing
  QVERIFY(service.start(options));

  // Sparse: made at once, takes no disk, reads as zeros.
  constexpr qint64 kSize = 384LL * 1024 * 1024;
  const QString file = env.makeFolder("dumps") + "/big.dmp";
  QVERIFY(resizeFile(file, kSize));
  QCryptographicHash expected(QCryptographicHash::Sha256);
  const QByteArray zeros(1024 * 1024, '\0');
  for (qint64 done = 0; done < kSize; done += zeros.size()) expected.addData(zeros);

  const QString moduleFolder = env.makeFolder("probe");
  QVERIFY(placeModule(moduleFolder, "Talvo", httpsIni(service.caFile())));

  QProcess probe;
  probe.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  // In a sanitizer build, freed blocks wait in AddressSanitizer's quarantine (256 MiB by
  // default) and would be counted as the upload's memory; keep it small for the probe.
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  QString asanOptions = environment.value("ASAN_OPTIONS");
  if (!asanOptions.isEmpty()) asanOptions += ':';
  environment.insert("ASAN_OPTIONS", asanOptions + "quarantine_size_mb=4:thread_local_quarantine_size_kb=256");
  probe.setProcessEnvironment(environment);
  const ProcessResult upload = runProcess(probe, QStringLiteral(QC_TEST_BIN_DIR) + "/upload_probe",
                                          {moduleFolder, service.baseUrl(), file}, 240000);
  QVERIFY2(upload.finished, qPrintable(upload.error));
  const QByteArray output = upload.standardOutput;
  qInfo().noquote() << "upload_probe:" << output.trimmed();
  QCOMPARE(upload.exitCode, 0);

  const QRegularExpressionMatch match =
      QRegularExpression(R"(code=(-?\d+) rss_before_kib=(\d+) peak_kib=(\d+) peak_reset=(\d))")
          .match(QString::fromUtf8(output));
  QVERIFY(match.hasMatch());
  QCOMPARE(match.captured(1).toInt(), 200);
  const qint64 rssBefore = match.captured(2).toLongLong() * 1024;
  const qint64 peak = match.captured(3).toLongLong() * 1024;
  // Generous: buffers of Qt and TLS come and go, but nothing near the file's size.
  QVERIFY2(peak - rssBefore < kSize / 4,
           qPrintable(QString("peak grew by %1 MiB").arg((peak - rssBefore) >> 20)));

  const QJsonArray parts = service.uploads().value(0).value("parts").toArray();
  QCOMPARE(parts.size(), 1);
  QCOMPARE(qint64(parts[0].toObject().value("size").toDouble()), kSize);
  QCOMPARE(parts[0].toObject().value("sha256").toString().toUtf8(), expected.result().toHex());
}

QTEST_GUILESS_MAIN(UploadMemoryTest)
#include "tst_upload_memory.moc"
