// uploadFiles of the network module stand-in against the local HTTPS service: what arrives,
// what is refused up front, and how failures come back.
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTest>
#include <QTimer>
#include <curl/curl.h>

#ifdef Q_OS_WIN
#include <windows.h>
#include <wincrypt.h>
#endif

#include "local_service.h"
#include "module_fixture.h"
#include "open_files.h"
#include "process_run.h"
#include "process_start.h"
#include "test_environment.h"
#include "test_files.h"

using namespace testfiles;

namespace {

// A completion callback that records like CallbackRecorder and, at the moment it runs, notes
// which of the upload's files are still open: its caller may delete them at once (Fennox
// clears its dump folder, which fails on Windows for a file still open).
class ClosedFilesCheck {
 public:
  explicit ClosedFilesCheck(const QStringList& files) {
    for (const QString& file : files) files_ << QFileInfo(file).canonicalFilePath();
  }

  static int callback(int first, int code, const char* body, void* self) {
    auto* check = static_cast<ClosedFilesCheck*>(self);
    const QStringList held = filesHeldOpen(check->files_);
    {
      QMutexLocker lock(&check->mutex_);
      check->heldAtCompletion_ += held;
    }
    const int result = CallbackRecorder::callback(first, code, body, &check->recorder_);
    QMetaObject::invokeMethod(&check->loop_, "quit", Qt::QueuedConnection);
    return result;
  }

  // Waits for the callback in an event loop that the service's post wakes at once, so that the
  // callback runs as soon as it can (a QTRY loop sleeps between looks, long enough for any
  // file to be closed meanwhile).
  bool waitForCompletion(int timeoutMs) {
    if (count() == 0) {
      QTimer::singleShot(timeoutMs, &loop_, &QEventLoop::quit);
      loop_.exec();
    }
    return count() > 0;
  }

  int count() const { return recorder_.count(); }
  QList<CallbackRecorder::Call> calls() const { return recorder_.calls(); }
  QStringList heldAtCompletion() const {
    QMutexLocker lock(&mutex_);
    return heldAtCompletion_;
  }

 private:
  QStringList files_;
  CallbackRecorder recorder_;
  QEventLoop loop_;
  mutable QMutex mutex_;
  QStringList heldAtCompletion_;
};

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
  void fileChangesWhileServerWaits_data();
  void fileChangesWhileServerWaits();
  void completionAfterFilesClosed();
  void unusableCaFile_data();
  void unusableCaFile();
  void systemTrustStays_data();
  void systemTrustStays();
  void fileNamesOnTheWire_data();
  void fileNamesOnTheWire();
  void throughTheCoreModuleToo();

 private:
  ModuleRows rows_;
};

void UploadTest::initTestCase() { QVERIFY(rows_.setUp()); }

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

  ModuleRow row(rows_);
  row.options.uploadBody = R"({"code":0,"message":"stored"})";
  QVERIFY(row.start("Talvo"));

  const QString dumps = row.dumpFolder();
  QStringList paths;
  for (int i = 0; i < names.size(); ++i) {
    QVERIFY(writeFile(dumps + "/" + names[i], contents[i]));
    paths << dumps + "/" + names[i];
  }
  const QString list = listFormat.arg(paths.join(';'));
  const QByteArray url = row.url("/api/upload");
  ClosedFilesCheck recorder(paths);
  QCOMPARE(row.https()->uploadFiles(url.constData(), list, &recorder, &ClosedFilesCheck::callback), 0);
  QVERIFY(recorder.waitForCompletion(30000));
  QTest::qWait(100);
  QCOMPARE(recorder.count(), 1);
  QCOMPARE(recorder.calls()[0].code, 200);
  QCOMPARE(recorder.calls()[0].body, QByteArray(R"({"code":0,"message":"stored"})"));
  QCOMPARE(recorder.heldAtCompletion(), QStringList());

  const QList<QJsonObject> uploads = row.service().uploads();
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
    QFile stored(row.service().uploadedFilePath(part));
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

  ModuleRow row(rows_);
  QVERIFY(row.start("Talvo"));
  const QString dir = row.dumpFolder();
  QVERIFY(writeFile(dir + "/a.dmp", "a"));
  url.replace("%base", row.url(""));
  list.replace("%dir", dir);

  CallbackRecorder recorder;
  QCOMPARE(row.upload(url, list, recorder), result);
  QTest::qWait(300);
  QCOMPARE(recorder.count(), 0);
  QVERIFY(row.service().uploads().isEmpty());
}

