// How long the real Parvel lives: as long as a "Quillo.exe" process runs and its window is
// live, and not much more than one watchdog period after either is gone.
#include <QDir>
#include <QElapsedTimer>
#include <QtTest>

#include <string>
#include <vector>

#include "parvel_test_kit.h"
#include "platform/process_info.h"
#include "quillo_process.h"
#include "test_environment.h"

namespace {

// One watchdog period plus the time a tick, a teardown and a busy machine may take.
constexpr int kEndWithinMs = 6500;

// Waits until Parvel has ended; returns the time it took, or -1 after `limitMs`.
qint64 msUntilEnd(ParvelSandbox& parvel, int limitMs) {
  QElapsedTimer clock;
  clock.start();
  if (!parvel.waitForEnd(limitMs)) return -1;
  return clock.elapsed();
}

// True when a process named Quillo.exe (in any letter case) runs anywhere on the machine.
bool someQuilloExeRuns() {
  std::vector<std::u16string> names;
  if (!platform::runningProcessNames(names)) return false;
  for (const std::u16string& name : names) {
    if (QString::fromStdU16String(name).compare("Quillo.exe", Qt::CaseInsensitive) == 0) return true;
  }
  return false;
}

// As msUntilEnd, but sets `sawQuilloExe` when, at any time while waiting, some process named
// Quillo.exe ran on the machine (another test's, say), which would keep Parvel alive by right.
qint64 msUntilEndWatchingForQuilloExe(ParvelSandbox& parvel, int limitMs, bool& sawQuilloExe) {
  QElapsedTimer clock;
  clock.start();
  sawQuilloExe = false;
  while (clock.elapsed() < limitMs) {
    if (someQuilloExeRuns()) sawQuilloExe = true;
    if (parvel.waitForEnd(100)) return clock.elapsed();
  }
  return -1;
}

}  // namespace

class WatchdogTest : public QObject {
  Q_OBJECT

 private slots:
  void livesWhileQuilloRunsAndPollsAfterTenSeconds();
  void endsWhenQuilloGoes_data();
  void endsWhenQuilloGoes();
  void processNameIgnoresCase();
  void findsQuilloOfAnotherSession();
};

void WatchdogTest::livesWhileQuilloRunsAndPollsAfterTenSeconds() {
  TestEnvironment environment;
  QVERIFY(environment.isValid());
  QuilloProcess quillo;
  QVERIFY2(quillo.start("Quillo Main"), qPrintable(quillo.errorString()));
  ParvelSandbox parvel(environment.makeFolder("app"));  // no core module beside it
  QVERIFY(parvel.isValid());
  QVERIFY2(parvel.start({"-tQuillo Main"}), qPrintable(parvel.startError()));

  QTest::qWait(7000);  // two watchdog ticks
  QVERIFY(parvel.isRunning());
  // The first poll comes after 10 s, not at once.
  QVERIFY(linesWith(parvel.log(), parvellog::kQueryTag).isEmpty());

  QTest::qWait(4500);
  QVERIFY(parvel.isRunning());
  // Without the core module the poll runs on and reports the missing context.
  const QList<LogLine> polls = linesOf(parvel.log(), parvellog::kNoContext);
  QCOMPARE(polls.size(), 1);
  QCOMPARE(polls[0].message, QByteArray("NULL == pContext"));

  QVERIFY(quillo.stop());
  const qint64 took = msUntilEnd(parvel, 15000);
  QVERIFY2(took >= 0 && took <= kEndWithinMs, qPrintable(QString::number(took)));
  QCOMPARE(parvel.exitStatus(), QProcess::NormalExit);
  QCOMPARE(parvel.exitCode(), 0);
}

void WatchdogTest::endsWhenQuilloGoes_data() {
  QTest::addColumn<QString>("how");
  // Parvel knows the window by title; Quillo.exe ends normally.
  QTest::newRow("Quillo.exe ends") << "stop";
  // Parvel knows only the handle; Quillo.exe dies without unregistering its window.
  QTest::newRow("Quillo.exe crashes") << "kill";
  // Quillo.exe runs on, but the window Parvel was told about never existed.
  QTest::newRow("window never existed") << "wrong window";
  // No arguments: the empty title is looked up as it is and finds Quillo's untitled window.
  QTest::newRow("no arguments, untitled window") << "untitled";
  // The window with the right title lives, but its program is not Quillo.exe, and no
  // Quillo.exe runs: a name that only begins or ends like it does not count.
  QTest::newRow("window of Quillo.exe.old") << "owner:Quillo.exe.old";
  QTest::newRow("window of MyQuillo.exe") << "owner:MyQuillo.exe";
}

