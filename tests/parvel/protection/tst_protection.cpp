// The protected query text against an independent service-side opener, the key derivation,
// the failure reports, the settings file and the secrecy of key and token.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QScopeGuard>
#include <QSettings>
#include <QtTest>

#include "data_encrypt_proc.h"
#include "log_records.h"
#include "parvel_settings.h"
#include "protection_fixtures.h"
#include "request_envelope.h"
#include "test_environment.h"

Q_DECLARE_METATYPE(RsaKeySource)

// Parvel's own sha256Hex is the one under test here.
using testfiles::readFile;
using testfiles::writeFile;

namespace {

const QByteArray kKey = "K3y-0f-7his-PC!!";

QByteArray sizedEnvelope(int size) {
  QByteArray text;
  while (text.size() < size) text += "{\"n\":" + QByteArray::number(text.size()) + "}";
  return text.left(size);
}

}  // namespace

class ProtectionTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase();
  void init();

  void opensAtThePeer_data();
  void opensAtThePeer();
  void randomKeyPartButFixedTextPart();
  void keyFileAmongManyStreams_data();
  void keyFileAmongManyStreams();

  void keyDerivation_data();
  void keyDerivation();
  void keyIsSixteenBytesForWideCharacters();

  void failures_data();
  void failures();
  void settingsFile_data();
  void settingsFile();
  void keyFromSettingsFile();

  void digestsAndHex();
  void noSecretReachesLogOrStreams();

 private:
  QTemporaryDir dir_;
  TestKeyPair keys1024_;
  TestKeyPair keys2048_;
  QString ecPublicPath_;
  QString logFolder_;
};

void ProtectionTest::initTestCase() {
  QVERIFY(dir_.isValid());
  keys1024_ = makeKeyPair(dir_.path(), 1024);
  keys2048_ = makeKeyPair(dir_.path(), 2048);
  QVERIFY(keys1024_.valid);
  QVERIFY(keys2048_.valid);
  ecPublicPath_ = makeEcPublicKey(dir_.path());
  QVERIFY(!ecPublicPath_.isEmpty());
  logFolder_ = dir_.path() + "/log";
  QVERIFY(QDir().mkpath(logFolder_));
  pointDebugLogAt(logFolder_);
}

void ProtectionTest::init() { QFile::remove(logFolder_ + "/ctdebug.log"); }

void ProtectionTest::opensAtThePeer_data() {
  QTest::addColumn<int>("bits");
  QTest::addColumn<bool>("pkcs1File");
  QTest::addColumn<QByteArray>("envelope");

  const QByteArray nonAscii = QStringLiteral("{\"model\": \"标签机 Ünï\"}\n").toUtf8();
  for (int bits : {1024, 2048}) {
    const QByteArray b = QByteArray::number(bits);
    QTest::newRow(b + " empty") << bits << false << QByteArray();
    QTest::newRow(b + " 1 byte") << bits << false << QByteArray("x");
    QTest::newRow(b + " 15 bytes") << bits << false << sizedEnvelope(15);
    QTest::newRow(b + " 16 bytes") << bits << false << sizedEnvelope(16);
    QTest::newRow(b + " 17 bytes") << bits << false << sizedEnvelope(17);
    QTest::newRow(b + " many blocks") << bits << false << sizedEnvelope(1000);
    QTest::newRow(b + " non-ASCII UTF-8") << bits << false << nonAscii;
    QTest::newRow(b + " PKCS#1 key file") << bits << true << sizedEnvelope(40);
  }
}

void ProtectionTest::opensAtThePeer() {
  QFETCH(int, bits);
  QFETCH(bool, pkcs1File);
  QFETCH(QByteArray, envelope);
  const TestKeyPair& keys = bits == 1024 ? keys1024_ : keys2048_;
  const RsaKeySource source{QByteArray(),
                            QFile::encodeName(pkcs1File ? keys.publicPkcs1Path : keys.publicPath)};

  const QString query = protectRequestText(envelope, kKey, source);

  const QueryParts parts = splitQuery(query);
  QVERIFY2(parts.wellFormed, qPrintable(query.left(80)));
  QCOMPARE(parts.sign,
           QCryptographicHash::hash(parts.contextHex, QCryptographicHash::Sha256).toHex());
  QCOMPARE(parts.contextHex.size(), 8 * ((parts.payload.size() + 2) / 3));
  QCOMPARE(parts.keyHex.size(), bits / 4);
  const int blocks = envelope.isEmpty() ? 0 : envelope.size() / 16 + 1;
  QCOMPARE(parts.textHex.size(), 32 * blocks);

  const PeerResult peer = openWithPeer(query, keys.privatePath);
  QVERIFY2(peer.ran, qPrintable(peer.reason));
  QVERIFY2(peer.ok, qPrintable(peer.reason));
  QCOMPARE(peer.envelope, envelope);
  QVERIFY(readLog(logFolder_).isEmpty());
}

