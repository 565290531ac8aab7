// Runs the Lindro program on the barcode fixtures and checks its standard output byte for byte,
// its exit code and its silence on standard error.
#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QtTest>
#include <cmath>
#include <cstring>

#include "lindro_process.h"
#include "test_environment.h"

namespace {

// A byte string from a literal, embedded NUL bytes included.
template <size_t N>
QByteArray bytes(const char (&text)[N]) {
  return QByteArray(text, static_cast<int>(N - 1));
}

// Lines of Lindro's own, each but the last ended by its line break.
QByteArray lines(const QList<QByteArray>& parts) {
  return QByteArrayList(parts).join(lindroLineBreak());
}

// -1 as the exit code: 255 as a POSIX status, -1 itself on Windows.
#ifdef Q_OS_WIN
const int kFailedExit = -1;
#else
const int kFailedExit = 255;
#endif

// "读取图像失败！" in code page 936, then the line break.
const QByteArray kReadFailed =
    lines({bytes("\xB6\xC1\xC8\xA1\xCD\xBC\xCF\xF1\xCA\xA7\xB0\xDC\xA3\xA1"), ""});

// Writes `image` (8-bit grey) as a Radiance HDR file with flat scanlines, one RGBE pixel of
// grey/255 at a time, so that an image of any size is written in a few kilobytes of memory.
bool saveRadiance(const QImage& image, const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly)) return false;
  const QByteArray header = "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y " +
                            QByteArray::number(image.height()) + " +X " +
                            QByteArray::number(image.width()) + "\n";
  if (file.write(header) != header.size()) return false;
  QByteArray rgbe[256];
  for (int grey = 0; grey < 256; ++grey) {
    int exponent = 0;
    const double mantissa = std::frexp(grey / 255.0, &exponent);
    const char m = grey == 0 ? 0 : char(int(mantissa * 256.0));
    const char e = grey == 0 ? 0 : char(exponent + 128);
    rgbe[grey] = QByteArray(3, m) + e;
  }
  QByteArray row;
  for (int y = 0; y < image.height(); ++y) {
    row.clear();
    const uchar* pixels = image.constScanLine(y);
    for (int x = 0; x < image.width(); ++x) row += rgbe[pixels[x]];
    if (file.write(row) != row.size()) return false;
  }
  return file.flush();
}

// Writes `image` (8-bit grey) as a colour PFM file: "PF", three 32-bit floats of grey/255 per
// pixel in little-endian order, the bottom row first.
bool saveColourPfm(const QImage& image, const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly)) return false;
  const QByteArray header = "PF\n" + QByteArray::number(image.width()) + " " +
                            QByteArray::number(image.height()) + "\n-1.0\n";
  if (file.write(header) != header.size()) return false;
  QByteArray row;
  for (int y = image.height() - 1; y >= 0; --y) {
    row.clear();
    const uchar* pixels = image.constScanLine(y);
    for (int x = 0; x < image.width(); ++x) {
      const float value = pixels[x] / 255.0f;
      char little[4];
      std::memcpy(little, &value, 4);  // every target here is little-endian
      for (int channel = 0; channel < 3; ++channel) row.append(little, 4);
    }
    if (file.write(row) != row.size()) return false;
  }
  return file.flush();
}

// A white 8-bit grey image of `width` x `height` with the QR code of qrcode.png in its
// bottom-right corner, as `format` ("png", "hdr" or "pfm") at `path`; the output Lindro gives
// for it in `expected`.
bool saveCodeImage(int width, int height, const QString& format, const QString& path,
                   QByteArray* expected) {
  const QImage code = QImage(fixturePath("qrcode.png")).convertToFormat(QImage::Format_Grayscale8);
  if (code.isNull() || code.width() > width || code.height() > height) return false;
  const int left = width - code.width();
  const int top = height - code.height();
  QImage image(width, height, QImage::Format_Grayscale8);
  if (image.isNull()) return false;
  image.fill(Qt::white);
  for (int y = 0; y < code.height(); ++y)
    std::memcpy(image.scanLine(top + y) + left, code.constScanLine(y), size_t(code.width()));
  // qrcode.png alone gives the point (16, 16).
  *expected = QStringLiteral("{ \"barcode\":[{ \"name\":\"QR-Code\", \"data\":\"Hello, Lindro\", "
                             "\"x\":%1, \"y\":%2 } ], \"total\":1 }")
                  .arg(left + 16)
                  .arg(top + 16)
                  .toLatin1();
  if (format == "hdr") return saveRadiance(image, path);
  if (format == "pfm") return saveColourPfm(image, path);
  return image.save(path, "PNG");
}

