#include "host_program.h"

#include "test_environment.h"

#include <cstdio>

#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTcpSocket>

#include "process_run.h"
#include "process_start.h"

namespace {

constexpr int kStopGraceMs = 5000;
// The broker's own allowance on top of the program's: connecting, its answer, its kill.
constexpr int kBrokerSlackMs = 15000;

void relayOutput(const QByteArray& bytes) {
  std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
  std::fflush(stderr);
}

// One request to the lane's broker and its answers, over one loopback connection.
class BrokerLink {
 public:
  // A variable that is set but empty still selects the broker; open() then fails with a message
  // about the address and does not fall back to a child process.
  static bool configured() { return qEnvironmentVariableIsSet("QC_HOST_BROKER"); }

  bool open(const QJsonObject& request, QString* error) {
    const QString address = qEnvironmentVariable("QC_HOST_BROKER");
    const int colon = address.lastIndexOf(':');
    bool ok = false;
    // With "localhost:4000" the port is 4000. A missing colon, an empty host or a number above
    // 65535 leaves ok false.
    const quint16 port = colon > 0 ? address.mid(colon + 1).toUShort(&ok) : 0;
    if (!ok || port == 0) {
      *error = "QC_HOST_BROKER is not host:port: " + address;
      return false;
    }
    socket_.connectToHost(address.left(colon), port);
    if (!socket_.waitForConnected(10000)) {
      *error = "cannot reach the host broker: " + socket_.errorString();
      return false;
    }
    QJsonObject withToken = request;
    withToken.insert("token", qEnvironmentVariable("QC_HOST_BROKER_TOKEN"));
    // Compact JSON contains no line breaks, so the added newline marks the end of the request.
    socket_.write(QJsonDocument(withToken).toJson(QJsonDocument::Compact) + "\n");
    if (!socket_.waitForBytesWritten(10000)) {
      *error = "cannot send to the host broker: " + socket_.errorString();
      return false;
    }
    return true;
  }

  // The next whole line of the broker, waiting until `deadline`; false at its end or in time.
  bool nextRecord(QJsonObject* record, QDeadlineTimer deadline) {
    while (!socket_.canReadLine()) {
      // A closed connection may still have unread bytes buffered, so it counts as the end only
      // once these are used up.
      if (socket_.state() != QAbstractSocket::ConnectedState && socket_.bytesAvailable() == 0)
        return false;
      if (deadline.hasExpired() || !socket_.waitForReadyRead(int(qMax<qint64>(deadline.remainingTime(), 0)))) {
        // The wait can fail although a whole line is already buffered, so look again before giving
        // up.
        if (!socket_.canReadLine()) return false;
      }
    }
    *record = QJsonDocument::fromJson(socket_.readLine()).object();
    // A line that is not a JSON object gives an empty record and still counts as one.
    return true;
  }

  bool hasRecord() {
    if (!socket_.canReadLine() && socket_.state() == QAbstractSocket::ConnectedState)
      socket_.waitForReadyRead(0);
    return socket_.canReadLine();
  }

  bool connected() const { return socket_.state() == QAbstractSocket::ConnectedState; }
  void send(const QByteArray& line) {
    socket_.write(line);
    socket_.waitForBytesWritten(5000);
  }
  void close() { socket_.abort(); }

 private:
  QTcpSocket socket_;
};

QJsonArray toJson(const QStringList& list) {
  QJsonArray array;
  for (const QString& item : list) array.append(item);
  return array;
}

HostRunResult runThroughBroker(const QString& program, const QStringList& arguments,
                               const QByteArray& input, int timeoutMs) {
  HostRunResult result;
  BrokerLink link;
  // Input travels as base64 because JSON strings hold text and could not carry arbitrary bytes.
  const QJsonObject request{{"program", program},
                            {"arguments", toJson(arguments)},
                            {"input_b64", QString::fromLatin1(input.toBase64())},
                            {"timeout_ms", timeoutMs}};
  if (!link.open(request, &result.error)) return result;
  QJsonObject answer;
  // With a timeout of 30000 ms this waits up to 45000 ms, which leaves the broker time to report a
  // timeout itself.
  if (!link.nextRecord(&answer, QDeadlineTimer(timeoutMs + kBrokerSlackMs))) {
    result.error = "no answer from the host broker";
    return result;
  }
  result.finished = answer.value("finished").toBool();
  result.error = answer.value("error").toString();
  // A missing exit code becomes -1, so that it cannot pass for success.
  result.exitCode = answer.value("exit_code").toInt(-1);
  result.standardOutput = QByteArray::fromBase64(answer.value("stdout_b64").toString().toLatin1());
  result.standardError = QByteArray::fromBase64(answer.value("stderr_b64").toString().toLatin1());
  return result;
}

HostRunResult runAsChild(const QString& program, const QStringList& arguments,
                         const QByteArray& input, int timeoutMs) {
  QProcess process;
  const ProcessResult run = runProcess(process, program, arguments, timeoutMs, input);
  HostRunResult result;
  result.finished = run.finished && run.exitStatus == QProcess::NormalExit;
  result.exitCode = result.finished ? run.exitCode : -1;
  result.standardOutput = run.standardOutput;
  result.standardError = run.standardError;
  result.error = run.finished && !result.finished ? program + " crashed" : run.error;
  return result;
}

}  // namespace

HostRunResult runHostProgram(const QString& program, const QStringList& arguments,
                             const QByteArray& input, int timeoutMs) {
  return BrokerLink::configured() ? runThroughBroker(program, arguments, input, timeoutMs)
                                  : runAsChild(program, arguments, input, timeoutMs);
}

