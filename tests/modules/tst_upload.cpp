// uploadFiles of the network module stand-in against the local HTTPS service: what arrives,
// what is refused up front, and how failures come back.
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QRandomGenerator>
#include <QTest>
#include <curl/curl.h>

#include "local_service.h"
#include "module_fixture.h"
#include "test_environment.h"

namespace {

QByteArray sha256Hex(const QByteArray& data) {
  return QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex();
}

QByteArray randomBytes(int size) {
  QByteArray bytes(size, Qt::Uninitialized);
  QRandomGenerator generator(size);
  for (char& c : bytes) c = char(generator.bounded(256));
  return bytes;
}

bool writeFile(const QString& path, const QByteArray& content) {
  QFile file(path);
  return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

}  // namespace

class UploadTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase();
  void arrives_data();
  void arrives();
  void refused_data();
  void refused();
  void failures_data();
  void failures();
  void fileNamesOnTheWire_data();
  void fileNamesOnTheWire();
  void throughTheCoreModuleToo();

 private:
  QString freshFolder() { return env_.makeFolder(QString("case-%1").arg(++folderCount_)); }

  TestEnvironment env_;
  QString caDir_;
  int folderCount_ = 0;
};

void UploadTest::initTestCase() {
  QVERIFY(env_.isValid());
  caDir_ = env_.makeFolder("ca");
  QVERIFY(LocalService::makeTestCa(caDir_));
}

// Files on disk → the parts the server stores, byte for byte.
void UploadTest::arrives_data() {
  QTest::addColumn<QStringList>("names");
  QTest::addColumn<QList<QByteArray>>("contents");
  QTest::addColumn<QString>("listFormat");  // %1 is replaced by the ';'-joined paths

  QTest::newRow("two files") << QStringList{"a.dmp", "b.txt"}
                             << QList<QByteArray>{randomBytes(300 * 1024), "hello"} << "%1";
  QTest::newRow("empty list: a body without parts") << QStringList() << QList<QByteArray>() << "%1";
  QTest::newRow("empty entries skipped") << QStringList{"only.dmp"}
                                         << QList<QByteArray>{"x"} << ";%1;;";
  QTest::newRow("empty file") << QStringList{"zero.dmp"} << QList<QByteArray>{QByteArray()} << "%1";
  QTest::newRow("content that looks like a boundary")
      << QStringList{"tricky.bin"}
      << QList<QByteArray>{"\r\n--\r\n--boundary\r\n\r\nContent-Disposition: x\r\n--"} << "%1";
#ifdef Q_OS_WIN
  // Windows allows no quotes in a file name, and a backslash separates folders.
  QTest::newRow("awkward names")
      << QStringList{"crash (1) #2.dmp", QString::fromUtf8("\xc3\x89tiquette \xc3\xbc.dmp"),
                     "it's 100%.dmp"}
      << QList<QByteArray>{"q", "u", "b"} << "%1";
#else
  QTest::newRow("awkward names")
      << QStringList{"crash \"1\".dmp", QString::fromUtf8("\xc3\x89tiquette \xc3\xbc.dmp"),
                     "back\\slash.dmp"}
      << QList<QByteArray>{"q", "u", "b"} << "%1";
#endif
}

void UploadTest::arrives() {
  QFETCH(QStringList, names);
  QFETCH(QList<QByteArray>, contents);
  QFETCH(QString, listFormat);

  LocalService service;
  LocalService::Options options;
  options.caDir = caDir_;
  options.uploadBody = R"({"code":0,"message":"stored"})";
  QVERIFY(service.start(options));
  TalvoBinding talvo(freshFolder(), httpsIni(service.caFile()));
  QVERIFY(talvo.https());

  const QString dumps = env_.makeFolder(QString("dumps-%1").arg(folderCount_));
  QStringList paths;
  for (int i = 0; i < names.size(); ++i) {
    QVERIFY(writeFile(dumps + "/" + names[i], contents[i]));
    paths << dumps + "/" + names[i];
  }
  const QString list = listFormat.arg(paths.join(';'));
  const QByteArray url = service.baseUrl().toUtf8() + "/api/upload";
  CallbackRecorder recorder;
  QCOMPARE(talvo.https()->uploadFiles(url.constData(), list, &recorder, &CallbackRecorder::callback), 0);
  QTRY_COMPARE_WITH_TIMEOUT(recorder.count(), 1, 30000);
  QTest::qWait(100);
  QCOMPARE(recorder.count(), 1);
  QCOMPARE(recorder.calls()[0].code, 200);
  QCOMPARE(recorder.calls()[0].body, QByteArray(R"({"code":0,"message":"stored"})"));

  const QList<QJsonObject> uploads = service.uploads();
  QCOMPARE(uploads.size(), 1);
  QCOMPARE(uploads[0].value("path").toString(), QString("/api/upload"));
  QVERIFY(!uploads[0].contains("error"));
  const QJsonArray parts = uploads[0].value("parts").toArray();
  QCOMPARE(parts.size(), names.size());
  for (int i = 0; i < parts.size(); ++i) {
    const QJsonObject part = parts[i].toObject();
    QCOMPARE(part.value("name").toString(), QString("file"));
    QCOMPARE(part.value("filename").toString(), names[i]);
    QCOMPARE(part.value("size").toInt(), contents[i].size());
    QCOMPARE(part.value("sha256").toString().toUtf8(), sha256Hex(contents[i]));
    QFile stored(service.uploadedFilePath(part));
    QVERIFY(stored.open(QIODevice::ReadOnly));
    QCOMPARE(stored.readAll(), contents[i]);
  }
}