// On Windows libcrypto reads a FILE stream through the program's application link
// (OPENSSL_Applink) unless the stream is one of the C runtime's first 20, which it reaches
// without it. The key file opened while 20 other streams are open is past them: without the
// table the program would end there.
void ProtectionTest::keyFileAmongManyStreams_data() {
  QTest::addColumn<bool>("pkcs1File");
  QTest::newRow("SubjectPublicKeyInfo key file") << false;
  QTest::newRow("PKCS#1 key file") << true;
}

void ProtectionTest::keyFileAmongManyStreams() {
  QFETCH(bool, pkcs1File);
  const int otherStreams = 20;
  std::vector<std::FILE*> streams;
  auto closeStreams = qScopeGuard([&] {
    for (std::FILE* stream : streams) std::fclose(stream);
  });
  for (int i = 0; i < otherStreams; ++i) {
    const QByteArray path = QFile::encodeName(dir_.path() + QString("/stream-%1").arg(i));
    std::FILE* stream = std::fopen(path.constData(), "wb");
    QVERIFY2(stream, qPrintable(QString("stream %1 did not open: %2").arg(i).arg(std::strerror(errno))));
    streams.push_back(stream);
  }
  const RsaKeySource source{QByteArray(), QFile::encodeName(pkcs1File ? keys1024_.publicPkcs1Path
                                                                      : keys1024_.publicPath)};
  const QByteArray envelope = sizedEnvelope(40);
  const QString query = protectRequestText(envelope, kKey, source);
  const PeerResult peer = openWithPeer(query, keys1024_.privatePath);
  QVERIFY2(peer.ran, qPrintable(peer.reason));
  QVERIFY2(peer.ok, qPrintable(peer.reason));
  QCOMPARE(peer.envelope, envelope);
}

void ProtectionTest::randomKeyPartButFixedTextPart() {
  const RsaKeySource source{QByteArray(), QFile::encodeName(keys1024_.publicPath)};
  const QueryParts first = splitQuery(protectRequestText("same text", kKey, source));
  const QueryParts second = splitQuery(protectRequestText("same text", kKey, source));
  QVERIFY(first.wellFormed && second.wellFormed);
  QCOMPARE(first.textHex, second.textHex);
  QVERIFY(first.keyHex != second.keyHex);
  QVERIFY(first.sign != second.sign);

  // A tampered text must not open at the peer: the sign covers the context.
  QString tampered = QStringLiteral("mcontext=") + QString::fromLatin1(first.contextHex) +
                     QStringLiteral("&sign=") + QString::fromLatin1(second.sign);
  const PeerResult peer = openWithPeer(tampered, keys1024_.privatePath);
  QVERIFY(peer.ran);
  QVERIFY(!peer.ok);
}

void ProtectionTest::keyDerivation_data() {
  QTest::addColumn<bool>("withContext");
  QTest::addColumn<bool>("withService");
  QTest::addColumn<bool>("nullId");
  QTest::addColumn<QByteArray>("hardwareId");
  QTest::addColumn<QByteArray>("fallback");
  QTest::addColumn<QByteArray>("expected");

  const QByteArray fallback = kDefaultFallbackKey;
  QTest::newRow("3 characters padded") << true << true << false << QByteArray("ABC") << fallback
                                       << QByteArray("ABC0000000000000");
  QTest::newRow("exactly 16") << true << true << false << QByteArray("0123456789abcdef")
                              << fallback << QByteArray("0123456789abcdef");
  QTest::newRow("20 characters cut") << true << true << false
                                     << QByteArray("ABCDEFGHIJKLMNOPQRST") << fallback
                                     << QByteArray("ABCDEFGHIJKLMNOP");
  QTest::newRow("empty identifier") << true << true << false << QByteArray("") << fallback
                                    << QByteArray("0000000000000000");
  QTest::newRow("null identifier") << true << true << true << QByteArray() << fallback
                                   << QByteArray("0000000000000000");
  QTest::newRow("no context") << false << false << false << QByteArray("ABC") << fallback
                              << QByteArray("7c41e0a9-b35f-8e");
  QTest::newRow("no hardware service") << true << false << false << QByteArray("ABC") << fallback
                                       << QByteArray("7c41e0a9-b35f-8e");
  QTest::newRow("short configured fallback")
      << false << false << false << QByteArray() << QByteArray("abc")
      << QByteArray("abc0000000000000");
  QTest::newRow("long configured fallback")
      << true << false << false << QByteArray() << QByteArray("fedcba9876543210XYZ")
      << QByteArray("fedcba9876543210");
}

