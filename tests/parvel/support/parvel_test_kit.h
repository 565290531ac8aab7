// Helpers shared by Parvel's tests: the debug log pointed at a test's own folder and read
// back line by line, and a sandboxed Parvel process.
#pragma once

#include <QByteArray>
#include <QList>
#include <QMetaType>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <cstdint>

#include "log_records.h"
#include "program_folders.h"

// A record as a column of a test's table.
Q_DECLARE_METATYPE(parvellog::LogRecord)

// One line of ctdebug.log, split into its fields.
struct LogLine {
  std::uint32_t channel = 0;
  std::int32_t level = 0;
  std::uint32_t line = 0;
  QByteArray tag;
  QByteArray message;  // bytes as written
};

// Points this process's debug log at `folder` (which must exist), so that an in-process test
// writes its own ctdebug.log and never the one beside the test executable.
void redirectDebugLog(const QString& folder);

// The lines of the log file at `path`; lines that do not have the log's layout are returned
// with tag "<malformed>" and the raw bytes as message. A missing file gives no lines.
QList<LogLine> readLogLines(const QString& path);

// The lines of `lines` with the given tag (and line value, when non-zero).
QList<LogLine> linesWith(const QList<LogLine>& lines, const QByteArray& tag,
                         std::uint32_t line = 0);
// The lines of `lines` that carry `record`'s tag and line value.
QList<LogLine> linesOf(const QList<LogLine>& lines, const parvellog::LogRecord& record);

// "tag|line|level" of a line or of a record: compared, a mismatch shows all three.
QByteArray recordKey(const LogLine& line);
QByteArray recordKey(const parvellog::LogRecord& record);

// A copy of the real Parvel in a folder of its own (ParvelFolder), run as a process.
class ParvelSandbox : public ParvelFolder {
 public:
  // Copies Parvel into `folder` (created). isValid() tells whether it worked.
  explicit ParvelSandbox(const QString& folder);
  ~ParvelSandbox();

  // Starts Parvel with `arguments`; `environment` defaults to this process's. False, with
  // startError() telling why, when it did not start.
  bool start(const QStringList& arguments,
             const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment());
  QString startError() const { return startError_; }
  // Waits up to `timeoutMs` for it to end; true when it ended by itself.
  bool waitForEnd(int timeoutMs);
  bool isRunning() const;
  int exitCode() const;
  QProcess::ExitStatus exitStatus() const;
  // What it wrote to the debug stream (stderr), read so far.
  QByteArray debugOutput();
  QList<LogLine> log() const { return readLogLines(logPath()); }

 private:
  QProcess process_;
  QByteArray stderr_;
  QString startError_;
};

