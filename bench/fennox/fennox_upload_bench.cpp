// Uploads N dump files of M MiB each through a copy of Fennox and the network module to a fast
// HTTPS sink (upload_sink.cpp), and posts the same files with curl (multipart, one -F per file,
// same CA), several rounds each, alternating, and times the sink on the same upload sent as
// TLS records made beforehand (nothing but the sink holds that one back). Prints wall time,
// throughput, the throughput ratio and the peak resident memory of each client, measured with
// wait4.
//
//   fennox_upload_bench [MiB per file, default 256] [files, default 4] [--quick]
//
// Fails when an upload did not arrive whole or Fennox did not end as it should. In a full run
// also when Fennox reaches less than kTargetRatio of curl's throughput or peaks at kTargetPeakMiB
// or more, and when the sink did not take its own upload at least kSinkMargin times as fast as
// the faster program took its: a sink nearer the programs' speed may have set their pace. --quick: 2 files of 8 MiB,
// one round, the targets not judged.
//
// Everything lives in a private temporary folder (TestEnvironment); the sink listens on
// loopback only and keeps no copy of what it receives.

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <algorithm>
#include <cstdio>
#include <vector>

#include "bench_verdict.h"
#include "local_service.h"
#include "test_environment.h"
#include "upload_sink_process.h"

extern char** environ;

