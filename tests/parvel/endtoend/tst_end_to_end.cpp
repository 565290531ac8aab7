// The whole path with real parties: Parvel polls the local HTTPS push service through the core
// module stand-in, the service opens the protected query, and the answer's categories reach
// the Quillo.exe stand-in; then Quillo.exe goes and Parvel ends. The same with an OpenSSL
// configuration named by OPENSSL_CONF, which Parvel must not read. And the same program with a
// push host whose name lookup hangs.
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSettings>
#include <QtTest>

#include "companion_settings.h"
#include "local_service.h"
#include "parvel_test_kit.h"
#include "quillo_process.h"
#include "slow_resolver.h"
#include "test_environment.h"

class EndToEndTest : public QObject {
  Q_OBJECT

 private slots:
  void pollsForwardsAndEnds();
  void readsNoOpenSslConfiguration_data();
  void readsNoOpenSslConfiguration();
  void hangingNameLookup_data();
  void hangingNameLookup();
};

namespace {

// The device as the core module describes it. The model and the system version hold text
// outside ASCII, so that a wrong encoding of the envelope cannot pass; the hardware id has 7
// characters, so the key is it with nine "0" after it.
const char kHardwareId[] = "HW-7781";
const char kEquipMeid[] = "MEID-0042";
const QString kModel = QStringLiteral(u"标签机 LP-80 Größe");
const QString kEquipVersion = QStringLiteral(u"Debian 12 «bookworm»");

const char kTwoBatches[] =
    R"([{"status":200,"body":{"code":100,"message":"两条新消息","data":{"rate":10,)"
    R"("systemMess":[{"id":1,"title":"标签打印"}],"activityMess":[],)"
    R"("memberMess":[{"id":2},{"id":3}]}}}])";

// The parties of a whole poll in `environment`: the push service with a test CA, answering
// every poll with two batches; Quillo's user-info file with a token, where Parvel looks for it;
// Quillo.exe, recording what reaches its window; and Parvel with the core module set up for the
// service and the service's public key.
class PushRun {
 public:
  explicit PushRun(const TestEnvironment& environment)
      : environment_(environment),
        record_(environment.root() + "/quillo.rec"),
        parvel_(environment.makeFolder("app")) {}

  // Starts the service and Quillo.exe and sets Parvel up; what failed, or an empty text.
  QString prepare(const QString& token) {
    const QString caDir = environment_.makeFolder("ca");
    if (!LocalService::makeTestCa(caDir)) return "cannot make the test CA";
    LocalService::Options options;
    options.caDir = caDir;
    options.rsaPrivateKeyFile = caDir + "/rsa-private.pem";
    options.pushPath = "/api/v3/push/message";
    options.answers = QString(kTwoBatches).toUtf8();
    CoreModuleDevice device;
    device.hardwareId = kHardwareId;
    device.model = kModel.toUtf8();
    device.equipMeid = kEquipMeid;
    device.equipVersion = kEquipVersion.toUtf8();
    if (!parvel_.isValid() || !parvel_.serve(options, "/api/v3", "/push/message", deviceIni(device)))
      return "cannot set Parvel and the push service up in " + parvel_.folder();
    {
      QSettings userInfo(environment_.dataHome() + "/Quillo/userinfo.ini", QSettings::IniFormat);
      userInfo.setValue("USERINFO/token", token);
    }
    if (!quillo_.start("Quillo Label Studio", record_)) return quillo_.errorString();
    return QString();
  }

  // Starts Parvel for Quillo.exe's window.
  bool startParvel(const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment()) {
    return parvel_.start({"-tQuillo Label Studio", QString("-h%1").arg(quillo_.handle())},
                         environment);
  }

  LocalService& service() { return parvel_.service(); }
  QuilloProcess& quillo() { return quillo_; }
  ParvelSandbox& parvel() { return parvel_; }
  // What reached Quillo.exe's window, once `count` records are there or after `timeoutMs`.
  QVector<QuilloProcess::Record> records(int count, int timeoutMs) const {
    return QuilloProcess::waitForRecords(record_, count, timeoutMs);
  }

 private:
  const TestEnvironment& environment_;
  const QString record_;
  QuilloProcess quillo_;
  ParvelSandbox parvel_;
};

// Ends Quillo.exe; Parvel must follow soon, by itself and cleanly.
void endsAfterQuillo(QuilloProcess& quillo, ParvelSandbox& parvel) {
  QVERIFY(quillo.stop());
  QElapsedTimer clock;
  clock.start();
  QVERIFY2(parvel.waitForEnd(15000), "Parvel did not end after Quillo.exe");
  QVERIFY2(clock.elapsed() <= 6500, qPrintable(QString::number(clock.elapsed())));
  QCOMPARE(parvel.exitStatus(), QProcess::NormalExit);
  QCOMPARE(parvel.exitCode(), 0);
}

}  // namespace

