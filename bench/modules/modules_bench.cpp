// Figures for the HTTPS client of the module stand-ins, on loopback:
//   - sequential sendRequest round trips to the local service (mean and 95th percentile),
//   - 400 requests with 20 in flight (requests per second),
//   - uploads of a 1 GiB file to the upload sink (upload_sink.cpp), beside curl posting the
//     same file there and the sink alone, three rounds (MiB/s, processor time, medians, and
//     how far the peak resident memory rose).
// Usage: modules_bench [--quick]   (--quick: a few requests and a 16 MiB file, no target judged)
//
// Every wait blocks in the event loop until the module's callback arrives (the module calls
// back on the thread that asked, through an event), so this process takes no processor time
// from the module's transfer thread while it waits.
//
// The upload's processor time is this whole process's (getrusage RUSAGE_SELF) over the upload:
// the module's transfer thread does the work, and the waiting thread blocks, so it adds
// next to nothing. curl's is its own, from wait4.
//
// Fails when a request or the upload did not come back with 200, or the upload did not arrive
// whole. In a full run also when the upload spends more than kCpuPerByteRatio of curl's
// processor time per byte, reaches less than kTargetRatio of curl's throughput (a client that
// waits idle; while the sink sets the pace this cannot tell more), or the process's peak
// resident memory rises by kTargetPeakRiseMiB or more during it.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <vector>

#include "bench_verdict.h"
#include "local_service.h"
#include "module_fixture.h"
#include "process_memory.h"
#include "test_environment.h"
#include "upload_sink_process.h"

