// sendRequest of both module stand-ins against the local HTTPS service: answers, failures,
// the token, and on which thread the answer comes back.
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QTest>
#include <curl/curl.h>

#include "local_service.h"
#include "module_fixture.h"
#include "slow_resolver.h"
#include "test_environment.h"
#include "test_files.h"

using testfiles::sha256Hex;

namespace {

// The test's own stand-in for a caller whose event loop runs in a worker thread.
class Worker : public QObject {
  Q_OBJECT
};

}  // namespace

class RequestTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase();
  void answers_data();
  void answers();
  void bothModulesShareTheClient_data();
  void bothModulesShareTheClient();
  void callbackOnTheCallingThread();
  void severalInFlight();
  void releaseAbandonsRequestsInFlight();
  void hangingNameLookup_data();
  void hangingNameLookup();
  void oversizedAnswerFails();
  void serviceOpensProtectedQueries();

 private:
  ModuleRows rows_;
  QString lookupRecord_;  // the names whose lookup hangs, as the shim records them
};

void RequestTest::initTestCase() {
  QVERIFY(rows_.setUp());
  // Once for the whole run: the shim reads it in the resolver's threads.
  lookupRecord_ = rows_.env().root() + "/lookups";
  recordSlowLookups(lookupRecord_);
}

// Which CA the client trusts besides the system's; WrongHost: the test CA, while the server
// presents a certificate of that CA for another host name.
enum class Trust { OwnCa, OtherCa, SystemOnly, WrongHost };
Q_DECLARE_METATYPE(Trust)

// One request through the core module; answer of the service → callback and record.
void RequestTest::answers_data() {
  QTest::addColumn<QByteArray>("answers");
  QTest::addColumn<QByteArray>("path");      // appended to the service's base URL
  QTest::addColumn<QByteArray>("token");
  QTest::addColumn<Trust>("trust");
  QTest::addColumn<bool>("serverDown");
  QTest::addColumn<int>("stallSeconds");
  QTest::addColumn<int>("code");
  QTest::addColumn<QByteArray>("body");
  QTest::addColumn<bool>("reachesServer");

  const QByteArray ok = R"([{"status":200,"body":"{\"code\":100,\"data\":{}}"}])";
  QTest::newRow("answer with query and token")
      << ok << QByteArray("/api/push/message?mcontext=ab&sign=cd") << QByteArray("tok-123")
      << Trust::OwnCa << false << 0 << 200 << QByteArray(R"({"code":100,"data":{}})") << true;
  QTest::newRow("no token: no header")
      << ok << QByteArray("/api/push/message") << QByteArray() << Trust::OwnCa << false << 0
      << 200 << QByteArray(R"({"code":100,"data":{}})") << true;
  QTest::newRow("server error keeps status and body")
      << QByteArray(R"([{"status":500,"body":"broken"}])") << QByteArray("/p") << QByteArray("t")
      << Trust::OwnCa << false << 0 << 500 << QByteArray("broken") << true;
  QTest::newRow("not found")
      << QByteArray(R"([{"status":404,"body":"none"}])") << QByteArray("/p") << QByteArray("t")
      << Trust::OwnCa << false << 0 << 404 << QByteArray("none") << true;
  // 4xx and 5xx are answers like any other: their status and body come back.
  QTest::newRow("bad request keeps status and body")
      << QByteArray(R"([{"status":400,"body":"bad"}])") << QByteArray("/p") << QByteArray("t")
      << Trust::OwnCa << false << 0 << 400 << QByteArray("bad") << true;
  QTest::newRow("unauthorised")
      << QByteArray(R"([{"status":401,"body":"who"}])") << QByteArray("/p") << QByteArray("t")
      << Trust::OwnCa << false << 0 << 401 << QByteArray("who") << true;
  QTest::newRow("redirect is not followed")
      << QByteArray(R"([{"status":302,"body":""}])") << QByteArray("/p") << QByteArray("t")
      << Trust::OwnCa << false << 0 << 302 << QByteArray() << true;
  QTest::newRow("empty answer")
      << QByteArray(R"([{"status":200,"body":""}])") << QByteArray("/p") << QByteArray("t")
      << Trust::OwnCa << false << 0 << 200 << QByteArray() << true;
  // The stall bound also runs while the connection is set up: on a busy machine (the tests run
  // beside builds, and under Wine) one second could pass before the request is even sent,
  // and then the service has no record of it. Three seconds leave room for that; the answer
  // comes three bounds later.
  QTest::newRow("answer too slow")
      << QByteArray(R"([{"status":200,"body":"late","delay_ms":9000}])") << QByteArray("/p")
      << QByteArray("t") << Trust::OwnCa << false << 3 << -int(CURLE_OPERATION_TIMEDOUT)
      << QByteArray() << true;
  QTest::newRow("connection dropped")
      << QByteArray(R"([{"drop":true}])") << QByteArray("/p") << QByteArray("t") << Trust::OwnCa
      << false << 0 << -int(CURLE_GOT_NOTHING) << QByteArray() << true;
  QTest::newRow("certificate from an unknown CA")
      << ok << QByteArray("/p") << QByteArray("t") << Trust::OtherCa << false << 0
      << -int(CURLE_PEER_FAILED_VERIFICATION) << QByteArray() << false;
  QTest::newRow("trusted certificate for another host name")
      << ok << QByteArray("/p") << QByteArray("t") << Trust::WrongHost << false << 0
      << -int(CURLE_PEER_FAILED_VERIFICATION) << QByteArray() << false;
  QTest::newRow("test CA not trusted by the system")
      << ok << QByteArray("/p") << QByteArray("t") << Trust::SystemOnly << false << 0
      << -int(CURLE_PEER_FAILED_VERIFICATION) << QByteArray() << false;
  QTest::newRow("server down")
      << ok << QByteArray("/p") << QByteArray("t") << Trust::OwnCa << true << 0
      << -int(CURLE_COULDNT_CONNECT) << QByteArray() << false;
  QTest::newRow("token that would end the header")
      << ok << QByteArray("/p") << QByteArray("a\r\nX-Evil: 1") << Trust::OwnCa << false << 0
      << -int(CURLE_BAD_FUNCTION_ARGUMENT) << QByteArray() << false;
  QTest::newRow("plain http refused")
      << ok << QByteArray("http:") << QByteArray("t") << Trust::OwnCa << false << 0
      << -int(CURLE_UNSUPPORTED_PROTOCOL) << QByteArray() << false;
}