void EndToEndTest::pollsForwardsAndEnds() {
  TestEnvironment environment;
  QVERIFY(environment.isValid());
  // Quillo's user-info file is written where the real one lives.
  if (!environment.ownsDataHome()) QSKIP(kDataHomeNotOwned);

  const QString token = "e2e-token-51c9";
  PushRun run(environment);
  const QString failed = run.prepare(token);
  QVERIFY2(failed.isEmpty(), qPrintable(failed));
  LocalService& service = run.service();
  QuilloProcess& quillo = run.quillo();
  ParvelSandbox& parvel = run.parvel();

  QElapsedTimer clock;
  clock.start();
  const qint64 startedAt = QDateTime::currentMSecsSinceEpoch();
  QVERIFY2(run.startParvel(), qPrintable(run.parvel().startError()));

  const QVector<QuilloProcess::Record> records = run.records(2, 30000);
  const qint64 firstBatchAfter = clock.elapsed();
  QCOMPARE(records.size(), 2);
  QVERIFY2(firstBatchAfter >= 9500, qPrintable(QString::number(firstBatchAfter)));
  QCOMPARE(records[0].kind, quint64(100));
  QCOMPARE(records[0].bytes, QString(R"([{"id":1,"title":"标签打印"}])").toUtf8());
  QCOMPARE(records[1].kind, quint64(100));
  QCOMPARE(records[1].bytes, QByteArray(R"([{"id":2},{"id":3}])"));

  const QList<QJsonObject> requests = service.requests();
  QVERIFY(!requests.isEmpty());
  const QJsonObject request = requests[0];
  QCOMPARE(request["method"].toString(), QString("GET"));
  QCOMPARE(request["path"].toString(), QString("/api/v3/push/message"));
  QVERIFY(request["query"].toString().startsWith("mcontext="));
  QVERIFY(request["query"].toString().contains("&sign="));
  QVERIFY2(request["protected_ok"].toBool(), qPrintable(request["rejected"].toString()));
  // The envelope the service opened, byte for byte: the core module's device texts and version,
  // UTF-8 as they are, in the writer's indented form. Only the time of building varies.
  const QByteArray envelope = QByteArray::fromBase64(request["envelope_b64"].toString().toLatin1());
  const qint64 reqTime = static_cast<qint64>(request["envelope"].toObject()["reqTime"].toDouble());
  QVERIFY2(reqTime >= startedAt + 9000 && reqTime <= QDateTime::currentMSecsSinceEpoch(),
           qPrintable(QString::number(reqTime - startedAt)));
  const QByteArray expectedEnvelope = QByteArray("{\n"
                                                 "    \"appChannel\": 11,\n"
                                                 "    \"equip\": 3,\n"
                                                 "    \"equipMeid\": \"") + kEquipMeid + "\",\n"
                                      "    \"equipVersion\": \"" + kEquipVersion.toUtf8() + "\",\n"
                                      "    \"macCode\": \"\",\n"
                                      "    \"model\": \"" + kModel.toUtf8() + "\",\n"
                                      "    \"reqTime\": " + QByteArray::number(reqTime) + ",\n"
                                      "    \"src\": 2,\n"
                                      "    \"version\": \"5.2.1\"\n"
                                      "}\n";
  QCOMPARE(envelope, expectedEnvelope);
  // The key the service recovered is the hardware id brought to 16 characters.
  QCOMPARE(request["key_sha256"].toString(),
           QString(QCryptographicHash::hash(QByteArray(kHardwareId) + "000000000",
                                            QCryptographicHash::Sha256).toHex()));
  QCOMPARE(request["token_sha256"].toString(),
           QString(QCryptographicHash::hash(token.toUtf8(), QCryptographicHash::Sha256).toHex()));

  const QList<LogLine> log = parvel.log();
  const QList<LogLine> codes = linesOf(log, parvellog::kAnswerCode);
  QVERIFY(!codes.isEmpty());
  QCOMPARE(codes[0].message, QByteArray("code = 200"));
  QCOMPARE(linesOf(log, parvellog::kModuleLoaded).size(), 1);
  QFile logFile(parvel.logPath());
  QVERIFY(logFile.open(QIODevice::ReadOnly));
  QVERIFY2(!logFile.readAll().contains(token.toUtf8()), "the token reached the log");

  endsAfterQuillo(quillo, parvel);
}

// OPENSSL_CONF names a configuration, as another account could plant one in a folder that
// OpenSSL looks in: one whose provider section loads a library (the marker, which leaves a file
// when it is loaded), or one whose default properties ask for a provider that does not exist,
// which would make every algorithm fetch fail. Parvel reads neither, nor does the core module's
// TLS library in its process: the marker never loads, and the poll goes out protected as ever.
void EndToEndTest::readsNoOpenSslConfiguration_data() {
  QTest::addColumn<QByteArray>("configuration");
  QTest::newRow("a provider module") << QByteArray(
      "openssl_conf = openssl_init\n[openssl_init]\nproviders = provider_sect\n"
      "[provider_sect]\ndefault = default_sect\nmarker = marker_sect\n"
      "[default_sect]\nactivate = 1\n[marker_sect]\nmodule = @MARKER@\nactivate = 1\n");
  QTest::newRow("default properties of an absent provider") << QByteArray(
      "openssl_conf = openssl_init\n[openssl_init]\nalg_section = algorithm_sect\n"
      "[algorithm_sect]\ndefault_properties = provider=qc-absent\n");
}