// Uploads that start but fail: the callback reports the status or a negative code.
void UploadTest::failures_data() {
  QTest::addColumn<int>("uploadStatus");
  QTest::addColumn<QString>("uploadPath");
  QTest::addColumn<QString>("trusted");      // CA file of the test CA folder
  QTest::addColumn<QString>("certificate");  // the server's, of the same folder
  QTest::addColumn<bool>("serverDown");
  QTest::addColumn<qint64>("unendingAnswerBytes");  // > 0: a chunked answer of this size, never ended
  QTest::addColumn<int>("code");
  QTest::addColumn<QByteArray>("body");

  QTest::newRow("server error") << 500 << QString() << "ca" << "server" << false << qint64(0)
                                << 500 << QByteArray(R"({"code":0,"message":"ok"})");
  QTest::newRow("upload path not served")
      << 200 << QString("/elsewhere") << "ca" << "server" << false << qint64(0) << 404
      << QByteArray(R"({"error":"not found"})");
  QTest::newRow("certificate from an unknown CA")
      << 200 << QString() << "other-ca" << "server" << false << qint64(0)
      << -int(CURLE_PEER_FAILED_VERIFICATION) << QByteArray();
  QTest::newRow("trusted certificate for another host name")
      << 200 << QString() << "ca" << "wrong-host" << false << qint64(0)
      << -int(CURLE_PEER_FAILED_VERIFICATION) << QByteArray();
  QTest::newRow("server down") << 200 << QString() << "ca" << "server" << true << qint64(0)
                               << -int(CURLE_COULDNT_CONNECT) << QByteArray();
  // No length up front, and every piece far below the 16 MiB cap: only the running total shows
  // that the answer is too large. The server then keeps the answer open, so a client that
  // missed the cap would wait for the stall bound instead.
  QTest::newRow("answer over the cap in many small chunks")
      << 200 << QString() << "ca" << "server" << false << qint64(24LL * 1024 * 1024)
      << -int(CURLE_FILESIZE_EXCEEDED) << QByteArray();
}

void UploadTest::failures() {
  QFETCH(int, uploadStatus);
  QFETCH(QString, uploadPath);
  QFETCH(QString, trusted);
  QFETCH(QString, certificate);
  QFETCH(bool, serverDown);
  QFETCH(qint64, unendingAnswerBytes);
  QFETCH(int, code);
  QFETCH(QByteArray, body);

  ModuleRow row(rows_);
  row.options.uploadStatus = uploadStatus;
  row.options.uploadPath = uploadPath;
  row.options.serverCertificate = certificate;
  row.options.chunkedAnswerBytes = unendingAnswerBytes;
  QVERIFY(row.startService());
  if (serverDown) row.service().stop();
  QVERIFY(row.bind("Talvo", httpsIni(rows_.caFile(trusted))));
  const QString dir = row.dumpFolder();
  QVERIFY(writeFile(dir + "/a.dmp", randomBytes(64 * 1024)));

  CallbackRecorder recorder;
  QCOMPARE(row.upload(row.url("/upload"), dir + "/a.dmp", recorder), 0);
  QTRY_COMPARE_WITH_TIMEOUT(recorder.count(), 1, 30000);
  QTest::qWait(100);
  QCOMPARE(recorder.count(), 1);
  QCOMPARE(recorder.calls()[0].code, code);
  QCOMPARE(recorder.calls()[0].body, body);
  QCOMPARE(recorder.calls()[0].thread, QThread::currentThread());
}

