// Lines per second of the debug log, with one and with four processes appending to one file,
// beside the floor that the log's I/O pattern sets: a loop that takes the same named mutex,
// opens the file for appending, writes a ready line of the same length, reads the position and
// closes the file. The log should reach at least 0.8 of that floor.
//
// Run: debuglog_bench [lines per process [rounds]] (20000 lines, 5 rounds). On a machine busy
// with other work the figures of one round scatter widely; more rounds steady the medians.
//
// Each measurement runs in child processes of this program against a fresh file in a
// temporary folder, with a private runtime folder for the mutex's lock.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "debuglog/debuglog.h"
#include "platform/file_io.h"
#include "platform/named_mutex.h"
#include "platform/process_info.h"
#include "platform/text_codec.h"

namespace {

constexpr char kTag[] = "PushQuery::queryPushMessageResult";
constexpr char kMessageFormat[] = "code=%d seq=%08d";  // fixed width: every line has one length
constexpr int kDefaultRounds = 5;

qint64 monotonicNs() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
}

void pointLogAt(const char* folder) {
  DebugLogSettings& settings = debugLogSettings();
  std::memset(settings.logFolder, 0, sizeof(settings.logFolder));
  std::memset(settings.logFilePath, 0, sizeof(settings.logFilePath));
  std::snprintf(settings.logFolder, sizeof(settings.logFolder), "%s", folder);
  resolveLogPath(settings.logFolder, settings.logFilePath);
}

void runLog(long lines) {
  for (long i = 0; i < lines; ++i)
    writeDebugLog(0, 0, kTag, 217, kMessageFormat, 100, static_cast<int>(i));
}

// The same I/O as the log, with nothing else: no formatting, no buffers, no clock.
void runBare(const char* folder, long lines) {
  const DebugLogSettings& settings = debugLogSettings();
  char message[64];
  std::snprintf(message, sizeof(message), kMessageFormat, 100, 0);
  char line[512];
  std::snprintf(line, sizeof(line), settings.lineFormat, "2024-05-01 08:30:15.042", 0u, 0u,
                static_cast<unsigned>(platform::currentProcessId()),
                static_cast<unsigned>(platform::currentThreadId()), 217u, kTag, message);
  const size_t length = std::strlen(line);
  const std::u16string path = platform::cp936ToUtf16(std::string(folder) + "/ctdebug.log");
  platform::NamedMutex mutex(settings.mutexName);
  for (long i = 0; i < lines; ++i) {
    const bool held = mutex.lock();
    if (std::FILE* file = platform::openFile(path, "ab")) {
      std::fwrite(line, 1, length, file);
      volatile long size = std::ftell(file);
      (void)size;
      std::fclose(file);
    }
    if (held) mutex.unlock();
  }
}

int runChild(const char* mode, const char* folder, long lines) {
  pointLogAt(folder);
  const qint64 start = monotonicNs();
  if (std::strcmp(mode, "log") == 0)
    runLog(lines);
  else
    runBare(folder, lines);
  const qint64 end = monotonicNs();
  std::printf("%lld %lld\n", static_cast<long long>(start), static_cast<long long>(end));
  return 0;
}

// Lines per second of `processes` children together, from the first start to the last end.
double measure(const QString& self, const QString& root, const char* mode, int processes,
               long lines) {
  static int runs = 0;
  const QString folder = root + QStringLiteral("/run%1").arg(++runs);
  QDir().mkpath(folder);
  std::vector<std::unique_ptr<QProcess>> children;
  for (int i = 0; i < processes; ++i) {
    children.push_back(std::make_unique<QProcess>());
    children.back()->start(self, {"--child", mode, folder, QString::number(lines)});
  }
  qint64 first = 0, last = 0;
  for (auto& child : children) {
    if (!child->waitForFinished(600000) || child->exitCode() != 0) {
      std::fprintf(stderr, "child failed\n");
      std::exit(1);
    }
    const QList<QByteArray> times = child->readAllStandardOutput().trimmed().split(' ');
    if (times.size() != 2) std::exit(1);
    const qint64 start = times[0].toLongLong(), end = times[1].toLongLong();
    first = first == 0 ? start : std::min(first, start);
    last = std::max(last, end);
  }
  QDir(folder).removeRecursively();
  return double(lines) * processes / (double(last - first) / 1e9);
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::strcmp(argv[1], "--child") == 0)
    return runChild(argv[2], argv[3], std::strtol(argv[4], nullptr, 10));

  QCoreApplication app(argc, argv);
  const long lines = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 20000;
  const int rounds =
      argc > 2 ? static_cast<int>(std::strtol(argv[2], nullptr, 10)) : kDefaultRounds;
  if (lines <= 0 || rounds <= 0) return 2;
  QTemporaryDir root;
  if (!root.isValid()) return 1;
  // The log's mutex lives in a folder of its own, away from the user's real programs.
  const QString objects = root.path() + "/objects";
  QDir().mkpath(objects);
  QFile::setPermissions(objects, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  qputenv("QUILLO_NAMED_OBJECTS_DIR", QFile::encodeName(objects));
  const QString self = QCoreApplication::applicationFilePath();

  std::printf("%-10s %16s %16s %8s   (%ld lines per process, median of %d rounds)\n",
              "processes", "debug log/s", "bare loop/s", "ratio", lines, rounds);
  for (int processes : {1, 4}) {
    std::vector<double> logRates, bareRates, ratios;
    // Alternate the two so that drifts of the machine's load hit both alike.
    for (int round = 0; round < rounds; ++round) {
      const double log = measure(self, root.path(), "log", processes, lines);
      const double bare = measure(self, root.path(), "bare", processes, lines);
      logRates.push_back(log);
      bareRates.push_back(bare);
      ratios.push_back(log / bare);
    }
    std::printf("%-10d %16.0f %16.0f %8.2f\n", processes, median(logRates), median(bareRates),
                median(ratios));
  }
  return 0;
}
