// The process-wide protector made while no core-module context is bound: it keeps the
// fallback key for the rest of the process, even once a hardware service is there.
// (A process of its own: the first instance() call can happen only once per process.)
#include <QCoreApplication>
#include <QtTest>

#include "data_encrypt_proc.h"
#include "parvel_settings.h"
#include "protection_fixtures.h"

class ProtectionFallbackTest : public QObject {
  Q_OBJECT

 private slots:
  void fallbackKeyKept();
  void programKeySourceBesideTheProgram();
};

void ProtectionFallbackTest::fallbackKeyKept() {
  // The test binary folder is shared; a settings file there would change the fallback.
  QVERIFY2(!QFile::exists(parvelSettingsPath()), qPrintable(parvelSettingsPath()));
  const KeyFolder folder(1024);
  QVERIFY(folder.isValid());
  const TestKeyPair& keys = folder.keys();
  const RsaKeySource source = folder.source();
  const QByteArray envelope = "{\"equip\": 3}\n";

  resetGlobalContext();
  DataEncryptProc* protector = DataEncryptProc::instance();

  FakeHardware hardware;
  hardware.hardwareId = "ABC";
  FakeContext context;
  context.hardware = &hardware;
  ScopedContext binding(&context);
  QCOMPARE(DataEncryptProc::instance(), protector);
  QVERIFY(hardware.calls.isEmpty());

  const QString query = protector->getEncryptData(envelope.constData(), source);
  QCOMPARE(splitQuery(query).textHex, symmetricEncryptHex(envelope, "7c41e0a9-b35f-8e"));
  const PeerResult peer = openWithPeer(query, keys.privatePath);
  QVERIFY2(peer.ok, qPrintable(peer.reason));
  QCOMPARE(peer.envelope, envelope);
}

void ProtectionFallbackTest::programKeySourceBesideTheProgram() {
  const RsaKeySource source = programRsaKeySource();
  QCOMPARE(QFile::decodeName(source.keyFilePath),
           QCoreApplication::applicationDirPath() + "/rsa_public_key.pem");
  QCOMPARE(source.publicKeyText, QByteArray());
}

QTEST_GUILESS_MAIN(ProtectionFallbackTest)
#include "tst_protection_fallback.moc"
