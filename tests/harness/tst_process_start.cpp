#include <QtTest>

#include "process_start.h"
#include "test_environment.h"

namespace {

constexpr quint32 kErrorFileNotFound = 2;
constexpr quint32 kErrorAccessDenied = 5;

}  // namespace

class ProcessStartTest : public QObject {
  Q_OBJECT

 private slots:
  // Only Wine's own start fault is made again; every other failed start is the test's.
  void wineStartFault_data() {
    QTest::addColumn<bool>("underWine");
    QTest::addColumn<int>("error");
    QTest::addColumn<quint32>("windowsError");
    QTest::addColumn<bool>("retried");

    const int failed = QProcess::FailedToStart;
    QTest::newRow("Wine, internal error") << true << failed << kWindowsErrorInternalError << true;
    QTest::newRow("Windows, internal error") << false << failed << kWindowsErrorInternalError << false;
    QTest::newRow("Wine, file not found") << true << failed << kErrorFileNotFound << false;
    QTest::newRow("Wine, access denied") << true << failed << kErrorAccessDenied << false;
    QTest::newRow("Wine, no code known") << true << failed << 0u << false;
    QTest::newRow("Wine, timed out") << true << int(QProcess::Timedout) << 0u << false;
    QTest::newRow("Wine, crashed with that code") << true << int(QProcess::Crashed)
                                                  << kWindowsErrorInternalError << false;
  }
  void wineStartFault() {
    QFETCH(bool, underWine);
    QFETCH(int, error);
    QFETCH(quint32, windowsError);
    QFETCH(bool, retried);
    StartFailure failure;
    failure.error = static_cast<QProcess::ProcessError>(error);
    failure.text = QStringLiteral("Process failed to start: whatever the system says");
    failure.windowsError = windowsError;
    QCOMPARE(isWineStartFault(underWine, failure), retried);
  }

  // A start that fails says which program, QProcess's error and its text, and on Windows the
  // system's code; a program that has already ended has started.
  void reportsWhy_data() {
    QTest::addColumn<QString>("program");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("started");
    QTest::addColumn<QString>("windowsError");

    QTest::newRow("missing program") << QDir::temp().filePath("no-such-program-here")
                                     << QStringList() << false << "Windows error 2";
    // The test program itself, which lists its functions and ends at once.
    QTest::newRow("ends at once") << QCoreApplication::applicationFilePath()
                                  << QStringList{"-functions"} << true << QString();
  }
  void reportsWhy() {
    QFETCH(QString, program);
    QFETCH(QStringList, arguments);
    QFETCH(bool, started);
    QFETCH(QString, windowsError);

    QProcess process;
    QString why;
    QCOMPARE(startProcess(process, program, arguments, &why), started);
    if (started) {
      QVERIFY(why.isEmpty());
      QVERIFY(process.waitForFinished(30000) || process.state() == QProcess::NotRunning);
      QCOMPARE(process.exitCode(), 0);
      return;
    }
    QVERIFY2(why.startsWith(program + " did not start: FailedToStart ("), qPrintable(why));
    QVERIFY2(why.contains(process.errorString()), qPrintable(why));
#ifdef Q_OS_WIN
    QVERIFY2(why.endsWith(", " + windowsError), qPrintable(why));
#else
    QVERIFY2(!why.contains("Windows error"), qPrintable(why));
#endif
  }

  // The code of a failed CreateProcess is told from QProcess's message, in whatever language
  // the system gives it.
  void windowsErrorOfText_data() {
    QTest::addColumn<quint32>("code");
    QTest::newRow("file not found") << kErrorFileNotFound;
    QTest::newRow("access denied") << kErrorAccessDenied;
    QTest::newRow("internal error") << kWindowsErrorInternalError;
  }
  void windowsErrorOfText() {
#ifndef Q_OS_WIN
    QSKIP("the system's error codes are Windows'");
#else
    QFETCH(quint32, code);
    const QString text = QStringLiteral("Process failed to start: ") + qt_error_string(int(code));
    QCOMPARE(::windowsErrorOfText(text), code);
    QCOMPARE(::windowsErrorOfText(QStringLiteral("Process failed to start: no such message")), 0u);
#endif
  }
};

QTEST_GUILESS_MAIN(ProcessStartTest)
#include "tst_process_start.moc"
