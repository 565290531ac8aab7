// Starting a program from a test, and saying why when it did not start.
//
// Every place in the suite that starts a program goes through startProcess(), so that a start
// that fails tells QProcess's error and its text and, on Windows, the system's error code of
// the failed CreateProcess (Qt gives only the code's message, in the system's language).
//
// Under Wine a start now and then fails in one way of Wine's own (isWineStartFault()); such a
// start is made once more, and the test's output says so. Any other failure is reported as it
// came.
//
// That fault is Wine 8.0's as Debian builds it, without the preloader that would reserve the
// fixed addresses of a Windows process before anything else is mapped: about one new process
// in some thousands finds the address of its shared user data (0x7ffe0000) taken, prints
// "err:virtual:virtual_alloc_first_teb wine: failed to map the shared user data: c0000018" on
// the host's standard error and ends with status 1 before it has told Wine's server that it
// started. Wine's NtCreateUserProcess answers a new process that ended so with
// STATUS_INTERNAL_ERROR, which CreateProcess gives as ERROR_INTERNAL_ERROR (Qt shows its
// message in the system's language: "内部错误。" in code page 936). The next start of the same
// program succeeds.
//
// Threads: the thread that owns the QProcess.
#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

// How long a start may take; generous, for a machine loaded by other work.
inline constexpr int kProcessStartTimeoutMs = 10000;

// ERROR_INTERNAL_ERROR, the code of Wine's start fault (isWineStartFault()).
inline constexpr quint32 kWindowsErrorInternalError = 1359;

// What a start that failed left behind.
struct StartFailure {
  QProcess::ProcessError error = QProcess::UnknownError;
  QString text;               // QProcess's errorString()
  quint32 windowsError = 0;   // the system's error code of CreateProcess; 0 when none is known
};

// Starts `process` as it is set up (program, arguments, environment, channels) and waits up to
// `timeoutMs` until it runs. True when it started, also when it has already ended. Otherwise
// false, with *why (when given) saying what describeStartFailure() says.
bool startProcess(QProcess& process, QString* why, int timeoutMs = kProcessStartTimeoutMs);
// The same with the program and its arguments.
bool startProcess(QProcess& process, const QString& program, const QStringList& arguments,
                  QString* why, int timeoutMs = kProcessStartTimeoutMs);

// "<program> did not start: <QProcess error> (<its text>)[, Windows error <code>]".
QString describeStartFailure(const QString& program, const StartFailure& failure);

// Whether a start that failed so is Wine's start fault (above): under Wine (`underWine`),
// CreateProcess failing with ERROR_INTERNAL_ERROR. On Windows, and for every other error, a
// failed start is the test's to report.
bool isWineStartFault(bool underWine, const StartFailure& failure);

// The system's error code whose message QProcess shows in `text` ("Process failed to start:
// <message>"); 0 when none matches or not on Windows.
quint32 windowsErrorOfText(const QString& text);
