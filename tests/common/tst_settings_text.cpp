// Values of an INI settings file read as texts, as every settings file of the programs and the
// module stand-ins is read: Qt's reader splits an unquoted value at its commas, and the value
// must come back as the one text it was meant to be; otherwise, a ';' included, Qt's reading
// stands.
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include "settings/settings_text.h"
#include "test_files.h"

using namespace testfiles;

class SettingsTextTest : public QObject {
  Q_OBJECT

 private slots:
  void settingsText_data();
  void settingsText();
  void commentWhereverTheKeyIs_data();
  void commentWhereverTheKeyIs();
  void commentAfterAnyValue_data();
  void commentAfterAnyValue();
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
  // An unquoted ';' begins a comment that runs to the end of its line, the blanks before it
  // dropped, as Qt reads it; a ';' in quotes belongs to the value.
  QTest::newRow("comment after a value") << QByteArray("k=tok;rest") << "tok";
  QTest::newRow("comment after blanks") << QByteArray("k=8443 ; production") << "8443";
  QTest::newRow("semicolons in the comment") << QByteArray("k=a;b;;c") << "a";
  QTest::newRow("commas before and in the comment") << QByteArray("k=a , b ; c,d") << "a,b";
  QTest::newRow("comma right before the comment") << QByteArray("k=a,;b") << "a,";
  QTest::newRow("only a semicolon") << QByteArray("k=;") << "";
  QTest::newRow("comment instead of a value") << QByteArray("k= ; none") << "";
  QTest::newRow("trailing semicolon") << QByteArray("k=abc;") << "abc";
  QTest::newRow("quoted with a semicolon") << QByteArray("k=\"a ; b\"") << "a ; b";
  QTest::newRow("quoted with a semicolon and a comma") << QByteArray("k=\"a;b, c\"") << "a;b, c";
  QTest::newRow("quoted, then a comment") << QByteArray("k=\"h\" ; primary") << "h";
  QTest::newRow("quoted semicolon, then a comment") << QByteArray("k=\"a;b\";c") << "a;b";
  // Qt drops no blanks at the end of a value in which more text follows a quoted part.
  QTest::newRow("quoted part and more text, then a comment") << QByteArray("k=\"a\"b ; c")
                                                            << "ab ";
  QTest::newRow("quoted part in the comment") << QByteArray("k=a;\"b, c\"") << "a";
  // An open quote in a comment does not run on into the next lines.
  QTest::newRow("open quote in the comment") << QByteArray("k=a;b \"c") << "a";
  QTest::newRow("escapes in the comment") << QByteArray("k=a;\\x41\\tb\\\\") << "a";
  QTest::newRow("line continued before a comment") << QByteArray("k=a\\\nb;c") << "ab";
  QTest::newRow("high bytes in the comment") << QByteArray("k=a;\xc3\xa9") << "a";
  QTest::newRow("byte array cut by a comment") << QByteArray("k=@ByteArray(a;b)") << "@ByteArray(a";
  QTest::newRow("escaped at sign, then a comment") << QByteArray("k=@@a;b") << "@a";
  QTest::newRow("later definition with a comment") << QByteArray("k=first\nk=x;y") << "x";
  QTest::newRow("earlier definition with a comment") << QByteArray("k=x;y\nk=last") << "last";
  // An escaped ';' begins no comment, and reads as nothing (Qt skips an escape it does not
  // know); a line that starts with ';' is a comment, and a ';' before the '=' hides the key.
  QTest::newRow("escaped semicolon reads as nothing") << QByteArray("k=a\\;b") << "ab";
  QTest::newRow("comment line") << QByteArray(";k=x") << "default";
  QTest::newRow("semicolon in the key") << QByteArray("k;x=1") << "default";
  QTest::newRow("typed value cut by a comment") << QByteArray("k=@Rect(1;2)") << "@Rect(1";
#if defined(Q_OS_WIN)
  QTest::newRow("key in another case") << QByteArray("K=a;b") << "a";
#else
  QTest::newRow("key in another case") << QByteArray("K=a;b") << "default";
#endif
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
  // The lines around the value read as they would without it.
  QCOMPARE(settingsfile::settingsText(settings, "g/other"), QString("1,2"));
  QCOMPARE(settingsfile::settingsText(settings, "h/k"), QString("wrong group"));
}

