// The request envelope, the user's token from Quillo's user-info file, and the program's data
// folder with its recursive creation.
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

#include "file_times.h"
#include "protection_fixtures.h"
#include "request_envelope.h"
#include "test_environment.h"

using namespace testfiles;

class EnvelopeTest : public QObject {
  Q_OBJECT

 private slots:
  void init();
  void cleanup();

  void exactText();
  void nullTextsGiveEmptyStrings();
  void withoutContextOrService();

  void token_data();
  void token();
  void tokenWrittenLater();
  void tokenUnderAnotherProgramName();

  void dataFolderCreatedWithParents();
  void existingDataFolderUntouched();

  void makePath_data();
  void makePath();
  void makePathWithoutSeparator();

 private:
  QString oldName_;
};

void EnvelopeTest::init() {
  oldName_ = QCoreApplication::applicationName();
  resetGlobalContext();
}

void EnvelopeTest::cleanup() { QCoreApplication::setApplicationName(oldName_); }

void EnvelopeTest::exactText() {
  FakeHardware hardware;
  hardware.hardwareId = "must-not-be-read";
  hardware.model = "QL-820 \xe6\xa0\x87\xe7\xad\xbe";  // UTF-8 "QL-820 标签"
  hardware.equipMeid = "MEID-42";
  hardware.equipVersion = "EV \"2\"";
  FakeContext context;
  context.hardware = &hardware;
  context.version = "4.12.0";
  ScopedContext binding(&context);

  const qint64 before = QDateTime::currentMSecsSinceEpoch();
  const QString text = buildRequestJson();
  const qint64 after = QDateTime::currentMSecsSinceEpoch();

  const qint64 reqTime =
      QJsonDocument::fromJson(text.toUtf8()).object().value("reqTime").toVariant().toLongLong();
  QVERIFY(reqTime >= before && reqTime <= after);
  const QString expected =
      QStringLiteral("{\n"
                     "    \"appChannel\": 11,\n"
                     "    \"equip\": 3,\n"
                     "    \"equipMeid\": \"MEID-42\",\n"
                     "    \"equipVersion\": \"EV \\\"2\\\"\",\n"
                     "    \"macCode\": \"\",\n"
                     "    \"model\": \"QL-820 ") +
      QString::fromUtf8("\xe6\xa0\x87\xe7\xad\xbe") +
      QStringLiteral("\",\n"
                     "    \"reqTime\": %1,\n"
                     "    \"src\": 2,\n"
                     "    \"version\": \"4.12.0\"\n"
                     "}\n")
          .arg(reqTime);
  QCOMPARE(text, expected);
  QCOMPARE(hardware.calls, (QStringList{"getModel", "getEquipMeid", "getEquipVersion"}));
  QCOMPARE(context.calls, (QStringList{"getServiceInterface:getSysHardwareServiceInterface:1",
                                       "getProperty:version"}));
}

void EnvelopeTest::nullTextsGiveEmptyStrings() {
  FakeHardware hardware;
  FakeContext context;
  context.hardware = &hardware;
  ScopedContext binding(&context);

  const QJsonObject envelope = QJsonDocument::fromJson(buildRequestJson().toUtf8()).object();
  QCOMPARE(envelope.size(), 9);
  for (const char* name : {"equipMeid", "equipVersion", "macCode", "model", "version"}) {
    QVERIFY2(envelope.value(name).isString(), name);
    QCOMPARE(envelope.value(name).toString(), QString());
  }
}

void EnvelopeTest::withoutContextOrService() {
  QCOMPARE(buildRequestJson(), QString());
  FakeContext context;
  ScopedContext binding(&context);
  QCOMPARE(buildRequestJson(), QString());
  QVERIFY(!context.calls.contains("getProperty:version"));
}