// Files that change while the server has the upload's head but reads nothing yet. A part's
// length is promised up front from the size measured at the start, so any change must fail the
// upload (-CURLE_READ_ERROR), even where libcurl never reads the file (a part of length 0).
void UploadTest::fileChangesWhileServerWaits_data() {
  QTest::addColumn<QList<qint64>>("sizes");
  QTest::addColumn<int>("changed");  // index of the file that changes, -1 for none
  QTest::addColumn<qint64>("newSize");
  QTest::addColumn<int>("code");

  QTest::newRow("nothing changes") << QList<qint64>{0, 1000} << -1 << qint64(0) << 200;
  QTest::newRow("only file grows from 0") << QList<qint64>{0} << 0 << qint64(5000)
                                          << -int(CURLE_READ_ERROR);
  QTest::newRow("two files, the second grows from 0")
      << QList<qint64>{1000, 0} << 1 << qint64(5000) << -int(CURLE_READ_ERROR);
  QTest::newRow("file shrinks") << QList<qint64>{64 * 1024} << 0 << qint64(100)
                                << -int(CURLE_READ_ERROR);
}

void UploadTest::fileChangesWhileServerWaits() {
  QFETCH(QList<qint64>, sizes);
  QFETCH(int, changed);
  QFETCH(qint64, newSize);
  QFETCH(int, code);

  ModuleRow row(rows_);
  row.options.holdUploads = true;
  row.options.keepUploadedFiles = false;
  QVERIFY(row.start("Talvo"));
  const QString dir = row.dumpFolder();
  QStringList paths;
  for (int i = 0; i < sizes.size(); ++i) {
    paths << QString("%1/f%2.dmp").arg(dir).arg(i);
    QVERIFY(writeFile(paths[i], randomBytes(int(sizes[i]))));
  }

  ClosedFilesCheck check(paths);
  QCOMPARE(row.https()->uploadFiles(row.url("/up").constData(), paths.join(';'), &check,
                                    &ClosedFilesCheck::callback), 0);
  QVERIFY(row.service().waitForHeldUpload(20000));
  if (changed >= 0) QVERIFY(resizeFile(paths[changed], newSize));
  QVERIFY(row.service().releaseUpload());
  QVERIFY(check.waitForCompletion(30000));
  QCOMPARE(check.calls()[0].code, code);
  if (code < 0) QCOMPARE(check.calls()[0].body, QByteArray());
  QCOMPARE(check.heldAtCompletion(), QStringList());
}

// The callback may delete the files at once (Fennox clears its dump folder there, which on
// Windows fails for a file still open), so the transfer closes them before it posts the
// completion, also when the upload stopped in the middle of one. A look from the callback alone
// races the transfer thread, which closes a forgotten file a moment after posting (when the
// transfer is destroyed) and nearly always before the callback runs: with the close skipped,
// such a look saw the file open in 0 to 3 uploads in 50, and in no run of this whole program.
// So each of three uploads runs in a fresh process (upload_probe --files-closed), whose main
// thread's event dispatcher looks at the file at the moment the completion is posted to it (its
// wake-up, which runs on the posting thread), and the callback looks again. That look does not
// depend on which thread runs first, nor on what this program ran before.
void UploadTest::completionAfterFilesClosed() {
  ModuleRow row(rows_);
  row.options.holdUploads = true;
  row.options.keepUploadedFiles = false;
  QVERIFY(row.startService());
  LocalService& service = row.service();
  const QString moduleFolder = row.folder();
  QVERIFY(placeModule(moduleFolder, "Talvo", httpsIni(service.caFile())));
  const QString file = row.dumpFolder() + "/big.dmp";
  const QString probeProgram =
      QStringLiteral(QC_TEST_BIN_DIR) + "/" + programFileName("upload_probe");

  for (int attempt = 1; attempt <= 3; ++attempt) {
    const QString which = QString("attempt %1: ").arg(attempt);
    // Sparse and larger than the socket buffers hold: the client is still reading it while the
    // server holds the upload.
    QVERIFY(writeFile(file, QByteArray()) && resizeFile(file, 32LL * 1024 * 1024));
    QProcess probe;
    probe.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QString why;
    QVERIFY2(startProcess(probe, probeProgram, {"--files-closed", moduleFolder, service.baseUrl(), file},
                          &why),
             qPrintable(which + why));
    const bool held = service.waitForHeldUpload(20000);
    if (held) {
      QVERIFY(resizeFile(file, 1024 * 1024));  // the next read comes up short: the upload stops
      QVERIFY(service.releaseUpload());
    }
    if (!probe.waitForFinished(held ? 30000 : 5000)) {
      probe.kill();
      probe.waitForFinished(5000);
    }
    const QString output = QString::fromLocal8Bit(probe.readAllStandardOutput()).trimmed();
    QVERIFY2(held, qPrintable(which + "the upload did not reach the server; upload_probe: " +
                              output));
    QVERIFY2(probe.exitStatus() == QProcess::NormalExit && probe.exitCode() == 0,
             qPrintable(which + "upload_probe ended with " + QString::number(probe.exitCode()) +
                        ": " + output));
    const QRegularExpressionMatch match =
        QRegularExpression(R"(^code=(-?\d+) held_when_posted=(-?\d+) held_at_callback=(\d+))")
            .match(output);
    QVERIFY2(match.hasMatch(), qPrintable(which + output));
    QCOMPARE(match.captured(1).toInt(), -int(CURLE_READ_ERROR));
    QVERIFY2(match.captured(2).toInt() >= 0,
             qPrintable(which + "no completion was posted to the calling thread from another "
                                "thread, so the files could not be looked at when it was: " +
                        output));
    QVERIFY2(match.captured(2).toInt() == 0 && match.captured(3).toInt() == 0,
             qPrintable(which + "the file was still open when the completion was posted or "
                                "delivered: " + output));
  }
}

