#include "program_folders.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "companion_settings.h"
#include "test_environment.h"
#include "test_files.h"

FennoxFolder::FennoxFolder(const QString& folder, Module module) {
  valid_ = copyFromBinDir({programFileName(QStringLiteral("Fennox"))}, folder);
  folder_ = QFileInfo(folder).canonicalFilePath();
  const QString talvo = moduleFileName(QStringLiteral("Talvo"));
  // The recording stand-in lives apart from the real module (tests/fennox), so that nothing
  // finds it by accident.
  if (valid_ && module == Module::Recording)
    valid_ = QFile::copy(QStringLiteral(QC_TEST_BIN_DIR "/recording/") + talvo, folder_ + "/" + talvo);
  if (valid_ && module == Module::Network) valid_ = copyFromBinDir({talvo}, folder_);
}

QString FennoxFolder::program() const { return folder_ + "/" + programFileName(QStringLiteral("Fennox")); }

bool FennoxFolder::writeSettings(const QByteArray& text) const {
  return testfiles::writeFile(settingsPath(), text);
}

bool FennoxFolder::writeModuleSettings(const QByteArray& text) const {
  return testfiles::writeFile(folder_ + "/Talvo.ini", text);
}

bool FennoxFolder::uploadTo(quint16 port, const QString& caFile, const QByteArray& base,
                            const QByteArray& uploadLog) const {
  return writeModuleSettings(tlsIni(caFile)) && writeSettings(ostrelIni(port, base, uploadLog));
}

bool FennoxFolder::serve(const LocalService::Options& options, const QByteArray& base,
                         const QByteArray& uploadLog) {
  service_ = std::make_unique<LocalService>();
  return service_->start(options) && uploadTo(service_->port(), service_->caFile(), base, uploadLog);
}

QProcessEnvironment FennoxFolder::environment() {
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.remove(QStringLiteral("LD_LIBRARY_PATH"));
  return environment;
}

ProcessResult FennoxFolder::run(const QStringList& arguments, int timeoutMs,
                                const QProcessEnvironment& environment,
                                const QString& workingDirectory) const {
  return runProcess(program(), arguments, timeoutMs, environment, workingDirectory);
}

ParvelFolder::ParvelFolder(const QString& folder) : folder_(folder) {
  valid_ = copyFromBinDir({programFileName(QStringLiteral("Parvel"))}, folder_);
}

QString ParvelFolder::program() const { return folder_ + "/" + programFileName(QStringLiteral("Parvel")); }

bool ParvelFolder::installCoreModule(const QString& sourcePath) const {
  return installFile(sourcePath, moduleFileName(QStringLiteral("Brevik")));
}

bool ParvelFolder::installNetworkModule() const {
  return copyFromBinDir({moduleFileName(QStringLiteral("Brevik"))}, folder_);
}

bool ParvelFolder::installFile(const QString& sourcePath, const QString& name) const {
  const QString target = folder_ + "/" + name;
  QFile::remove(target);
  return QFile::copy(sourcePath, target);
}

bool ParvelFolder::writeModuleSettings(const QByteArray& text) const {
  return testfiles::writeFile(folder_ + "/Brevik.ini", text);
}

bool ParvelFolder::serve(const LocalService::Options& options, const QByteArray& basePath,
                         const QByteArray& pushPath, const QByteArray& moreSettings) {
  service_ = std::make_unique<LocalService>();
  if (!service_->start(options)) return false;
  if (!installNetworkModule() ||
      !installFile(service_->rsaPublicKeyFile(), QStringLiteral("rsa_public_key.pem")) ||
      !writeModuleSettings(brevikIni(service_->port(), basePath, pushPath, service_->caFile()) +
                           moreSettings)) {
    qWarning().noquote() << "cannot set Parvel up for the service in" << folder_;
    return false;
  }
  return true;
}

ProcessResult ParvelFolder::run(const QStringList& arguments, int timeoutMs,
                                const QProcessEnvironment& environment) const {
  return runProcess(program(), arguments, timeoutMs, environment, folder_);
}