void EnvelopeTest::token_data() {
  QTest::addColumn<QByteArray>("content");  // null = no file
  QTest::addColumn<QString>("expected");

  QTest::newRow("file absent") << QByteArray() << QString();
  QTest::newRow("group missing") << QByteArray("[OTHER]\ntoken=abc\n") << QString();
  QTest::newRow("key missing") << QByteArray("[USERINFO]\nname=someone\n") << QString();
  QTest::newRow("present") << QByteArray("[USERINFO]\nname=someone\ntoken=eyJhbGci.payload\n")
                           << QString("eyJhbGci.payload");
  // Qt's INI reader splits an unquoted value at its commas; the token is still one text.
  QTest::newRow("commas") << QByteArray("[USERINFO]\ntoken=tok,with,commas\n")
                          << QString("tok,with,commas");
  QTest::newRow("trailing comma") << QByteArray("[USERINFO]\ntoken=tok,\n") << QString("tok,");
  // An unquoted ';' begins a comment, as in Qt's INI reader; a ';' in quotes is kept.
  QTest::newRow("comment after the token")
      << QByteArray("[USERINFO]\ntoken=tok ; signed in;\nname=x\n") << QString("tok");
  QTest::newRow("commas, then a comment") << QByteArray("[USERINFO]\ntoken=a,b;c , d\n")
                                          << QString("a,b");
  QTest::newRow("quoted, with a semicolon and blanks")
      << QByteArray("[USERINFO]\ntoken=\"a ; b\"\n") << QString("a ; b");
  QTest::newRow("quoted, with a semicolon, then a comment")
      << QByteArray("[USERINFO]\ntoken=\"a;b\" ; c\n") << QString("a;b");
  QTest::newRow("comment line") << QByteArray("[USERINFO]\n;token=commented\n") << QString();
  QTest::newRow("quoted, with commas and blanks")
      << QByteArray("[USERINFO]\ntoken=\"a b, c\"\n") << QString("a b, c");
  QTest::newRow("empty") << QByteArray("[USERINFO]\ntoken=\n") << QString();
  QTest::newRow("empty quotes") << QByteArray("[USERINFO]\ntoken=\"\"\n") << QString();
}

void EnvelopeTest::token() {
  QFETCH(QByteArray, content);
  QFETCH(QString, expected);
  TestEnvironment environment;
  if (!environment.ownsDataHome()) QSKIP(kDataHomeNotOwned);
  QCoreApplication::setApplicationName("Parvel");
  if (!content.isNull()) {
    QVERIFY(QDir().mkpath(environment.dataHome() + "/Quillo"));
    QVERIFY(writeFile(environment.dataHome() + "/Quillo/userinfo.ini", content));
  }
  QCOMPARE(readUserToken(), expected);
  // The own data folder is made on the way, Quillo's is never made by the reader.
  QVERIFY(QFileInfo(environment.dataHome() + "/Parvel").isDir());
  QCOMPARE(QFileInfo::exists(environment.dataHome() + "/Quillo"), !content.isNull());
}

void EnvelopeTest::tokenWrittenLater() {
  TestEnvironment environment;
  if (!environment.ownsDataHome()) QSKIP(kDataHomeNotOwned);
  QCoreApplication::setApplicationName("Parvel");
  QCOMPARE(readUserToken(), QString());
  QVERIFY(QDir().mkpath(environment.dataHome() + "/Quillo"));
  QVERIFY(writeFile(environment.dataHome() + "/Quillo/userinfo.ini", "[USERINFO]\ntoken=first\n"));
  QCOMPARE(readUserToken(), QString("first"));
  QVERIFY(writeFile(environment.dataHome() + "/Quillo/userinfo.ini", "[USERINFO]\ntoken=second\n"));
  QCOMPARE(readUserToken(), QString("second"));
}

void EnvelopeTest::tokenUnderAnotherProgramName() {
  // Only the exact "/Parvel/" is replaced: under another name the program's own folder is read.
  TestEnvironment environment;
  if (!environment.ownsDataHome()) QSKIP(kDataHomeNotOwned);
  QCoreApplication::setApplicationName("parvel");
  QVERIFY(QDir().mkpath(environment.dataHome() + "/Quillo"));
  QVERIFY(QDir().mkpath(environment.dataHome() + "/parvel"));
  QVERIFY(writeFile(environment.dataHome() + "/Quillo/userinfo.ini", "[USERINFO]\ntoken=quillo\n"));
  QVERIFY(writeFile(environment.dataHome() + "/parvel/userinfo.ini", "[USERINFO]\ntoken=own\n"));
  QCOMPARE(readUserToken(), QString("own"));
}

void EnvelopeTest::dataFolderCreatedWithParents() {
  TestEnvironment environment;
  if (!environment.ownsDataHome()) QSKIP(kDataHomeNotOwned);
  QCoreApplication::setApplicationName("Parvel");
#ifdef Q_OS_WIN
  // The system gives the data folder and nothing moves it; the environment took Parvel's away.
  const QString dataHome = environment.dataHome();
  QVERIFY(!QFileInfo::exists(dataHome + "/Parvel"));
#else
  const QString dataHome = environment.root() + "/fresh/deeper/share";
  qputenv("XDG_DATA_HOME", QFile::encodeName(dataHome));
  QVERIFY(!QFileInfo::exists(environment.root() + "/fresh"));
#endif
  QCOMPARE(appDataFolder(), dataHome + "/Parvel");
  QVERIFY(QFileInfo(dataHome + "/Parvel").isDir());
}

