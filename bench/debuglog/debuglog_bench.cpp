// Lines per second of the debug log, with one and with four processes appending to one file,
// beside the floor that any log opening the file for each line under the same lock sets: a loop
// that takes the same named mutex, opens the file for appending, writes a ready line of the same
// length and closes the file, with nothing between (flock, open, write, close, flock: five
// system calls, the fewest there can be; the log adds one, the size it rotates by). The log must
// reach at least kTargetRatio of that floor, with one process and with four.
//
// Run: debuglog_bench [lines per process [rounds]] [--quick] (20000 lines, 5 rounds; --quick:
// 500 lines, one round, the target not judged). On a machine busy with other work the figures
// of one round scatter widely; more rounds steady the medians.
//
// Each measurement runs in child processes of this program against a fresh file in a
// temporary folder, with a private runtime folder for the mutex's lock.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "bench_verdict.h"
#include "debuglog/debuglog.h"
#include "platform/named_mutex.h"
#include "platform/process_info.h"
#include "platform/text_codec.h"

namespace {

constexpr char kTag[] = "PushQuery::queryPushMessageResult";
constexpr char kMessageFormat[] = "code=%d seq=%08d";  // fixed width: every line has one length
constexpr int kDefaultRounds = 5;
constexpr double kTargetRatio = 0.85;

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

// One line appended under the log's mutex with the fewest system calls: no formatting, no
// buffers, no clock, not even the size.
void runBare(const char* folder, long lines) {
  const DebugLogSettings& settings = debugLogSettings();
  char message[64];
  std::snprintf(message, sizeof(message), kMessageFormat, 100, 0);
  char line[512];
  std::snprintf(line, sizeof(line), settings.lineFormat, "2024-05-01 08:30:15.042", 0u, 0u,
                static_cast<unsigned>(platform::currentProcessId()),
                static_cast<unsigned>(platform::currentThreadId()), 217u, kTag, message);
  const size_t length = std::strlen(line);
  const std::string path = platform::utf16ToUtf8(platform::cp936ToUtf16(std::string(folder) + "/ctdebug.log"));
  platform::NamedMutex mutex(settings.mutexName);
  for (long i = 0; i < lines; ++i) {
    const bool held = mutex.lock();
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd >= 0) {
      if (::write(fd, line, length) < 0) std::perror("write");
      ::close(fd);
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

// Lines per second of `processes` children together, from the first start to the last end;
// 0, with the reason in `verdict`, when a child failed or the file did not get every line.
double measure(Verdict& verdict, const QString& self, const QString& root, const char* mode,
               int processes, long lines) {
  static int runs = 0;
  const QString folder = root + QStringLiteral("/run%1").arg(++runs);
  QDir().mkpath(folder);
  std::vector<std::unique_ptr<QProcess>> children;
  for (int i = 0; i < processes; ++i) {
    children.push_back(std::make_unique<QProcess>());
    children.back()->start(self, {"--child", mode, folder, QString::number(lines)});
  }
  qint64 first = 0, last = 0;
  bool ok = true;
  for (auto& child : children) {
    if (!child->waitForFinished(600000) || child->exitStatus() != QProcess::NormalExit ||
        child->exitCode() != 0) {
      verdict.broken(formatted("a %s child did not end well: %s (exit code %d)", mode,
                               qPrintable(child->errorString()), child->exitCode()));
      child->kill();
      child->waitForFinished(5000);
      ok = false;
      continue;
    }
    const QList<QByteArray> times = child->readAllStandardOutput().trimmed().split(' ');
    if (times.size() != 2) {
      verdict.broken(formatted("a %s child printed no times", mode));
      ok = false;
      continue;
    }
    const qint64 start = times[0].toLongLong(), end = times[1].toLongLong();
    first = first == 0 ? start : std::min(first, start);
    last = std::max(last, end);
  }
  // Every line in the one file: nothing rotates it at these sizes.
  QFile file(folder + "/ctdebug.log");
  const qint64 count = file.open(QIODevice::ReadOnly) ? file.readAll().count('\n') : -1;
  if (ok && count != qint64(lines) * processes) {
    verdict.broken(formatted("%s with %d processes: the file holds %lld lines, not %lld", mode, processes,
                             static_cast<long long>(count), static_cast<long long>(lines) * processes));
    ok = false;
  }
  QDir(folder).removeRecursively();
  if (!ok || last <= first) return 0;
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
  Verdict verdict(hasQuickFlag(argc, argv));
  QStringList numbers = app.arguments().mid(1);
  numbers.removeAll(QStringLiteral("--quick"));
  const long lines = numbers.size() > 0 ? numbers[0].toLong() : verdict.quick() ? 500 : 20000;
  const int rounds = numbers.size() > 1 ? numbers[1].toInt() : verdict.quick() ? 1 : kDefaultRounds;
  if (lines <= 0 || rounds <= 0) {
    std::fprintf(stderr, "usage: debuglog_bench [lines per process [rounds]] [--quick]\n");
    return 2;
  }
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
      const double log = measure(verdict, self, root.path(), "log", processes, lines);
      const double bare = measure(verdict, self, root.path(), "bare", processes, lines);
      if (log <= 0 || bare <= 0) return verdict.finish();
      logRates.push_back(log);
      bareRates.push_back(bare);
      ratios.push_back(log / bare);
    }
    std::printf("%-10d %16.0f %16.0f %8.2f\n", processes, median(logRates), median(bareRates),
                median(ratios));
    verdict.target(formatted("%d process%s: the log at %.2f of the bare loop (at least %.2f)", processes,
                             processes == 1 ? "" : "es", median(ratios), kTargetRatio),
                   median(ratios) >= kTargetRatio);
  }
  return verdict.finish();
}