// A CA file that is named but cannot be used stops every request before it goes out, instead
// of the service running with the system's authorities alone: uploadFiles refuses (so Fennox
// keeps its dumps), sendRequest reports a failure through its callback.
void UploadTest::unusableCaFile_data() {
  QTest::addColumn<QString>("caFile");      // "%dir" is replaced by a fresh folder
  QTest::addColumn<QByteArray>("content");  // written to caFile unless null

  QTest::newRow("missing") << "%dir/none.pem" << QByteArray();
  QTest::newRow("a folder") << "%dir" << QByteArray();
  QTest::newRow("empty") << "%dir/ca.pem" << QByteArray("");
  QTest::newRow("not PEM") << "%dir/ca.pem" << QByteArray("this is no certificate\n");
  QTest::newRow("PEM without a certificate")
      << "%dir/ca.pem" << QByteArray("-----BEGIN PUBLIC KEY-----\n"
                                     "MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAE\n"
                                     "-----END PUBLIC KEY-----\n");
  QTest::newRow("a damaged certificate after a good one")
      << "%dir/ca.pem" << QByteArray("%ca-----BEGIN CERTIFICATE-----\nnot*base64*at*all\n"
                                     "-----END CERTIFICATE-----\n");
}

void UploadTest::unusableCaFile() {
  QFETCH(QString, caFile);
  QFETCH(QByteArray, content);

  ModuleRow row(rows_);
  QVERIFY(row.startService());
  const QString dir = row.folder();
  caFile.replace("%dir", row.makeFolder("trust"));
  if (!content.isNull()) {
    const QByteArray goodCa = readFile(row.service().caFile());
    QVERIFY(!goodCa.isEmpty());
    QVERIFY(writeFile(caFile, content.replace("%ca", goodCa)));
  }
  QVERIFY(row.bind("Talvo", httpsIni(caFile), "module"));
  QVERIFY(writeFile(dir + "/a.dmp", "a"));

  CallbackRecorder recorder;
  QCOMPARE(row.upload(row.url("/up"), dir + "/a.dmp", recorder), 3);
  QCOMPARE(row.request(row.url("/push"), recorder, ""), -1);
  QTRY_COMPARE_WITH_TIMEOUT(recorder.count(), 1, 30000);
  QTest::qWait(300);
  QCOMPARE(recorder.count(), 1);
  QCOMPARE(recorder.calls()[0].code, -int(CURLE_FAILED_INIT));
  QVERIFY(row.service().uploads().isEmpty());
  QVERIFY(row.service().requests().isEmpty());
}

