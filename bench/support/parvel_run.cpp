#include "parvel_run.h"

#include <QFile>
#include <QSettings>
#include <cstdio>

#include "test_files.h"

bool ParvelRun::prepare(const LocalService::Options& options, const QString& quilloTitle) {
  if (!startServiceWithTestCa(environment_, service_, options)) return false;

  QSettings(environment_.dataHome() + "/Quillo/userinfo.ini", QSettings::IniFormat)
      .setValue("USERINFO/token", "bench-token");
  quilloTitle_ = quilloTitle;
  if (!quillo_.start(quilloTitle_, quilloRecordFile())) {
    std::fprintf(stderr, "%s\n", qPrintable(quillo_.errorString()));
    return false;
  }

  appDir_ = environment_.makeFolder("app");
  if (!copyFromBinDir({"Parvel", "libBrevik.so"}, appDir_)) return false;
  QFile::copy(service_.rsaPublicKeyFile(), appDir_ + "/rsa_public_key.pem");
  const QString ini = appDir_ + "/Brevik.ini";
  if (!testfiles::writeFile(ini, "[server]\nhost=127.0.0.1\nport=" + QByteArray::number(service_.port()) +
                                     "\nbasePath=/api\npushMessagePath=/push\n[tls]\ncaFile=" +
                                     service_.caFile().toUtf8() + "\n")) {
    std::fprintf(stderr, "cannot write %s\n", qPrintable(ini));
    return false;
  }
  return true;
}

bool ParvelRun::startParvel() {
  parvel_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  parvel_.start(appDir_ + "/Parvel", {"-t" + quilloTitle_});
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
