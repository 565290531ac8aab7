#include <QtTest>

#include "platform/calendar_clock.h"
#include "platform/local_time.h"

class LocalTimeTest : public QObject {
  Q_OBJECT

 private slots:
  // Fields in their ranges and on the same local day and minute as the framework's clock
  // (months counted from 1, years in full). Read twice around the framework's reading so that a
  // minute turning over in between does not count as a fault.
  void matchesLocalClock() {
    for (int attempt = 0; attempt < 3; ++attempt) {
      const platform::LocalTime before = platform::currentLocalTime();
      const QDateTime now = QDateTime::currentDateTime();
      const platform::LocalTime after = platform::currentLocalTime();
      if (before.minute != after.minute) continue;
      QCOMPARE(int(before.year), now.date().year());
      QCOMPARE(int(before.month), now.date().month());
      QCOMPARE(int(before.day), now.date().day());
      QCOMPARE(int(before.hour), now.time().hour());
      QCOMPARE(int(before.minute), now.time().minute());
      QVERIFY(before.second <= 59);
      QVERIFY(before.millisecond <= 999);
      return;
    }
    QFAIL("the clock kept turning over");
  }

  // Seconds since 1970 in UTC, as the framework's clock counts them, in a type that goes on
  // counting past January 2038.
  void calendarClock() {
    static_assert(sizeof(platform::calendarSeconds()) == 8, "the seconds need 64 bits");
    const qint64 before = QDateTime::currentSecsSinceEpoch();
    const qint64 seconds = platform::calendarSeconds();
    const qint64 after = QDateTime::currentSecsSinceEpoch();
    // The two clocks may round a moment near a second's boundary to different seconds.
    QVERIFY2(seconds >= before - 1 && seconds <= after + 1,
             qPrintable(QStringLiteral("%1 not within [%2, %3]")
                            .arg(seconds).arg(before).arg(after)));
    // Run with the clock set to 2040 (tests/platform/CMakeLists.txt): make sure it was. The fake
    // date is local time, up to 14 hours either side of 2040-01-01 00:00 UTC depending on TZ, so
    // only the point that matters is checked: past 2^31 seconds, where a 32-bit clock has turned
    // over.
    if (qEnvironmentVariableIsSet("QC_CLOCK_SET_TO_2040"))
      QVERIFY2(before >= Q_INT64_C(0x80000000), qPrintable(QString::number(before)));
  }

  // Run in a zone that is not UTC (tests/platform/CMakeLists.txt: Asia/Shanghai, UTC+8, no
  // daylight saving), where UTC passed off as local time shows. Windows takes its zone from its
  // own settings, Wine's from the host's TZ as the process starts, so this runs as a row of its
  // own environment rather than by changing TZ here.
  void offsetFromUtc() {
    if (!qEnvironmentVariableIsSet("QC_LOCAL_TIME_UTC_OFFSET_MINUTES"))
      QSKIP("runs as its own row, in a zone set for it");
    const int offsetMinutes = qEnvironmentVariableIntValue("QC_LOCAL_TIME_UTC_OFFSET_MINUTES");
    for (int attempt = 0; attempt < 3; ++attempt) {
      const platform::LocalTime before = platform::currentLocalTime();
      const QDateTime there = QDateTime::currentDateTimeUtc().addSecs(offsetMinutes * 60);
      const platform::LocalTime after = platform::currentLocalTime();
      if (before.minute != after.minute) continue;
      const QString got = QString::asprintf("%04u-%02u-%02u %02u:%02u", before.year, before.month,
                                            before.day, before.hour, before.minute);
      QCOMPARE(got, there.toString("yyyy-MM-dd HH:mm"));
      return;
    }
    QFAIL("the clock kept turning over");
  }

  void followsTheTimeZone() {
#ifdef Q_OS_WIN
    QSKIP("Windows takes the time zone from its own settings, not from TZ");
#endif
    const QByteArray saved = qgetenv("TZ");
    auto restore = qScopeGuard([&] {
      if (saved.isNull()) qunsetenv("TZ"); else qputenv("TZ", saved);
      tzset();
    });
    qputenv("TZ", "UTC0");
    tzset();
    const unsigned utcHour = platform::currentLocalTime().hour;
    qputenv("TZ", "CST-8");  // China Standard Time, UTC+8, no daylight saving
    tzset();
    const unsigned chinaHour = platform::currentLocalTime().hour;
    QCOMPARE(chinaHour, (utcHour + 8) % 24);
  }
};

QTEST_GUILESS_MAIN(LocalTimeTest)
#include "tst_local_time.moc"