// The CA file adds to the system's authorities and never replaces them. The system's store is
// given a test CA of the test's own: on Linux it is swapped for a folder that holds that CA and
// no other (/etc/ssl/certs, in a private user and mount namespace for a helper process that does
// the upload); on Windows the CA is added to the current user's ROOT store for the upload and
// taken out again, which only a throw-away user profile allows.
void UploadTest::systemTrustStays_data() {
  QTest::addColumn<QString>("systemHolds");  // the CA of the test CA folder in the system's store
  QTest::addColumn<QString>("caFile");       // the one named as caFile; empty: none
  QTest::addColumn<int>("code");

  QTest::newRow("server's CA in the system's store only") << "ca" << QString() << 200;
  QTest::newRow("server's CA in the system's store, another CA in caFile")
      << "ca" << "other-ca" << 200;
  QTest::newRow("server's CA in caFile only") << "other-ca" << "ca" << 200;
  QTest::newRow("server's CA in neither") << "other-ca" << "other-ca"
                                          << -int(CURLE_PEER_FAILED_VERIFICATION);
}

void UploadTest::systemTrustStays() {
  QFETCH(QString, systemHolds);
  QFETCH(QString, caFile);
  QFETCH(int, code);
#ifdef Q_OS_WIN
  if (!rows_.env().ownsDataHome())
    QSKIP("adds a CA to the current user's ROOT store, which is done only in a throw-away user "
          "profile (QC_TEST_PRIVATE_PROFILE=1)");
#else
  static const QString unavailable = [] {
    const ProcessResult probe =
        runProcess("unshare", {"-rm", "sh", "-c", "mount --bind /tmp /etc/ssl/certs"}, 10000);
    if (!probe.finished) return probe.error;
    return probe.exitStatus == QProcess::NormalExit && probe.exitCode == 0
               ? QString()
               : "cannot bind a folder over /etc/ssl/certs in a user and mount namespace: " +
                     QString::fromLocal8Bit(probe.standardError).trimmed();
  }();
  if (!unavailable.isEmpty()) QSKIP(qPrintable(unavailable));
#endif

  ModuleRow row(rows_);
  QVERIFY(row.startService());
  LocalService& service = row.service();
  const QString dir = row.folder();
  const QString moduleFolder = row.makeFolder("module");
  QVERIFY(placeModule(moduleFolder, "Talvo",
                      httpsIni(caFile.isEmpty() ? QString() : rows_.caFile(caFile))));
  QVERIFY(writeFile(dir + "/a.dmp", randomBytes(1000)));
  QString program = QStringLiteral(QC_TEST_BIN_DIR) + "/upload_probe";
  QStringList arguments = {moduleFolder, service.baseUrl(), dir + "/a.dmp"};

#ifdef Q_OS_WIN
  const QByteArray pemText = readFile(rows_.caFile(systemHolds));
  QVERIFY(!pemText.isEmpty());
  DWORD derSize = 0;
  QVERIFY(::CryptStringToBinaryA(pemText.constData(), DWORD(pemText.size()),
                                 CRYPT_STRING_BASE64HEADER, nullptr, &derSize, nullptr, nullptr));
  QByteArray der(int(derSize), '\0');
  QVERIFY(::CryptStringToBinaryA(pemText.constData(), DWORD(pemText.size()),
                                 CRYPT_STRING_BASE64HEADER, reinterpret_cast<BYTE*>(der.data()),
                                 &derSize, nullptr, nullptr));
  const HCERTSTORE root = ::CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0,
                                          CERT_SYSTEM_STORE_CURRENT_USER, L"ROOT");
  QVERIFY2(root, qPrintable(QString("the current user's ROOT store did not open: error %1")
                                .arg(::GetLastError())));
  auto closeRoot = qScopeGuard([&] { ::CertCloseStore(root, 0); });
  PCCERT_CONTEXT added = nullptr;
  QVERIFY2(::CertAddEncodedCertificateToStore(root, X509_ASN_ENCODING,
                                              reinterpret_cast<const BYTE*>(der.constData()),
                                              derSize, CERT_STORE_ADD_REPLACE_EXISTING, &added),
           qPrintable(QString("the CA was not added to the ROOT store: error %1")
                          .arg(::GetLastError())));
  // A store may keep a change to itself until it is committed (Wine's does until it is closed),
  // and the upload runs in another process.
  QVERIFY2(::CertControlStore(root, 0, CERT_STORE_CTRL_COMMIT, nullptr),
           qPrintable(QString("the ROOT store did not commit: error %1").arg(::GetLastError())));
  // The profile is the whole run's: the next row and test must not meet this CA there.
  auto removeCa = qScopeGuard([&] {
    ::CertDeleteCertificateFromStore(added);
    ::CertControlStore(root, 0, CERT_STORE_CTRL_COMMIT, nullptr);
  });
