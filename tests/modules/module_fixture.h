// Test helpers for the module stand-ins: private copies with their INI files beside them,
// bound the way the programs bind them, and a recorder for the HTTPS callbacks.
#pragma once

#include <QByteArray>
#include <QList>
#include <QMutex>
#include <QString>
#include <QThread>

#include "hostapi/host_services.h"
#include "platform/dynamic_library.h"
#include "test_environment.h"  // moduleFileName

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
