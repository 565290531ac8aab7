#include <QtTest>

#include <atomic>
#include <cstdint>
#include <thread>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

#include "platform/system_error.h"

// The last error that callers log: what one operation sets is what the next reading gives, on
// Windows the system's own (so that a code set here reads back through GetLastError, as the
// callers' logs and the system's functions see it), and each thread keeps its own.
class SystemErrorTest : public QObject {
  Q_OBJECT

 private slots:
  void setCodeReadsBack_data() {
    QTest::addColumn<quint32>("code");
    QTest::newRow("success") << quint32(platform::kErrorSuccess);
    QTest::newRow("access denied") << quint32(platform::kErrorAccessDenied);
    QTest::newRow("invalid window handle") << quint32(platform::kErrorInvalidWindowHandle);
    QTest::newRow("all bits") << quint32(0xFFFFFFFFu);
  }

  void setCodeReadsBack() {
    QFETCH(quint32, code);
    // Another code first, so that a setter that does nothing cannot pass on what was there.
    platform::setLastSystemError(code ^ 1u);
    platform::setLastSystemError(code);
    QCOMPARE(quint32(platform::lastSystemError()), code);
#ifdef Q_OS_WIN
    platform::setLastSystemError(code);
    QCOMPARE(quint32(::GetLastError()), code);
#endif
  }

  // The other thread sets its code, then this one sets another, and only then does each read
  // its own. The threads wait for each other on atomics alone: starting and joining a thread
  // make system calls of their own, which may set this thread's last error in between.
  void eachThreadKeepsItsOwn() {
    std::atomic<bool> otherSet{false}, thisSet{false};
    std::uint32_t seenThere = 0;
    std::thread other([&] {
      platform::setLastSystemError(platform::kErrorInvalidHandle);
      otherSet = true;
      while (!thisSet) {
      }
      seenThere = platform::lastSystemError();
    });
    while (!otherSet) {
    }
    platform::setLastSystemError(platform::kErrorAccessDenied);
    const std::uint32_t seenHere = platform::lastSystemError();
    thisSet = true;
    other.join();
    QCOMPARE(quint32(seenHere), quint32(platform::kErrorAccessDenied));
    QCOMPARE(quint32(seenThere), quint32(platform::kErrorInvalidHandle));
  }
};

QTEST_APPLESS_MAIN(SystemErrorTest)
#include "tst_system_error.moc"