void WatchdogTest::endsWhenQuilloGoes() {
  QFETCH(QString, how);
  TestEnvironment environment;
  QVERIFY(environment.isValid());
  QString program;  // Quillo.exe itself unless the row names another owner
  if (how.startsWith("owner:")) {
    program = environment.makeFolder("other") + "/" + how.section(':', 1);
    QVERIFY(QFile::copy(binPath("Quillo.exe"), program));
  }
  QuilloProcess quillo;
  QVERIFY2(quillo.start(how == "untitled" ? QString() : QString("Quillo Main"), QString(), 0, program),
           qPrintable(quillo.errorString()));
  QuilloProcess gone;
  QVERIFY2(gone.start("Quillo Gone"), qPrintable(gone.errorString()));
  const quint32 staleHandle = gone.handle();
  QVERIFY(gone.stop());

  ParvelSandbox parvel(environment.makeFolder("app"));
  QVERIFY(parvel.isValid());
  QStringList arguments;
  if (how == "stop") arguments << "-tQuillo Main";
  if (how == "kill") arguments << "-tNot The Title" << QString("-h%1").arg(quillo.handle());
  if (how == "wrong window") arguments << "-tNot The Title" << QString("-h%1").arg(staleHandle);
  if (!program.isEmpty()) arguments << "-tQuillo Main" << QString("-h%1").arg(quillo.handle());
  QVERIFY2(parvel.start(arguments), qPrintable(parvel.startError()));

  if (how == "wrong window") {
    const qint64 took = msUntilEnd(parvel, 15000);
    QVERIFY2(took >= 2000 && took <= kEndWithinMs, qPrintable(QString::number(took)));
  } else if (!program.isEmpty()) {
    bool sawQuilloExe = false;
    const qint64 took = msUntilEndWatchingForQuilloExe(parvel, 15000, sawQuilloExe);
    QVERIFY(quillo.isRunning());
    // The process list is the whole machine's: a Quillo.exe of somebody else's makes the
    // outcome tell nothing.
    if (sawQuilloExe && (took < 0 || took > kEndWithinMs))
      QSKIP("a process named Quillo.exe ran elsewhere on this machine meanwhile");
    QVERIFY2(took >= 2000 && took <= kEndWithinMs, qPrintable(QString::number(took)));
  } else {
    QTest::qWait(3500);  // past the first tick
    QVERIFY(parvel.isRunning());
    if (how == "stop" || how == "untitled")
      QVERIFY(quillo.stop());
    else
      quillo.kill();
    const qint64 took = msUntilEnd(parvel, 15000);
    QVERIFY2(took >= 0 && took <= kEndWithinMs, qPrintable(QString::number(took)));
  }
  QCOMPARE(parvel.exitStatus(), QProcess::NormalExit);
  QCOMPARE(parvel.exitCode(), 0);
}

void WatchdogTest::processNameIgnoresCase() {
  TestEnvironment environment;
  QVERIFY(environment.isValid());
  const QString other = environment.makeFolder("other") + "/QUILLO.EXE";
  QVERIFY(QFile::copy(binPath("Quillo.exe"), other));
  QuilloProcess quillo;
  QVERIFY2(quillo.start("Quillo Upper", QString(), 0, other), qPrintable(quillo.errorString()));

  ParvelSandbox parvel(environment.makeFolder("app"));
  QVERIFY(parvel.isValid());
  QVERIFY2(parvel.start({"-tQuillo Upper"}), qPrintable(parvel.startError()));
  QTest::qWait(4000);
  QVERIFY(parvel.isRunning());
  QVERIFY(quillo.stop());
  QVERIFY(msUntilEnd(parvel, 15000) >= 0);
}

// Parvel started apart from Quillo.exe (from a service or cron, without the desktop session's
// XDG_RUNTIME_DIR) still sees its window, and lives as long as it does.
void WatchdogTest::findsQuilloOfAnotherSession() {
  TestEnvironment environment;
  QVERIFY(environment.isValid());
  QuilloProcess quillo;
  QVERIFY2(quillo.start("Quillo Session"), qPrintable(quillo.errorString()));

  ParvelSandbox parvel(environment.makeFolder("app"));
  QVERIFY(parvel.isValid());
  QProcessEnvironment apart = QProcessEnvironment::systemEnvironment();
  apart.remove("XDG_RUNTIME_DIR");
  QVERIFY2(parvel.start({"-tQuillo Session"}, apart), qPrintable(parvel.startError()));
  QTest::qWait(4000);  // past the first tick
  QVERIFY(parvel.isRunning());
  QVERIFY(quillo.stop());
  const qint64 took = msUntilEnd(parvel, 15000);
  QVERIFY2(took >= 0 && took <= kEndWithinMs, qPrintable(QString::number(took)));
  QCOMPARE(parvel.exitCode(), 0);
}

QTEST_GUILESS_MAIN(WatchdogTest)
#include "tst_watchdog.moc"
