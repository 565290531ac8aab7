#include "process_run.h"

#include "process_start.h"

namespace {

// How long a killed program may take to be gone.
constexpr int kKillGraceMs = 5000;

}  // namespace

ProcessResult runProcess(QProcess& process, const QString& program, const QStringList& arguments,
                         int timeoutMs, const QByteArray& input) {
  ProcessResult result;
  if (!startProcess(process, program, arguments, &result.error, timeoutMs)) return result;
  if (!input.isEmpty()) process.write(input);
  process.closeWriteChannel();
  // QProcess's waits answer false for a process that has ended already, which a short-lived
  // program may have done under Wine before the wait is called: a process that did start and
  // is no longer running has finished.
  if (!process.waitForFinished(timeoutMs) && process.state() != QProcess::NotRunning) {
    process.kill();
    process.waitForFinished(kKillGraceMs);
    result.error = QStringLiteral("%1 did not end within %2 ms").arg(program).arg(timeoutMs);
  } else {
    result.finished = true;
    result.exitStatus = process.exitStatus();
    result.exitCode = process.exitCode();
  }
  result.standardOutput = process.readAllStandardOutput();
  result.standardError = process.readAllStandardError();
  return result;
}

ProcessResult runProcess(const QString& program, const QStringList& arguments, int timeoutMs,
                         const QProcessEnvironment& environment, const QString& workingDirectory) {
  QProcess process;
  process.setProcessEnvironment(environment);
  if (!workingDirectory.isEmpty()) process.setWorkingDirectory(workingDirectory);
  return runProcess(process, program, arguments, timeoutMs);
}
