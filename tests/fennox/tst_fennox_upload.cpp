// Fennox with the real network module against the local HTTPS upload service: the dumps must
// arrive whole, and the dump folder must be gone afterwards however the upload ended.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QProcess>
#include <QtTest>

#ifndef Q_OS_WIN
#include <sys/resource.h>
#endif

#include "companion_settings.h"
#include "program_folders.h"
#include "test_environment.h"
#include "test_files.h"

using namespace testfiles;

namespace {

#ifndef Q_OS_WIN
// Starts its program with a lowered limit of open files.
class LimitedProcess : public QProcess {
 public:
  explicit LimitedProcess(rlim_t openFiles) : openFiles_(openFiles) {}

 protected:
  void setupChildProcess() override {
    const rlimit limit{openFiles_, openFiles_};
    ::setrlimit(RLIMIT_NOFILE, &limit);
  }

 private:
  const rlim_t openFiles_;
};
#endif

}  // namespace

class FennoxUploadTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase();
  void upload_data();
  void upload();
  void manyDumpsUnderLowFileLimit();
  void unusableCaFileKeepsDumps_data();
  void unusableCaFileKeepsDumps();

 private:
  TestEnvironment env_;
  QString caDir_;
};

void FennoxUploadTest::initTestCase() {
  QVERIFY(env_.isValid());
  caDir_ = env_.makeFolder("ca");
  QVERIFY(LocalService::makeTestCa(caDir_));
}

void FennoxUploadTest::upload_data() {
  QTest::addColumn<int>("uploadStatus");
  QTest::addColumn<bool>("serverUp");

  QTest::newRow("accepted") << 200 << true;
  // The program does not tell success from failure: an HTTP error clears the dumps all the same.
  QTest::newRow("server error") << 500 << true;
  QTest::newRow("server down") << 200 << false;
}

void FennoxUploadTest::upload() {
  QFETCH(int, uploadStatus);
  QFETCH(bool, serverUp);

  const QString root = env_.makeFolder(QString("case-%1").arg(QTest::currentDataTag()).replace(' ', '-'));
  FennoxFolder app(root + "/app", FennoxFolder::Module::Network);
  QVERIFY(app.isValid());
  LocalService::Options options;
  options.caDir = caDir_;
  options.uploadPath = "/crash/upload";
  options.uploadStatus = uploadStatus;
  options.uploadBody = R"({"code":7,"message":"stored"})";
  QVERIFY(app.serve(options, "/crash", "upload"));
  LocalService& service = app.service();
  if (!serverUp) service.stop();  // the port stays known, but nothing listens there any more

  const QString dumpDir = app.dumpDir();
  const QMap<QString, QByteArray> dumps = {{"a.dmp", randomBytes(3 * 1024 * 1024 + 17)},
                                           {"b.dmp", randomBytes(1000)}};
  for (auto it = dumps.cbegin(); it != dumps.cend(); ++it) QVERIFY(writeFile(dumpDir + it.key(), it.value()));
  QVERIFY(writeFile(dumpDir + ".hidden/left-behind.txt", "not named"));

  const ProcessResult fennox = app.run({"a.dmp", "b.dmp"}, 90000);
  QVERIFY2(fennox.finished, qPrintable(fennox.error));
  const QString debugStream = QString::fromUtf8(fennox.standardError);
  QCOMPARE(fennox.exitStatus, QProcess::NormalExit);
  QVERIFY2(fennox.exitCode == 0, qPrintable(debugStream));
  QVERIFY2(!QFileInfo::exists(dumpDir), qPrintable(debugStream));

  const QList<QJsonObject> uploads = service.uploads();
  if (!serverUp) {
    QVERIFY(uploads.isEmpty());
    return;
  }
  QVERIFY2(debugStream.contains(R"({"code":7,"message":"stored"})"), qPrintable(debugStream));
  QCOMPARE(uploads.size(), 1);
  const QJsonObject upload = uploads.first();
  QCOMPARE(upload.value("path").toString(), QString("/crash/upload"));
  QCOMPARE(upload.value("status").toInt(), uploadStatus);
  const QJsonArray parts = upload.value("parts").toArray();
  QCOMPARE(parts.size(), dumps.size());
  for (const QJsonValue& value : parts) {
    const QJsonObject part = value.toObject();
    const QString name = part.value("filename").toString();
    QVERIFY2(dumps.contains(name), qPrintable(name));
    QCOMPARE(part.value("sha256").toString().toLatin1(), sha256Hex(dumps.value(name)));
    QCOMPARE(sha256Hex(readFile(service.uploadedFilePath(part))), sha256Hex(dumps.value(name)));
  }
}

