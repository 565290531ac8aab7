// The command line: title and handle of the desktop application's window, and what reading
// it reports; then one run of the real program without a display.
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QtTest>

#include "command_line.h"
#include "display_rows.h"
#include "parvel_test_kit.h"
#include "test_environment.h"

class CommandLineTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase();
  void parsesTitleAndHandle_data();
  void parsesTitleAndHandle();
  void decodesArgumentsAsUtf8();
  void realProgramReportsItsArguments_data();
  void realProgramReportsItsArguments();

 private:
  QTemporaryDir logDir_;
};

void CommandLineTest::initTestCase() {
  QVERIFY(logDir_.isValid());
  redirectDebugLog(logDir_.path());
}

void CommandLineTest::parsesTitleAndHandle_data() {
  QTest::addColumn<QStringList>("arguments");  // after the program path
  QTest::addColumn<QString>("title");
  QTest::addColumn<int>("handle");

  QTest::newRow("none") << QStringList{} << "" << 0;
  QTest::newRow("title with spaces") << QStringList{"-tQuillo Label Studio"} << "Quillo Label Studio" << 0;
  QTest::newRow("non-ASCII title") << QStringList{"-t标签打印 – Quillo"} << "标签打印 – Quillo" << 0;
  QTest::newRow("bare -t") << QStringList{"-t"} << "" << 0;
  QTest::newRow("upper-case T ignored") << QStringList{"-TQuillo"} << "" << 0;
  QTest::newRow("upper-case H ignored") << QStringList{"-H77"} << "" << 0;
  QTest::newRow("leading space ignored") << QStringList{" -tQuillo", " -h5"} << "" << 0;
  QTest::newRow("value never in next argument") << QStringList{"-t", "Quillo", "-h", "12"} << "" << 0;
  QTest::newRow("decimal handle") << QStringList{"-h263456"} << "" << 263456;
  QTest::newRow("negative handle") << QStringList{"-h-5"} << "" << -5;
  QTest::newRow("largest handle") << QStringList{"-h2147483647"} << "" << 2147483647;
  QTest::newRow("smallest handle") << QStringList{"-h-2147483648"} << "" << int(-2147483647 - 1);
  QTest::newRow("just above 32 bits") << QStringList{"-h2147483648"} << "" << 0;
  QTest::newRow("just below 32 bits") << QStringList{"-h-2147483649"} << "" << 0;
  QTest::newRow("far beyond 64 bits") << QStringList{"-h99999999999999999999999"} << "" << 0;
  QTest::newRow("hexadecimal") << QStringList{"-h0x1F"} << "" << 0;
  QTest::newRow("letters") << QStringList{"-habc"} << "" << 0;
  QTest::newRow("digits then letters") << QStringList{"-h12ab"} << "" << 0;
  QTest::newRow("bare -h") << QStringList{"-h"} << "" << 0;
  QTest::newRow("second title wins") << QStringList{"-tFirst", "-tSecond"} << "Second" << 0;
  QTest::newRow("second handle wins") << QStringList{"-h5", "-h7"} << "" << 7;
  QTest::newRow("bad later handle resets") << QStringList{"-h5", "-hxyz"} << "" << 0;
  QTest::newRow("-th sets the title only") << QStringList{"-h9", "-th5"} << "h5" << 9;
  QTest::newRow("both, any order") << QStringList{"-h4242", "-tMain", "other"} << "Main" << 4242;
}

void CommandLineTest::parsesTitleAndHandle() {
  QFETCH(QStringList, arguments);
  QFETCH(QString, title);
  QFETCH(int, handle);

  const QString logPath = logDir_.filePath("ctdebug.log");
  QFile::remove(logPath);

  const CommandLine result = parseCommandLine(QStringList{"/opt/quillo/Parvel"} + arguments);
  QCOMPARE(result.title, title);
  QCOMPARE(int(result.handle), handle);

  // One "title = " line per "-t" argument, in order, in the local 8-bit code page.
  QList<QByteArray> expected;
  for (const QString& argument : arguments)
    if (argument.startsWith("-t")) expected << "title = " + argument.mid(2).toLocal8Bit();
  const QList<LogLine> lines = readLogLines(logPath);
  QCOMPARE(lines.size(), expected.size());
  for (int i = 0; i < lines.size(); ++i) {
    QCOMPARE(recordKey(lines[i]), recordKey(parvellog::kTitleArgument));
    QCOMPARE(lines[i].channel, 0u);
    QCOMPARE(lines[i].message, expected[i]);
  }
}

void CommandLineTest::decodesArgumentsAsUtf8() {
  QByteArray program("Parvel"), title("-t\xe6\xa0\x87\xe7\xad\xbe"), invalid("-t\xff");
  char* argv[] = {program.data(), title.data(), invalid.data(), nullptr};
  const QStringList decoded = decodeArguments(3, argv);
  QCOMPARE(decoded, (QStringList{"Parvel", QString::fromUtf8("-t标签"), QString::fromUtf8("-t\xff")}));
  QCOMPARE(decoded[2].at(2), QChar(QChar::ReplacementCharacter));
}

// Parvel shows no window, so whatever the environment says of displays (none, or one that is
// named but gone) it must start, report its arguments and live until the watchdog ends it.
void CommandLineTest::realProgramReportsItsArguments_data() { addGoneDisplayRows(); }

void CommandLineTest::realProgramReportsItsArguments() {
  TestEnvironment environment;
  QVERIFY(environment.isValid());
  ParvelSandbox parvel(environment.makeFolder("app"));
  QVERIFY(parvel.isValid());

  QProcessEnvironment variables = environmentOfDisplayRow(environment.runtimeDir());
  variables.insert("LC_ALL", "C.UTF-8");
  const QStringList arguments{"-tLabel 标签", "-h42", "-Tignored"};
  // Nothing of Quillo runs, so the first watchdog tick (3 s) ends it.
  const ProcessResult run = parvel.run(arguments, 20000, variables);
  QVERIFY2(run.finished, qPrintable(run.error));
  const QByteArray debug = run.standardError;
  QVERIFY2(run.exitStatus == QProcess::NormalExit, debug.constData());
  QCOMPARE(run.exitCode, 0);

  for (const QByteArray& expected : {QByteArray("command param \"-h42\""),
                                     QByteArray("command param \"-Tignored\""),
                                     QByteArray("command param \"-tLabel ")}) {
    QVERIFY2(debug.contains(expected), debug.constData());
  }
  QCOMPARE(debug.count("command param"), 4);  // the program path too

#ifdef Q_OS_WIN
  // Windows hands a program its argv in the ANSI code page, and Parvel decodes those bytes as
  // UTF-8 all the same: a title outside ASCII arrives mangled, and the log shows the mangled
  // text in the local 8-bit code page. Kept as it is; this pins it down.
  const QByteArray title = QString::fromUtf8(QString("Label 标签").toLocal8Bit()).toLocal8Bit();
#else
  const QByteArray title = QString("Label 标签").toUtf8();
#endif
  const QList<LogLine> titles = linesOf(parvel.log(), parvellog::kTitleArgument);
  QCOMPARE(titles.size(), 1);
  QCOMPARE(titles[0].message, "title = " + title);
}

QTEST_GUILESS_MAIN(CommandLineTest)
#include "tst_command_line.moc"