void ProtectionTest::keyDerivation() {
  QFETCH(bool, withContext);
  QFETCH(bool, withService);
  QFETCH(bool, nullId);
  QFETCH(QByteArray, hardwareId);
  QFETCH(QByteArray, fallback);
  QFETCH(QByteArray, expected);

  FakeHardware hardware;
  hardware.hardwareId = nullId ? nullptr : hardwareId.constData();
  FakeContext context;
  context.hardware = withService ? &hardware : nullptr;

  const QByteArray key = deriveEncryptKey(withContext ? &context : nullptr, fallback);
  QCOMPARE(key, expected);
  if (withContext) {
    QCOMPARE(context.calls,
             QStringList{QStringLiteral("getServiceInterface:getSysHardwareServiceInterface:1")});
  }
}

void ProtectionTest::keyIsSixteenBytesForWideCharacters() {
  // Whatever the local code page makes of them, the key must stay 16 bytes: the RSA step
  // carries the whole key text, the cipher uses 16 bytes, and the two must agree.
  const QByteArray id = QString(20, QChar(0x6807)).toLocal8Bit();
  FakeHardware hardware;
  hardware.hardwareId = id.constData();
  FakeContext context;
  context.hardware = &hardware;
  const QByteArray key = deriveEncryptKey(&context, kDefaultFallbackKey);
  QCOMPARE(key.size(), 16);
  QVERIFY(id.startsWith(key));
}

void ProtectionTest::failures_data() {
  QTest::addColumn<QByteArray>("publicKeyText");
  QTest::addColumn<QString>("keyFile");  // "" = missing
  QTest::addColumn<bool>("works");
  QTest::addColumn<QByteArray>("stderrStart");
  QTest::addColumn<bool>("errorQueueOnStdout");

  const QByteArray fopenError =
      QByteArray("fopen() error: ") + QByteArray(std::strerror(ENOENT)) + "\n";
  const QByteArray spki = readFile(keys1024_.publicPath);
  const QByteArray pkcs1 = readFile(keys1024_.publicPkcs1Path);
  QByteArray bodyOnly = spki;
  bodyOnly.replace("-----BEGIN PUBLIC KEY-----", "").replace("-----END PUBLIC KEY-----", "");
  bodyOnly = bodyOnly.simplified().replace(" ", "");

  QTest::newRow("key file missing") << QByteArray() << QString() << false << fopenError << false;
  QTest::newRow("key file holds no key") << QByteArray() << "nokey" << false << QByteArray()
                                         << true;
  QTest::newRow("key file holds an EC key") << QByteArray() << "ec" << false << QByteArray()
                                            << true;
  QTest::newRow("PKCS#1 key file") << QByteArray() << "pkcs1" << true << QByteArray() << false;
  QTest::newRow("full PEM in the setting, no file") << spki << QString() << true << QByteArray()
                                                    << false;
  QTest::newRow("PKCS#1 PEM in the setting, no file")
      << pkcs1 << QString() << true << QByteArray() << false;
  QTest::newRow("bare base64 body in the setting, file decides")
      << bodyOnly << "spki" << true << QByteArray() << false;
  QTest::newRow("bare base64 body in the setting, no file")
      << bodyOnly << QString() << false << fopenError << false;
}

