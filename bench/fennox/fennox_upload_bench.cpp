// Uploads N dump files of M MiB each through a copy of Fennox and the network module to a fast
// HTTPS sink (upload_sink.cpp), and posts the same files with curl (multipart, one -F per file,
// same CA), several rounds each, alternating, and times the sink on the same upload sent as
// TLS records made beforehand (nothing but the sink holds that one back). Prints wall time,
// throughput, processor time (user + system) and the peak resident memory of each client,
// measured with wait4, and whether the sink may have set the clients' pace.
//
//   fennox_upload_bench [MiB per file, default 256] [files, default 4] [--quick]
//
// Fails when an upload did not arrive whole or Fennox did not end as it should. In a full run
// also when Fennox spends more than kCpuPerByteRatio of curl's processor time per byte (medians
// over the rounds), reaches less than kTargetRatio of curl's throughput (a Fennox that waits
// idle; while the sink sets the pace this cannot tell more), or peaks at kTargetPeakMiB or
// more. --quick: 2 files of 8 MiB, one round, the targets not judged.
//
// Everything lives in a private temporary folder (TestEnvironment); the sink listens on
// loopback only and keeps no copy of what it receives.

#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <algorithm>
#include <cstdio>
#include <vector>

#include "bench_verdict.h"
#include "local_service.h"
#include "program_folders.h"
#include "test_environment.h"
#include "upload_sink_process.h"

namespace {

constexpr double kTargetRatio = 0.9;
constexpr double kTargetPeakMiB = 40;

}  // namespace

int main(int argc, char* argv[]) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);  // rounds show up as they end, even in a file
  QCoreApplication app(argc, argv);
  Verdict verdict(hasQuickFlag(argc, argv));
  QStringList args = app.arguments().mid(1);
  args.removeAll(QStringLiteral("--quick"));
  const qint64 mib = args.size() > 0 ? args.at(0).toLongLong() : verdict.quick() ? 8 : 256;
  const int files = args.size() > 1 ? args.at(1).toInt() : verdict.quick() ? 2 : 4;
  const int rounds = verdict.quick() ? 1 : 5;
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

  // Fennox set to upload to the sink; its module's settings then again, with a stall bound of a
  // minute for the large files.
  const FennoxFolder fennoxFolder(env.makeFolder("app"), FennoxFolder::Module::Network);
  if (!fennoxFolder.isValid() || !fennoxFolder.uploadTo(sink.port(), caFile, "/crash", "upload") ||
      !fennoxFolder.writeModuleSettings("[tls]\ncaFile=" + caFile.toUtf8() + "\n[transfer]\nstallSeconds=60\n"))
    return 1;

  const QString url = QString("https://127.0.0.1:%1/crash/upload").arg(sink.port());
  QStringList curlArgs = {"-sS", "--fail", "-o", "/dev/null", "--cacert", caFile};
  for (const QString& name : names) curlArgs << "-F" << "file=@" + source + "/" + name;
  curlArgs << url;

  std::printf("upload of %d x %lld MiB (%.0f MiB), %d rounds each\n", files, mib, totalMiB, rounds);
  std::vector<double> fennoxSeconds, curlSeconds, sinkSeconds, fennoxCpu, curlCpu;
  int uploads = 0;
  long fennoxPeak = 0, curlPeak = 0;
  for (int round = 0; round < rounds; ++round) {
    // Fennox deletes its dump folder: hand it hard links to the source files each time.
    const QString dump = fennoxFolder.folder() + "/dump";
    QDir().mkpath(dump);
    for (const QString& name : names) {
      if (::link(QFile::encodeName(source + "/" + name).constData(),
                 QFile::encodeName(dump + "/" + name).constData()) != 0) {
        std::perror("link");
        return 1;
      }
    }
    // Fennox writes its argument lines and the answer to stderr; keep the figures readable.
    const ClientRun fennox = runClient(fennoxFolder.program(), names, true);
    if (!fennox.ok || QFileInfo::exists(dump) || !sink.lastUploadWhole(++uploads, files, bytesPerFile)) {
      verdict.broken(formatted("round %d: Fennox's upload did not arrive whole (or Fennox kept its dumps)", round + 1));
      return verdict.finish();
    }
    const ClientRun curl = runClient("/usr/bin/curl", curlArgs, false);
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
    fennoxCpu.push_back(fennox.cpuSeconds);
    curlCpu.push_back(curl.cpuSeconds);
    fennoxPeak = std::max(fennoxPeak, fennox.peakKiB);
    curlPeak = std::max(curlPeak, curl.peakKiB);
    std::printf("round %d: Fennox %.2f s (%.0f MiB/s, %.2f s of processor time, peak %.1f MiB), curl %.2f s "
                "(%.0f MiB/s, %.2f s of processor time, peak %.1f MiB), the sink alone %.2f s (%.0f MiB/s)\n",
                round + 1, fennox.seconds, totalMiB / fennox.seconds, fennox.cpuSeconds, fennox.peakKiB / 1024.0,
                curl.seconds, totalMiB / curl.seconds, curl.cpuSeconds, curl.peakKiB / 1024.0, own, totalMiB / own);
  }

  const double fennoxMedian = median(fennoxSeconds);
  const double curlMedian = median(curlSeconds);
  const double ratio = curlMedian / fennoxMedian;  // Fennox's throughput as a share of curl's
  const double sinkMedian = median(sinkSeconds);
  const double peakMiB = fennoxPeak / 1024.0;
  std::printf("median: Fennox %.2f s (%.0f MiB/s), curl %.2f s (%.0f MiB/s), the sink alone %.2f s (%.0f MiB/s)\n",
              fennoxMedian, totalMiB / fennoxMedian, curlMedian, totalMiB / curlMedian, sinkMedian,
              totalMiB / sinkMedian);
  std::printf("Fennox peak resident memory %.1f MiB; curl %.1f MiB\n", peakMiB, curlPeak / 1024.0);
  judgeUploadCost(verdict, "Fennox", median(fennoxCpu), median(curlCpu), totalMiB, std::min(fennoxMedian, curlMedian),
                  sinkMedian);
  verdict.target(formatted("throughput ratio Fennox/curl %.2f (at least %.2f)", ratio, kTargetRatio),
                 ratio >= kTargetRatio);
  verdict.target(formatted("Fennox's peak resident memory %.1f MiB (under %.0f)", peakMiB, kTargetPeakMiB),
                 peakMiB < kTargetPeakMiB);
  return verdict.finish();
}
