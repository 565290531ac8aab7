// Checks that Lindro reports the same symbols, in the same order, as zbar's own command-line
// scanner `zbarimg` with every symbology switched on, on every readable barcode fixture.
#include <QDir>
#include <QStandardPaths>
#include <QXmlStreamReader>
#include <QtTest>

#include "lindro_process.h"
#include "test_environment.h"

namespace {

// Fixtures that are not readable images; the other test checks Lindro's answer to them.
const QStringList kNotImages = {"make-fixtures.sh", "not-an-image.txt", "unsupported.qim", "empty.png",
                                "truncated.png", "oversized-header.png", "huge-header.jpg", "damaged-dicom.dcm"};

using NamedData = QPair<QByteArray, QByteArray>;

// Reads the symbols out of `zbarimg --xml` and `zbarimg --raw` of the same image. The XML gives
// each symbol's type and the length of its data: the length attribute where zbarimg
// base64-encodes the bytes, the CDATA text otherwise, measured in the raw output (rawSize).
// The bytes themselves come from the raw output, each symbol's data followed by a line break:
// zbarimg's base64 encoder widens bytes of 0x80 and above with their sign and garbles them, and it takes that path for
// any data holding a byte from 0x7F to 0x9F, which much UTF-8 text does.
// The size in `raw`, from `at`, of a text that XML reading gave as `text`: reading XML turns a
// CR LF and a lone CR into one LF, while the raw output keeps the bytes as they are. -1 when the
// raw output does not hold that much.
int rawSize(const QByteArray& raw, int at, const QByteArray& text) {
  int end = at;
  for (int read = 0; read < text.size(); ++read) {
    if (end >= raw.size()) return -1;
    end += raw.at(end) == '\r' && end + 1 < raw.size() && raw.at(end + 1) == '\n' ? 2 : 1;
  }
  return end - at;
}

bool parseZbarimg(const QByteArray& xml, const QByteArray& raw, QList<NamedData>* symbols, QString* error) {
  symbols->clear();
  QXmlStreamReader reader(xml);
  QByteArray type;
  int at = 0;
  while (!reader.atEnd()) {
    reader.readNext();
    if (!reader.isStartElement()) continue;
    if (reader.name() == QLatin1String("symbol")) {
      type = reader.attributes().value("type").toUtf8();
    } else if (reader.name() == QLatin1String("data")) {
      const bool base64 = reader.attributes().value("format") == QLatin1String("base64");
      const int length = base64 ? reader.attributes().value("length").toInt() : -1;
      const QString text = reader.readElementText();
      const int size = base64 ? length : rawSize(raw, at, text.toUtf8());
      if (size < 0 || at + size >= raw.size() || raw.at(at + size) != '\n') {
        *error = QStringLiteral("raw output does not hold symbol %1").arg(symbols->size());
        return false;
      }
      symbols->append({type, raw.mid(at, size)});
      at += size + 1;
    }
  }
  if (reader.hasError()) {
    *error = reader.errorString();
    return false;
  }
  if (at != raw.size()) {
    *error = QStringLiteral("raw output holds more than the XML");
    return false;
  }
  return true;
}

}  // namespace

class LindroZbarimgTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    QVERIFY(env_.isValid());
    zbarimg_ = QStandardPaths::findExecutable(QStringLiteral("zbarimg"));
    QVERIFY2(!zbarimg_.isEmpty(), "zbarimg is missing; scripts/install-deps.sh installs it (zbar-tools)");
  }

  void sameSymbolsAsZbarimg_data() {
    QTest::addColumn<QString>("fixture");
    const QDir fixtures(sourcePath("tests/lindro/fixtures"));
    const QStringList names = fixtures.entryList(QDir::Files, QDir::Name);
    QVERIFY(!names.isEmpty());
    for (const QString& name : names) {
      if (kNotImages.contains(name)) continue;
      QTest::newRow(qPrintable(name)) << fixtures.filePath(name);
    }
  }

  void sameSymbolsAsZbarimg() {
    QFETCH(QString, fixture);

    const ProcessResult lindro = runLindro({fixture});
    QVERIFY2(lindro.finished, qPrintable(lindro.error));
    QCOMPARE(lindro.exitCode, 0);
    QCOMPARE(lindro.standardError, QByteArray());
    QList<ScannedSymbol> scanned;
    QString error;
    QVERIFY2(parseScanResult(lindro.standardOutput, &scanned, &error), qPrintable(error));

    // zbarimg exits 0 when it found something, 4 when it found nothing.
    const ProcessResult xml = runProcess(zbarimg_, {"--nodbus", "--xml", "-Senable", fixture});
    const ProcessResult raw = runProcess(zbarimg_, {"--nodbus", "--raw", "-q", "-Senable", fixture});
    QVERIFY2(xml.finished && raw.finished, qPrintable(xml.error + raw.error));
    QVERIFY2(xml.exitCode == 0 || xml.exitCode == 4, xml.standardError.constData());
    QCOMPARE(raw.exitCode, xml.exitCode);
    QList<NamedData> expected;
    QVERIFY2(parseZbarimg(xml.standardOutput, raw.standardOutput, &expected, &error), qPrintable(error));

    QList<NamedData> actual;
    for (const ScannedSymbol& symbol : scanned) actual.append({symbol.name, symbol.data});
    QCOMPARE(actual, expected);
  }

 private:
  TestEnvironment env_;
  QString zbarimg_;
};

QTEST_GUILESS_MAIN(LindroZbarimgTest)
#include "tst_lindro_zbarimg.moc"
