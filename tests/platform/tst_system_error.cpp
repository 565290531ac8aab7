#include <QtTest>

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

  void eachThreadKeepsItsOwn() {
    platform::setLastSystemError(platform::kErrorAccessDenied);
    std::uint32_t seenThere = 0;
    std::thread other([&seenThere] {
      platform::setLastSystemError(platform::kErrorInvalidHandle);
      seenThere = platform::lastSystemError();
    });
    other.join();
    QCOMPARE(quint32(platform::lastSystemError()), quint32(platform::kErrorAccessDenied));
    QCOMPARE(quint32(seenThere), quint32(platform::kErrorInvalidHandle));
  }
};

QTEST_APPLESS_MAIN(SystemErrorTest)
#include "tst_system_error.moc"