namespace {

constexpr double kTargetRatio = 0.9;
constexpr double kTargetPeakMiB = 40;
constexpr double kSinkMargin = 2;

struct RunResult {
  bool ok = false;
  double seconds = 0;
  long peakKiB = 0;
};

// Runs `program` with `args` and waits for it; wall time and peak resident memory of that
// child alone come from wait4.
RunResult runMeasured(const QString& program, const QStringList& args, int expectedExit = 0) {
  std::vector<QByteArray> storage;
  storage.push_back(QFile::encodeName(program));
  for (const QString& arg : args) storage.push_back(arg.toLocal8Bit());
  std::vector<char*> argv;
  for (QByteArray& item : storage) argv.push_back(item.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Fennox writes its argument lines and the answer to stderr; keep the figures readable.
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);

  RunResult result;
  QElapsedTimer timer;
  timer.start();
  pid_t pid = 0;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
    std::perror("posix_spawn");
    posix_spawn_file_actions_destroy(&actions);
    return result;
  }
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid) return result;
  result.seconds = timer.nsecsElapsed() / 1e9;
  result.peakKiB = usage.ru_maxrss;
  result.ok = WIFEXITED(status) && WEXITSTATUS(status) == expectedExit;
  if (!result.ok) std::fprintf(stderr, "%s ended with status %d\n", argv[0], status);
  return result;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char* argv[]) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);  // rounds show up as they end, even in a file
  QCoreApplication app(argc, argv);
  Verdict verdict(hasQuickFlag(argc, argv));
  QStringList args = app.arguments().mid(1);
  args.removeAll(QStringLiteral("--quick"));
  const qint64 mib = args.size() > 0 ? args.at(0).toLongLong() : verdict.quick() ? 8 : 256;
  const int files = args.size() > 1 ? args.at(1).toInt() : verdict.quick() ? 2 : 4;
  const int rounds = verdict.quick() ? 1 : 3;
  const qint64 bytesPerFile = mib * 1024 * 1024;
  const double totalMiB = double(mib) * files;
  if (mib <= 0 || files <= 0) {
    std::fprintf(stderr, "usage: %s [MiB per file] [files] [--quick]\n", argv[0]);
    return 2;
  }

  TestEnvironment env;
  const QString caDir = env.makeFolder("ca");
  UploadSink sink;
  if (!env.isValid() || !LocalService::makeTestCa(caDir) || !sink.start(caDir)) return 1;
  const QString caFile = caDir + "/ca.pem";

  const QString source = env.makeFolder("source");
  QStringList names;
  for (int i = 0; i < files; ++i) {
    names << QString("crash-%1.dmp").arg(i);
    if (!writeUploadFile(source + "/" + names.last(), bytesPerFile)) return 1;
  }

  const QString appDir = env.makeFolder("app");
  if (!copyFromBinDir({"Fennox", "libTalvo.so"}, appDir)) return 1;
  QFile ini(appDir + "/Talvo.ini");
  QFile settings(appDir + "/Ostrel.dll");
  if (!ini.open(QIODevice::WriteOnly) || !settings.open(QIODevice::WriteOnly)) return 1;
  ini.write("[tls]\ncaFile=" + caFile.toUtf8() + "\n[transfer]\nstallSeconds=60\n");
  settings.write(QString("[server]\nip=127.0.0.1\nport=%1\nbase=/crash\n[programlog]\nuploadlog=upload\n")
                     .arg(sink.port())
                     .toUtf8());
  ini.close();
  settings.close();

  const QString url = QString("https://127.0.0.1:%1/crash/upload").arg(sink.port());
  QStringList curlArgs = {"-sS", "--fail", "-o", "/dev/null", "--cacert", caFile};
  for (const QString& name : names) curlArgs << "-F" << "file=@" + source + "/" + name;
  curlArgs << url;

  std::printf("upload of %d x %lld MiB (%.0f MiB), %d rounds each\n", files, mib, totalMiB, rounds);
  std::vector<double> fennoxSeconds, curlSeconds, sinkSeconds;
  int uploads = 0;
  long fennoxPeak = 0, curlPeak = 0;
  for (int round = 0; round < rounds; ++round) {
    // Fennox deletes its dump folder: hand it hard links to the source files each time.
    const QString dump = appDir + "/dump";
    QDir().mkpath(dump);
    for (const QString& name : names) {
      if (::link(QFile::encodeName(source + "/" + name).constData(),
                 QFile::encodeName(dump + "/" + name).constData()) != 0) {
        std::perror("link");
        return 1;
      }
    }
    const RunResult fennox = runMeasured(appDir + "/Fennox", names);
    if (!fennox.ok || QFileInfo::exists(dump) || !sink.lastUploadWhole(++uploads, files, bytesPerFile)) {
      verdict.broken(formatted("round %d: Fennox's upload did not arrive whole (or Fennox kept its dumps)", round + 1));
      return verdict.finish();
    }
    const RunResult curl = runMeasured("/usr/bin/curl", curlArgs);
    if (!curl.ok || !sink.lastUploadWhole(++uploads, files, bytesPerFile)) {
      verdict.broken(formatted("round %d: curl's upload did not arrive whole", round + 1));
      return verdict.finish();
    }
    const double own = sink.timeOwnUpload(++uploads, caFile, files, bytesPerFile);
    if (own <= 0) {
      verdict.broken(formatted("round %d: the sink's own upload did not arrive whole", round + 1));
      return verdict.finish();
    }
    sinkSeconds.push_back(own);
    fennoxSeconds.push_back(fennox.seconds);
    curlSeconds.push_back(curl.seconds);
    fennoxPeak = std::max(fennoxPeak, fennox.peakKiB);
    curlPeak = std::max(curlPeak, curl.peakKiB);
    std::printf("round %d: Fennox %.2f s (%.0f MiB/s, peak %.1f MiB), curl %.2f s (%.0f MiB/s, peak %.1f MiB), "
                "the sink alone %.2f s (%.0f MiB/s)\n",
                round + 1, fennox.seconds, totalMiB / fennox.seconds, fennox.peakKiB / 1024.0, curl.seconds,
                totalMiB / curl.seconds, curl.peakKiB / 1024.0, own, totalMiB / own);
  }

  const double fennoxMedian = median(fennoxSeconds);
  const double curlMedian = median(curlSeconds);
  const double ratio = curlMedian / fennoxMedian;  // Fennox's throughput as a share of curl's
  const double sinkMedian = median(sinkSeconds);
  const double sinkMargin = std::min(fennoxMedian, curlMedian) / sinkMedian;
  const double peakMiB = fennoxPeak / 1024.0;
  std::printf("median: Fennox %.2f s (%.0f MiB/s), curl %.2f s (%.0f MiB/s), the sink alone %.2f s (%.0f MiB/s)\n",
              fennoxMedian, totalMiB / fennoxMedian, curlMedian, totalMiB / curlMedian, sinkMedian,
              totalMiB / sinkMedian);
  std::printf("Fennox peak resident memory %.1f MiB; curl %.1f MiB\n", peakMiB, curlPeak / 1024.0);
  verdict.target(formatted("the sink alone %.2f times as fast as the faster program (at least %.0f)", sinkMargin,
                           kSinkMargin),
                 sinkMargin >= kSinkMargin);
  verdict.target(formatted("throughput ratio Fennox/curl %.2f (at least %.2f)", ratio, kTargetRatio),
                 ratio >= kTargetRatio);
  verdict.target(formatted("Fennox's peak resident memory %.1f MiB (under %.0f)", peakMiB, kTargetPeakMiB),
                 peakMiB < kTargetPeakMiB);
  return verdict.finish();
}
