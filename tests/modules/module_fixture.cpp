#include "module_fixture.h"

#include <QDir>
#include <QFile>
#include <QMutexLocker>
#include <QTest>

#include "companion_settings.h"
#include "test_environment.h"


ModuleCopy::ModuleCopy(const QString& folder, const QString& baseName, const QByteArray& ini,
                       bool fromTestBinDir) {
  QDir().mkpath(folder);
  const QString file = moduleFileName(baseName);
  path_ = folder + "/" + file;
  if (fromTestBinDir) {
    QFile::remove(path_);
    if (!QFile::copy(QStringLiteral(QC_TEST_BIN_DIR) + "/" + file, path_)) {
      qWarning() << "cannot copy" << file << "from the tests' folder";
      return;
    }
  } else if (!copyFromBinDir({file}, folder)) {
    return;
  }
  if (!ini.isNull()) {
    QFile settings(folder + "/" + baseName + ".ini");
    if (!settings.open(QIODevice::WriteOnly) || settings.write(ini) != ini.size()) {
      qWarning() << "cannot write" << settings.fileName();
      return;
    }
  }
  handle_ = platform::loadModule(QFile::encodeName(path_).constData());
}

ModuleCopy::~ModuleCopy() { unload(); }

void* ModuleCopy::resolve(const char* exportName) const {
  return platform::resolveExport(handle_, exportName);
}

void ModuleCopy::unload() {
  platform::freeModule(handle_);
  handle_ = nullptr;
}

QByteArray httpsIni(const QString& caFile, int stallSeconds, const QByteArray& more) {
  QByteArray ini;
  if (!caFile.isEmpty()) ini += tlsIni(caFile);
  if (stallSeconds > 0) ini += "[transfer]\nstallSeconds=" + QByteArray::number(stallSeconds) + "\n";
  return ini + more;
}

BrevikBinding::BrevikBinding(const QString& folder, const QByteArray& ini)
    : module_(folder, "Brevik", ini) {
  if (auto get = reinterpret_cast<GetApplicationContextFn>(
          module_.resolve(hostapi::kCoreModuleExport))) {
    get(&context_);
  }
}

BrevikBinding::~BrevikBinding() {
  release();
  module_.unload();
}

HttpsServiceInterface* BrevikBinding::https() const {
  return context_ ? static_cast<HttpsServiceInterface*>(
                        context_->getServiceInterface(hostapi::kHttpsService, 1))
                  : nullptr;
}

void BrevikBinding::release() {
  if (context_) context_->release();
  context_ = nullptr;
}

TalvoBinding::TalvoBinding(const QString& folder, const QByteArray& ini)
    : module_(folder, "Talvo", ini) {
  if (auto get = reinterpret_cast<GetHttpsServiceInterfaceFn>(
          module_.resolve(hostapi::kNetworkModuleExport))) {
    get(&service_);
  }
}

TalvoBinding::~TalvoBinding() {
  if (service_) release();
  module_.unload();
}

int TalvoBinding::release() {
  auto releaseFn = reinterpret_cast<ReleaseHttpsServiceInterfaceFn>(
      module_.resolve(hostapi::kNetworkModuleReleaseExport));
  if (!releaseFn) return -1000;
  const int result = releaseFn(service_);
  if (result == 0) service_ = nullptr;
  return result;
}

int CallbackRecorder::callback(int /*first*/, int code, const char* body, void* userData) {
  auto* recorder = static_cast<CallbackRecorder*>(userData);
  Call call;
  call.code = code;
  call.body = body ? QByteArray(body) : QByteArray();
  call.bodyWasNull = body == nullptr;
  call.thread = QThread::currentThread();
  call.userData = userData;
  QMutexLocker lock(&recorder->mutex_);
  recorder->calls_.append(call);
  return 0;
}

QList<CallbackRecorder::Call> CallbackRecorder::calls() const {
  QMutexLocker lock(&mutex_);
  return calls_;
}

int CallbackRecorder::count() const {
  QMutexLocker lock(&mutex_);
  return calls_.size();
}