void ProtectionTest::failures() {
  QFETCH(QByteArray, publicKeyText);
  QFETCH(QString, keyFile);
  QFETCH(bool, works);
  QFETCH(QByteArray, stderrStart);
  QFETCH(bool, errorQueueOnStdout);

  QTemporaryDir folder;
  QString path = folder.filePath("rsa_public_key.pem");
  if (keyFile == "nokey") QVERIFY(writeFile(path, "this is not a key\n"));
  if (keyFile == "ec") QVERIFY(QFile::copy(ecPublicPath_, path));
  if (keyFile == "pkcs1") QVERIFY(QFile::copy(keys1024_.publicPkcs1Path, path));
  if (keyFile == "spki") QVERIFY(QFile::copy(keys1024_.publicPath, path));

  QString query;
  StreamCapture capture;
  query = protectRequestText("{}", kKey, RsaKeySource{publicKeyText, QFile::encodeName(path)});
  capture.finish();

  const QList<LogEntry> log = readLog(logFolder_);
  if (works) {
    QVERIFY(splitQuery(query).wellFormed);
    const PeerResult peer = openWithPeer(query, keys1024_.privatePath);
    QVERIFY2(peer.ok, qPrintable(peer.reason));
    QCOMPARE(peer.envelope, QByteArray("{}"));
    QVERIFY(log.isEmpty());
  } else {
    QVERIFY(query.isEmpty());
    QCOMPARE(log.size(), 1);
    QCOMPARE(log[0].channel, 0u);
    QCOMPARE(log[0].level, parvellog::kRsaEncryptFailed.level);
    QCOMPARE(log[0].line, parvellog::kRsaEncryptFailed.line);
    QCOMPARE(log[0].tag, QByteArray(parvellog::kRsaEncryptFailed.tag));
    QCOMPARE(log[0].message, QByteArray("RSA encrypt fail."));
  }
  QCOMPARE(capture.err(), stderrStart);
  QCOMPARE(!capture.out().isEmpty(), errorQueueOnStdout);
}

void ProtectionTest::settingsFile_data() {
  QTest::addColumn<QByteArray>("content");  // null = no file
  QTest::addColumn<QByteArray>("publicKeyText");
  QTest::addColumn<QByteArray>("fallbackKey");

  const QByteArray def = kDefaultFallbackKey;
  QTest::newRow("no file") << QByteArray() << QByteArray() << def;
  QTest::newRow("no crypto group") << QByteArray("[other]\nfallbackKey=zzz\n") << QByteArray()
                                   << def;
  QTest::newRow("fallback only") << QByteArray("[crypto]\nfallbackKey=0123456789abcdef\n")
                                 << QByteArray() << QByteArray("0123456789abcdef");
  QTest::newRow("quoted PEM with escapes")
      << QByteArray("[crypto]\nrsaPublicKeyText=\"-----BEGIN PUBLIC KEY-----\\nAB+/\\n"
                    "-----END PUBLIC KEY-----\\n\"\n")
      << QByteArray("-----BEGIN PUBLIC KEY-----\nAB+/\n-----END PUBLIC KEY-----\n") << def;
  QTest::newRow("unquoted value with a comma")
      << QByteArray("[crypto]\nfallbackKey=ab,cd\n") << QByteArray() << QByteArray("ab,cd");
  // An unquoted ';' begins a comment, as in Qt's INI reader; a ';' in quotes is kept.
  QTest::newRow("comment after a value")
      << QByteArray("[crypto]\nfallbackKey=ab ; cd\n") << QByteArray() << QByteArray("ab");
  QTest::newRow("quoted value with a semicolon, then a comment")
      << QByteArray("[crypto]\nfallbackKey=\"ab;cd\" ; ef\n") << QByteArray()
      << QByteArray("ab;cd");
  QTest::newRow("unquoted PEM with escapes, then a comment")
      << QByteArray("[crypto]\nrsaPublicKeyText=-----BEGIN PUBLIC KEY-----\\nAB+/\\n"
                    "-----END PUBLIC KEY-----\\n ; the server's key\nfallbackKey=k\n")
      << QByteArray("-----BEGIN PUBLIC KEY-----\nAB+/\n-----END PUBLIC KEY-----\n")
      << QByteArray("k");
}

void ProtectionTest::settingsFile() {
  QFETCH(QByteArray, content);
  QFETCH(QByteArray, publicKeyText);
  QFETCH(QByteArray, fallbackKey);
  QTemporaryDir folder;
  const QString path = folder.filePath("Parvel.ini");
  if (!content.isNull()) QVERIFY(writeFile(path, content));
  const ParvelSettings settings = readParvelSettings(path);
  QCOMPARE(settings.rsaPublicKeyText, publicKeyText);
  QCOMPARE(settings.fallbackKey, fallbackKey);
}

