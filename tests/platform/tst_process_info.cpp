#include <QtTest>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <thread>

#include "platform/process_info.h"
#include "process_start.h"
#include "quillo_process.h"
#include "test_environment.h"

namespace {

QStringList runningNames() {
  std::vector<std::u16string> names;
  if (!platform::runningProcessNames(names)) return {};
  QStringList result;
  for (const std::u16string& name : names) result << QString::fromStdU16String(name);
  return result;
}

// Where the system puts a handle made now: its slot in the process's handle table (Windows: a
// fresh event's handle, POSIX: a fresh file descriptor), the handle closed again. Both systems
// hand out the lowest free slot, so every handle that something keeps pushes it further.
qint64 freshHandleSlot() {
#ifdef Q_OS_WIN
  const HANDLE handle = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!handle) return -1;
  ::CloseHandle(handle);
  return qint64(reinterpret_cast<std::uintptr_t>(handle) / 4);  // handles count in fours
#else
  const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  ::close(fd);
  return fd;
#endif
}

}  // namespace

class ProcessInfoTest : public QObject {
  Q_OBJECT

 private slots:
  void ownProcess() {
    const QString path = QString::fromStdU16String(platform::executablePath());
#ifdef Q_OS_WIN
    QCOMPARE(QDir::fromNativeSeparators(path), QCoreApplication::applicationFilePath());
    QCOMPARE(platform::nativePathSeparator(), u'\\');
    QCOMPARE(platform::currentProcessId(), quint32(::GetCurrentProcessId()));
    QCOMPARE(platform::currentThreadId(), quint32(::GetCurrentThreadId()));
#else
    QCOMPARE(path, QCoreApplication::applicationFilePath());
    QCOMPARE(platform::nativePathSeparator(), u'/');
    QCOMPARE(platform::currentProcessId(), quint32(::getpid()));
    QCOMPARE(platform::currentThreadId(), quint32(::syscall(SYS_gettid)));
#endif
    std::uint32_t other = 0;
    std::thread([&] { other = platform::currentThreadId(); }).join();
    QVERIFY(other != 0);
    QVERIFY(other != platform::currentThreadId());
    QVERIFY(runningNames().contains(QFileInfo(QCoreApplication::applicationFilePath()).fileName()));
  }

  // The watchdog lists the processes every 3 s for as long as Parvel runs, so a listing keeps
  // no handle: one made after many listings lands where one made before them did. (Counting
  // the process's handles would not do: Wine answers 0 to GetProcessHandleCount.) A few slots
  // of leeway stand for what the system itself may open meanwhile; a kept handle per listing
  // is far beyond them.
  void listingKeepsNoHandle() {
    const int listings = 200;
    std::vector<std::u16string> names;
    QVERIFY(platform::runningProcessNames(names));  // whatever a first listing sets up for good
    const qint64 before = freshHandleSlot();
    QVERIFY(before >= 0);
    for (int i = 0; i < listings; ++i) QVERIFY(platform::runningProcessNames(names));
    const qint64 after = freshHandleSlot();
    QVERIFY2(after >= 0 && after < before + 16,
             qPrintable(QString("a fresh handle landed in slot %1 before %2 listings and in "
                                "slot %3 after them").arg(before).arg(listings).arg(after)));
  }

  // Names come as the file is really called, folder left out, whatever their letter case.
  void namesAsTheFileIsCalled_data() {
    QTest::addColumn<QString>("fileName");
    QTest::newRow("upper case") << "QUILLO.EXE";
    QTest::newRow("mixed case") << "qUiLlO.eXe";
    QTest::newRow("longer than a short process name") << "Quillo-Label-Designer.exe";
  }
  void namesAsTheFileIsCalled() {
    QFETCH(QString, fileName);
    TestEnvironment env;
    const QString folder = env.makeFolder("programs");
    QVERIFY(QFile::copy(binPath("Quillo.exe"), folder + "/" + fileName));
    QuilloProcess quillo;
    QVERIFY2(quillo.start("Quillo", QString(), 0, folder + "/" + fileName), qPrintable(quillo.errorString()));
    const QStringList names = runningNames();
    QVERIFY2(names.contains(fileName), qPrintable(names.join(", ")));
  }

  // A program whose file was deleted while it runs is still running under its name.
  void deletedExecutableStillListed() {
#ifdef Q_OS_WIN
    QSKIP("Windows does not let the file of a running program be deleted");
#endif
    TestEnvironment env;
    const QString program = env.makeFolder("programs") + "/Removed.exe";
    QVERIFY(QFile::copy(binPath("Quillo.exe"), program));
    QuilloProcess quillo;
    QVERIFY2(quillo.start("Quillo", QString(), 0, program), qPrintable(quillo.errorString()));
    QVERIFY(QFile::remove(program));
    QVERIFY(runningNames().contains("Removed.exe"));
  }

  // A process that has ended but is not yet reaped by its parent no longer runs.
  void endedProcessNotListed() {
#ifdef Q_OS_WIN
    // The process has ended; a handle to it keeps its object alive but not its place in the list.
    TestEnvironment env;
    const QString program = env.makeFolder("programs") + "/Ended.exe";
    QVERIFY(QFile::copy(binPath("Quillo.exe"), program));
    QProcess process;
    QString why;
    QVERIFY2(startProcess(process, program, {}, &why), qPrintable(why));
    const HANDLE handle = ::OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(process.processId()));
    QVERIFY(handle != nullptr);
    auto closeHandle = qScopeGuard([&] { ::CloseHandle(handle); });
    QCOMPARE(::WaitForSingleObject(handle, 30000), DWORD(WAIT_OBJECT_0));
    QVERIFY(!runningNames().contains("Ended.exe"));
    process.waitForFinished(10000);
#else
    TestEnvironment env;
    const QString program = env.makeFolder("programs") + "/Ended.exe";
    QVERIFY(QFile::copy(binPath("Quillo.exe"), program));
    const QByteArray path = QFile::encodeName(program);
    const pid_t child = ::fork();
    QVERIFY(child >= 0);
    if (child == 0) {
      // No arguments: the stand-in ends at once with a usage message.
      ::execl(path.constData(), path.constData(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    auto reap = qScopeGuard([&] { ::waitpid(child, nullptr, 0); });
    // Wait, bounded, until it has ended but is still unreaped.
    siginfo_t info = {};
    QCOMPARE(::waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT), 0);
    QVERIFY(!runningNames().contains("Ended.exe"));
#endif
  }
};

QTEST_GUILESS_MAIN(ProcessInfoTest)
#include "tst_process_info.moc"