void EnvelopeTest::existingDataFolderUntouched() {
  TestEnvironment environment;
  if (!environment.ownsDataHome()) QSKIP(kDataHomeNotOwned);
  QCoreApplication::setApplicationName("Parvel");
  const QString folder = environment.dataHome() + "/Parvel";
  QVERIFY(QDir().mkpath(folder));
  QVERIFY(writeFile(folder + "/keep.txt", "keep"));
  // An old stamp on the folder shows whether anything was made or removed inside it.
  const QDateTime stamp = QDateTime::currentDateTimeUtc().addDays(-3);
  QVERIFY(setModificationTime(folder, stamp));
  QCOMPARE(appDataFolder(), folder);
  QCOMPARE(readUserToken(), QString());
  QCOMPARE(QDir(folder).entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
           QStringList{"keep.txt"});
  QCOMPARE(QFileInfo(folder).lastModified().toUTC().toSecsSinceEpoch(), stamp.toSecsSinceEpoch());
}

void EnvelopeTest::makePath_data() {
  QTest::addColumn<QStringList>("existing");  // folders made first; "file:x" makes a file
  QTest::addColumn<QString>("path");
  QTest::addColumn<QStringList>("folders");   // folders that must exist afterwards
  QTest::addColumn<QStringList>("absent");    // paths that must not exist afterwards

  QTest::newRow("existing path") << QStringList{"a/b"} << "a/b" << QStringList{"a/b"}
                                 << QStringList{};
  QTest::newRow("one level missing") << QStringList{"a"} << "a/b" << QStringList{"a/b"}
                                     << QStringList{};
  QTest::newRow("nested missing") << QStringList{} << "x/y/z" << QStringList{"x", "x/y", "x/y/z"}
                                  << QStringList{};
  QTest::newRow("trailing separator") << QStringList{} << "x/y/" << QStringList{"x", "x/y"}
                                      << QStringList{"x/y/x"};
  QTest::newRow("file at the path") << QStringList{"file:f"} << "f" << QStringList{}
                                    << QStringList{};
  QTest::newRow("file in the way") << QStringList{"file:f"} << "f/g" << QStringList{}
                                   << QStringList{"f/g"};
}

void EnvelopeTest::makePath() {
  QFETCH(QStringList, existing);
  QFETCH(QString, path);
  QFETCH(QStringList, folders);
  QFETCH(QStringList, absent);
  QTemporaryDir dir;
  const QString base = dir.path() + "/";
  for (const QString& entry : existing) {
    if (entry.startsWith("file:"))
      QVERIFY(writeFile(base + entry.mid(5), "x"));
    else
      QVERIFY(QDir().mkpath(base + entry));
  }
  QCOMPARE(makePathRecursively(base + path, QLatin1Char('/')), base + path);
  for (const QString& folder : folders) QVERIFY2(QFileInfo(base + folder).isDir(), qPrintable(folder));
  for (const QString& name : absent) QVERIFY2(!QFileInfo::exists(base + name), qPrintable(name));
  for (const QString& entry : existing) {
    if (entry.startsWith("file:")) QVERIFY(QFileInfo(base + entry.mid(5)).isFile());
  }
}

void EnvelopeTest::makePathWithoutSeparator() {
  QTemporaryDir dir;
  const QString oldCurrent = QDir::currentPath();
  QVERIFY(QDir::setCurrent(dir.path()));
  QCOMPARE(makePathRecursively(QString(), QLatin1Char('/')), QString());
  QCOMPARE(makePathRecursively("solo", QLatin1Char('/')), QString("solo"));
  QCOMPARE(makePathRecursively("rel/inner", QLatin1Char('/')), QString("rel/inner"));
  QVERIFY(QDir::setCurrent(oldCurrent));
  QVERIFY(QFileInfo(dir.path() + "/solo").isDir());
  QVERIFY(QFileInfo(dir.path() + "/rel/inner").isDir());
  // Another separator than the path's own: no split, the walk ends at once.
  QCOMPARE(makePathRecursively(dir.path() + "/other", QLatin1Char('|')), dir.path() + "/other");
}

QTEST_GUILESS_MAIN(EnvelopeTest)
#include "tst_envelope.moc"
