// Values of an INI settings file read as texts, as every settings file of the programs and the
// module stand-ins is read: Qt's reader splits an unquoted value at its commas, and the value
// must come back as the one text it was meant to be.
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include "settings/settings_text.h"

class SettingsTextTest : public QObject {
  Q_OBJECT

 private slots:
  void settingsText_data();
  void settingsText();
};

void SettingsTextTest::settingsText_data() {
  QTest::addColumn<QByteArray>("line");  // the key's line in group [g]; null: no such key
  QTest::addColumn<QString>("expected");

  QTest::newRow("plain") << QByteArray("k=https") << "https";
  QTest::newRow("number stays text") << QByteArray("k=08443") << "08443";
  QTest::newRow("commas") << QByteArray("k=tok,with,commas") << "tok,with,commas";
  QTest::newRow("path with a comma") << QByteArray("k=/crash,v2") << "/crash,v2";
  // Qt drops the blanks beside each comma; quotes keep them.
  QTest::newRow("blanks beside commas") << QByteArray("k=a , b,  c") << "a,b,c";
  QTest::newRow("quoted with commas and blanks") << QByteArray("k=\"a , b\"") << "a , b";
  QTest::newRow("quoted part and plain part") << QByteArray("k=\"a,b\",c") << "a,b,c";
  QTest::newRow("only a comma") << QByteArray("k=,") << ",";
  QTest::newRow("trailing comma") << QByteArray("k=abc,") << "abc,";
  QTest::newRow("leading comma") << QByteArray("k=,abc") << ",abc";
  QTest::newRow("byte array among the parts") << QByteArray("k=@ByteArray(x),y") << "x,y";
  QTest::newRow("escaped at sign among the parts") << QByteArray("k=@@x,y") << "@x,y";
  QTest::newRow("quoted") << QByteArray("k=\"quoted\"") << "quoted";
  QTest::newRow("escaped quotes") << QByteArray("k=\\\"x\\\"") << "\"x\"";
  QTest::newRow("empty") << QByteArray("k=") << "";
  QTest::newRow("empty quotes") << QByteArray("k=\"\"") << "";
  QTest::newRow("invalid value") << QByteArray("k=@Invalid()") << "";
  QTest::newRow("missing: the default") << QByteArray() << "default";
}

void SettingsTextTest::settingsText() {
  QFETCH(QByteArray, line);
  QFETCH(QString, expected);

  QTemporaryDir folder;
  QVERIFY(folder.isValid());
  const QString path = folder.filePath("test.ini");
  QFile file(path);
  QVERIFY(file.open(QIODevice::WriteOnly));
  file.write("[g]\nother=1,2\n" + line + "\n[h]\nk=wrong group\n");
  file.close();

  const QSettings settings(path, QSettings::IniFormat);
  const QString text = settingsfile::settingsText(settings, "g/k", "default");
  QCOMPARE(text, expected);
  QCOMPARE(settingsfile::textOf(settings.value("g/k", "default")), expected);
}

QTEST_GUILESS_MAIN(SettingsTextTest)
#include "tst_settings_text.moc"
