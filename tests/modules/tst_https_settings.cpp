// The HTTPS client's settings as a module reads them from its INI file. The stall bound is held
// to a day: on Windows, where long has 32 bits, a larger one overflows where the transfer sets
// its times up. What is not a positive whole number keeps the default.
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include "https/https_settings.h"

class HttpsSettingsTest : public QObject {
  Q_OBJECT

 private slots:
  void stallSeconds_data();
  void stallSeconds();
};

void HttpsSettingsTest::stallSeconds_data() {
  QTest::addColumn<QByteArray>("value");  // of [transfer] stallSeconds; null: no such key
  QTest::addColumn<int>("expected");

  const int byDefault = modules::HttpsSettings().stallSeconds;
  QTest::newRow("missing") << QByteArray() << byDefault;
  QTest::newRow("one second") << QByteArray("1") << 1;
  QTest::newRow("a day") << QByteArray("86400") << 86400;
  QTest::newRow("a day and a second") << QByteArray("86401") << 86400;
  QTest::newRow("largest int") << QByteArray("2147483647") << 86400;
  QTest::newRow("zero") << QByteArray("0") << byDefault;
  QTest::newRow("negative") << QByteArray("-1") << byDefault;
  QTest::newRow("not a number") << QByteArray("x") << byDefault;
}

void HttpsSettingsTest::stallSeconds() {
  QFETCH(QByteArray, value);
  QFETCH(int, expected);

  QTemporaryDir folder;
  QVERIFY(folder.isValid());
  const QString path = folder.filePath("Talvo.ini");
  {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    const QByteArray content =
        value.isNull() ? QByteArray("[tls]\n") : "[transfer]\nstallSeconds=" + value + "\n";
    QCOMPARE(file.write(content), qint64(content.size()));
  }
  const QSettings settings(path, QSettings::IniFormat);
  QCOMPARE(modules::readHttpsSettings(settings, folder.path()).stallSeconds, expected);
}

QTEST_GUILESS_MAIN(HttpsSettingsTest)
#include "tst_https_settings.moc"
