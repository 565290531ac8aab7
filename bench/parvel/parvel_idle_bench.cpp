// Resident memory and CPU time of the real Parvel over a stretch of idling: Quillo.exe runs,
// the core module stand-in is bound, and the local push service answers every poll with
// rate 10 and one small batch. Beside it, for the same stretch, runs the floor
// (parvel_idle_floor.cpp): a Qt program with a hidden window and libcurl that does nothing, so
// that Parvel's own share, its resident memory above the floor's, is told apart from what Qt
// and the libraries take on this system. Everything lives in a private temporary world.
//
//   parvel_idle_bench [seconds, default 60] [--quick]   (--quick: 15 s, the target not judged)
//
// Fails when Parvel or the floor ends early, no poll was answered, no batch reached Quillo's
// window, or Parvel does not end once Quillo has gone. In a full run also when Parvel's share
// is kTargetShareKiB or more.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QThread>
#include <cstdio>

#include "bench_verdict.h"
#include "parvel_run.h"
#include "process_memory.h"

namespace {

// Parvel's resident memory above the floor's: its own code, the core module's, the poll's TLS
// session and settings. About 2.4 MiB on Debian 12 (bench/README.md); the bound leaves room for
// a few pages more, not for anything that grows with the polls.
constexpr long kTargetShareKiB = 4096;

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
  Verdict verdict(hasQuickFlag(argc, argv));
  QStringList numbers = app.arguments().mid(1);
  numbers.removeAll(QStringLiteral("--quick"));
  const int seconds = !numbers.isEmpty() ? numbers[0].toInt() : verdict.quick() ? 15 : 60;
  if (seconds <= 0) {
    std::fprintf(stderr, "usage: parvel_idle_bench [seconds] [--quick]\n");
    return 2;
  }

  ParvelRun run;
  LocalService::Options options;
  options.answers = R"([{"status":200,"body":{"code":100,"message":"ok","data":{"rate":10,)"
                    R"("systemMess":[{"id":1,"title":"Welcome"}]}}}])";
  if (!run.prepare(options, "Quillo Bench")) return 1;
  QProcess floor;
  floor.setProcessChannelMode(QProcess::ForwardedChannels);
  floor.start(QStringLiteral(PARVEL_IDLE_FLOOR), QStringList());
  if (!floor.waitForStarted(30000)) {
    std::fprintf(stderr, "the floor program did not start: %s\n", qPrintable(floor.errorString()));
    return 1;
  }
  if (!run.startParvel()) return 1;
  QProcess& parvel = run.parvel();
  const qint64 pid = parvel.processId();

  std::printf("Parvel idling for %d s (poll every 10 s), beside the floor\n", seconds);
  std::printf("%6s %10s %10s %10s %6s %12s %12s\n", "t [s]", "RSS [KiB]", "HWM [KiB]", "CPU [s]", "polls",
              "floor RSS", "floor CPU");
  QElapsedTimer clock;
  clock.start();
  Sample last, lastFloor;
  for (int t = 5; t <= seconds + 4; t += 5) {
    const int at = std::min(t, seconds);
    while (clock.elapsed() < at * 1000) {
      QCoreApplication::processEvents();
      QThread::msleep(50);
    }
    if (parvel.state() == QProcess::NotRunning || floor.state() == QProcess::NotRunning) {
      verdict.broken(formatted("%s ended after %d s", parvel.state() == QProcess::NotRunning ? "Parvel" : "the floor",
                               at));
      return verdict.finish();
    }
    last = sample(pid);
    lastFloor = sample(floor.processId());
    std::printf("%6d %10ld %10ld %10.2f %6d %12ld %12.2f\n", at, last.rssKiB, last.hwmKiB, last.cpuSeconds,
                int(run.service().requests().size()), lastFloor.rssKiB, lastFloor.cpuSeconds);
    std::fflush(stdout);
  }
  // On a busy machine the first poll (due 10 s after start) may come after a short stretch: wait
  // for it and its batch a while longer, without sampling.
  while ((run.service().requests().isEmpty() || run.quilloRecordCount() == 0) &&
         clock.elapsed() < (seconds + 60) * 1000) {
    QCoreApplication::processEvents();
    QThread::msleep(200);
  }
  const int polls = run.service().requests().size();
  const int batches = run.quilloRecordCount();
  const long share = last.rssKiB - lastFloor.rssKiB;
  std::printf("result: VmRSS %ld KiB, VmHWM %ld KiB, CPU %.2f s in %d s (%.3f%% of one core), "
              "%d polls, %d batches delivered; the floor %ld KiB, so Parvel's share %ld KiB\n",
              last.rssKiB, last.hwmKiB, last.cpuSeconds, seconds,
              100.0 * last.cpuSeconds / seconds, polls, batches, lastFloor.rssKiB, share);

  floor.kill();
  floor.waitForFinished(5000);
  run.stopQuillo(verdict);
  if (polls == 0) verdict.broken("no poll reached the service");
  if (batches == 0) verdict.broken("no batch reached Quillo's window");
  if (last.rssKiB < 0 || lastFloor.rssKiB < 0) verdict.broken("resident memory could not be read");
  verdict.target(formatted("Parvel's share %ld KiB above the floor's %ld KiB (under %ld)", share, lastFloor.rssKiB,
                           kTargetShareKiB),
                 share < kTargetShareKiB);
  return verdict.finish();
}
