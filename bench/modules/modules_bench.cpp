// Figures for the HTTPS client of the module stand-ins, on loopback:
//   - sequential sendRequest round trips to the local service (mean and 95th percentile),
//   - 400 requests with 20 in flight (requests per second),
//   - one upload of a 1 GiB file to the upload sink (upload_sink.cpp), beside curl
//     posting the same file there (MiB/s, and how far the peak resident memory rose).
// Usage: modules_bench [--quick]   (--quick: a few requests and a 16 MiB file, no target judged)
//
// Every wait blocks in the event loop until the module's callback arrives (the module calls
// back on the thread that asked, through an event), so this process takes no processor time
// from the module's transfer thread while it waits.
//
// Fails when a request or the upload did not come back with 200, or the upload did not arrive
// whole. In a full run also when the upload reaches less than kTargetRatio of curl's throughput,
// or the process's peak resident memory rises by kTargetPeakRiseMiB or more during it, or the
// sink alone (upload_sink send) is not kSinkMargin times as fast as the faster of the two.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTimer>
#include <algorithm>
#include <cstdio>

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
constexpr double kSinkMargin = 2;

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
  const QString caDir = env.makeFolder("ca");
  if (!LocalService::makeTestCa(caDir)) return 1;
  LocalService service;
  LocalService::Options options;
  options.caDir = caDir;
  options.answers = R"([{"status":200,"body":{"code":100,"message":"ok","data":{"rate":30}}}])";
  UploadSink sink;
  if (!service.start(options) || !sink.start(caDir)) return 1;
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

  // One large upload.
  const qint64 size = (quick ? 16LL : 1024LL) * 1024 * 1024;
  const QString file = env.makeFolder("dumps") + "/big.dmp";
  if (!writeUploadFile(file, size)) return 4;
  const QString uploadUrl = QString("https://127.0.0.1:%1/upload").arg(sink.port());
  const long before = procStatusKiB(0, "VmRSS");
  const bool reset = resetPeakResident();
  CallbackRecorder upload;
  timer.restart();
  if (talvo.https()->uploadFiles(uploadUrl.toUtf8().constData(), file, &upload, &CallbackRecorder::callback) != 0 ||
      !waitFor(upload, 1, 900000) || upload.calls()[0].code != 200 || !sink.lastUploadWhole(1, 1, size)) {
    verdict.broken("the module's upload did not arrive whole with 200");
    return verdict.finish();
  }
  const double seconds = timer.elapsed() / 1000.0;
  const long peak = procStatusKiB(0, "VmHWM");

  QProcess curl;
  timer.restart();
  curl.start("/usr/bin/curl", {"-sS", "--fail", "-o", "/dev/null", "--cacert", caDir + "/ca.pem", "-F",
                               "file=@" + file, uploadUrl});
  if (!curl.waitForFinished(900000) || curl.exitStatus() != QProcess::NormalExit || curl.exitCode() != 0 ||
      !sink.lastUploadWhole(2, 1, size)) {
    verdict.broken(formatted("curl's upload did not arrive whole: %s", curl.readAllStandardError().constData()));
    return verdict.finish();
  }
  const double curlSeconds = timer.elapsed() / 1000.0;
  const double sinkSeconds = sink.timeOwnUpload(3, caDir + "/ca.pem", 1, size);
  if (sinkSeconds <= 0) {
    verdict.broken("the sink's own upload did not arrive whole");
    return verdict.finish();
  }
  const double sinkMargin = std::min(seconds, curlSeconds) / sinkSeconds;
  const double ratio = curlSeconds / seconds;
  const double riseMiB = (peak - before) / 1024.0;
  std::printf("uploadFiles: %lld MiB in %.2f s, %.0f MiB/s; curl %.2f s, %.0f MiB/s; ratio %.2f; the sink alone "
              "%.2f s, %.0f MiB/s\n",
              size >> 20, seconds, (size >> 20) / seconds, curlSeconds, (size >> 20) / curlSeconds, ratio,
              sinkSeconds, (size >> 20) / sinkSeconds);
  std::printf("uploadFiles memory: RSS before %ld KiB, peak during %ld KiB (+%ld KiB)%s\n", before,
              peak, peak - before, reset ? "" : " [peak not resettable: includes earlier peaks]");
  verdict.target(formatted("the sink alone %.2f times as fast as the faster upload (at least %.0f)", sinkMargin,
                           kSinkMargin),
                 sinkMargin >= kSinkMargin);
  verdict.target(formatted("the module's upload at %.2f of curl's throughput (at least %.2f)", ratio, kTargetRatio),
                 ratio >= kTargetRatio);
  verdict.target(formatted("peak resident memory rose by %.1f MiB during the upload (under %.0f)", riseMiB,
                           kTargetPeakRiseMiB),
                 riseMiB < kTargetPeakRiseMiB);
  return verdict.finish();
}