#else
  // The system's folder as OpenSSL reads it: certificates under their subject hashes, and the
  // bundle beside them for a libcurl that reads that instead.
  const QString systemFolder = row.makeFolder("system-certs");
  QVERIFY(QFile::copy(rows_.caFile(systemHolds), systemFolder + "/test-ca.pem"));
  QVERIFY(QFile::copy(rows_.caFile(systemHolds), systemFolder + "/ca-certificates.crt"));
  const ProcessResult rehash = runProcess("openssl", {"rehash", systemFolder}, 30000);
  QVERIFY2(rehash.finished, qPrintable(rehash.error));
  QVERIFY2(rehash.exitCode == 0, rehash.standardError.constData());
  arguments = QStringList{"-rm", "sh", "-c", "mount --bind \"$0\" /etc/ssl/certs && exec \"$@\"",
                          systemFolder, program} + arguments;
  program = "unshare";
#endif
  QProcess process;
  process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  const ProcessResult upload = runProcess(process, program, arguments, 60000);
  QVERIFY2(upload.finished, qPrintable(upload.error));
  const QString output = QString::fromUtf8(upload.standardOutput);
  QVERIFY2(upload.exitStatus == QProcess::NormalExit && upload.exitCode == 0, qPrintable(output));
  const QRegularExpressionMatch match = QRegularExpression(R"(code=(-?\d+))").match(output);
  QVERIFY2(match.hasMatch(), qPrintable(output));
  QCOMPARE(match.captured(1).toInt(), code);
  QCOMPARE(service.uploads().size(), code == 200 ? 1 : 0);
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

  ModuleRow row(rows_);
  QVERIFY(row.start("Talvo"));
  const QString path = row.dumpFolder() + "/" + name;
  QVERIFY(writeFile(path, "content"));

  CallbackRecorder recorder;
  QCOMPARE(row.upload(row.url("/up"), path, recorder), 0);
  QTRY_COMPARE_WITH_TIMEOUT(recorder.count(), 1, 30000);
  QCOMPARE(recorder.calls()[0].code, 200);
  const QJsonObject part = row.service().uploads().value(0).value("parts").toArray().at(0).toObject();
  QCOMPARE(part.value("disposition").toString().toUtf8(),
           "form-data; name=\"file\"; filename=\"" + wire + "\"");
  QCOMPARE(part.value("filename").toString(), name);
  QCOMPARE(part.value("sha256").toString().toUtf8(), sha256Hex("content"));
}

void UploadTest::throughTheCoreModuleToo() {
  ModuleRow row(rows_);
  QVERIFY(row.start("Brevik"));
  const QString dir = row.dumpFolder();
  const QByteArray content = randomBytes(10000);
  QVERIFY(writeFile(dir + "/c.dmp", content));
  CallbackRecorder recorder;
  QCOMPARE(row.upload(row.url("/u"), dir + "/c.dmp", recorder), 0);
  QTRY_COMPARE_WITH_TIMEOUT(recorder.count(), 1, 30000);
  QCOMPARE(recorder.calls()[0].code, 200);
  const QJsonArray parts = row.service().uploads().value(0).value("parts").toArray();
  QCOMPARE(parts.size(), 1);
  QCOMPARE(parts[0].toObject().value("sha256").toString().toUtf8(), sha256Hex(content));
}

QTEST_GUILESS_MAIN(UploadTest)
#include "tst_upload.moc"
