// Folders that hold a copy of one of the programs as it is installed, with what it finds
// beside it: its module, the module's settings and key, and a LocalService to talk to.
//
// Each folder is set up from the build's own binaries (test_environment.h); what a test does
// not install is not there, so that a missing piece is one of the test's cases and never an
// accident of the build folder.
#pragma once

#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <memory>

#include "local_service.h"
#include "process_run.h"

// Fennox with its settings file (Ostrel.dll), its network module and the dump folder.
class FennoxFolder {
 public:
  enum class Module {
    None,
    Recording,  // the stand-in that records what it is asked to upload (tests/fennox)
    Network,    // the build's real network module
  };

  // Copies Fennox, and `module` as its network module, into `folder` (made when missing).
  // isValid() tells whether it worked.
  FennoxFolder(const QString& folder, Module module);
  FennoxFolder(const FennoxFolder&) = delete;
  FennoxFolder& operator=(const FennoxFolder&) = delete;

  bool isValid() const { return valid_; }
  QString folder() const { return folder_; }  // canonical, as Fennox sees its own folder
  QString program() const;
  QString dumpDir() const { return folder_ + "/dump/"; }  // with a trailing slash, as Fennox builds it
  QString settingsPath() const { return folder_ + "/Ostrel.dll"; }

  bool writeSettings(const QByteArray& text) const;
  // The network module's settings (Talvo.ini).
  bool writeModuleSettings(const QByteArray& text) const;
  // Settings for an upload to https://127.0.0.1:<port><base>/<uploadLog>, with a module that
  // trusts `caFile`.
  bool uploadTo(quint16 port, const QString& caFile, const QByteArray& base,
                const QByteArray& uploadLog) const;
  // Starts the folder's own service with `options` and sets the folder up to upload to it
  // (uploadTo()). False, with the reason on the test's output, when the service did not start.
  // Call once.
  bool serve(const LocalService::Options& options, const QByteArray& base, const QByteArray& uploadLog);
  // The service of serve(); only after it.
  LocalService& service() { return *service_; }

  // This process's environment without LD_LIBRARY_PATH: the program must find the module
  // beside it, as when it is installed, and not the build's.
  static QProcessEnvironment environment();
  // Runs Fennox with `arguments` (the dump names) to its end.
  ProcessResult run(const QStringList& arguments, int timeoutMs,
                    const QProcessEnvironment& environment = FennoxFolder::environment(),
                    const QString& workingDirectory = QString()) const;

 private:
  QString folder_;
  bool valid_ = false;
  std::unique_ptr<LocalService> service_;  // made by serve(): each one takes a folder of its own
};

// Parvel with its core module, the module's settings (Brevik.ini) and the service's public key.
class ParvelFolder {
 public:
  // Copies Parvel into `folder` (made when missing). isValid() tells whether it worked.
  explicit ParvelFolder(const QString& folder);
  ParvelFolder(const ParvelFolder&) = delete;
  ParvelFolder& operator=(const ParvelFolder&) = delete;

  bool isValid() const { return valid_; }
  QString folder() const { return folder_; }
  QString program() const;
  QString logPath() const { return folder_ + "/ctdebug.log"; }

  // Copies `sourcePath` into the folder as the core module.
  bool installCoreModule(const QString& sourcePath) const;
  // The build's real core module.
  bool installNetworkModule() const;
  // Copies a file into the folder under `name`.
  bool installFile(const QString& sourcePath, const QString& name) const;
  // The core module's settings (Brevik.ini).
  bool writeModuleSettings(const QByteArray& text) const;
  // Starts the folder's own service with `options` and sets the folder up to poll it: the real
  // core module, settings for https://127.0.0.1:<port><basePath><pushPath> that trust the
  // service's CA, followed by `moreSettings`, and the service's public key beside Parvel.
  // False, with the reason on the test's output, when something of it failed. Call once.
  bool serve(const LocalService::Options& options, const QByteArray& basePath,
             const QByteArray& pushPath, const QByteArray& moreSettings = QByteArray());
  // The service of serve(); only after it.
  LocalService& service() { return *service_; }

 private:
  QString folder_;
  bool valid_ = false;
  std::unique_ptr<LocalService> service_;  // made by serve(): each one takes a folder of its own
};
