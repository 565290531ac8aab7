// Running a program from a test to its end: started through startProcess() (so that a start
// that fails says why, and Wine's start fault is met), waited for within a bound, killed when
// it overruns, and what it wrote kept for the test to judge.
//
// Threads: the caller's; the QProcess, when one is given, must belong to it.
#pragma once

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

// What a run left.
struct ProcessResult {
  bool finished = false;  // it started and ended within the time; a crash is an end too
  QProcess::ExitStatus exitStatus = QProcess::CrashExit;
  int exitCode = -1;
  QByteArray standardOutput;  // what it wrote, also when it was killed
  QByteArray standardError;
  QString error;  // why it did not start or did not end in time; empty when it finished
};

// Runs `program` with `arguments` in `process` as the caller set it up (environment, working
// folder, channels, or a subclass that prepares the child), writes `input` to its standard
// input and closes that, and waits at most `timeoutMs` for the end; then kills it.
ProcessResult runProcess(QProcess& process, const QString& program, const QStringList& arguments,
                         int timeoutMs, const QByteArray& input = QByteArray());

// The same in a process of its own: `environment` defaults to this process's, and
// `workingDirectory`, when not empty, replaces this process's folder.
ProcessResult runProcess(const QString& program, const QStringList& arguments, int timeoutMs = 60000,
                         const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment(),
                         const QString& workingDirectory = QString());
