// Runs the desktop-application stand-in Quillo.exe for a test: one registered window with a
// chosen title, an optional record of every copy-data message it got, and a chosen answer.
//
// Quillo.exe registers its window in the named objects' folder given by the environment, so
// create the test's TestEnvironment before start(): the stand-in and the code under test then
// share it.
//
// Threads: the thread that made the object (it owns a QProcess).
#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QVector>

class QuilloProcess {
 public:
  // One copy-data message as Quillo.exe recorded it.
  struct Record {
    quint64 kind = 0;
    qint64 size = 0;      // the byte count the receiver was told
    QByteArray bytes;     // the bytes it got
    quint64 sender = 0;   // wParam: the sending window's handle, 0 for none
  };

  QuilloProcess();
  // Stops the process (see stop()) if it still runs.
  ~QuilloProcess();
  QuilloProcess(const QuilloProcess&) = delete;
  QuilloProcess& operator=(const QuilloProcess&) = delete;

  // Starts `program` (by default build/bin/Quillo.exe) with the title, the record file (none
  // when empty) and the reply, and waits up to `timeoutMs` for it to print its window handle.
  // Returns false, with errorString() telling why, when it did not come up. A process that
  // this object started before is stopped first.
  bool start(const QString& title, const QString& recordFile = QString(), qint64 reply = 0,
             const QString& program = QString(), int timeoutMs = 10000);

  // The environment of the next start(); by default this process's at the time of start().
  void setEnvironment(const QProcessEnvironment& environment) { process_.setProcessEnvironment(environment); }
  // The folder it starts in; by default this process's current one.
  void setWorkingDirectory(const QString& folder) { process_.setWorkingDirectory(folder); }

  // The registered window's handle; 0 before a successful start().
  quint32 handle() const { return handle_; }
  qint64 processId() const { return process_.processId(); }
  bool isRunning() const { return process_.state() != QProcess::NotRunning; }
  QString errorString() const { return error_; }

  // Asks the process to end (SIGTERM), waits up to `timeoutMs`, then kills it. Returns true
  // when it ended by itself with exit code 0.
  bool stop(int timeoutMs = 5000);
  // Ends the process at once (SIGKILL), as a crash would: its window is not unregistered.
  void kill();

  // The messages recorded in `file` so far, in the order they came. A line that cannot be
  // read gives a record with size -1.
  static QVector<Record> readRecords(const QString& file);
  // Waits up to `timeoutMs` until `file` holds at least `count` records; returns them.
  static QVector<Record> waitForRecords(const QString& file, int count, int timeoutMs = 10000);

 private:
  QProcess process_;
  quint32 handle_ = 0;
  QString error_;
};
