// Lindro's reading policy inside this process, on images made here: what readGreyscale refuses
// before any decoder sees the file, and how the pixels it keeps become one byte of grey each.
// The same policy as a whole program, on the committed fixtures, is in tst_lindro_scan.cpp.
#include <QtTest>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "pixel_limit.h"
#include "read_image.h"
#include "test_environment.h"

namespace {

// The DICOM signature sits at this byte of a file.
constexpr int kSignatureOffset = 128;

// A binary PGM of `width` x `height` samples. A comment after the magic number carries `marker`
// so that it begins at byte `markerAt` of the file (the header is padded to reach it).
QByteArray pgm(int width, int height, int maxValue, const QByteArray& samples,
               const QByteArray& marker = "none", int markerAt = kSignatureOffset) {
  QByteArray file = "P5\n#";
  file += QByteArray(markerAt - file.size(), ' ') + marker + '\n';
  file += QByteArray::number(width) + ' ' + QByteArray::number(height) + '\n' +
          QByteArray::number(maxValue) + '\n';
  return file + samples;
}

// 16-bit PGM samples are big-endian.
QByteArray samples16(const std::vector<quint16>& values) {
  QByteArray bytes;
  for (const quint16 value : values) {
    bytes += char(value >> 8);
    bytes += char(value & 0xff);
  }
  return bytes;
}

// A Portable Float Map of one row: "Pf" grey with one value per pixel, "PF" colour with three.
// The negative scale says little-endian.
QByteArray pfm(const char* magic, int width, const std::vector<float>& values) {
  QByteArray file = QByteArray(magic) + '\n' + QByteArray::number(width) + " 1\n-1.0\n";
  for (const float value : values) {
    quint32 bits;
    std::memcpy(&bits, &value, sizeof bits);
    for (int shift = 0; shift < 32; shift += 8) file += char((bits >> shift) & 0xff);
  }
  return file;
}

QByteArray bytes(std::initializer_list<int> values) {
  QByteArray result;
  for (const int value : values) result += char(value);
  return result;
}

}  // namespace

class ReadImageTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    QVERIFY(env_.isValid());
    limitImagePixels();
  }

  // Each row: the file, and the grey bytes readGreyscale gives for it, row by row; empty for a
  // file it refuses.
  void readGreyscale_data() {
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<int>("width");
    QTest::addColumn<QByteArray>("expectedPixels");

    const QByteArray grey = bytes({0, 100, 200, 255});
    QTest::newRow("8-bit grey read as it is") << pgm(4, 1, 255, grey) << 4 << grey;
    // The same readable image: only its four bytes at 128 differ.
    QTest::newRow("DICOM signature at byte 128 refused") << pgm(4, 1, 255, grey, "DICM") << 4
                                                         << QByteArray();
    QTest::newRow("DICOM signature one byte later read")
        << pgm(4, 1, 255, grey, "DICM", kSignatureOffset + 1) << 4 << grey;

    // One row more than the limit allows, every pixel present.
    const int side = 8192;
    QTest::newRow("one row over the pixel limit refused")
        << pgm(side, side + 1, 255, QByteArray(side * (side + 1), '\0')) << side << QByteArray();

    // 0xC8C8 is 200 whether the reader divides by 257 or keeps the high byte.
    QTest::newRow("16-bit grey narrowed to bytes")
        << pgm(4, 1, 65535, samples16({0, 0x0101, 0xC8C8, 0xFFFF})) << 4 << bytes({0, 1, 200, 255});

    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float infinity = std::numeric_limits<float>::infinity();
    QTest::newRow("float grey scaled by 255, held to 0 and 255")
        << pfm("Pf", 7, {0.2f, 1.0f, 2.0f, -1.0f, 1e9f, infinity, nan}) << 7
        << bytes({51, 255, 255, 0, 255, 255, 0});
    QTest::newRow("float colour made grey")
        << pfm("PF", 2, {0.2f, 0.2f, 0.2f, 1.0f, 1.0f, 1.0f}) << 2 << bytes({51, 255});
  }

  void readGreyscale() {
    QFETCH(QByteArray, file);
    QFETCH(int, width);
    QFETCH(QByteArray, expectedPixels);

    const QString path = env_.root() + "/image";
    QFile out(path);
    QVERIFY2(out.open(QIODevice::WriteOnly | QIODevice::Truncate), qPrintable(out.errorString()));
    QCOMPARE(out.write(file), qint64(file.size()));
    out.close();

    const cv::Mat image = ::readGreyscale(QFile::encodeName(path).constData());
    if (expectedPixels.isEmpty()) {
      QVERIFY2(image.empty(),
               qPrintable(QString("read as %1 x %2").arg(image.cols).arg(image.rows)));
      return;
    }
    QCOMPARE(image.type(), CV_8UC1);
    QCOMPARE(image.cols, width);
    QCOMPARE(image.rows, expectedPixels.size() / width);
    QByteArray pixels;
    for (int row = 0; row < image.rows; ++row) {
      pixels += QByteArray(reinterpret_cast<const char*>(image.ptr(row)), image.cols);
    }
    QCOMPARE(pixels.toHex(' '), expectedPixels.toHex(' '));
  }

 private:
  TestEnvironment env_;
};

QTEST_GUILESS_MAIN(ReadImageTest)
#include "tst_read_image.moc"