void RequestTest::answers() {
  QFETCH(QByteArray, answers);
  QFETCH(QByteArray, path);
  QFETCH(QByteArray, token);
  QFETCH(Trust, trust);
  QFETCH(bool, serverDown);
  QFETCH(int, stallSeconds);
  QFETCH(int, code);
  QFETCH(QByteArray, body);
  QFETCH(bool, reachesServer);

  ModuleRow row(rows_);
  row.options.answers = answers;
  if (trust == Trust::WrongHost) row.options.serverCertificate = "wrong-host";
  QVERIFY(row.startService());
  LocalService& service = row.service();
  if (serverDown) service.stop();

  QString caFile;
  if (trust == Trust::OwnCa || trust == Trust::WrongHost) caFile = service.caFile();
  if (trust == Trust::OtherCa) caFile = service.otherCaFile();
  QVERIFY(row.bind("Brevik", httpsIni(caFile, stallSeconds)));

  QByteArray url = row.url(path);
  if (path == "http:") url = "http://127.0.0.1:" + QByteArray::number(service.port()) + "/p";
  CallbackRecorder recorder;
  row.request(url, recorder, token.constData());
  QTRY_COMPARE_WITH_TIMEOUT(recorder.count(), 1, 20000);
  QTest::qWait(100);  // a second callback would come now
  const QList<CallbackRecorder::Call> calls = recorder.calls();
  QCOMPARE(calls.size(), 1);
  QCOMPARE(calls[0].code, code);
  QCOMPARE(calls[0].body, body);
  QVERIFY(!calls[0].bodyWasNull);
  QCOMPARE(calls[0].userData, static_cast<void*>(&recorder));

  const QList<QJsonObject> requests = service.requests();
  if (!reachesServer) {
    QVERIFY(requests.isEmpty());
    return;
  }
  QCOMPARE(requests.size(), 1);
  const QJsonObject record = requests[0];
  QCOMPARE(record.value("method").toString(), QString("GET"));
  const QUrl sent(QString::fromUtf8(url));
  QCOMPARE(record.value("path").toString(), sent.path());
  QCOMPARE(record.value("query").toString(), sent.query(QUrl::FullyEncoded));
  QCOMPARE(record.value("token_present").toBool(), !token.isEmpty());
  if (!token.isEmpty())
    QCOMPARE(record.value("token_sha256").toString().toUtf8(), sha256Hex(token));
}

