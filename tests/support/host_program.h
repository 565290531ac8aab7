// Programs of the host system that tests use as independent peers: the local HTTPS service
// ("python3"), the test CA script ("bash") and the "openssl" command.
//
// Natively they are started as child processes. Under Wine a host program started from the
// Windows side runs, but its pipes and its end never reach its Windows parent; there the Wine
// lane runs tests/support/host_broker.py on the host side and names it in QC_HOST_BROKER
// ("127.0.0.1:<port>") and QC_HOST_BROKER_TOKEN, and these functions ask it to start the
// program instead. Either way the caller sees the same results.
//
// Paths among the arguments must be the host's own (see hostPath()). Every wait is bounded.
// Not thread-safe: use from the test's thread.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <memory>

struct HostRunResult {
  bool finished = false;  // started and ended by itself within the time
  int exitCode = -1;
  QByteArray standardOutput;
  QByteArray standardError;
  QString error;  // why it did not start or end in time

  bool succeeded() const { return finished && exitCode == 0; }
};

// Runs `program` with `arguments` and `input` on its standard input, to its end; it is killed
// when it runs longer than `timeoutMs`.
HostRunResult runHostProgram(const QString& program, const QStringList& arguments,
                             const QByteArray& input = QByteArray(), int timeoutMs = 60000);

// Makes `link` a link to `target`, as another account could: a symbolic link made on the host
// side (natively, and under Wine, whose programs see it as the host shows it), or on Windows
// itself a junction for a folder and a symbolic link for a file (mklink; the latter needs the
// privilege or developer mode). Returns an empty string, or why it could not be made.
QString makeLink(const QString& target, const QString& link);

// A host program that runs until it is stopped, such as a server. What it writes goes to the
// test's own standard error.
class HostServer {
 public:
  HostServer();
  ~HostServer();  // stop()
  HostServer(const HostServer&) = delete;
  HostServer& operator=(const HostServer&) = delete;

  // Starts the program; false, with the reason in *error, when it could not be started.
  bool start(const QString& program, const QStringList& arguments, QString* error);
  // True while it runs. Relays what it wrote meanwhile.
  bool isRunning();
  // Waits at most `msecs` for the program to end by itself; true when it has ended.
  bool waitForEnd(int msecs);
  // Asks it to end (SIGTERM), kills it when it has not ended 5 s later. Nothing when it does
  // not run.
  void stop();

  class Backend;  // a child process, or one the broker runs; internal to host_program.cpp

 private:
  std::unique_ptr<Backend> backend_;
};
