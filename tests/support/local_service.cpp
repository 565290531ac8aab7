#include "local_service.h"

#include <QDeadlineTimer>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QThread>

#include "host_program.h"
#include "test_environment.h"

LocalService::LocalService() : dir_(QDir::tempPath() + "/local-service-XXXXXX") {}

LocalService::~LocalService() { stop(); }

bool LocalService::makeTestCa(const QString& dir) {
  const HostRunResult made = runHostProgram(
      "bash", {hostPath(sourcePath("tools/pushservice/make-test-ca.sh")), hostPath(dir)}, {}, 30000);
  if (!made.succeeded()) {
    qWarning() << "make-test-ca.sh failed:" << made.error << made.standardOutput
               << made.standardError;
    return false;
  }
  return true;
}

bool LocalService::start() { return start(Options()); }

bool LocalService::start(const Options& options) {
  if (!dir_.isValid()) {
    qWarning() << "LocalService: no temporary folder:" << dir_.errorString();
    return false;
  }
  if (server_) {
    qWarning() << "LocalService: start() called twice";
    return false;
  }
  caDir_ = options.caDir.isEmpty() ? dir_.path() + "/ca" : options.caDir;
  if (options.caDir.isEmpty() && !makeTestCa(caDir_)) return false;
  QDir().mkpath(stateDir());

  // The service runs on the host side: under Wine it is given the host's form of every path.
  QStringList arguments = {hostPath(sourcePath("tools/pushservice/pushservice.py")),
                           "--cert", hostPath(caDir_ + "/" + options.serverCertificate + ".pem"),
                           "--key", hostPath(caDir_ + "/" + options.serverCertificate + ".key"),
                           "--port", "0",
                           "--state-dir", hostPath(stateDir()),
                           "--upload-status", QString::number(options.uploadStatus),
                           "--upload-body", QString::fromUtf8(options.uploadBody)};
  if (!options.answers.isEmpty()) {
    const QString answersFile = dir_.path() + "/answers.json";
    QFile file(answersFile);
    if (!file.open(QIODevice::WriteOnly) || file.write(options.answers) != options.answers.size()) {
      qWarning() << "LocalService: cannot write" << answersFile;
      return false;
    }
    arguments << "--answers" << hostPath(answersFile);
  }
  if (!options.script.isEmpty()) {
    const QString scriptFile = dir_.path() + "/script.json";
    QFile file(scriptFile);
    if (!file.open(QIODevice::WriteOnly) || file.write(options.script) != options.script.size()) {
      qWarning() << "LocalService: cannot write" << scriptFile;
      return false;
    }
    arguments << "--script" << hostPath(scriptFile);
  }
  if (!options.rsaPrivateKeyFile.isEmpty()) arguments << "--rsa-private-key" << hostPath(options.rsaPrivateKeyFile);
  if (!options.pushPath.isEmpty()) arguments << "--push-path" << options.pushPath;
  if (!options.uploadPath.isEmpty()) arguments << "--upload-path" << options.uploadPath;
  if (!options.keepUploadedFiles) arguments << "--discard-uploads";
  if (options.holdUploads) arguments << "--hold-uploads";
  if (options.chunkedAnswerBytes > 0)
    arguments << "--upload-chunked-answer" << QString::number(options.chunkedAnswerBytes);

  server_ = std::make_unique<HostServer>();
  QString error;
  if (!server_->start("python3", arguments, &error)) {
    qWarning() << "LocalService: cannot start the service:" << error;
    server_.reset();
    return false;
  }

  const QString portFile = stateDir() + "/port";
  QDeadlineTimer deadline(20000);
  while (!deadline.hasExpired()) {
    QFile file(portFile);
    if (file.open(QIODevice::ReadOnly)) {
      bool ok = false;
      const uint port = file.readAll().trimmed().toUInt(&ok);
      if (ok && port > 0 && port < 65536) {
        port_ = quint16(port);
        return true;
      }
    }
    if (server_->waitForEnd(50)) {  // doubles as a short sleep
      qWarning() << "LocalService: the server ended at start (its output is above)";
      return false;
    }
  }
  qWarning() << "LocalService: the server did not listen within 20 s";
  stop();
  return false;
}

void LocalService::stop() {
  if (!server_) return;
  server_->stop();
  server_.reset();
}

bool LocalService::isRunning() const { return server_ && server_->isRunning(); }

QString LocalService::baseUrl() const {
  return QStringLiteral("https://127.0.0.1:%1").arg(port_);
}

QString LocalService::caFile() const { return caDir_ + "/ca.pem"; }
QString LocalService::otherCaFile() const { return caDir_ + "/other-ca.pem"; }
QString LocalService::rsaPrivateKeyFile() const { return caDir_ + "/rsa-private.pem"; }
QString LocalService::rsaPublicKeyFile() const { return caDir_ + "/rsa_public_key.pem"; }
QString LocalService::stateDir() const { return dir_.path() + "/state"; }

QList<QJsonObject> LocalService::readRecords(const QString& fileName) const {
  QList<QJsonObject> records;
  QFile file(stateDir() + "/" + fileName);
  if (!file.open(QIODevice::ReadOnly)) return records;
  while (!file.atEnd()) {
    const QByteArray line = file.readLine().trimmed();
    if (line.isEmpty()) continue;
    const QJsonDocument document = QJsonDocument::fromJson(line);
    if (document.isObject()) records.append(document.object());
  }
  return records;
}

QList<QJsonObject> LocalService::requests() const { return readRecords("requests.jsonl"); }
QList<QJsonObject> LocalService::uploads() const { return readRecords("uploads.jsonl"); }

bool LocalService::waitForHeldUpload(int timeoutMs) const {
  QDeadlineTimer deadline(timeoutMs);
  while (!QFile::exists(stateDir() + "/held")) {
    if (deadline.hasExpired()) return false;
    QThread::msleep(20);
  }
  return QFile::remove(stateDir() + "/held");  // the server writes it anew for the next one
}

bool LocalService::releaseUpload() const {
  QFile release(stateDir() + "/release");
  return release.open(QIODevice::WriteOnly);
}

QString LocalService::uploadedFilePath(const QJsonObject& part) const {
  const QString stored = part.value("stored").toString();
  return stored.isEmpty() ? QString() : stateDir() + "/" + stored;
}
