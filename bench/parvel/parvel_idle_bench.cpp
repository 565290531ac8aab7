// Resident memory and CPU time of the real Parvel over a stretch of idling: Quillo.exe runs,
// the core module stand-in is bound, and the local push service answers every poll with
// rate 10 and one small batch. Everything lives in a private temporary world.
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QThread>
#include <cstdio>

#include "local_service.h"
#include "process_memory.h"
#include "quillo_process.h"
#include "test_environment.h"

namespace {

struct Sample {
  long rssKiB = -1;
  long hwmKiB = -1;
  double cpuSeconds = -1;
};

Sample sample(qint64 pid) {
  Sample result;
  result.rssKiB = procStatusKiB(pid, "VmRSS");
  result.hwmKiB = procStatusKiB(pid, "VmHWM");
  result.cpuSeconds = procCpuSeconds(pid);
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const int seconds = argc > 1 ? QByteArray(argv[1]).toInt() : 60;
  if (seconds <= 0) {
    std::fprintf(stderr, "usage: parvel_idle_bench [seconds]\n");
    return 2;
  }

  TestEnvironment environment;
  const QString caDir = environment.makeFolder("ca");
  if (!LocalService::makeTestCa(caDir)) return 1;
  LocalService service;
  LocalService::Options options;
  options.caDir = caDir;
  options.answers = R"([{"status":200,"body":{"code":100,"message":"ok","data":{"rate":10,)"
                    R"("systemMess":[{"id":1,"title":"Welcome"}]}}}])";
  if (!service.start(options)) return 1;

  QSettings(environment.dataHome() + "/Quillo/userinfo.ini", QSettings::IniFormat)
      .setValue("USERINFO/token", "bench-token");
  QuilloProcess quillo;
  if (!quillo.start("Quillo Bench", environment.root() + "/quillo.rec")) {
    std::fprintf(stderr, "%s\n", qPrintable(quillo.errorString()));
    return 1;
  }

  const QString app_dir = environment.makeFolder("app");
  if (!copyFromBinDir({"Parvel", "libBrevik.so"}, app_dir)) return 1;
  QFile::copy(service.rsaPublicKeyFile(), app_dir + "/rsa_public_key.pem");
  QFile ini(app_dir + "/Brevik.ini");
  ini.open(QIODevice::WriteOnly);
  ini.write("[server]\nhost=127.0.0.1\nport=" + QByteArray::number(service.port()) +
            "\nbasePath=/api\npushMessagePath=/push\n[tls]\ncaFile=" + service.caFile().toUtf8() +
            "\n");
  ini.close();

  QProcess parvel;
  parvel.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  parvel.start(app_dir + "/Parvel", {"-tQuillo Bench"});
  if (!parvel.waitForStarted(10000)) return 1;
  const qint64 pid = parvel.processId();

  std::printf("Parvel idling for %d s (poll every 10 s)\n", seconds);
  std::printf("%6s %10s %10s %10s %6s\n", "t [s]", "RSS [KiB]", "HWM [KiB]", "CPU [s]", "polls");
  QElapsedTimer clock;
  clock.start();
  Sample last;
  for (int t = 5; t <= seconds; t += 5) {
    while (clock.elapsed() < t * 1000) {
      QCoreApplication::processEvents();
      QThread::msleep(50);
    }
    last = sample(pid);
    std::printf("%6d %10ld %10ld %10.2f %6d\n", t, last.rssKiB, last.hwmKiB, last.cpuSeconds,
                int(service.requests().size()));
    std::fflush(stdout);
  }
  const int polls = service.requests().size();
  std::printf("result: VmRSS %ld KiB, VmHWM %ld KiB, CPU %.2f s in %d s (%.3f%% of one core), "
              "%d polls, %d batches delivered\n",
              last.rssKiB, last.hwmKiB, last.cpuSeconds, seconds,
              100.0 * last.cpuSeconds / seconds, polls,
              int(QuilloProcess::readRecords(environment.root() + "/quillo.rec").size()));

  quillo.stop();
  if (!parvel.waitForFinished(10000)) parvel.kill();
  parvel.waitForFinished(5000);
  return 0;
}