// A comment after a value is dropped wherever the key's line is: before any group, in the
// general group, in groups and under keys with escapes, in the current group, in a repeated
// group, with any line ends, byte order mark or codec.
void SettingsTextTest::commentWhereverTheKeyIs_data() {
  QTest::addColumn<QByteArray>("content");
  QTest::addColumn<QByteArray>("codec");  // set on the reader unless empty
  QTest::addColumn<QString>("group");     // entered before reading unless empty
  QTest::addColumn<QString>("key");
  QTest::addColumn<QString>("expected");  // null: the key is missing

  QTest::newRow("before any group") << QByteArray("k=a;b\n[g]\nk=c\n") << QByteArray()
                                    << QString() << "k" << "a";
  QTest::newRow("general group") << QByteArray("[g]\nk=c\n[General]\nk=a;b\n") << QByteArray()
                                 << QString() << "k" << "a";
  QTest::newRow("group named General") << QByteArray("[%General]\nk=a;b\n") << QByteArray()
                                       << QString() << "General/k" << "a";
  QTest::newRow("escaped group name") << QByteArray("[a%20b%U4E2D]\nk=x;y\n") << QByteArray()
                                      << QString() << QString::fromUtf8("a b\u4e2d/k") << "x";
  QTest::newRow("escaped key") << QByteArray("[g]\na\\b%3D=x;y\n") << QByteArray() << QString()
                               << "g/a/b=" << "x";
  QTest::newRow("key path in a group") << QByteArray("[g]\nsub/k=x;y\n") << QByteArray()
                                       << QString() << "g/sub/k" << "x";
  QTest::newRow("current group") << QByteArray("[g]\nk=x;y\n") << QByteArray() << "g" << "k"
                                 << "x";
  QTest::newRow("current group, key with slashes") << QByteArray("[g]\nk=x;y\n") << QByteArray()
                                                   << "g" << "/k/" << "x";
  QTest::newRow("blanks around the key and the value")
      << QByteArray("[g]\n  k \t= \t a ; b \n") << QByteArray() << QString() << "g/k" << "a";
  QTest::newRow("group repeated") << QByteArray("[g]\nk=a;b\n[h]\nk=c\n[g]\nk=d;e\n")
                                  << QByteArray() << QString() << "g/k" << "d";
  QTest::newRow("group repeated, earlier value stays")
      << QByteArray("[g]\nk=d;e\n[h]\nk=c\n[g]\nj=1\n") << QByteArray() << QString() << "g/k"
      << "d";
  QTest::newRow("CR LF line ends") << QByteArray("[g]\r\nk=a;b\r\nj=1\r\n") << QByteArray()
                                   << QString() << "g/k" << "a";
  QTest::newRow("CR LF line ends, the next line") << QByteArray("[g]\r\nk=a;b\r\nj=1\r\n")
                                                  << QByteArray() << QString() << "g/j" << "1";
  QTest::newRow("CR line ends") << QByteArray("[g]\rk=a;b\rj=1\r") << QByteArray() << QString()
                                << "g/k" << "a";
  QTest::newRow("CR line ends, the next line") << QByteArray("[g]\rk=a;b\rj=1\r") << QByteArray()
                                               << QString() << "g/j" << "1";
  QTest::newRow("UTF-8 with a byte order mark")
      << QByteArray("\xef\xbb\xbf[g]\nk=\xc3\xa9;\xc3\xa9\n") << QByteArray() << QString()
      << "g/k" << QString::fromUtf8("\xc3\xa9");
  QTest::newRow("UTF-8 codec") << QByteArray("[g]\nk=\xe4\xb8\xad;\xe6\x96\x87\n")
                               << QByteArray("UTF-8") << QString() << "g/k"
                               << QString::fromUtf8("\xe4\xb8\xad");
  QTest::newRow("comment line between the group and the key")
      << QByteArray("[g]\n; a comment; with = signs\nk=a;b\n") << QByteArray() << QString()
      << "g/k" << "a";
  QTest::newRow("group header with a semicolon") << QByteArray("[g;x]\nk=a;b\n") << QByteArray()
                                                 << QString() << "g/k" << "a";
  QTest::newRow("other group only") << QByteArray("[h]\nk=a;b\n") << QByteArray() << QString()
                                    << "g/k" << QString();
}