namespace {

// Fennox streams its dumps through this client; curl, which streams too, is the reference.
constexpr double kTargetRatio = 0.9;
constexpr double kTargetPeakRiseMiB = 40;

// Sleeps in the event loop until `recorder` has `count` calls, or until `timeoutMs` have gone,
// when a timer's event wakes it for the last time.
bool waitFor(const CallbackRecorder& recorder, int count, int timeoutMs) {
  QElapsedTimer clock;
  clock.start();
  QTimer deadline;
  deadline.setSingleShot(true);
  deadline.start(timeoutMs);
  while (recorder.count() < count) {
    if (clock.elapsed() >= timeoutMs) return false;
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  Verdict verdict(hasQuickFlag(argc, argv));
  const bool quick = verdict.quick();
  TestEnvironment env;
  LocalService service;
  LocalService::Options options;
  options.answers = R"([{"status":200,"body":{"code":100,"message":"ok","data":{"rate":30}}}])";
  UploadSink sink;
  if (!service.start(options) || !sink.start(service.caDir())) return 1;
  const QByteArray ini = httpsIni(service.caFile(), 600);
  BrevikBinding brevik(env.makeFolder("brevik"), ini);
  TalvoBinding talvo(env.makeFolder("talvo"), ini);
  if (!brevik.https() || !talvo.https()) return 1;
  const QByteArray url = service.baseUrl().toUtf8() + "/api/push/message?mcontext=00&sign=00";

  // Sequential round trips.
  const int sequential = quick ? 10 : 200;
  QVector<double> latencies;
  for (int i = 0; i < sequential; ++i) {
    CallbackRecorder recorder;
    QElapsedTimer timer;
    timer.start();
    brevik.https()->sendRequest(url.constData(), "token", "", &recorder, &CallbackRecorder::callback);
    if (!waitFor(recorder, 1, 30000) || recorder.calls()[0].code != 200) {
      verdict.broken(formatted("sequential request %d did not come back with 200", i + 1));
      return verdict.finish();
    }
    latencies.append(timer.nsecsElapsed() / 1e6);
  }
  std::sort(latencies.begin(), latencies.end());
  double sum = 0;
  for (double l : latencies) sum += l;
  std::printf("sendRequest sequential: %d requests, mean %.2f ms, p95 %.2f ms\n", sequential,
              sum / sequential, latencies[int(sequential * 0.95)]);

  // Many in flight.
  const int total = quick ? 40 : 400;
  const int window = 20;
  CallbackRecorder many;
  QElapsedTimer timer;
  timer.start();
  int sent = 0;
  while (many.count() < total) {
    while (sent < total && sent - many.count() < window) {
      brevik.https()->sendRequest(url.constData(), "token", "", &many, &CallbackRecorder::callback);
      ++sent;
    }
    if (!waitFor(many, many.count() + 1, int(std::max<qint64>(1, 120000 - timer.elapsed())))) {
      verdict.broken(formatted("%d of %d requests in flight came back within 120 s", many.count(), total));
      return verdict.finish();
    }
  }
  for (const auto& call : many.calls()) {
    if (call.code != 200) {
      verdict.broken(formatted("a request in flight came back with %d", call.code));
      return verdict.finish();
    }
  }
  std::printf("sendRequest %d in flight: %d requests in %.2f s, %.0f requests/s\n", window, total,
              timer.elapsed() / 1000.0, total * 1000.0 / timer.elapsed());

  // One large upload by the module, then by curl, then by the sink alone, a few rounds, medians.
  const int rounds = quick ? 1 : 3;
  const qint64 size = (quick ? 16LL : 1024LL) * 1024 * 1024;
  const double mib = size >> 20;
  const QString file = env.makeFolder("dumps") + "/big.dmp";
  if (!writeUploadFile(file, size)) return 4;
  const QString uploadUrl = QString("https://127.0.0.1:%1/upload").arg(sink.port());
  const QStringList curlArgs = {"-sS", "--fail", "--cacert", service.caFile(), "-F", "file=@" + file, uploadUrl};
  const long before = procStatusKiB(0, "VmRSS");
  const bool reset = resetPeakResident();
  std::vector<double> moduleSeconds, moduleCpu, curlSeconds, curlCpu, sinkSeconds;
  int uploads = 0;
  for (int round = 1; round <= rounds; ++round) {
    CallbackRecorder upload;
    const double cpuBefore = ownCpuSeconds();
    timer.restart();
    if (talvo.https()->uploadFiles(uploadUrl.toUtf8().constData(), file, &upload, &CallbackRecorder::callback) != 0 ||
        !waitFor(upload, 1, 900000) || upload.calls()[0].code != 200 || !sink.lastUploadWhole(++uploads, 1, size)) {
      verdict.broken(formatted("round %d: the module's upload did not arrive whole with 200", round));
      return verdict.finish();
    }
    moduleSeconds.push_back(timer.elapsed() / 1000.0);
    moduleCpu.push_back(ownCpuSeconds() - cpuBefore);
    const ClientRun curl = runClient("/usr/bin/curl", curlArgs, false);
    if (!curl.ok || !sink.lastUploadWhole(++uploads, 1, size)) {
      verdict.broken(formatted("round %d: curl's upload did not arrive whole", round));
      return verdict.finish();
    }
    curlSeconds.push_back(curl.seconds);
    curlCpu.push_back(curl.cpuSeconds);
    sinkSeconds.push_back(sink.timeOwnUpload(++uploads, service.caFile(), 1, size));
    if (sinkSeconds.back() <= 0) {
      verdict.broken(formatted("round %d: the sink's own upload did not arrive whole", round));
      return verdict.finish();
    }
    std::printf("uploadFiles round %d: %.0f MiB in %.2f s, %.0f MiB/s, %.2f s of processor time; curl %.2f s, "
                "%.0f MiB/s, %.2f s of processor time; the sink alone %.2f s, %.0f MiB/s\n",
                round, mib, moduleSeconds.back(), mib / moduleSeconds.back(), moduleCpu.back(), curl.seconds,
                mib / curl.seconds, curl.cpuSeconds, sinkSeconds.back(), mib / sinkSeconds.back());
  }
  const long peak = procStatusKiB(0, "VmHWM");
  const double seconds = median(moduleSeconds);
  const double curlMedian = median(curlSeconds);
  const double ratio = curlMedian / seconds;
  const double riseMiB = (peak - before) / 1024.0;
  std::printf("uploadFiles median: %.2f s, %.0f MiB/s; curl %.2f s, %.0f MiB/s; ratio %.2f; the sink alone %.0f MiB/s\n",
              seconds, mib / seconds, curlMedian, mib / curlMedian, ratio, mib / median(sinkSeconds));
  std::printf("uploadFiles memory: RSS before %ld KiB, peak during %ld KiB (+%ld KiB)%s\n", before,
              peak, peak - before, reset ? "" : " [peak not resettable: includes earlier peaks]");
  judgeUploadCost(verdict, "the module", median(moduleCpu), median(curlCpu), mib, std::min(seconds, curlMedian),
                  median(sinkSeconds));
  verdict.target(formatted("the module's upload at %.2f of curl's throughput (at least %.2f)", ratio, kTargetRatio),
                 ratio >= kTargetRatio);
  verdict.target(formatted("peak resident memory rose by %.1f MiB during the upload (under %.0f)", riseMiB,
                           kTargetPeakRiseMiB),
                 riseMiB < kTargetPeakRiseMiB);
  return verdict.finish();
}
