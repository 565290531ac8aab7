#include "local_service.h"

#include <QDeadlineTimer>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QThread>

#include "test_environment.h"

namespace {

// Host programs; under Wine a host program is started by its path on drive Z:.
#ifdef Q_OS_WIN
const char kPython[] = "Z:/usr/bin/python3";
const char kBash[] = "Z:/bin/bash";
#else
const char kPython[] = "/usr/bin/python3";
const char kBash[] = "/bin/bash";
#endif

}  // namespace

LocalService::LocalService() : dir_(QDir::tempPath() + "/local-service-XXXXXX") {}

LocalService::~LocalService() { stop(); }

bool LocalService::makeTestCa(const QString& dir) {
  QProcess make;
  make.setProcessChannelMode(QProcess::MergedChannels);  // a few lines at most
  make.start(kBash, {sourcePath("tools/pushservice/make-test-ca.sh"), hostPath(dir)});
  if (!make.waitForFinished(30000)) {
    make.kill();
    make.waitForFinished(5000);
    qWarning() << "make-test-ca.sh did not finish in time";
    return false;
  }
  if (make.exitStatus() != QProcess::NormalExit || make.exitCode() != 0) {
    qWarning() << "make-test-ca.sh failed:" << make.readAll();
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
  if (process_) {
    qWarning() << "LocalService: start() called twice";
    return false;
  }
  caDir_ = options.caDir.isEmpty() ? dir_.path() + "/ca" : options.caDir;
  if (options.caDir.isEmpty() && !makeTestCa(caDir_)) return false;
  QDir().mkpath(stateDir());

  // The service runs on the host side: under Wine it is given the host's form of every path.
  QStringList arguments = {sourcePath("tools/pushservice/pushservice.py"),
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
  if (!options.rsaPrivateKeyFile.isEmpty()) arguments << "--rsa-private-key" << hostPath(options.rsaPrivateKeyFile);
  if (!options.pushPath.isEmpty()) arguments << "--push-path" << options.pushPath;
  if (!options.uploadPath.isEmpty()) arguments << "--upload-path" << options.uploadPath;
  if (!options.keepUploadedFiles) arguments << "--discard-uploads";

  process_ = std::make_unique<QProcess>();
  // Forwarded, not piped: a full pipe would stall the server.
  process_->setProcessChannelMode(QProcess::ForwardedChannels);
  process_->start(kPython, arguments);
  if (!process_->waitForStarted(10000)) {
    qWarning() << "LocalService: cannot start" << kPython << process_->errorString();
    process_.reset();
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
    if (process_->state() == QProcess::NotRunning ||
        process_->waitForFinished(50)) {  // doubles as a short sleep
      qWarning() << "LocalService: the server ended at start (its output is above)";
      return false;
    }
  }
  qWarning() << "LocalService: the server did not listen within 20 s";
  stop();
  return false;
}

void LocalService::stop() {
  if (!process_) return;
  if (process_->state() != QProcess::NotRunning) {
    process_->terminate();
    if (!process_->waitForFinished(5000)) {
      process_->kill();
      process_->waitForFinished(5000);
    }
  }
  process_.reset();
}

bool LocalService::isRunning() const {
  return process_ && process_->state() == QProcess::Running;
}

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

QString LocalService::uploadedFilePath(const QJsonObject& part) const {
  const QString stored = part.value("stored").toString();
  return stored.isEmpty() ? QString() : stateDir() + "/" + stored;
}