// What HostServer needs from either way of running a server. HostServer creates one backend and
// calls start() on it once, before anything else.
class HostServer::Backend {
 public:
  virtual ~Backend() = default;
  virtual bool start(const QString& program, const QStringList& arguments, QString* error) = 0;
  virtual bool isRunning() = 0;
  virtual bool waitForEnd(int msecs) = 0;
  virtual void stop() = 0;
};

namespace {

class ChildServer : public HostServer::Backend {
 public:
  bool start(const QString& program, const QStringList& arguments, QString* error) override {
    // Forwarded, not piped: a full pipe would stall the server.
    process_.setProcessChannelMode(QProcess::ForwardedChannels);
    return startProcess(process_, program, arguments, error);
  }
  bool isRunning() override { return process_.state() == QProcess::Running; }
  bool waitForEnd(int msecs) override {
    return process_.state() == QProcess::NotRunning || process_.waitForFinished(msecs);
  }
  void stop() override {
    if (process_.state() == QProcess::NotRunning) return;
    process_.terminate();
    if (!process_.waitForFinished(kStopGraceMs)) {
      process_.kill();
      process_.waitForFinished(kStopGraceMs);
    }
  }

 private:
  QProcess process_;
};

class BrokerServer : public HostServer::Backend {
 public:
  bool start(const QString& program, const QStringList& arguments, QString* error) override {
    const QJsonObject request{{"program", program}, {"arguments", toJson(arguments)}, {"serve", true}};
    if (!link_.open(request, error)) return false;
    QJsonObject answer;
    // The first record must say whether the program started; output and exit records are handled
    // later by take().
    if (!link_.nextRecord(&answer, QDeadlineTimer(kBrokerSlackMs)) || !answer.value("started").toBool()) {
      *error = program + " not started by the host broker: " + answer.value("error").toString();
      link_.close();
      ended_ = true;
      return false;
    }
    return true;
  }
  bool isRunning() override {
    while (!ended_ && link_.hasRecord()) take(QDeadlineTimer(0));
    // A lost connection counts as the end, but only when no complete record is left to read.
    if (!ended_ && !link_.connected() && !link_.hasRecord()) ended_ = true;
    return !ended_;
  }
  bool waitForEnd(int msecs) override {
    // One deadline covers the whole loop, so a server that keeps writing output does not start the
    // wait anew with each record.
    const QDeadlineTimer deadline(msecs);
    while (!ended_ && take(deadline)) {
    }
    return ended_;
  }
  void stop() override {
    if (ended_) return;
    link_.send("stop\n");
    // Allows 2 * 5000 + 15000 = 25000 ms. The output that arrives meanwhile is still relayed, and
    // afterwards the link is closed whether or not an exit record came.
    waitForEnd(2 * kStopGraceMs + kBrokerSlackMs);
    link_.close();
    ended_ = true;
  }

 private:
  // Takes one record; false when none came in time.
  bool take(QDeadlineTimer deadline) {
    QJsonObject record;
    if (!link_.nextRecord(&record, deadline)) {
      // Without a record, only a lost connection means the end; a mere timeout leaves the server
      // counted as running.
      if (!link_.connected()) ended_ = true;
      return false;
    }
    if (record.contains("output_b64"))
      relayOutput(QByteArray::fromBase64(record.value("output_b64").toString().toLatin1()));
    // Checked after the output, so a record that carries both still has its output relayed.
    if (record.contains("exit_code")) ended_ = true;
    return true;
  }

  BrokerLink link_;
  // Goes from false to true once and never back: on an exit record, a lost connection, a refused
  // start or stop().
  bool ended_ = false;
};

}  // namespace

QString makeLink(const QString& target, const QString& link) {
#ifdef Q_OS_WIN
  if (!runningUnderWine()) {
    QProcess mklink;
    QStringList arguments{"/c", "mklink"};
    if (QFileInfo(target).isDir()) arguments << "/J";
    mklink.start("cmd.exe", arguments << QDir::toNativeSeparators(link)
                                      << QDir::toNativeSeparators(target));
    if (!mklink.waitForFinished(30000)) return "mklink did not end: " + mklink.errorString();
    if (mklink.exitStatus() == QProcess::NormalExit && mklink.exitCode() == 0) return QString();
    return "mklink failed: " + QString::fromLocal8Bit(mklink.readAll());
  }
#endif
  const HostRunResult made =
      runHostProgram("python3", {"-c", "import os, sys; os.symlink(sys.argv[1], sys.argv[2])",
                                 hostPath(target), hostPath(link)});
  if (made.succeeded()) return QString();
  return "the link could not be made: " + made.error + QString::fromLocal8Bit(made.standardError);
}

// Defined here and not inline, because destroying the backend needs the complete Backend type.
HostServer::HostServer() = default;
HostServer::~HostServer() { stop(); }

bool HostServer::start(const QString& program, const QStringList& arguments, QString* error) {
  // The backend stays set even when its start fails, so each object allows a single attempt.
  if (backend_) {
    *error = "started twice";
    return false;
  }
  if (BrokerLink::configured())
    backend_ = std::make_unique<BrokerServer>();
  else
    backend_ = std::make_unique<ChildServer>();
  return backend_->start(program, arguments, error);
}

bool HostServer::isRunning() { return backend_ && backend_->isRunning(); }

// A server that was never started counts as ended.
bool HostServer::waitForEnd(int msecs) { return !backend_ || backend_->waitForEnd(msecs); }

void HostServer::stop() {
  if (backend_) backend_->stop();
}
