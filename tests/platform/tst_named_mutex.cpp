#include <QtTest>

#include <atomic>
#include <thread>

#include "platform/named_mutex.h"
#include "process_start.h"
#include "test_environment.h"

namespace {

// Takes a mutex on a thread of its own, so that the test can watch whether it gets it.
class Contender {
 public:
  explicit Contender(platform::NamedMutex& mutex)
      : thread_([this, &mutex] {
          if (mutex.lock()) {
            acquired_ = true;
            mutex.unlock();
          }
        }) {}
  // Blocks until lock() has returned on the thread, so whoever holds the mutex has to release it
  // before this object goes.
  ~Contender() { thread_.join(); }
  bool acquired() const { return acquired_; }

 private:
  // Must stay declared before thread_: members are initialised in this order, and the thread may
  // write the flag as soon as it starts.
  std::atomic<bool> acquired_{false};
  std::thread thread_;
};

}  // namespace

class NamedMutexTest : public QObject {
  Q_OBJECT

 private slots:
  void excludesThreadsSharingOneObject() {
    TestEnvironment env;
    platform::NamedMutex mutex("LogFileMutex");
    QVERIFY(mutex.isValid());
    int counter = 0;
    std::atomic<int> inside{0};
    std::atomic<bool> overlapped{false};
    std::atomic<bool> lockFailed{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([&] {
        for (int i = 0; i < 2000; ++i) {
          if (!mutex.lock()) {
            lockFailed = true;
            return;
          }
          if (inside.fetch_add(1) != 0) overlapped = true;
          // The counter is deliberately a plain int, read and written back around a yield. If two
          // threads were ever inside together, updates would be lost and the sum would fall short
          // of 4 * 2000 = 8000.
          const int value = counter;
          std::this_thread::yield();
          counter = value + 1;
          inside.fetch_sub(1);
          mutex.unlock();
        }
      });
    }
    // Joined before the checks, because a failing QVERIFY returns from the function, and
    // destroying a std::thread that is still joinable terminates the program.
    for (std::thread& thread : threads) thread.join();
    QVERIFY(!lockFailed);
    QVERIFY(!overlapped);
    QCOMPARE(counter, 8000);
  }

  void excludesTwoObjectsOfOneName() {
    TestEnvironment env;
    platform::NamedMutex first("LogFileMutex");
    // Both objects live in one process, a case that locks owned by a whole process, such as fcntl
    // record locks, would not keep apart.
    platform::NamedMutex second("LogFileMutex");
    QVERIFY(first.lock());
    {
      Contender contender(second);
      QTest::qWait(200);
      // If this fails, the contender already has the mutex, so its join still ends although first
      // was never unlocked.
      QVERIFY(!contender.acquired());
      first.unlock();
      QTRY_VERIFY_WITH_TIMEOUT(contender.acquired(), 10000);
    }
  }

  // Another process holds the mutex; it lets go by unlocking, by ending without unlocking,
  // or by being killed. A holder of another name does not block. A holder started from another
  // session (another XDG_RUNTIME_DIR, or none, as under cron) holds the same mutex.
  void excludesOtherProcesses_data() {
    QTest::addColumn<QString>("holderName");
    QTest::addColumn<QString>("letGo");
    QTest::addColumn<QString>("holderSession");  // "same", "other" or "none"
    QTest::newRow("released") << "LogFileMutex" << "release" << "same";
    QTest::newRow("holder ends") << "LogFileMutex" << "close input" << "same";
    QTest::newRow("holder killed") << "LogFileMutex" << "kill" << "same";
    QTest::newRow("other name") << "SomeOtherMutex" << "" << "same";
    QTest::newRow("holder in another session") << "LogFileMutex" << "release" << "other";
    QTest::newRow("holder without a session") << "LogFileMutex" << "release" << "none";
  }
  void excludesOtherProcesses() {
    QFETCH(QString, holderName);
    QFETCH(QString, letGo);
    QFETCH(QString, holderSession);
    TestEnvironment env;
    QProcessEnvironment holderEnvironment = QProcessEnvironment::systemEnvironment();
    if (holderSession == "other") {
      const QString otherRuntime = env.makeFolder("other-session/run");
      QVERIFY(QFile::setPermissions(otherRuntime,
                                    QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
      holderEnvironment.insert("XDG_RUNTIME_DIR", otherRuntime);
    } else if (holderSession == "none") {
      holderEnvironment.remove("XDG_RUNTIME_DIR");
    }
    QProcess holder;
    holder.setProcessEnvironment(holderEnvironment);
    QString why;
    const bool started =
        startProcess(holder, QStringLiteral(QC_TEST_BIN_DIR) + "/platform_mutex_holder", {holderName}, &why);
    auto stopHolder = qScopeGuard([&] {
      holder.kill();
      holder.waitForFinished(5000);
    });
    QVERIFY2(started, qPrintable(why));
    QVERIFY(holder.waitForReadyRead(10000));
    QCOMPARE(holder.readLine().trimmed(), QByteArray("locked"));

    platform::NamedMutex mutex("LogFileMutex");
    QVERIFY(mutex.isValid());
    // The contender's thread stays blocked until the holder lets go; this guard kills the
    // holder before joining it, so the thread comes back even when a check fails.
    auto contender = std::make_unique<Contender>(mutex);
    auto joinFirst = qScopeGuard([&] {
      holder.kill();
      holder.waitForFinished(5000);
      contender.reset();
    });
    if (letGo.isEmpty()) {
      QTRY_VERIFY_WITH_TIMEOUT(contender->acquired(), 10000);
      return;
    }
    QTest::qWait(300);
    QVERIFY(!contender->acquired());
    if (letGo == "release")
      holder.write("\n");
    else if (letGo == "close input")
      holder.closeWriteChannel();
    else
      holder.kill();
    QTRY_VERIFY_WITH_TIMEOUT(contender->acquired(), 10000);
  }

  void refusesNamesThatLeaveTheFolder_data() {
    QTest::addColumn<QByteArray>("name");
    QTest::newRow("empty") << QByteArray("");
    // Joined to a folder, this name would point at a file beside that folder.
    QTest::newRow("slash") << QByteArray("../LogFileMutex");
    QTest::newRow("dot dot") << QByteArray("..");
  }
  void refusesNamesThatLeaveTheFolder() {
#ifdef Q_OS_WIN
    QSKIP("a Windows mutex is a kernel object; no file stands for it");
#endif
    QFETCH(QByteArray, name);
    TestEnvironment env;
    platform::NamedMutex mutex(name.constData());
    QVERIFY(!mutex.isValid());
    QVERIFY(!mutex.lock());
  }

  void lockFileIsPrivate() {
#ifdef Q_OS_WIN
    QSKIP("a Windows mutex is a kernel object; no file stands for it");
#endif
    TestEnvironment env;
    platform::NamedMutex mutex("LogFileMutex");
    QVERIFY(mutex.isValid());
    const QFileInfo info(env.namedObjectsDir() + "/LogFileMutex.lock");
    QVERIFY(info.exists());
    // Only the read and write bits of group and others are compared: 0600 leaves nothing after the
    // mask, while 0640 would leave ReadGroup and fail.
    QCOMPARE(info.permissions() & (QFile::ReadGroup | QFile::WriteGroup | QFile::ReadOther | QFile::WriteOther),
             QFile::Permissions());
  }
};

QTEST_GUILESS_MAIN(NamedMutexTest)
#include "tst_named_mutex.moc"