void ProtectionTest::keyFromSettingsFile() {
  // A full PEM stored through Qt's own writer (line breaks escaped) must still yield the key.
  QTemporaryDir folder;
  const QString path = folder.filePath("Parvel.ini");
  {
    QSettings writer(path, QSettings::IniFormat);
    writer.setValue("crypto/rsaPublicKeyText", QString::fromLatin1(readFile(keys2048_.publicPath)));
  }
  const RsaKeySource source{readParvelSettings(path).rsaPublicKeyText,
                            QFile::encodeName(folder.filePath("absent.pem"))};
  const PeerResult peer =
      openWithPeer(protectRequestText("envelope", kKey, source), keys2048_.privatePath);
  QVERIFY2(peer.ok, qPrintable(peer.reason));
  QCOMPARE(peer.envelope, QByteArray("envelope"));
}

void ProtectionTest::digestsAndHex() {
  QCOMPARE(sha256Hex("abc"),
           QByteArray("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
  QCOMPARE(sha256Hex(""),
           QByteArray("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"));
  const unsigned char bytes[] = {0x00, 0x0f, 0xa0, 0xff};
  QCOMPARE(bytesToHex(bytes, 4), QByteArray("000fa0ff"));
  QCOMPARE(bytesToHex(bytes, 0), QByteArray());
  // FIPS-197 appendix C.1 block, AES-128 under ECB, followed by the full padding block.
  const QByteArray key = QByteArray::fromHex("000102030405060708090a0b0c0d0e0f");
  const QByteArray plain = QByteArray::fromHex("00112233445566778899aabbccddeeff");
  QCOMPARE(symmetricEncryptHex(plain, key).left(32),
           QByteArray("69c4e0d86a7b0430d8cdb78070b4c55a"));
  QCOMPARE(symmetricEncryptHex(plain, key).size(), 64);
  QCOMPARE(symmetricEncryptHex(QByteArray(), key), QByteArray());
  QCOMPARE(symmetricEncryptHex(plain, "short"), QByteArray());
}

void ProtectionTest::noSecretReachesLogOrStreams() {
  const QByteArray secretKey = "S3cr3t-HwId-0042";
  const QByteArray token = "tok-5ecret-9f8e7d";
  TestEnvironment environment;
  QVERIFY(environment.isValid());
  // Quillo's user-info file is written where the real one lives.
  if (!environment.ownsDataHome()) QSKIP(kDataHomeNotOwned);
  const QString oldName = QCoreApplication::applicationName();
  QCoreApplication::setApplicationName("Parvel");
  const QString quilloFolder = environment.dataHome() + "/Quillo";
  QVERIFY(QDir().mkpath(quilloFolder));
  QVERIFY(writeFile(quilloFolder + "/userinfo.ini", "[USERINFO]\ntoken=" + token + "\n"));

  QTemporaryDir folder;
  QString goodQuery;
  QString readToken;
  StreamCapture capture;
  goodQuery = protectRequestText("{\"a\":1}", secretKey,
                                 RsaKeySource{QByteArray(), QFile::encodeName(keys1024_.publicPath)});
  protectRequestText("{\"a\":1}", secretKey,
                     RsaKeySource{QByteArray(), QFile::encodeName(folder.filePath("none.pem"))});
  writeFile(folder.filePath("bad.pem"), "-----BEGIN PUBLIC KEY-----\nAAAA\n-----END PUBLIC KEY-----\n");
  protectRequestText("{\"a\":1}", secretKey,
                     RsaKeySource{QByteArray(), QFile::encodeName(folder.filePath("bad.pem"))});
  readToken = readUserToken();
  capture.finish();
  QCoreApplication::setApplicationName(oldName);

  QVERIFY(!goodQuery.isEmpty());
  QCOMPARE(readToken, QString::fromLatin1(token));
  const QByteArray log = readFile(logFolder_ + "/ctdebug.log");
  QVERIFY(!log.isEmpty());
  const QByteArray outputs[] = {capture.out(), capture.err(), log, goodQuery.toLatin1()};
  for (const QByteArray& output : outputs) {
    QVERIFY(!output.contains(secretKey));
    QVERIFY(!output.contains(secretKey.toHex()));
    QVERIFY(!output.contains(secretKey.toBase64()));
    QVERIFY(!output.contains(token));
  }
}

QTEST_GUILESS_MAIN(ProtectionTest)
#include "tst_protection.moc"
