// The debug log as programs use it: several processes appending to one file, logging through
// the whole life of a process, and the log beside an executable in a very deep folder. The
// helper programs are copied into a temporary folder so that their log lies there.
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QProcess>
#include <QRegularExpression>
#include <QtTest>

#include <memory>
#include <vector>

#include "contended_log.h"
#include "process_start.h"
#include "test_environment.h"
#include "test_files.h"

using namespace testfiles;

namespace {

constexpr int kProcessTimeoutMs = 120000;
// The size beyond which the log is renamed aside.
constexpr qint64 kRotationSize = 524288000;

const QRegularExpression& linePattern() {
  static const QRegularExpression pattern(
      QStringLiteral("^\\[\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}\\.\\d{3}\\]"
                     "\\[(\\d+)\\]\\[(\\d+)\\]\\[(\\d+)\\]\\[(\\d+)\\]\\[(\\d+)\\|([^|]*)\\|"
                     "([^\\r\\n]*)\\]\\r\\n\\z"));
  return pattern;
}

struct LogLine {
  quint64 pid;
  QString tag;
  QString message;
};

// Splits the log into lines, failing the test on any line that is not whole.
bool parseLog(const QByteArray& content, QVector<LogLine>& lines) {
  int start = 0;
  while (start < content.size()) {
    const int end = content.indexOf('\n', start);
    const QByteArray line = content.mid(start, end < 0 ? -1 : end + 1 - start);
    const QRegularExpressionMatch m = linePattern().match(QString::fromLatin1(line));
    if (!m.hasMatch()) {
      qWarning() << "not a whole line at byte" << start << ":" << line.left(200);
      return false;
    }
    lines.append({m.captured(3).toULongLong(), m.captured(6), m.captured(7)});
    if (end < 0) break;
    start = end + 1;
  }
  return true;
}

// Copies a helper program from the test binaries into `folder`.
QString installHelper(QString name, const QString& folder) {
#ifdef Q_OS_WIN
  name += ".exe";
#endif
  const QString target = folder + "/" + name;
  if (!QDir().mkpath(folder) || !QFile::copy(QStringLiteral(QC_TEST_BIN_DIR) + "/" + name, target))
    return QString();
  return target;
}

// Runs programs to their end, killing any that overrun.
class ProcessGroup {
 public:
  ~ProcessGroup() {
    for (auto& process : processes_) {
      if (process->state() != QProcess::NotRunning) {
        process->kill();
        process->waitForFinished(5000);
      }
    }
  }
  // Starts a program; nullptr when it did not start, with startError() saying why.
  QProcess* start(const QString& program, const QStringList& arguments,
                  const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment()) {
    auto process = std::make_unique<QProcess>();
    process->setProcessChannelMode(QProcess::ForwardedChannels);
    process->setProcessEnvironment(environment);
    if (!startProcess(*process, program, arguments, &startError_)) return nullptr;
    processes_.push_back(std::move(process));
    return processes_.back().get();
  }
  QString startError() const { return startError_; }
  // True when every program started and ended normally with exit code 0.
  bool finishAll() {
    bool ok = startError_.isEmpty();
    for (auto& process : processes_) {
      if (!process->waitForFinished(kProcessTimeoutMs)) {
        qWarning() << process->program() << "did not end:" << process->errorString();
        ok = false;
      } else if (process->exitStatus() != QProcess::NormalExit || process->exitCode() != 0) {
        qWarning() << process->program() << "ended with" << process->exitStatus()
                   << process->exitCode();
        ok = false;
      }
    }
    return ok;
  }

 private:
  std::vector<std::unique_ptr<QProcess>> processes_;
  QString startError_;
};

}  // namespace

class DebugLogProcessTest : public QObject {
  Q_OBJECT

 private slots:
  void init();
  void cleanup();
  void processesShareOneLog_data();
  void processesShareOneLog();
  void folderNames_data();
  void folderNames();
  void unusableMutexStillWrites();
  void heldLogFileMutexBlocksAppends_data();
  void heldLogFileMutexBlocksAppends();
  void logThroughProcessLife();
  void deepExecutableFolder_data();
  void deepExecutableFolder();

