// Test helpers for the module stand-ins: private copies with their INI files beside them,
// bound the way the programs bind them, a recorder for the HTTPS callbacks, and the ground
// that the upload and request rows stand on (ModuleRows, ModuleRow).
#pragma once

#include <QByteArray>
#include <QList>
#include <QMutex>
#include <QString>
#include <QThread>
#include <memory>

#include "hostapi/host_services.h"
#include "local_service.h"
#include "platform/dynamic_library.h"
#include "test_environment.h"  // moduleFileName

// Copies a module from build/bin (or a fake from the tests' folder) into `folder` and writes
// `ini` beside it as <baseName>.ini (nothing when `ini` is null), for this process or another
// one to load. False, with the reason on the test's output, when either failed.
bool placeModule(const QString& folder, const QString& baseName, const QByteArray& ini,
                 bool fromTestBinDir = false);

// A copy of a module from build/bin (or of a fake from the tests' folder) in `folder`, with
// `ini` written beside it as <baseName>.ini, loaded by its full path. Unloaded on destruction.
class ModuleCopy {
 public:
  ModuleCopy(const QString& folder, const QString& baseName, const QByteArray& ini,
             bool fromTestBinDir = false);
  ~ModuleCopy();
  ModuleCopy(const ModuleCopy&) = delete;
  ModuleCopy& operator=(const ModuleCopy&) = delete;

  platform::ModuleHandle handle() const { return handle_; }
  void* resolve(const char* exportName) const;
  QString path() const { return path_; }
  void unload();

 private:
  QString path_;
  platform::ModuleHandle handle_ = nullptr;
};

// INI text with the HTTPS settings both modules read (stallSeconds 0: the default).
QByteArray httpsIni(const QString& caFile, int stallSeconds = 0, const QByteArray& more = {});

// Brevik bound as Parvel binds it; releases the context and unloads on destruction.
class BrevikBinding {
 public:
  BrevikBinding(const QString& folder, const QByteArray& ini);
  ~BrevikBinding();
  ApplicationContext* context() const { return context_; }
  HttpsServiceInterface* https() const;
  void release();  // releases the context now (the module stays loaded)
  ModuleCopy& module() { return module_; }

 private:
  ModuleCopy module_;
  ApplicationContext* context_ = nullptr;
};

// Talvo bound as Fennox binds it; releases the service and unloads on destruction.
class TalvoBinding {
 public:
  TalvoBinding(const QString& folder, const QByteArray& ini);
  ~TalvoBinding();
  HttpsServiceInterface* https() const { return service_; }
  int release();  // releaseHttpsServiceInterface; clears the pointer on 0
  ModuleCopy& module() { return module_; }

 private:
  ModuleCopy module_;
  HttpsServiceInterface* service_ = nullptr;
};

// Collects the callbacks of one request or of several; safe to call from any thread.
class CallbackRecorder {
 public:
  struct Call {
    int code = 0;
    QByteArray body;
    bool bodyWasNull = false;
    QThread* thread = nullptr;
    void* userData = nullptr;
  };

  static int callback(int first, int code, const char* body, void* userData);

  QList<Call> calls() const;
  int count() const;

 private:
  mutable QMutex mutex_;
  QList<Call> calls_;
};

// Gives the file at `path` the size `size`, making it when it is missing. What it gains reads
// as zeros and takes no disk (a sparse file), so a large one is made at once.
bool resizeFile(const QString& path, qint64 size);

// What every upload and request row of a test stands on: a private environment, one test CA
// made once for the run (every server of the run presents its certificates), and a folder of
// its own for each row. A member of the test object; setUp() runs in initTestCase.
class ModuleRows {
 public:
  bool setUp();  // false, with the reason on the test's output, when the CA could not be made
  const TestEnvironment& env() const { return env_; }
  QString caDir() const { return caDir_; }
  QString caFile(const QString& name) const;  // PEM of one of caDir()'s CAs: "ca", "other-ca"
  QString freshFolder();                      // "case-<n>", n counting the rows
  int folderCount() const { return folderCount_; }

 private:
  TestEnvironment env_;
  QString caDir_;
  int folderCount_ = 0;
};

// One row: a fresh folder, the local service over the run's CA, and a module stand-in bound
// in that folder ("Brevik" as Parvel binds it, "Talvo" as Fennox does). Each piece is set up
// only when the row asks for it, so a row without a service starts none.
class ModuleRow {
 public:
  explicit ModuleRow(ModuleRows& rows);
  ModuleRow(const ModuleRow&) = delete;
  ModuleRow& operator=(const ModuleRow&) = delete;

  LocalService::Options options;  // for startService(); caDir is the run's CA

  bool startService();
  // Binds `module` in folder() (or in its subfolder of that name) with `ini` beside it; true
  // when the module hands out its HTTPS service.
  bool bind(const QString& module, const QByteArray& ini, const QString& subfolder = QString());
  bool bind(const QString& module);           // trusting the service's CA
  bool start(const QString& module) { return startService() && bind(module); }

  LocalService& service() { return *service_; }  // after startService()
  HttpsServiceInterface* https() const { return https_; }  // as the module handed it out
  // Lets the module's HTTPS service go: the core module's context (always 0), or the network
  // module's releaseHttpsServiceInterface. The module stays loaded until unload().
  int release();
  void unload();

  QByteArray url(const QByteArray& path) const;  // the service's base URL + path
  // uploadFiles and sendRequest through the bound module, answered to `recorder`.
  int upload(const QByteArray& url, const QString& list, CallbackRecorder& recorder) const;
  int request(const QByteArray& url, CallbackRecorder& recorder, const char* token = "t",
              const char* body = "") const;

  int number() const { return number_; }
  QString folder() const { return folder_; }
  QString makeFolder(const QString& name) const;  // folder()/name, made
  QString dumpFolder() const;                     // "dumps-<n>", beside folder()

 private:
  const TestEnvironment& env_;
  const QString folder_;
  const int number_;  // of folder_, read after it is made
  // The module goes before the service it talks to, as at the end of a program.
  std::unique_ptr<LocalService> service_;
  std::unique_ptr<BrevikBinding> brevik_;
  std::unique_ptr<TalvoBinding> talvo_;
  HttpsServiceInterface* https_ = nullptr;
};