// More dumps than the process may hold open at once: they go one after another, all of them.
void FennoxUploadTest::manyDumpsUnderLowFileLimit() {
#ifdef Q_OS_WIN
  QSKIP("a per-process limit of open files is POSIX's");
#else
  constexpr int kDumps = 100;
  constexpr rlim_t kOpenFiles = 40;  // Qt, libcurl and the connection need a few of these

  FennoxFolder app(env_.makeFolder("many/app"), FennoxFolder::Module::Network);
  QVERIFY(app.isValid());
  LocalService::Options options;
  options.caDir = caDir_;
  QVERIFY(app.serve(options, "", "up"));
  QStringList names;
  QMap<QString, QByteArray> dumps;
  for (int i = 0; i < kDumps; ++i) {
    names << QString("crash-%1.dmp").arg(i, 3, 10, QChar('0'));
    dumps.insert(names.last(), randomBytes(1000 + i));
    QVERIFY(writeFile(app.dumpDir() + names.last(), dumps.value(names.last())));
  }

  LimitedProcess limited(kOpenFiles);
  const ProcessResult fennox = runProcess(limited, app.program(), names, 90000);
  QVERIFY2(fennox.finished, qPrintable(fennox.error));
  const QString debugStream = QString::fromUtf8(fennox.standardError);
  QVERIFY2(fennox.exitStatus == QProcess::NormalExit && fennox.exitCode == 0,
           qPrintable(debugStream));
  const QList<QJsonObject> uploads = app.service().uploads();
  QCOMPARE(uploads.size(), 1);
  QCOMPARE(uploads[0].value("status").toInt(), 200);
  const QJsonArray parts = uploads[0].value("parts").toArray();
  QCOMPARE(parts.size(), kDumps);
  for (int i = 0; i < kDumps; ++i) {
    const QJsonObject part = parts[i].toObject();
    QCOMPARE(part.value("filename").toString(), names[i]);
    QCOMPARE(part.value("sha256").toString().toLatin1(), sha256Hex(dumps.value(names[i])));
  }
  QVERIFY(!QFileInfo::exists(app.dumpDir()));
#endif
}

// A CA file in Talvo's settings that cannot be used: nothing goes out, uploadFiles' refusal
// (3) becomes the exit code, and the dumps stay for a later run.
void FennoxUploadTest::unusableCaFileKeepsDumps_data() {
  QTest::addColumn<QByteArray>("caFileContent");  // null: the file is missing

  QTest::newRow("missing") << QByteArray();
  QTest::newRow("not PEM") << QByteArray("no certificate in here\n");
}

void FennoxUploadTest::unusableCaFileKeepsDumps() {
  QFETCH(QByteArray, caFileContent);

  FennoxFolder app(
      env_.makeFolder(QString("unusable-ca-%1/app").arg(QTest::currentDataTag()).replace(' ', '-')),
      FennoxFolder::Module::Network);
  QVERIFY(app.isValid());
  LocalService::Options options;
  options.caDir = caDir_;
  QVERIFY(app.serve(options, "", "up"));
  if (!caFileContent.isNull()) QVERIFY(writeFile(app.folder() + "/trust.pem", caFileContent));
  QVERIFY(app.writeModuleSettings(tlsIni("trust.pem")));
  const QByteArray dump = randomBytes(5000);
  QVERIFY(writeFile(app.dumpDir() + "a.dmp", dump));

  const ProcessResult fennox = app.run({"a.dmp"}, 90000);
  QVERIFY2(fennox.finished, qPrintable(fennox.error));
  const QString debugStream = QString::fromUtf8(fennox.standardError);
  QCOMPARE(fennox.exitStatus, QProcess::NormalExit);
  QVERIFY2(fennox.exitCode == 3, qPrintable(debugStream));
  QCOMPARE(readFile(app.dumpDir() + "a.dmp"), dump);
  QVERIFY(app.service().uploads().isEmpty());
}

QTEST_GUILESS_MAIN(FennoxUploadTest)
#include "tst_fennox_upload.moc"
