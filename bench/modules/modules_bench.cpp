// Figures for the HTTPS client of the module stand-ins, against the local service on loopback:
//   - sequential sendRequest round trips (mean and 95th percentile),
//   - 400 requests with 20 in flight (requests per second),
//   - one upload of a 1 GiB sparse file (MiB/s, and how far the peak resident memory rose).
// Usage: modules_bench [--quick]   (--quick: fewer requests and a 256 MiB file)
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QTest>
#include <algorithm>
#include <cstdio>

#include "local_service.h"
#include "module_fixture.h"
#include "process_memory.h"
#include "test_environment.h"

namespace {

bool waitFor(const CallbackRecorder& recorder, int count, int timeoutMs) {
  QElapsedTimer timer;
  timer.start();
  while (recorder.count() < count) {
    if (timer.elapsed() > timeoutMs) return false;
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const bool quick = app.arguments().contains("--quick");
  TestEnvironment env;
  LocalService service;
  LocalService::Options options;
  options.keepUploadedFiles = false;
  options.answers = R"([{"status":200,"body":{"code":100,"message":"ok","data":{"rate":30}}}])";
  if (!service.start(options)) return 1;
  const QByteArray ini = httpsIni(service.caFile(), 600);
  BrevikBinding brevik(env.makeFolder("brevik"), ini);
  TalvoBinding talvo(env.makeFolder("talvo"), ini);
  if (!brevik.https() || !talvo.https()) return 1;
  const QByteArray url = service.baseUrl().toUtf8() + "/api/push/message?mcontext=00&sign=00";

  // Sequential round trips.
  const int sequential = quick ? 50 : 200;
  QVector<double> latencies;
  for (int i = 0; i < sequential; ++i) {
    CallbackRecorder recorder;
    QElapsedTimer timer;
    timer.start();
    brevik.https()->sendRequest(url.constData(), "token", "", &recorder, &CallbackRecorder::callback);
    if (!waitFor(recorder, 1, 30000) || recorder.calls()[0].code != 200) return 2;
    latencies.append(timer.nsecsElapsed() / 1e6);
  }
  std::sort(latencies.begin(), latencies.end());
  double sum = 0;
  for (double l : latencies) sum += l;
  std::printf("sendRequest sequential: %d requests, mean %.2f ms, p95 %.2f ms\n", sequential,
              sum / sequential, latencies[int(sequential * 0.95)]);

  // Many in flight.
  const int total = quick ? 100 : 400;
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
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    if (timer.elapsed() > 120000) return 3;
  }
  for (const auto& call : many.calls()) {
    if (call.code != 200) return 3;
  }
  std::printf("sendRequest %d in flight: %d requests in %.2f s, %.0f requests/s\n", window, total,
              timer.elapsed() / 1000.0, total * 1000.0 / timer.elapsed());

  // One large upload.
  const qint64 size = (quick ? 256LL : 1024LL) * 1024 * 1024;
  const QString file = env.makeFolder("dumps") + "/big.dmp";
  {
    QFile big(file);
    if (!big.open(QIODevice::WriteOnly) || !big.resize(size)) return 4;
  }
  const long before = procStatusKiB(0, "VmRSS");
  const bool reset = resetPeakResident();
  CallbackRecorder upload;
  timer.restart();
  const QByteArray uploadUrl = service.baseUrl().toUtf8() + "/upload";
  if (talvo.https()->uploadFiles(uploadUrl.constData(), file, &upload, &CallbackRecorder::callback) != 0)
    return 4;
  if (!waitFor(upload, 1, 900000) || upload.calls()[0].code != 200) return 4;
  const double seconds = timer.elapsed() / 1000.0;
  const long peak = procStatusKiB(0, "VmHWM");
  const qint64 arrived = qint64(
      service.uploads().value(0).value("parts").toArray().at(0).toObject().value("size").toDouble());
  std::printf("uploadFiles: %lld MiB in %.2f s, %.0f MiB/s (server-side parsing included); "
              "arrived %lld MiB\n",
              size >> 20, seconds, (size >> 20) / seconds, arrived >> 20);
  std::printf("uploadFiles memory: RSS before %ld KiB, peak during %ld KiB (+%ld KiB)%s\n", before,
              peak, peak - before, reset ? "" : " [peak not resettable: includes earlier peaks]");
  return 0;
}