// Uploads refused before anything is sent: a non-zero result and no callback.
void UploadTest::refused_data() {
  QTest::addColumn<QByteArray>("url");    // "%base" is replaced by the service's base URL
  QTest::addColumn<QString>("list");      // "%dir" is replaced by a folder with a.dmp in it
  QTest::addColumn<int>("result");

  QTest::newRow("missing file") << QByteArray("%base/up") << "%dir/missing.dmp" << 2;
  QTest::newRow("second of two missing") << QByteArray("%base/up") << "%dir/a.dmp;%dir/gone.dmp" << 2;
  QTest::newRow("a folder") << QByteArray("%base/up") << "%dir" << 2;
  QTest::newRow("plain http") << QByteArray("http://127.0.0.1:1/up") << "%dir/a.dmp" << 1;
  QTest::newRow("no host") << QByteArray("https://:/") << "%dir/a.dmp" << 1;
  QTest::newRow("empty address") << QByteArray() << "%dir/a.dmp" << 1;
}

void UploadTest::refused() {
  QFETCH(QByteArray, url);
  QFETCH(QString, list);
  QFETCH(int, result);

  LocalService service;
  LocalService::Options options;
  options.caDir = caDir_;
  QVERIFY(service.start(options));
  TalvoBinding talvo(freshFolder(), httpsIni(service.caFile()));
  QVERIFY(talvo.https());
  const QString dir = env_.makeFolder(QString("dumps-%1").arg(folderCount_));
  QVERIFY(writeFile(dir + "/a.dmp", "a"));
  url.replace("%base", service.baseUrl().toUtf8());
  list.replace("%dir", dir);

  CallbackRecorder recorder;
  QCOMPARE(talvo.https()->uploadFiles(url.constData(), list, &recorder, &CallbackRecorder::callback),
           result);
  QTest::qWait(300);
  QCOMPARE(recorder.count(), 0);
  QVERIFY(service.uploads().isEmpty());
}

// Uploads that start but fail: the callback reports the status or a negative code.
void UploadTest::failures_data() {
  QTest::addColumn<int>("uploadStatus");
  QTest::addColumn<QString>("uploadPath");
  QTest::addColumn<QString>("trusted");      // CA file of the test CA folder
  QTest::addColumn<QString>("certificate");  // the server's, of the same folder
  QTest::addColumn<bool>("serverDown");
  QTest::addColumn<int>("code");
  QTest::addColumn<QByteArray>("body");

  QTest::newRow("server error") << 500 << QString() << "ca" << "server" << false << 500
                                << QByteArray(R"({"code":0,"message":"ok"})");
  QTest::newRow("upload path not served") << 200 << QString("/elsewhere") << "ca" << "server"
                                          << false << 404 << QByteArray(R"({"error":"not found"})");
  QTest::newRow("certificate from an unknown CA")
      << 200 << QString() << "other-ca" << "server" << false
      << -int(CURLE_PEER_FAILED_VERIFICATION) << QByteArray();
  QTest::newRow("trusted certificate for another host name")
      << 200 << QString() << "ca" << "wrong-host" << false
      << -int(CURLE_PEER_FAILED_VERIFICATION) << QByteArray();
  QTest::newRow("server down") << 200 << QString() << "ca" << "server" << true
                               << -int(CURLE_COULDNT_CONNECT) << QByteArray();
}