 private:
  std::unique_ptr<TestEnvironment> env_;
};

void DebugLogProcessTest::init() {
  // The helpers inherit the private runtime folder, where the named mutex keeps its lock.
  env_ = std::make_unique<TestEnvironment>();
  QVERIFY(env_->isValid());
}

void DebugLogProcessTest::cleanup() { env_.reset(); }

void DebugLogProcessTest::processesShareOneLog_data() {
  QTest::addColumn<int>("messageLength");
  QTest::addColumn<int>("linesEach");
  QTest::addColumn<bool>("twoSessions");  // half the writers see another XDG_RUNTIME_DIR
  // Lines longer than the C runtime's stream buffer reach the file in more than one write,
  // so only the lock keeps other processes' bytes out of them.
  QTest::newRow("short lines") << 100 << 5000 << false;
  QTest::newRow("lines of 6000 bytes") << 6000 << 600 << false;
  QTest::newRow("messages of 64 KiB, cut") << 65536 << 400 << false;
  QTest::newRow("lines of 6000 bytes from two sessions") << 6000 << 600 << true;
}

void DebugLogProcessTest::processesShareOneLog() {
  QFETCH(int, messageLength);
  QFETCH(int, linesEach);
  QFETCH(bool, twoSessions);
  constexpr int kProcesses = 4;
  const QString folder = env_->makeFolder("shared");
  const QString writer = installHelper("debuglog_writer", folder);
  QVERIFY(!writer.isEmpty());
  QProcessEnvironment otherSession = QProcessEnvironment::systemEnvironment();
  if (twoSessions) {
    const QString otherRuntime = env_->makeFolder("other-session/run");
    QVERIFY(QFile::setPermissions(otherRuntime,
                                  QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    otherSession.insert("XDG_RUNTIME_DIR", otherRuntime);
  }

  ProcessGroup group;
  QHash<int, quint64> pids;
  for (int i = 0; i < kProcesses; ++i) {
    const QProcess* process = group.start(
        writer, {QString::number(linesEach), QString::number(messageLength), QString::number(i)},
        i % 2 ? otherSession : QProcessEnvironment::systemEnvironment());
    QVERIFY2(process, qPrintable(group.startError()));
    pids.insert(i, quint64(process->processId()));
  }
  QVERIFY(group.finishAll());

  const ContendedLog checked =
      checkContendedLog(readFile(folder + "/ctdebug.log"), kProcesses, linesEach, messageLength);
  QVERIFY2(checked.fault.isEmpty(), qPrintable(checked.fault));
  QCOMPARE(checked.pids, pids);
}

void DebugLogProcessTest::unusableMutexStillWrites() {
  const QString folder = env_->makeFolder("unprotected");
  const QString writer = installHelper("debuglog_writer", folder);
  QVERIFY(!writer.isEmpty());

  // A name that cannot become a mutex: the lines go out without its protection, not lost.
  ProcessGroup group;
#ifdef Q_OS_WIN
  group.start(writer, {"3", "0", "0", "no\\such\\mutex"});  // no such namespace
#else
  group.start(writer, {"3", "0", "0", "no/such/mutex"});
#endif
  QVERIFY(group.finishAll());

  QVector<LogLine> lines;
  QVERIFY(parseLog(readFile(folder + "/ctdebug.log"), lines));
  QStringList messages;
  for (const LogLine& line : lines) messages << line.message;
  QCOMPARE(messages, QStringList({"seq=0", "seq=1", "seq=2"}));
}

// Every program that writes this log, ours or not, takes the system-wide mutex of this exact
// name around its append; under any other name the appends would no longer exclude theirs.
void DebugLogProcessTest::heldLogFileMutexBlocksAppends_data() {
  QTest::addColumn<QString>("heldName");
  QTest::addColumn<bool>("blocks");
  QTest::newRow("LogFileMutex held") << "LogFileMutex" << true;
  QTest::newRow("another mutex held") << "SomeOtherMutex" << false;
}

void DebugLogProcessTest::heldLogFileMutexBlocksAppends() {
  QFETCH(QString, heldName);
  QFETCH(bool, blocks);
  const QString folder = env_->makeFolder("held");
  const QString writer = installHelper("debuglog_writer", folder);
  QVERIFY(!writer.isEmpty());
  const QString logPath = folder + "/ctdebug.log";

  QString holderProgram = QStringLiteral(QC_TEST_BIN_DIR) + "/platform_mutex_holder";
#ifdef Q_OS_WIN
  holderProgram += ".exe";
#endif
  QProcess holder;
  QString why;
  const bool holderStarted = startProcess(holder, holderProgram, {heldName}, &why);
  auto stopHolder = qScopeGuard([&] {
    holder.kill();
    holder.waitForFinished(5000);
  });
  QVERIFY2(holderStarted, qPrintable(why));
  QVERIFY(holder.waitForReadyRead(kProcessTimeoutMs));
  QCOMPARE(holder.readLine().trimmed(), QByteArray("locked"));

  ProcessGroup group;
  QProcess* started = group.start(writer, {"1"});
  QVERIFY2(started, qPrintable(group.startError()));
  QProcess& process = *started;
  if (blocks) {
    // The writer waits for the mutex before it even opens the log. A slow machine only makes
    // this wait look more like a block, never less.
    QVERIFY(!process.waitForFinished(2000));
    QVERIFY(!QFile::exists(logPath));
    holder.write("\n");
    QVERIFY(holder.waitForBytesWritten(10000));
  }
  QVERIFY(group.finishAll());
  QVector<LogLine> lines;
  QVERIFY(parseLog(readFile(logPath), lines));
  QCOMPARE(lines.size(), 1);
  QCOMPARE(lines[0].message, QStringLiteral("seq=0"));
  if (!blocks) {
    // The line went out while the other mutex was still held.
    QCOMPARE(holder.state(), QProcess::Running);
  }
}

void DebugLogProcessTest::logThroughProcessLife() {
  const QString folder = env_->makeFolder("lifetime");
  const QString program = installHelper("debuglog_lifetime", folder);
  QVERIFY(!program.isEmpty());

  ProcessGroup group;
  group.start(program, {});
  QVERIFY(group.finishAll());

  QVector<LogLine> lines;
  QVERIFY(parseLog(readFile(folder + "/ctdebug.log"), lines));
  QStringList messages;
  for (const LogLine& line : lines) messages << line.message;
#ifdef Q_OS_WIN
  // The MinGW runtime runs destructor functions before the static objects' destructors, while
  // the log still works: the line is whole, and says nothing about the order under test.
  messages.removeAll("after tear-down");
#endif
  // Static objects may log from both ends of their life; a call after the log's settings are
  // gone writes nothing and does no harm.
  QCOMPARE(messages, QStringList({"static set-up", "main", "static tear-down"}));
}

// The log lies beside the program whatever the folder's name, and nowhere else. Its path is kept
// in code page 936, which holds a Chinese name but makes a look-alike of some others ("Jane"
// for "Jâne", where another account may have made that folder) and '?' of the rest.
void DebugLogProcessTest::folderNames_data() {
  QTest::addColumn<QString>("folder");
  QTest::addColumn<QString>("sibling");   // made beside it first; empty for none
  QTest::addColumn<bool>("startFull");    // the log already at the rotation size

  QTest::newRow("Chinese") << QStringLiteral(u"日志 程序/标签打印") << QString() << false;
  QTest::newRow("look-alike sibling") << QStringLiteral(u"J\u00e2ne") << "Jane" << false;
  QTest::newRow("no look-alike") << QStringLiteral(u"\u0141ukasz") << QString() << false;
  QTest::newRow("Hangul") << QStringLiteral(u"\ud55c\uae00 \ud3f4\ub354") << QString() << false;
  QTest::newRow("look-alike sibling, rotated") << QStringLiteral(u"J\u00e2ne") << "Jane" << true;
}

void DebugLogProcessTest::folderNames() {
  QFETCH(QString, folder);
  QFETCH(QString, sibling);
  QFETCH(bool, startFull);

  if (!sibling.isEmpty()) env_->makeFolder(sibling);
  const QString programFolder = env_->makeFolder(folder);
  const QString program = installHelper("debuglog_writer", programFolder);
  QVERIFY(!program.isEmpty());
  if (startFull) {
    QFile full(programFolder + "/ctdebug.log");
    QVERIFY(full.open(QIODevice::WriteOnly) && full.resize(kRotationSize));
  }
  ProcessGroup group;
  group.start(program, {"2"});
  QVERIFY(group.finishAll());

  QStringList logs;
  QDirIterator it(env_->root(), {"ctdebug.log*"}, QDir::Files | QDir::Hidden,
                  QDirIterator::Subdirectories);
  while (it.hasNext()) logs << QDir(env_->root()).relativeFilePath(it.next());
  logs.sort();
  const QString log = QDir(env_->root()).relativeFilePath(programFolder + "/ctdebug.log");
  if (startFull) {
    // The first line goes into the full log, which is then renamed aside in the same folder.
    QCOMPARE(logs.size(), 2);
    QCOMPARE(logs.first(), log);
    const QRegularExpression rotatedName("^" + QRegularExpression::escape(log) + "\\.\\d+$");
    QVERIFY2(rotatedName.match(logs.last()).hasMatch(), qPrintable(logs.join(' ')));
  } else {
    QCOMPARE(logs, QStringList{log});
  }
  QVector<LogLine> lines;
  QVERIFY(parseLog(readFile(programFolder + "/ctdebug.log"), lines));
  QCOMPARE(lines.size(), startFull ? 1 : 2);
  QCOMPARE(lines.last().message, QStringLiteral("seq=1"));
}

void DebugLogProcessTest::deepExecutableFolder_data() {
  QTest::addColumn<int>("folderBytes");  // with the trailing separator
  QTest::addColumn<bool>("written");

  QTest::newRow("log path of 259 bytes") << 248 << true;
  QTest::newRow("log path of 260 bytes") << 249 << false;
  QTest::newRow("folder of 259 bytes") << 259 << false;
  QTest::newRow("folder of 400 bytes") << 400 << false;
}

void DebugLogProcessTest::deepExecutableFolder() {
#ifdef Q_OS_WIN
  QSKIP("Windows starts no program whose path is longer than MAX_PATH");
#endif
  QFETCH(int, folderBytes);
  QFETCH(bool, written);

  QString folder = env_->makeFolder("deep");
  // Components of at most 100 bytes, none empty, up to the wanted length.
  int needed = folderBytes - 1 - folder.size();
  QVERIFY(needed >= 2);
  while (needed > 0) {
    const int chunk = needed <= 101 ? needed - 1 : (needed == 102 ? 99 : 100);
    folder += "/" + QString(chunk, QLatin1Char('d'));
    needed -= chunk + 1;
  }
  QCOMPARE(QFile::encodeName(folder).size() + 1, folderBytes);
  const QString program = installHelper("debuglog_writer", folder);
  QVERIFY(!program.isEmpty());

  ProcessGroup group;
  group.start(program, {"3"});
  QVERIFY(group.finishAll());

  QStringList logs;
  QDirIterator it(env_->root(), {"ctdebug.log*"}, QDir::Files | QDir::Hidden,
                  QDirIterator::Subdirectories);
  while (it.hasNext()) logs << it.next();
  if (!written) {
    QVERIFY2(logs.isEmpty(), qPrintable(logs.join(' ')));
    return;
  }
  QCOMPARE(logs, QStringList{folder + "/ctdebug.log"});
  QVector<LogLine> lines;
  QVERIFY(parseLog(readFile(logs.first()), lines));
  QCOMPARE(lines.size(), 3);
}

QTEST_GUILESS_MAIN(DebugLogProcessTest)
#include "tst_debuglog_process.moc"