// Each module hands out the same client: one request through each. Each reads the CA file's
// name from its own settings file as Qt reads it, a name that Qt splits at its commas joined
// again: an unquoted ';' begins a comment, so a name that holds one is quoted.
void RequestTest::bothModulesShareTheClient_data() {
  QTest::addColumn<QString>("module");
  QTest::addColumn<QString>("caName");   // the test CA copied under this name; empty: as it is
  QTest::addColumn<QString>("caValue");  // [tls] caFile as written, "%1" the CA file's path
  const QList<QPair<QString, QString>> modules = {{"Brevik", "core module"},
                                                  {"Talvo", "network module"}};
  for (const auto& module : modules) {
    QTest::newRow(qPrintable(module.second)) << module.first << QString() << "%1";
    QTest::newRow(qPrintable(module.second + ", CA file with a comma and a semicolon, quoted"))
        << module.first << "ca,copy;1.pem" << "\"%1\"";
    QTest::newRow(qPrintable(module.second + ", CA file named with a comma, then a comment"))
        << module.first << "ca,copy.pem" << "%1 ; the test CA";
  }
}

void RequestTest::bothModulesShareTheClient() {
  QFETCH(QString, module);
  QFETCH(QString, caName);
  QFETCH(QString, caValue);
  ModuleRow row(rows_);
  row.options.answers = R"([{"status":200,"body":"hello"}])";
  QVERIFY(row.startService());

  QString caFile = row.service().caFile();
  if (!caName.isEmpty()) {
    caFile = row.makeFolder("ca") + "/" + caName;
    QVERIFY(QFile::copy(row.service().caFile(), caFile));
  }
  QVERIFY(row.bind(module, "[tls]\ncaFile=" + caValue.arg(caFile).toUtf8() + "\n"));
  CallbackRecorder recorder;
  row.request(row.url("/x"), recorder, "secret", nullptr);
  QTRY_COMPARE_WITH_TIMEOUT(recorder.count(), 1, 20000);
  QCOMPARE(recorder.calls()[0].code, 200);
  QCOMPARE(recorder.calls()[0].body, QByteArray("hello"));
  QCOMPARE(row.service().requests().value(0).value("token_sha256").toString().toUtf8(),
           sha256Hex("secret"));
}

// A caller in a worker thread gets its answer in that thread, from that thread's event loop,
// and a caller in the main thread in the main thread.
void RequestTest::callbackOnTheCallingThread() {
  ModuleRow row(rows_);
  QVERIFY(row.start("Brevik"));
  const QByteArray url = row.url("/api/push/message");

  QThread thread;
  Worker worker;
  worker.moveToThread(&thread);
  thread.start();
  CallbackRecorder fromWorker;
  QAtomicInt callbacksDuringCall(-1);
  QMetaObject::invokeMethod(&worker, [&] {
    row.request(url, fromWorker);
    callbacksDuringCall = fromWorker.count();
  });
  CallbackRecorder fromMain;
  row.request(url, fromMain);

  QTRY_COMPARE_WITH_TIMEOUT(fromWorker.count(), 1, 20000);
  QTRY_COMPARE_WITH_TIMEOUT(fromMain.count(), 1, 20000);
  QCOMPARE(fromWorker.calls()[0].thread, &thread);
  QCOMPARE(fromWorker.calls()[0].code, 200);
  QCOMPARE(fromMain.calls()[0].thread, QThread::currentThread());
  QCOMPARE(fromMain.calls()[0].code, 200);
  QVERIFY(callbacksDuringCall == 0 || callbacksDuringCall == 1);  // either is allowed

  thread.quit();
  QVERIFY(thread.wait(10000));
  QTest::qWait(100);
  QCOMPARE(fromWorker.count(), 1);
  QCOMPARE(row.service().requests().size(), 2);
}