void EndToEndTest::readsNoOpenSslConfiguration() {
  QFETCH(QByteArray, configuration);
  TestEnvironment environment;
  QVERIFY(environment.isValid());
  if (!environment.ownsDataHome()) QSKIP(kDataHomeNotOwned);
  const QString marker = testBinPath(moduleFileName("qc_load_marker"));
  QVERIFY2(QFileInfo::exists(marker), qPrintable(marker));
  const QString markFile = environment.root() + "/marker-loaded";
  const QString configFile = environment.root() + "/openssl.cnf";
  {
    QFile file(configFile);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(configuration.replace("@MARKER@", marker.toUtf8()));
  }

  PushRun run(environment);
  const QString failed = run.prepare("conf-token");
  QVERIFY2(failed.isEmpty(), qPrintable(failed));
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("OPENSSL_CONF", configFile);
  env.insert("QC_MARKER_FILE", markFile);
  QVERIFY2(run.startParvel(env), qPrintable(run.parvel().startError()));

  QCOMPARE(run.records(2, 40000).size(), 2);
  const QList<QJsonObject> requests = run.service().requests();
  QVERIFY(!requests.isEmpty());
  QVERIFY2(requests[0]["protected_ok"].toBool(), qPrintable(requests[0]["rejected"].toString()));
  QVERIFY(run.quillo().stop());
  QVERIFY2(run.parvel().waitForEnd(15000), "Parvel did not end after Quillo.exe");
  QVERIFY2(!QFileInfo::exists(markFile), "the configuration's provider module was loaded");
}

// The push host's name lookup hangs (a laptop behind a captive network): the poll fails once
// the stall bound has passed, and Parvel still ends soon after Quillo.exe, whether the lookup
// hangs on in the background or the poll is still waiting for it when the end comes.
void EndToEndTest::hangingNameLookup_data() {
  QTest::addColumn<int>("stallSeconds");
  QTest::addColumn<bool>("pollFailsFirst");
  QTest::newRow("poll fails while the lookup hangs on") << 2 << true;
  QTest::newRow("Quillo.exe ends while the poll waits for the lookup") << 60 << false;
}

void EndToEndTest::hangingNameLookup() {
  if (!slowResolverAvailable()) QSKIP(kSlowResolverMissing);
  QFETCH(int, stallSeconds);
  QFETCH(bool, pollFailsFirst);

  TestEnvironment environment;
  QVERIFY(environment.isValid());
  QuilloProcess quillo;
  QVERIFY2(quillo.start("Quillo Label Studio"), qPrintable(quillo.errorString()));
  ParvelSandbox parvel(environment.makeFolder("app"));
  QVERIFY(parvel.isValid());
  QVERIFY(parvel.installNetworkModule());
  QVERIFY(parvel.writeModuleSettings("[server]\nhost=push.slow.test\nport=443\n[transfer]\nstallSeconds=" +
                                     QByteArray::number(stallSeconds) + "\n"));
  const QString lookups = environment.root() + "/lookups";
  QVERIFY2(parvel.start({"-tQuillo Label Studio", QString("-h%1").arg(quillo.handle())},
                        withSlowResolver(QProcessEnvironment::systemEnvironment(), lookups)),
           qPrintable(parvel.startError()));

  // The first poll, 10 s after the start, looks the host up, and the lookup hangs from then on.
  QTRY_VERIFY_WITH_TIMEOUT(slowLookups(lookups).contains("push.slow.test"), 40000);
  QElapsedTimer clock;
  clock.start();
  if (pollFailsFirst) {
    QTRY_VERIFY_WITH_TIMEOUT(
        !linesOf(parvel.log(), parvellog::kAnswerCode).isEmpty(), 30000);
    const qint64 failedAfter = clock.elapsed();
    QCOMPARE(linesOf(parvel.log(), parvellog::kAnswerCode)[0].message,
             QByteArray("code = -28"));
    QVERIFY2(failedAfter <= (stallSeconds + 3) * 1000, qPrintable(QString::number(failedAfter)));
  }

  endsAfterQuillo(quillo, parvel);
  if (QTest::currentTestFailed()) return;
  // A poll cut off by the end is abandoned, never completed.
  if (!pollFailsFirst)
    QVERIFY(linesOf(parvel.log(), parvellog::kAnswerCode).isEmpty());
}

QTEST_GUILESS_MAIN(EndToEndTest)
#include "tst_end_to_end.moc"
