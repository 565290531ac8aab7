// Uploads N dump files of M MiB each through a copy of Fennox and the network module to the
// local upload service, and posts the same files with curl (multipart, one -F per file, same
// CA), several rounds each, alternating. Prints wall time, throughput, the throughput ratio and
// the peak resident memory of each client, measured with wait4.
//
// Everything lives in a private temporary folder (TestEnvironment); the service listens on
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
#include <QJsonArray>
#include <QRandomGenerator>
#include <algorithm>
#include <cstdio>
#include <vector>

#include "local_service.h"
#include "test_environment.h"

extern char** environ;

namespace {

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

bool writeRandomFile(const QString& path, qint64 bytes) {
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly)) return false;
  std::vector<quint32> block(1 << 20);  // 4 MiB
  for (qint64 left = bytes; left > 0;) {
    QRandomGenerator::global()->fillRange(block.data(), block.size());
    const qint64 chunk = std::min<qint64>(left, qint64(block.size() * sizeof(quint32)));
    if (file.write(reinterpret_cast<const char*>(block.data()), chunk) != chunk) return false;
    left -= chunk;
  }
  return true;
}

// The last upload the service saw carried every file whole.
bool lastUploadComplete(const LocalService& service, int files, qint64 bytesPerFile) {
  const QList<QJsonObject> uploads = service.uploads();
  if (uploads.isEmpty()) return false;
  const QJsonObject last = uploads.last();
  const QJsonArray parts = last.value("parts").toArray();
  if (last.value("status").toInt() != 200 || parts.size() != files) return false;
  for (const QJsonValue& part : parts) {
    if (part.toObject().value("size").toDouble() != double(bytesPerFile)) return false;
  }
  return true;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char* argv[]) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);  // rounds show up as they end, even in a file
  QCoreApplication app(argc, argv);
  const QStringList args = app.arguments();
  const qint64 mib = args.size() > 1 ? args.at(1).toLongLong() : 256;
  const int files = args.size() > 2 ? args.at(2).toInt() : 4;
  const int rounds = 3;
  const qint64 bytesPerFile = mib * 1024 * 1024;
  const double totalMiB = double(mib) * files;
  if (mib <= 0 || files <= 0) {
    std::fprintf(stderr, "usage: %s [MiB per file] [files]\n", argv[0]);
    return 2;
  }

  TestEnvironment env;
  LocalService service;
  LocalService::Options options;
  options.uploadPath = "/crash/upload";
  options.keepUploadedFiles = false;
  if (!env.isValid() || !service.start(options)) return 1;

  const QString source = env.makeFolder("source");
  QStringList names;
  for (int i = 0; i < files; ++i) {
    names << QString("crash-%1.dmp").arg(i);
    if (!writeRandomFile(source + "/" + names.last(), bytesPerFile)) return 1;
  }

  const QString appDir = env.makeFolder("app");
  if (!copyFromBinDir({"Fennox", "libTalvo.so"}, appDir)) return 1;
  QFile ini(appDir + "/Talvo.ini");
  QFile settings(appDir + "/Ostrel.dll");
  if (!ini.open(QIODevice::WriteOnly) || !settings.open(QIODevice::WriteOnly)) return 1;
  ini.write("[tls]\ncaFile=" + service.caFile().toUtf8() + "\n[transfer]\nstallSeconds=60\n");
  settings.write(QString("[server]\nip=127.0.0.1\nport=%1\nbase=/crash\n[programlog]\nuploadlog=upload\n")
                     .arg(service.port())
                     .toUtf8());
  ini.close();
  settings.close();

  const QString url = service.baseUrl() + "/crash/upload";
  QStringList curlArgs = {"-sS", "--fail", "-o", "/dev/null", "--cacert", service.caFile()};
  for (const QString& name : names) curlArgs << "-F" << "file=@" + source + "/" + name;
  curlArgs << url;

  std::printf("upload of %d x %lld MiB (%.0f MiB), %d rounds each\n", files, mib, totalMiB, rounds);
  std::vector<double> fennoxSeconds, curlSeconds;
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
    if (!fennox.ok || QFileInfo::exists(dump) || !lastUploadComplete(service, files, bytesPerFile)) {
      std::fprintf(stderr, "Fennox's upload did not complete\n");
      return 1;
    }
    const RunResult curl = runMeasured("/usr/bin/curl", curlArgs);
    if (!curl.ok || !lastUploadComplete(service, files, bytesPerFile)) {
      std::fprintf(stderr, "curl's upload did not complete\n");
      return 1;
    }
    fennoxSeconds.push_back(fennox.seconds);
    curlSeconds.push_back(curl.seconds);
    fennoxPeak = std::max(fennoxPeak, fennox.peakKiB);
    curlPeak = std::max(curlPeak, curl.peakKiB);
    std::printf("round %d: Fennox %.2f s (%.0f MiB/s, peak %.1f MiB), curl %.2f s (%.0f MiB/s, peak %.1f MiB)\n",
                round + 1, fennox.seconds, totalMiB / fennox.seconds, fennox.peakKiB / 1024.0,
                curl.seconds, totalMiB / curl.seconds, curl.peakKiB / 1024.0);
  }

  const double fennoxMedian = median(fennoxSeconds);
  const double curlMedian = median(curlSeconds);
  const double ratio = curlMedian / fennoxMedian;  // Fennox's throughput as a share of curl's
  const double peakMiB = fennoxPeak / 1024.0;
  std::printf("median: Fennox %.2f s (%.0f MiB/s), curl %.2f s (%.0f MiB/s)\n", fennoxMedian,
              totalMiB / fennoxMedian, curlMedian, totalMiB / curlMedian);
  std::printf("throughput ratio Fennox/curl: %.2f (target >= 0.90) %s\n", ratio,
              ratio >= 0.9 ? "met" : "MISSED");
  std::printf("Fennox peak resident memory: %.1f MiB (target < 40 MiB) %s; curl: %.1f MiB\n", peakMiB,
              peakMiB < 40 ? "met" : "MISSED", curlPeak / 1024.0);
  return 0;
}
