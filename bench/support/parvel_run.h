// The real Parvel as it runs at a user's, in a private temporary world: the local push service
// answers its polls, Quillo.exe runs with a signed-in user, and Parvel runs from a folder of its
// own with the core module, settings that point it at the service, and the service's public key.
//
//   ParvelRun run;
//   if (!run.prepare(options, "Quillo Bench") || !run.startParvel()) return 1;
//   ...sample run.parvel(), read run.service().requests() and run.quilloRecords()...
//   run.stopQuillo(verdict);  // Parvel must end by itself then
//
// Threads: the one that made it (it owns QProcesses).
#pragma once

#include <QProcess>
#include <QString>

#include "bench_service.h"
#include "bench_verdict.h"
#include "quillo_process.h"

class ParvelRun {
 public:
  // The service (with `options` over a fresh test CA), Quillo.exe under `quilloTitle` and
  // Parvel's folder. False, with the reason on stderr, when any of it failed.
  bool prepare(const LocalService::Options& options, const QString& quilloTitle);
  // Starts Parvel for Quillo's window; false, with the reason on stderr, when it did not start.
  bool startParvel();
  // Stops Quillo.exe and waits for Parvel to end by itself, which the verdict requires; kills
  // it when it does not.
  void stopQuillo(Verdict& verdict);

  const TestEnvironment& environment() const { return environment_; }
  LocalService& service() { return service_; }
  QProcess& parvel() { return parvel_; }
  QString appDir() const { return appDir_; }
  QString quilloRecordFile() const { return environment_.root() + "/quillo.rec"; }
  int quilloRecordCount() const;  // the batches that reached Quillo's window so far

 private:
  TestEnvironment environment_;
  LocalService service_;
  QuilloProcess quillo_;
  QProcess parvel_;
  QString quilloTitle_;
  QString appDir_;
};
