#include "module_fixture.h"

#include <QDir>
#include <QFile>
#include <QMutexLocker>
#include <QTest>

#include "companion_settings.h"
#include "test_environment.h"
#include "test_files.h"

bool placeModule(const QString& folder, const QString& baseName, const QByteArray& ini,
                 bool fromTestBinDir) {
  QDir().mkpath(folder);
  const QString file = moduleFileName(baseName);
  if (fromTestBinDir) {
    QFile::remove(folder + "/" + file);
    if (!QFile::copy(QStringLiteral(QC_TEST_BIN_DIR) + "/" + file, folder + "/" + file)) {
      qWarning() << "cannot copy" << file << "from the tests' folder";
      return false;
    }
  } else if (!copyFromBinDir({file}, folder)) {
    return false;
  }
  const QString settings = folder + "/" + baseName + ".ini";
  if (!ini.isNull() && !testfiles::writeFile(settings, ini)) {
    qWarning() << "cannot write" << settings;
    return false;
  }
  return true;
}

ModuleCopy::ModuleCopy(const QString& folder, const QString& baseName, const QByteArray& ini,
                       bool fromTestBinDir)
    : path_(folder + "/" + moduleFileName(baseName)) {
  if (placeModule(folder, baseName, ini, fromTestBinDir))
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

bool resizeFile(const QString& path, qint64 size) {
  QFile file(path);
  return file.open(QIODevice::ReadWrite) && file.resize(size);
}

bool ModuleRows::setUp() {
  if (!env_.isValid()) {
    qWarning() << "the test environment's temporary folder could not be made";
    return false;
  }
  caDir_ = env_.makeFolder("ca");
  return LocalService::makeTestCa(caDir_);
}

QString ModuleRows::caFile(const QString& name) const { return caDir_ + "/" + name + ".pem"; }

QString ModuleRows::freshFolder() { return env_.makeFolder(QString("case-%1").arg(++folderCount_)); }

ModuleRow::ModuleRow(ModuleRows& rows)
    : env_(rows.env()), folder_(rows.freshFolder()), number_(rows.folderCount()) {
  options.caDir = rows.caDir();
}

bool ModuleRow::startService() {
  service_ = std::make_unique<LocalService>();
  return service_->start(options);
}

bool ModuleRow::bind(const QString& module, const QByteArray& ini, const QString& subfolder) {
  const QString where = subfolder.isEmpty() ? folder_ : folder_ + "/" + subfolder;
  if (module == "Brevik") {
    brevik_ = std::make_unique<BrevikBinding>(where, ini);
    https_ = brevik_->https();
  } else {
    talvo_ = std::make_unique<TalvoBinding>(where, ini);
    https_ = talvo_->https();
  }
  return https_ != nullptr;
}

bool ModuleRow::bind(const QString& module) { return bind(module, httpsIni(service_->caFile())); }

int ModuleRow::release() {
  const int result = brevik_ ? (brevik_->release(), 0) : talvo_->release();
  if (result == 0) https_ = nullptr;
  return result;
}

void ModuleRow::unload() {
  if (brevik_) brevik_->module().unload();
  if (talvo_) talvo_->module().unload();
}

QByteArray ModuleRow::url(const QByteArray& path) const {
  return service_->baseUrl().toUtf8() + path;
}

int ModuleRow::upload(const QByteArray& url, const QString& list,
                      CallbackRecorder& recorder) const {
  return https()->uploadFiles(url.constData(), list, &recorder, &CallbackRecorder::callback);
}

int ModuleRow::request(const QByteArray& url, CallbackRecorder& recorder, const char* token,
                       const char* body) const {
  return https()->sendRequest(url.constData(), token, body, &recorder, &CallbackRecorder::callback);
}

QString ModuleRow::makeFolder(const QString& name) const {
  QDir().mkpath(folder_ + "/" + name);
  return folder_ + "/" + name;
}

QString ModuleRow::dumpFolder() const { return env_.makeFolder(QString("dumps-%1").arg(number_)); }
