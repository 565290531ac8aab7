// Runs Lindro on the same QR code in every image format the reader knows, and checks that each
// gives the same bytes on every platform: the Windows build carries its own copies of the image
// libraries, and a format missing there shows as the failure text instead of the code.
#include <QtTest>

#include "lindro_process.h"
#include "test_environment.h"

namespace {

const QByteArray kQrCode =
    "{ \"barcode\":[{ \"name\":\"QR-Code\", \"data\":\"Hello, Lindro\", \"x\":16, \"y\":16 } ], \"total\":1 }";

}  // namespace

class LindroFormatsTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() { QVERIFY(env_.isValid()); }

  void format_data() {
    QTest::addColumn<QString>("fixture");
    QTest::addColumn<QByteArray>("expectedOutput");

    QTest::newRow("PNG") << "qrcode.png" << kQrCode;
    QTest::newRow("Windows bitmap") << "format-bmp.bmp" << kQrCode;
    QTest::newRow("WebP, lossless") << "format-webp-lossless.webp" << kQrCode;
    QTest::newRow("WebP, lossy") << "format-webp-lossy.webp" << kQrCode;
    QTest::newRow("TIFF, LZW") << "format-tiff-lzw.tif" << kQrCode;
    QTest::newRow("TIFF, deflate") << "format-tiff-deflate.tif" << kQrCode;
    QTest::newRow("TIFF, JPEG") << "format-tiff-jpeg.tif" << kQrCode;
    QTest::newRow("JPEG 2000") << "format-jpeg2000.jp2" << kQrCode;
    QTest::newRow("JPEG 2000 code stream") << "format-jpeg2000-codestream.j2k" << kQrCode;
    QTest::newRow("PGM") << "format-pgm.pgm" << kQrCode;
    QTest::newRow("PGM as text") << "format-pgm-text.pgm" << kQrCode;
    QTest::newRow("PPM") << "format-ppm.ppm" << kQrCode;
    QTest::newRow("PBM") << "format-pbm.pbm" << kQrCode;
    QTest::newRow("PAM") << "format-pam.pam" << kQrCode;
    QTest::newRow("Sun raster") << "format-sun.ras" << kQrCode;
    // The Radiance reader hands back colour whatever it is asked; Lindro makes it grey itself.
    QTest::newRow("Radiance HDR") << "format-radiance.hdr" << kQrCode;
    // Floating-point pixels from 0 to 1, which the reader would turn into the bytes 0 and 1;
    // Lindro reads them as they are and scales them to the full range of a byte.
    QTest::newRow("PFM") << "format-pfm.pfm" << kQrCode;
    // In colour and little-endian, with values below 0, above 1, infinite or NaN: held to the
    // range first (NaN counting as 0), or the reader's conversion would turn infinity into black.
    QTest::newRow("PFM, values beyond 0 to 1") << "format-pfm-beyond-range.pfm" << kQrCode;
    // 16 bits per sample, dark and light apart only in the high byte: narrowed by the reader,
    // which keeps that byte (a saturating conversion would make both white, the low byte grey).
    QTest::newRow("PNG, 16 bits") << "format-png-16bit.png" << kQrCode;
    QTest::newRow("PNG, 16 bits, colour") << "format-png-16bit-colour.png" << kQrCode;
    QTest::newRow("TIFF, 16 bits") << "format-tiff-16bit.tif" << kQrCode;
    QTest::newRow("TIFF, 16 bits, colour") << "format-tiff-16bit-colour.tif" << kQrCode;
    QTest::newRow("PGM, 16 bits") << "format-pgm-16bit.pgm" << kQrCode;
    QTest::newRow("PPM, 16 bits") << "format-ppm-16bit.ppm" << kQrCode;
    QTest::newRow("PAM, 16 bits") << "format-pam-16bit.pam" << kQrCode;
    QTest::newRow("PAM, 16 bits, colour") << "format-pam-16bit-colour.pam" << kQrCode;
  }

  void format() {
    QFETCH(QString, fixture);
    QFETCH(QByteArray, expectedOutput);

    const ProcessResult result = runLindro({fixturePath(fixture)});
    QVERIFY2(result.finished, qPrintable(result.error));
    QCOMPARE(result.standardOutput, expectedOutput);
    QCOMPARE(result.exitCode, 0);
    QCOMPARE(result.standardError, QByteArray());
  }

 private:
  TestEnvironment env_;
};

QTEST_GUILESS_MAIN(LindroFormatsTest)
#include "tst_lindro_formats.moc"