void UploadTest::failures() {
  QFETCH(int, uploadStatus);
  QFETCH(QString, uploadPath);
  QFETCH(QString, trusted);
  QFETCH(QString, certificate);
  QFETCH(bool, serverDown);
  QFETCH(int, code);
  QFETCH(QByteArray, body);

  LocalService service;
  LocalService::Options options;
  options.caDir = caDir_;
  options.uploadStatus = uploadStatus;
  options.uploadPath = uploadPath;
  options.serverCertificate = certificate;
  QVERIFY(service.start(options));
  if (serverDown) service.stop();
  TalvoBinding talvo(freshFolder(), httpsIni(caDir_ + "/" + trusted + ".pem"));
  QVERIFY(talvo.https());
  const QString dir = env_.makeFolder(QString("dumps-%1").arg(folderCount_));
  QVERIFY(writeFile(dir + "/a.dmp", randomBytes(64 * 1024)));

  const QByteArray url = service.baseUrl().toUtf8() + "/upload";
  CallbackRecorder recorder;
  QCOMPARE(talvo.https()->uploadFiles(url.constData(), dir + "/a.dmp", &recorder,
                                      &CallbackRecorder::callback), 0);
  QTRY_COMPARE_WITH_TIMEOUT(recorder.count(), 1, 30000);
  QTest::qWait(100);
  QCOMPARE(recorder.count(), 1);
  QCOMPARE(recorder.calls()[0].code, code);
  QCOMPARE(recorder.calls()[0].body, body);
  QCOMPARE(recorder.calls()[0].thread, QThread::currentThread());
}

// A part's name goes out as HTML forms write it: '"', CR and LF percent-encoded, everything else
// (backslashes, '%', UTF-8) as it is, so nothing in a name can end the header or the quotes.
void UploadTest::fileNamesOnTheWire_data() {
  QTest::addColumn<QString>("name");
  QTest::addColumn<QByteArray>("wire");

#ifndef Q_OS_WIN
  // Names Windows cannot give a file (a backslash there separates folders).
  QTest::newRow("quotes") << "crash \"1\".dmp" << QByteArray("crash %221%22.dmp");
  QTest::newRow("line break") << "two\r\nlines.dmp" << QByteArray("two%0D%0Alines.dmp");
  QTest::newRow("backslash") << "back\\slash.dmp" << QByteArray("back\\slash.dmp");
#endif
  QTest::newRow("percent sign") << "100%.dmp" << QByteArray("100%.dmp");
  QTest::newRow("UTF-8") << QString::fromUtf8("\xc3\x89tiquette.dmp")
                         << QByteArray("\xc3\x89tiquette.dmp");
}

void UploadTest::fileNamesOnTheWire() {
  QFETCH(QString, name);
  QFETCH(QByteArray, wire);

  LocalService service;
  LocalService::Options options;
  options.caDir = caDir_;
  QVERIFY(service.start(options));
  TalvoBinding talvo(freshFolder(), httpsIni(service.caFile()));
  QVERIFY(talvo.https());
  const QString path = env_.makeFolder(QString("dumps-%1").arg(folderCount_)) + "/" + name;
  QVERIFY(writeFile(path, "content"));

  const QByteArray url = service.baseUrl().toUtf8() + "/up";
  CallbackRecorder recorder;
  QCOMPARE(talvo.https()->uploadFiles(url.constData(), path, &recorder, &CallbackRecorder::callback), 0);
  QTRY_COMPARE_WITH_TIMEOUT(recorder.count(), 1, 30000);
  QCOMPARE(recorder.calls()[0].code, 200);
  const QJsonObject part = service.uploads().value(0).value("parts").toArray().at(0).toObject();
  QCOMPARE(part.value("disposition").toString().toUtf8(),
           "form-data; name=\"file\"; filename=\"" + wire + "\"");
  QCOMPARE(part.value("filename").toString(), name);
  QCOMPARE(part.value("sha256").toString().toUtf8(), sha256Hex("content"));
}

void UploadTest::throughTheCoreModuleToo() {
  LocalService service;
  LocalService::Options options;
  options.caDir = caDir_;
  QVERIFY(service.start(options));
  BrevikBinding brevik(freshFolder(), httpsIni(service.caFile()));
  QVERIFY(brevik.https());
  const QString dir = env_.makeFolder("core-dumps");
  const QByteArray content = randomBytes(10000);
  QVERIFY(writeFile(dir + "/c.dmp", content));
  const QByteArray url = service.baseUrl().toUtf8() + "/u";
  CallbackRecorder recorder;
  QCOMPARE(brevik.https()->uploadFiles(url.constData(), dir + "/c.dmp", &recorder,
                                       &CallbackRecorder::callback), 0);
  QTRY_COMPARE_WITH_TIMEOUT(recorder.count(), 1, 30000);
  QCOMPARE(recorder.calls()[0].code, 200);
  const QJsonArray parts = service.uploads().value(0).value("parts").toArray();
  QCOMPARE(parts.size(), 1);
  QCOMPARE(parts[0].toObject().value("sha256").toString().toUtf8(), sha256Hex(content));
}

QTEST_GUILESS_MAIN(UploadTest)
#include "tst_upload.moc"