// Requests overlap; every one is answered exactly once, with its own user data, even when the
// answers come back in another order than the requests went out.
void RequestTest::severalInFlight() {
  ModuleRow row(rows_);
  row.options.answers = R"([{"status":200,"body":"slow","delay_ms":1500},
                            {"status":201,"body":"b"},{"status":202,"body":"c"},
                            {"status":203,"body":"d"},{"status":204,"body":""}])";
  QVERIFY(row.start("Brevik"));

  constexpr int kRequests = 5;
  CallbackRecorder recorders[kRequests];
  for (int i = 0; i < kRequests; ++i) {
    row.request(row.url("/r?n=" + QByteArray::number(i)), recorders[i]);
    // Let the server see them in this order.
    QTRY_COMPARE_WITH_TIMEOUT(row.service().requests().size(), i + 1, 20000);
  }
  for (int i = 0; i < kRequests; ++i) QTRY_COMPARE_WITH_TIMEOUT(recorders[i].count(), 1, 20000);
  QTest::qWait(100);
  QSet<int> codes;
  for (const CallbackRecorder& recorder : recorders) {
    QCOMPARE(recorder.count(), 1);
    QCOMPARE(recorder.calls()[0].userData, static_cast<const void*>(&recorder));
    QCOMPARE(recorder.calls()[0].thread, QThread::currentThread());
    codes.insert(recorder.calls()[0].code);
  }
  QCOMPARE(codes, (QSet<int>{200, 201, 202, 203, 204}));
  QCOMPARE(recorders[0].calls()[0].body, QByteArray("slow"));
}

// Releasing the context (and unloading the module) with a request open: no callback follows
// and nothing breaks when the answer arrives.
void RequestTest::releaseAbandonsRequestsInFlight() {
  ModuleRow row(rows_);
  row.options.answers = R"([{"status":200,"body":"late","delay_ms":700}])";
  QVERIFY(row.start("Brevik"));
  CallbackRecorder recorder;
  row.request(row.url("/p"), recorder);
  QTRY_COMPARE_WITH_TIMEOUT(row.service().requests().size(), 1, 20000);
  // Refused at once; its callback would come from the event loop, after the release.
  row.request("nonsense", recorder);
  row.release();
  row.unload();
  QTest::qWait(1500);
  QCOMPARE(recorder.count(), 0);
}

// What the caller does while the lookup of the server's name hangs (a laptop behind a captive
// network): wait for the stall error, or let the service go.
enum class DuringLookup { AwaitStallError, Release };
Q_DECLARE_METATYPE(DuringLookup)

// A lookup that hangs holds up neither the request's own failure nor the release of the
// service: each module with the operation its program uses.
void RequestTest::hangingNameLookup_data() {
  QTest::addColumn<QString>("module");
  QTest::addColumn<bool>("upload");
  QTest::addColumn<DuringLookup>("during");
  QTest::newRow("core module: request fails after the stall bound")
      << "Brevik" << false << DuringLookup::AwaitStallError;
  QTest::newRow("network module: upload fails after the stall bound")
      << "Talvo" << true << DuringLookup::AwaitStallError;
  QTest::newRow("core module released during the lookup")
      << "Brevik" << false << DuringLookup::Release;
  QTest::newRow("network module released during the lookup")
      << "Talvo" << true << DuringLookup::Release;
}