// The names of OpenCV's parallel back-end plugins for this version, as OpenCV 4.6 would load
// them by bare name.
const QStringList kOpenCvPluginNames = {"opencv_core_parallel_onetbb460.dll",
                                        "opencv_core_parallel_tbb460.dll",
                                        "opencv_core_parallel_openmp460.dll"};

const QByteArray kOneQrCode =
    bytes("{ \"barcode\":[{ \"name\":\"QR-Code\", \"data\":\"Hello, Lindro\", \"x\":16, \"y\":16 } ], \"total\":1 }");

}  // namespace

class LindroScanTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() { QVERIFY(env_.isValid()); }

  void scan_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("expectedOutput");
    QTest::addColumn<int>("expectedExitCode");

    QTest::newRow("no argument") << QStringList() << lines({"argc = 1", ""}) << 1;
    QTest::newRow("extra arguments are ignored")
        << QStringList{fixturePath("qrcode.png"), "--verbose", fixturePath("blank.png")} << kOneQrCode << 0;
    QTest::newRow("only the first argument is read")
        << QStringList{fixturePath("does-not-exist.png"), fixturePath("qrcode.png")} << kReadFailed << kFailedExit;

    // Unreadable images: the failure text, and -1 as the exit code.
    QTest::newRow("missing file") << QStringList{fixturePath("does-not-exist.png")} << kReadFailed << kFailedExit;
    QTest::newRow("text file") << QStringList{fixturePath("not-an-image.txt")} << kReadFailed << kFailedExit;
    QTest::newRow("unsupported format") << QStringList{fixturePath("unsupported.qim")} << kReadFailed << kFailedExit;
    // A damaged file with the DICOM signature, on which the DICOM reader aborts the process.
    QTest::newRow("DICOM signature") << QStringList{fixturePath("damaged-dicom.dcm")} << kReadFailed << kFailedExit;
    QTest::newRow("empty file") << QStringList{fixturePath("empty.png")} << kReadFailed << kFailedExit;
    QTest::newRow("truncated png") << QStringList{fixturePath("truncated.png")} << kReadFailed << kFailedExit;
    QTest::newRow("header beyond the pixel limit")
        << QStringList{fixturePath("oversized-header.png")} << kReadFailed << kFailedExit;
    QTest::newRow("header beyond Lindro's own pixel limit")
        << QStringList{fixturePath("huge-header.jpg")} << kReadFailed << kFailedExit;
    QTest::newRow("folder") << QStringList{sourcePath("tests/lindro/fixtures")} << kReadFailed << kFailedExit;

    // Readable images.
    QTest::newRow("no code") << QStringList{fixturePath("blank.png")} << QByteArray() << 0;
    QTest::newRow("code zbar cannot decode") << QStringList{fixturePath("pdf417.png")} << QByteArray() << 0;
    QTest::newRow("one code") << QStringList{fixturePath("qrcode.png")} << kOneQrCode << 0;
    QTest::newRow("one linear code")
        << QStringList{fixturePath("code128.png")}
        << bytes("{ \"barcode\":[{ \"name\":\"CODE-128\", \"data\":\"Lindro 128\", \"x\":608, \"y\":0 } ], \"total\":1 }")
        << 0;
    QTest::newRow("three codes") << QStringList{fixturePath(kThreeCodesFixture)} << threeCodesScan() << 0;
    QTest::newRow("quote, backslash, line break and NUL in the data")
        << QStringList{fixturePath("raw-bytes.png")}
        << bytes("{ \"barcode\":[{ \"name\":\"QR-Code\", \"data\":\"a\"b\\c\nd\0e\", \"x\":16, \"y\":16 } ], \"total\":1 }")
        << 0;
    // The data's line feed, CR LF and lone CR come out as they are, beside the program's own
    // line break before the second symbol.
    QTest::newRow("line breaks of every kind in the data")
        << QStringList{fixturePath("line-breaks.png")}
        << lines({"{ \"barcode\":[{ \"name\":\"QR-Code\", \"data\":\"LF\nCRLF\r\nCR\rend\", \"x\":136, \"y\":32 } , ",
                  "{ \"name\":\"EAN-8\", \"data\":\"96385074\", \"x\":312, \"y\":164 } ], \"total\":2 }"})
        << 0;
    // zbar's DataBar decoder prints assertion warnings on standard error for the squares beside
    // the code; the caller sees none of them.
    QTest::newRow("image that makes zbar warn")
        << QStringList{fixturePath("zbar-warnings.png")}
        << bytes("{ \"barcode\":[{ \"name\":\"QR-Code\", \"data\":\"Hello, Lindro\", \"x\":56, \"y\":138 } ], "
                 "\"total\":1 }")
        << 0;
    // zbar gives an EAN-13 joined with its add-on no location points of its own.
    QTest::newRow("symbol without location")
        << QStringList{fixturePath("ean13-addon5.png")}
        << bytes("{ \"barcode\":[{ \"name\":\"COMPOSITE\", \"data\":\"501234567890054495\", \"x\":-1, \"y\":-1 } ], "
                 "\"total\":1 }")
        << 0;
  }

  void scan() {
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, expectedOutput);
    QFETCH(int, expectedExitCode);

    const ProcessResult result = runLindro(arguments);
    QVERIFY2(result.finished, qPrintable(result.error));
    QCOMPARE(result.exitStatus, QProcess::NormalExit);
    QCOMPARE(result.standardOutput, expectedOutput);
    QCOMPARE(result.exitCode, expectedExitCode);
    QCOMPARE(result.standardError, QByteArray());
  }

  // The pixel limit at its boundary: an image of 2^26 pixels is read, one more row or one more
  // column is refused as unreadable. The images are made here, white with the QR code of
  // qrcode.png in the bottom-right corner (a few kilobytes as PNG): the code found there shows
  // that a readable one was decoded to its last row and column. A Radiance HDR image at the
  // limit is read through a buffer of floating-point pixels three times the size of its grey
  // bytes (768 MiB), which a 32-bit program gets only with the room above 2 GiB.
  void pixelLimit_data() {
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<QString>("format");
    QTest::addColumn<bool>("readable");
    QTest::newRow("8192 x 8192, at the limit") << 8192 << 8192 << "png" << true;
    QTest::newRow("8192 x 8193, one row more") << 8192 << 8193 << "png" << false;
    QTest::newRow("8193 x 8192, one column more") << 8193 << 8192 << "png" << false;
    QTest::newRow("16384 x 4096, at the limit too") << 16384 << 4096 << "png" << true;
    QTest::newRow("Radiance HDR, 8192 x 8192") << 8192 << 8192 << "hdr" << true;
    QTest::newRow("Radiance HDR, 8192 x 8193") << 8192 << 8193 << "hdr" << false;
  }

  void pixelLimit() {
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(QString, format);
    QFETCH(bool, readable);

    const QString path =
        env_.root() + QStringLiteral("/limit-%1x%2.%3").arg(width).arg(height).arg(format);
    QByteArray expected;
    QVERIFY(saveCodeImage(width, height, format, path, &expected));

    const ProcessResult result = runLindro({path});
    QVERIFY2(result.finished, qPrintable(result.error));
    QCOMPARE(result.exitStatus, QProcess::NormalExit);
    if (readable) {
      QCOMPARE(result.standardOutput, expected);
      QCOMPARE(result.exitCode, 0);
    } else {
      QCOMPARE(result.standardOutput, kReadFailed);
      QCOMPARE(result.exitCode, kFailedExit);
    }
    QCOMPARE(result.standardError, QByteArray());
    QFile::remove(path);
  }

  // OpenCV loads none of its parallel back-end plugins, which it would look for by bare name
  // (so in the folder Lindro is started in, and in PATH) at its first parallel loop of more than
  // one stripe: marker DLLs so named lie in the current folder or in a folder of PATH while
  // Lindro reads images big enough for such a loop (converting them to grey), and none loads.
  void loadsNoOpenCvPlugin_data() {
    QTest::addColumn<QString>("format");
    QTest::addColumn<int>("side");
    QTest::addColumn<bool>("inPath");
    QTest::newRow("Radiance HDR, markers in the current folder") << "hdr" << 600 << false;
    QTest::newRow("Radiance HDR, markers in a PATH folder") << "hdr" << 600 << true;
    QTest::newRow("colour PFM, markers in the current folder") << "pfm" << 512 << false;
    QTest::newRow("colour PFM, markers in a PATH folder") << "pfm" << 512 << true;
  }

  void loadsNoOpenCvPlugin() {
#ifndef Q_OS_WIN
    QSKIP("Windows only: dlopen never looks in the current folder, and the Linux build uses the "
          "system's OpenCV");
#endif
    QFETCH(QString, format);
    QFETCH(int, side);
    QFETCH(bool, inPath);
    QTemporaryDir dir(env_.root() + "/plugins-XXXXXX");
    QVERIFY(dir.isValid());
    const QString markers = dir.filePath("markers");
    const QString current = dir.filePath("current");
    QVERIFY(QDir().mkpath(markers) && QDir().mkpath(current));
    const QString marker = testBinPath(moduleFileName("qc_load_marker"));
    for (const QString& name : kOpenCvPluginNames)
      QVERIFY2(QFile::copy(marker, (inPath ? markers : current) + "/" + name), qPrintable(name));
    const QString image = dir.filePath("image." + format);
    QByteArray expected;
    QVERIFY(saveCodeImage(side, side, format, image, &expected));

    const QString markFile = dir.filePath("marker-loaded");
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("QC_MARKER_FILE", QDir::toNativeSeparators(markFile));
    if (inPath)
      environment.insert("PATH", QDir::toNativeSeparators(markers) + ";" + environment.value("PATH"));
    const ProcessResult result = runLindro({image}, environment, current);
    QVERIFY(result.finished);
    QCOMPARE(result.standardOutput, expected);
    QCOMPARE(result.exitCode, 0);
    QVERIFY2(!QFileInfo::exists(markFile), "a DLL named as an OpenCV plugin was loaded");
  }

  // A zbar that writes on standard error during the scan and while the process ends (as its
  // decoders do with assertion warnings on some images): none of it reaches the caller, and
  // standard output stays byte for byte what it is without the noise.
  void libraryNoiseStaysOffStandardError_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("one code") << QStringList{fixturePath("qrcode.png")};
    QTest::newRow("three codes") << QStringList{fixturePath(kThreeCodesFixture)};
    QTest::newRow("no code") << QStringList{fixturePath("blank.png")};
  }

  void libraryNoiseStaysOffStandardError() {
#ifdef Q_OS_WIN
    QSKIP("the noisy zbar is preloaded, which only the Linux loader does");
#endif
    QFETCH(QStringList, arguments);
    QProcessEnvironment noisy = QProcessEnvironment::systemEnvironment();
    noisy.insert("LD_PRELOAD", QStringLiteral(QC_TEST_BIN_DIR) + "/liblindro_noisy_zbar.so");
    // A sanitizer's runtime would refuse to come second to the preloaded library.
    noisy.insert("ASAN_OPTIONS", noisy.value("ASAN_OPTIONS") + ":verify_asan_link_order=0");

    const ProcessResult quiet = runLindro(arguments);
    const ProcessResult result = runLindro(arguments, noisy);
    QVERIFY2(quiet.finished && result.finished, qPrintable(quiet.error + result.error));
    QCOMPARE(result.exitStatus, QProcess::NormalExit);
    QCOMPARE(result.exitCode, 0);
    QCOMPARE(result.standardError, QByteArray());
    QCOMPARE(result.standardOutput, quiet.standardOutput);
  }

  // The reader turns colour into grey while loading, so a colour image and its greyscale twin
  // give the same symbols at the same places.
  void colourMatchesGrey_data() {
    QTest::addColumn<QString>("colour");
    QTest::newRow("png") << QStringLiteral("colour.png");
    QTest::newRow("jpeg") << QStringLiteral("colour.jpg");
  }

  void colourMatchesGrey() {
    QFETCH(QString, colour);
    const ProcessResult grey = runLindro({fixturePath("grey.png")});
    const ProcessResult coloured = runLindro({fixturePath(colour)});
    QVERIFY2(grey.finished && coloured.finished, qPrintable(grey.error + coloured.error));
    QVERIFY(!grey.standardOutput.isEmpty());
    QCOMPARE(coloured.standardOutput, grey.standardOutput);
    QCOMPARE(coloured.exitCode, 0);
    QCOMPARE(coloured.standardError, QByteArray());
  }

  // The path reaches the reader unchanged: spaces, quotes and non-ASCII letters included.
  void pathIsPassedUnchanged_data() {
    QTest::addColumn<QString>("fileName");
    QTest::newRow("spaces") << QStringLiteral("scan me now.png");
#ifdef Q_OS_WIN
    // The program takes its arguments in the ANSI code page (936 in the Windows lane).
    QTest::newRow("non-ascii") << QStringLiteral("码 标签.png");
#else
    QTest::newRow("non-ascii") << QStringLiteral("码 Überprüfung.png");
#endif
#ifdef Q_OS_WIN
    QTest::newRow("quote and dash") << QStringLiteral("-'quoted'.png");  // '"' is no file name letter
#else
    QTest::newRow("quote and dash") << QStringLiteral("-\"quoted\".png");
#endif
  }

  void pathIsPassedUnchanged() {
    QFETCH(QString, fileName);
    QTemporaryDir dir(env_.root() + "/paths-XXXXXX");
    QVERIFY(dir.isValid());
    const QString copy = dir.filePath(fileName);
    QVERIFY(QFile::copy(fixturePath("qrcode.png"), copy));
    const ProcessResult result = runLindro({copy});
    QVERIFY2(result.finished, qPrintable(result.error));
    QCOMPARE(result.standardOutput, kOneQrCode);
    QCOMPARE(result.exitCode, 0);
  }

 private:
  TestEnvironment env_;
};

QTEST_GUILESS_MAIN(LindroScanTest)
#include "tst_lindro_scan.moc"
