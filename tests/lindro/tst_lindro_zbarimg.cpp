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
                                "truncated.png", "oversized-header.png", "huge-header.jpg"};

using NamedData = QPair<QByteArray, QByteArray>;

// Reads the symbols out of `zbarimg --xml`: the type attribute, and the data from its CDATA
// section, which zbarimg base64-encodes when the bytes are not plain text.
bool parseZbarimgXml(const QByteArray& xml, QList<NamedData>* symbols, QString* error) {
  symbols->clear();
  QXmlStreamReader reader(xml);
  QByteArray type;
  while (!reader.atEnd()) {
    reader.readNext();
    if (!reader.isStartElement()) continue;
    if (reader.name() == QLatin1String("symbol")) {
      type = reader.attributes().value("type").toUtf8();
    } else if (reader.name() == QLatin1String("data")) {
      const bool base64 = reader.attributes().value("format") == QLatin1String("base64");
      const QString text = reader.readElementText();
      symbols->append({type, base64 ? QByteArray::fromBase64(text.trimmed().toLatin1()) : text.toUtf8()});
    }
  }
  if (reader.hasError()) *error = reader.errorString();
  return !reader.hasError();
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
      if (!kNotImages.contains(name)) QTest::newRow(qPrintable(name)) << fixtures.filePath(name);
    }
  }

  void sameSymbolsAsZbarimg() {
    QFETCH(QString, fixture);

    const ProcessResult lindro = runLindro({fixture});
    QVERIFY(lindro.finished);
    QCOMPARE(lindro.exitCode, 0);
    QCOMPARE(lindro.standardError, QByteArray());
    QList<ScannedSymbol> scanned;
    QString error;
    QVERIFY2(parseScanResult(lindro.standardOutput, &scanned, &error), qPrintable(error));

    // zbarimg exits 0 when it found something, 4 when it found nothing.
    const ProcessResult reference =
        runProcess(zbarimg_, {"--nodbus", "--xml", "-Senable", fixture});
    QVERIFY(reference.finished);
    QVERIFY2(reference.exitCode == 0 || reference.exitCode == 4, reference.standardError.constData());
    QList<NamedData> expected;
    QVERIFY2(parseZbarimgXml(reference.standardOutput, &expected, &error), qPrintable(error));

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
