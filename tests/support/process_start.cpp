#include "process_start.h"

#include <QDebug>
#include <QMetaEnum>

#include "test_environment.h"

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace {

// QProcess's text for a failed CreateProcess, untranslated as the suite runs it.
QString createProcessText(quint32 code) {
  return QStringLiteral("Process failed to start: ") + qt_error_string(static_cast<int>(code));
}

// One start. On failure, *failure says what it left.
bool attemptStart(QProcess& process, int timeoutMs, StartFailure* failure) {
  quint32 lastError = 0;
#ifdef Q_OS_WIN
  // Qt turns the code of a failed CreateProcess into its message and drops it; it is still the
  // thread's last error when the signal is emitted, which it is at once, on this thread.
  const QMetaObject::Connection capture = QObject::connect(
      &process, &QProcess::errorOccurred, &process,
      [&lastError](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart) lastError = ::GetLastError();
      },
      Qt::DirectConnection);
#endif
  process.start();
  // A program that ends at once may have done so before the wait is called, which then answers
  // false: one that is no longer running without having failed to start has started.
  const bool started = process.waitForStarted(timeoutMs) ||
                       (process.state() == QProcess::NotRunning &&
                        process.error() != QProcess::FailedToStart);
#ifdef Q_OS_WIN
  QObject::disconnect(capture);
#endif
  if (started) return true;
  failure->error = process.error();
  failure->text = process.errorString();
  // The last error is Qt's only when its message is the one QProcess shows; otherwise the
  // message tells the code.
  failure->windowsError = 0;
  if (failure->error == QProcess::FailedToStart) {
    failure->windowsError = lastError != 0 && createProcessText(lastError) == failure->text
                                ? lastError
                                : windowsErrorOfText(failure->text);
  }
  if (process.state() != QProcess::NotRunning) {  // timed out: it may come up later
    process.kill();
    process.waitForFinished(5000);
  }
  return false;
}

}  // namespace

QString describeStartFailure(const QString& program, const StartFailure& failure) {
  QString text = QStringLiteral("%1 did not start: %2 (%3)")
                     .arg(program,
                          QString::fromLatin1(
                              QMetaEnum::fromType<QProcess::ProcessError>().valueToKey(failure.error)),
                          failure.text);
  if (failure.windowsError != 0) text += QStringLiteral(", Windows error %1").arg(failure.windowsError);
  return text;
}

bool isWineStartFault(bool underWine, const StartFailure& failure) {
  return underWine && failure.error == QProcess::FailedToStart &&
         failure.windowsError == kWindowsErrorInternalError;
}

quint32 windowsErrorOfText(const QString& text) {
#ifdef Q_OS_WIN
  // The system's codes run below 16000 (winerror.h); Qt shows one it has no message for as
  // "Unknown error 0x...", which no code's message is.
  for (quint32 code = 1; code < 16000; ++code) {
    if (createProcessText(code) == text) return code;
  }
#else
  Q_UNUSED(text)
#endif
  return 0;
}

bool startProcess(QProcess& process, QString* why, int timeoutMs) {
  StartFailure failure;
  if (attemptStart(process, timeoutMs, &failure)) return true;
  if (isWineStartFault(runningUnderWine(), failure)) {
    qInfo().noquote() << describeStartFailure(process.program(), failure)
                      << "-- Wine's start fault (a new process that ended before its start-up was"
                      << "done, as when it cannot map its shared user data); starting it once more";
    if (attemptStart(process, timeoutMs, &failure)) {
      qInfo().noquote() << process.program() << "started at the second attempt";
      return true;
    }
  }
  const QString text = describeStartFailure(process.program(), failure);
  qWarning().noquote() << text;
  if (why) *why = text;
  return false;
}

bool startProcess(QProcess& process, const QString& program, const QStringList& arguments,
                  QString* why, int timeoutMs) {
  process.setProgram(program);
  process.setArguments(arguments);
  return startProcess(process, why, timeoutMs);
}
