// The real Parvel as it runs at a user's, in a private temporary world: Parvel's folder with
// the core module pointed at a local push service of its own (ParvelFolder), and Quillo.exe
// running with a signed-in user.
//
//   ParvelRun run;
//   if (!run.prepare(options, "Quillo Bench") || !run.startParvel()) return 1;
//   ...sample run.parvel(), read run.service().requests() and run.quilloRecordCount()...
//   run.stopQuillo(verdict);  // Parvel must end by itself then
//
// Threads: the one that made it (it owns QProcesses).
#pragma once

#include <QProcess>
#include <QString>

#include "bench_verdict.h"
#include "local_service.h"
#include "program_folders.h"
#include "quillo_process.h"
#include "test_environment.h"

class ParvelRun {
 public:
  ParvelRun();

  // The service with `options`, Parvel's folder set up to poll it, and Quillo.exe under
  // `quilloTitle`. False, with the reason on stderr, when any of it failed.
  bool prepare(const LocalService::Options& options, const QString& quilloTitle);
  // Starts Parvel for Quillo's window; false, with the reason on stderr, when it did not start.
  bool startParvel();
  // Stops Quillo.exe and waits for Parvel to end by itself, which the verdict requires; kills
  // it when it does not.
  void stopQuillo(Verdict& verdict);

  LocalService& service() { return folder_.service(); }
  QProcess& parvel() { return parvel_; }
  QString appDir() const { return folder_.folder(); }
  int quilloRecordCount() const;  // the batches that reached Quillo's window so far

 private:
  QString quilloRecordFile() const { return environment_.root() + "/quillo.rec"; }

  TestEnvironment environment_;
  ParvelFolder folder_;
  QuilloProcess quillo_;
  QProcess parvel_;
  QString quilloTitle_;
};
