// The process-wide protector keyed from the hardware identifier: the key is made once, by the
// first instance() call, and survives any later change of the service or the context.
// (A process of its own: the first instance() call can happen only once per process.)
#include <QtTest>

#include "data_encrypt_proc.h"
#include "protection_fixtures.h"

class ProtectionInstanceTest : public QObject {
  Q_OBJECT

 private slots:
  void keyFixedOnceMade();
};

void ProtectionInstanceTest::keyFixedOnceMade() {
  const KeyFolder folder(1024);
  QVERIFY(folder.isValid());
  const TestKeyPair& keys = folder.keys();
  const RsaKeySource source = folder.source();
  const QByteArray envelope = "{\"src\": 2}\n";
  const QByteArray expectedKey = "ABC0000000000000";

  FakeHardware hardware;
  hardware.hardwareId = "ABC";
  FakeContext context;
  context.hardware = &hardware;
  ScopedContext binding(&context);

  DataEncryptProc* protector = DataEncryptProc::instance();
  QVERIFY(protector != nullptr);
  QCOMPARE(hardware.calls, QStringList{"getHardwareId"});

  auto check = [&]() {
    const QString query = protector->getEncryptData(envelope.constData(), source);
    const QueryParts parts = splitQuery(query);
    QVERIFY(parts.wellFormed);
    // The same text under the same key gives the same cipher text: this is the key in use.
    QCOMPARE(parts.textHex, symmetricEncryptHex(envelope, expectedKey));
    const PeerResult peer = openWithPeer(query, keys.privatePath);
    QVERIFY2(peer.ok, qPrintable(peer.reason));
    QCOMPARE(peer.envelope, envelope);
  };
  check();
  if (QTest::currentTestFailed()) return;

  hardware.hardwareId = "XYZXYZXYZXYZXYZXYZ";
  QCOMPARE(DataEncryptProc::instance(), protector);
  check();
  if (QTest::currentTestFailed()) return;

  FakeHardware otherHardware;
  otherHardware.hardwareId = "DEF";
  FakeContext otherContext;
  otherContext.hardware = &otherHardware;
  ScopedContext otherBinding(&otherContext);
  QCOMPARE(DataEncryptProc::instance(), protector);
  check();
  if (QTest::currentTestFailed()) return;
  QVERIFY(otherHardware.calls.isEmpty());

  // A null text is read as an empty envelope.
  const PeerResult peer = openWithPeer(protector->getEncryptData(nullptr, source), keys.privatePath);
  QVERIFY2(peer.ok, qPrintable(peer.reason));
  QCOMPARE(peer.envelope, QByteArray());
}

QTEST_GUILESS_MAIN(ProtectionInstanceTest)
#include "tst_protection_instance.moc"
