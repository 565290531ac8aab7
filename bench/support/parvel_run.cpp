#include "parvel_run.h"

#include <QSettings>
#include <cstdio>

ParvelRun::ParvelRun() : folder_(environment_.makeFolder("app")) {}

bool ParvelRun::prepare(const LocalService::Options& options, const QString& quilloTitle) {
  if (!folder_.isValid() || !folder_.serve(options, "/api", "/push")) {
    std::fprintf(stderr, "Parvel's folder could not be set up in %s\n", qPrintable(appDir()));
    return false;
  }
  QSettings(environment_.dataHome() + "/Quillo/userinfo.ini", QSettings::IniFormat)
      .setValue("USERINFO/token", "bench-token");
  quilloTitle_ = quilloTitle;
  if (!quillo_.start(quilloTitle_, quilloRecordFile())) {
    std::fprintf(stderr, "%s\n", qPrintable(quillo_.errorString()));
    return false;
  }
  return true;
}

bool ParvelRun::startParvel() {
  parvel_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  parvel_.start(folder_.program(), {"-t" + quilloTitle_});
  if (!parvel_.waitForStarted(30000)) {
    std::fprintf(stderr, "Parvel did not start: %s\n", qPrintable(parvel_.errorString()));
    return false;
  }
  return true;
}

void ParvelRun::stopQuillo(Verdict& verdict) {
  quillo_.stop();
  // Parvel ends by itself once Quillo's window has gone (within seconds); the bound allows for
  // a busy machine.
  if (!parvel_.waitForFinished(60000)) {
    verdict.broken("Parvel did not end within 60 s after Quillo's window went");
    parvel_.kill();
    parvel_.waitForFinished(5000);
  }
}

int ParvelRun::quilloRecordCount() const {
  return int(QuilloProcess::readRecords(quilloRecordFile()).size());
}