void SettingsTextTest::commentWhereverTheKeyIs() {
  QFETCH(QByteArray, content);
  QFETCH(QByteArray, codec);
  QFETCH(QString, group);
  QFETCH(QString, key);
  QFETCH(QString, expected);

  QTemporaryDir folder;
  const QString path = folder.filePath("test.ini");
  QVERIFY(writeFile(path, content));
  QSettings settings(path, QSettings::IniFormat);
  if (!codec.isEmpty()) settings.setIniCodec(codec.constData());
  if (!group.isEmpty()) settings.beginGroup(group);
  QCOMPARE(settingsfile::settingsText(settings, key, QString()), expected);
}

// Whatever form a value takes, a comment after it leaves it as it reads without one.
void SettingsTextTest::commentAfterAnyValue_data() {
  // As written after "k=".
  QTest::addColumn<QByteArray>("value");

  QTest::newRow("plain") << QByteArray("https://h:1/p?q=1&r=2");
  QTest::newRow("inner blanks") << QByteArray("a  b\tc");
  QTest::newRow("commas") << QByteArray("a,b,,c");
  QTest::newRow("blanks beside commas") << QByteArray("a , b\t,\tc");
  QTest::newRow("quoted") << QByteArray("\" a, b \"");
  QTest::newRow("quoted semicolon") << QByteArray("\"a;b\"");
  QTest::newRow("quoted parts") << QByteArray("\"a\" \"b\",c \"d\"");
  QTest::newRow("quote inside") << QByteArray("a\"b\"c");
  QTest::newRow("escape codes") << QByteArray("\\a\\b\\f\\n\\r\\t\\v\\\"\\?\\'\\\\");
  QTest::newRow("hex escapes") << QByteArray("\\x41\\x4e2dz\\xg\\x");
  QTest::newRow("octal escapes") << QByteArray("\\101\\0\\08\\7");
  QTest::newRow("long hex escape") << QByteArray("\\x1234567890abcdef41z");
  QTest::newRow("long octal escape") << QByteArray("\\12345670123456701234z");
  QTest::newRow("unknown escapes") << QByteArray("a\\qb\\ c");
  QTest::newRow("escaped blank at the end") << QByteArray("a\\x20");
  QTest::newRow("escaped tab at the end") << QByteArray("a \\t");
  QTest::newRow("unknown escape after a blank") << QByteArray("a \\q");
  QTest::newRow("quoted blank, then more") << QByteArray("\"a \" b \t");
  QTest::newRow("line continued after a blank") << QByteArray("a \\\n");
  QTest::newRow("line continued") << QByteArray("a\\\r\nb\\\nc");
  QTest::newRow("quoted line break") << QByteArray("\"a\nb\"");
  QTest::newRow("equals signs") << QByteArray("a=b==c");
  QTest::newRow("high bytes") << QByteArray("\xc3\xa9\xff");
  QTest::newRow("at signs") << QByteArray("@@a,@b,c@");
  QTest::newRow("byte array") << QByteArray("@ByteArray(a b)");
  QTest::newRow("empty quotes") << QByteArray("\"\"");
  QTest::newRow("empty") << QByteArray();
}

void SettingsTextTest::commentAfterAnyValue() {
  QFETCH(QByteArray, value);

  QTemporaryDir folder;
  const QString plainPath = folder.filePath("plain.ini");
  const QString commentedPath = folder.filePath("commented.ini");
  QVERIFY(writeFile(plainPath, "[g]\nk=" + value + "\nj=1\n") &&
          writeFile(commentedPath, "[g]\nk=" + value + "; a, \"comment\" \\;\nj=1\n"));
  const QSettings plain(plainPath, QSettings::IniFormat);
  const QSettings commented(commentedPath, QSettings::IniFormat);
  QCOMPARE(settingsfile::settingsText(commented, "g/k"), settingsfile::settingsText(plain, "g/k"));
  QCOMPARE(settingsfile::settingsText(commented, "g/j"), QString("1"));
}

QTEST_GUILESS_MAIN(SettingsTextTest)
#include "tst_settings_text.moc"