void RequestTest::hangingNameLookup() {
  if (!slowResolverAvailable()) QSKIP(kSlowResolverMissing);
  QVERIFY2(slowResolverActive(), "the getaddrinfo shim is not loaded into this test");
  QFETCH(QString, module);
  QFETCH(bool, upload);
  QFETCH(DuringLookup, during);

  constexpr int kStallSeconds = 2;
  ModuleRow row(rows_);
  QVERIFY(row.bind(module, httpsIni(QString(), kStallSeconds)));

  // A name of its own per row, so that an earlier row's lookup (still hanging) cannot stand in.
  const QString host = QString("push-%1.slow.test").arg(row.number());
  const QByteArray url = "https://" + host.toUtf8() + ":8443/api/push/message";
  CallbackRecorder recorder;
  QElapsedTimer clock;
  clock.start();
  if (upload) {
    const QString file = row.folder() + "/a.dmp";
    QVERIFY(testfiles::writeFile(file, "dump"));
    QCOMPARE(row.upload(url, file, recorder), 0);
  } else {
    row.request(url, recorder);
  }
  QTRY_VERIFY_WITH_TIMEOUT(slowLookups(lookupRecord_).contains(host), 10000);

  if (during == DuringLookup::AwaitStallError) {
    QTRY_COMPARE_WITH_TIMEOUT(recorder.count(), 1, 30000);
    const qint64 tookMs = clock.elapsed();
    QCOMPARE(recorder.calls()[0].code, -int(CURLE_OPERATION_TIMEDOUT));
    QCOMPARE(recorder.calls()[0].body, QByteArray());
    QCOMPARE(recorder.calls()[0].thread, QThread::currentThread());
    QVERIFY2(tookMs <= (kStallSeconds + 2) * 1000, qPrintable(QString::number(tookMs)));
    QTest::qWait(100);
    QCOMPARE(recorder.count(), 1);
    return;  // the lookup still hangs while the binding lets the module go
  }

  QElapsedTimer releasing;
  releasing.start();
  QCOMPARE(row.release(), 0);
  const qint64 releaseMs = releasing.elapsed();
  QVERIFY2(releaseMs < 1000, qPrintable(QString::number(releaseMs)));
  // Past the stall bound: the request's failure would have come by now.
  QTest::qWait((kStallSeconds + 1) * 1000);
  QCOMPARE(recorder.count(), 0);
}

void RequestTest::oversizedAnswerFails() {
  ModuleRow row(rows_);
  const QByteArray big(17 * 1024 * 1024, 'x');
  row.options.answers = "[{\"status\":200,\"body\":\"" + big + "\"}]";
  QVERIFY(row.start("Brevik"));
  CallbackRecorder recorder;
  row.request(row.url("/p"), recorder);
  QTRY_COMPARE_WITH_TIMEOUT(recorder.count(), 1, 30000);
  QCOMPARE(recorder.calls()[0].code, -int(CURLE_FILESIZE_EXCEEDED));
  QVERIFY(recorder.calls()[0].body.isEmpty());
}

// With a private key, the service takes every query text apart and says why it refused one.
void RequestTest::serviceOpensProtectedQueries() {
  ModuleRow row(rows_);
  row.options.rsaPrivateKeyFile = rows_.caDir() + "/rsa-private.pem";
  QVERIFY(row.start("Brevik"));
  CallbackRecorder recorder;
  row.request(row.url("/p?mcontext=00&sign=" + QByteArray(64, '0')), recorder);
  QTRY_COMPARE_WITH_TIMEOUT(recorder.count(), 1, 20000);
  QCOMPARE(recorder.calls()[0].code, 200);
  const QJsonObject record = row.service().requests().value(0);
  QCOMPARE(record.value("protected_ok").toBool(true), false);
  QCOMPARE(record.value("rejected").toString(), QString("sign does not match mcontext"));
}

int main(int argc, char* argv[]) {
  preloadSlowResolver(argv);  // the rows of a hanging name lookup need the shim in this process
  QCoreApplication application(argc, argv);
  RequestTest test;
  QTEST_SET_MAIN_SOURCE_PATH
  return QTest::qExec(&test, argc, argv);
}
#include "tst_request.moc"
