// Runs Lindro on QR codes whose text is in different encodings and checks the UTF-8 it prints.
// zbar converts the text with iconv: glibc's on Linux, our own over the Windows code pages on
// Windows. Both must give the same bytes, so every row below holds on every platform; the
// expected text is what zbar gives with glibc.
#include <QtTest>

#include "lindro_process.h"
#include "test_environment.h"

class LindroEncodingsTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() { QVERIFY(env_.isValid()); }

  void qrText_data() {
    QTest::addColumn<QString>("fixture");
    QTest::addColumn<QByteArrayList>("expectedData");  // one entry per symbol printed

    // No ECI designator: zbar guesses the encoding by trying conversions in turn.
    QTest::newRow("UTF-8 Chinese in byte mode") << "qr-utf8.png" << QByteArrayList{u8"条码标签"};
    QTest::newRow("UTF-8 after a byte order mark, the mark dropped")
        << "qr-utf8-bom.png" << QByteArrayList{u8"条码"};
    QTest::newRow("Latin-1") << "qr-latin1.png" << QByteArrayList{u8"café"};
    // 0xF6 0xDF starts a user-defined character of code page 932, which Shift_JIS does not have.
    QTest::newRow("Latin-1 that is no Shift_JIS")
        << "qr-latin1-sjis-lead.png" << QByteArrayList{u8"Größe: groß"};
    QTest::newRow("Big5 Traditional Chinese") << "qr-big5.png" << QByteArrayList{u8"條碼標籤"};
    // Shift_JIS 0x8160 is the wave dash U+301C, not code page 932's fullwidth tilde U+FF5E.
    QTest::newRow("Shift_JIS Japanese in kanji mode")
        << "qr-sjis-kanji.png" << QByteArrayList{u8"バーコード\u301Cラベル"};
    // The byte segment is read with the kanji as Shift_JIS, where 0x5C is the yen sign.
    QTest::newRow("backslash between kanji") << "qr-sjis-mixed.png" << QByteArrayList{u8"C:\u00A5部品"};

    // An ECI designator names the encoding.
    QTest::newRow("ECI 26, UTF-8") << "qr-eci-utf8.png" << QByteArrayList{u8"café 条码"};
    QTest::newRow("ECI 3 then ECI 26") << "qr-eci-segments.png" << QByteArrayList{u8"café 条码"};
    QTest::newRow("ECI 20, Shift_JIS") << "qr-eci-sjis.png" << QByteArrayList{u8"\u00A5100\u301C"};
    // ISO 8859-7 of 2003, with the euro sign at 0xA4.
    QTest::newRow("ECI 9, ISO 8859-7") << "qr-eci-greek.png" << QByteArrayList{u8"Τιμή 5€"};
    // Parts of ISO 8859 without a Windows code page.
    QTest::newRow("ECI 12, ISO 8859-10") << "qr-eci-nordic.png" << QByteArrayList{u8"Ŋŧ"};
    QTest::newRow("ECI 13, ISO 8859-11") << "qr-eci-thai.png" << QByteArrayList{u8"ราคา"};
    QTest::newRow("ECI 16, ISO 8859-14") << "qr-eci-celtic.png" << QByteArrayList{u8"Ŵŷ"};
    QTest::newRow("ECI 18, ISO 8859-16") << "qr-eci-romanian.png" << QByteArrayList{u8"Ștampilă"};
    // zbar drops a code whose text does not convert.
    QTest::newRow("ECI 26 with a surrogate half") << "qr-eci-bad-utf8.png" << QByteArrayList{};
  }

  void qrText() {
    QFETCH(QString, fixture);
    QFETCH(QByteArrayList, expectedData);

    const ProcessResult result = runLindro({fixturePath(fixture)});
    QVERIFY2(result.finished, qPrintable(result.error));
    QCOMPARE(result.exitCode, 0);
    QCOMPARE(result.standardError, QByteArray());
    QList<ScannedSymbol> symbols;
    QString error;
    QVERIFY2(parseScanResult(result.standardOutput, &symbols, &error), qPrintable(error));
    QByteArrayList data;
    for (const ScannedSymbol& symbol : symbols) {
      QCOMPARE(symbol.name, QByteArray("QR-Code"));
      data.append(symbol.data);
    }
    QCOMPARE(data, expectedData);
  }

 private:
  TestEnvironment env_;
};

QTEST_GUILESS_MAIN(LindroEncodingsTest)
#include "tst_lindro_encodings.moc"
