#include "upload_sink_process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "bench_verdict.h"

extern char** environ;

namespace {

double cpuSeconds(const rusage& usage) {
  return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

}  // namespace

ClientRun runClient(const QString& program, const QStringList& args, bool muteStderr, int expectedExit) {
  std::vector<QByteArray> storage;
  storage.push_back(QFile::encodeName(program));
  for (const QString& arg : args) storage.push_back(arg.toLocal8Bit());
  std::vector<char*> argv;
  for (QByteArray& item : storage) argv.push_back(item.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  if (muteStderr) posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);

  ClientRun result;
  QElapsedTimer timer;
  timer.start();
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    std::fprintf(stderr, "%s did not start: %s\n", argv[0], std::strerror(spawned));
    return result;
  }
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid) {
    std::perror("wait4");
    return result;
  }
  result.seconds = timer.nsecsElapsed() / 1e9;
  result.cpuSeconds = cpuSeconds(usage);
  result.peakKiB = usage.ru_maxrss;
  result.ok = WIFEXITED(status) && WEXITSTATUS(status) == expectedExit;
  if (!result.ok) std::fprintf(stderr, "%s ended with status %d\n", argv[0], status);
  return result;
}

double ownCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return cpuSeconds(usage);
}

void judgeUploadCost(Verdict& verdict, const char* who, double ownCpuSeconds, double curlCpuSeconds, double mib,
                     double fasterSeconds, double sinkSeconds) {
  const double ratio = ownCpuSeconds / curlCpuSeconds;
  std::printf("processor time per MiB: %s %.3f ms, curl %.3f ms\n", who, ownCpuSeconds * 1000 / mib,
              curlCpuSeconds * 1000 / mib);
  const double margin = fasterSeconds / sinkSeconds;
  std::printf("note: the sink alone %.2f times as fast as the faster client: %s\n", margin,
              margin >= kSinkMargin ? "the clients set their own pace"
                                    : formatted("under %.0f, so the sink may have set the pace of both", kSinkMargin)
                                          .c_str());
  verdict.target(formatted("%s's processor time per byte %.2f of curl's (at most %.2f)", who, ratio, kCpuPerByteRatio),
                 ratio <= kCpuPerByteRatio);
}

bool writeUploadFile(const QString& path, qint64 bytes) {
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

bool UploadSink::start(const QString& caDir) {
  process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  process_.start(QStringLiteral(QC_UPLOAD_SINK), {"serve", caDir + "/server.pem", caDir + "/server.key"});
  QElapsedTimer clock;
  clock.start();
  while (clock.elapsed() < 20000 && process_.state() != QProcess::NotRunning) {
    if (!process_.canReadLine() && !process_.waitForReadyRead(1000)) continue;
    const QByteArray line = process_.readLine().trimmed();
    if (line.startsWith("port ")) {
      port_ = quint16(line.mid(5).toUInt());
      return port_ != 0;
    }
  }
  std::fprintf(stderr, "the upload sink did not start: %s\n", qPrintable(process_.errorString()));
  return false;
}

QList<UploadSink::Upload> UploadSink::uploads() {
  process_.waitForReadyRead(0);
  while (process_.canReadLine()) {
    const QList<QByteArray> fields = process_.readLine().trimmed().split(' ');
    if (fields.size() != 4 || fields[0] != "upload") continue;
    Upload upload;
    upload.status = fields[1].toInt();
    upload.bodyBytes = fields[2].toLongLong();
    if (fields[3] != "-")
      for (const QByteArray& size : fields[3].split(',')) upload.partSizes << size.toLongLong();
    uploads_ << upload;
  }
  return uploads_;
}

bool UploadSink::lastUploadWhole(int count, int parts, qint64 bytesPerPart) {
  const QList<Upload> seen = uploads();
  if (seen.size() != count) return false;
  const Upload& last = seen.last();
  return last.status == 200 && last.partSizes.size() == parts && last.partSizes.count(bytesPerPart) == parts;
}

double UploadSink::timeOwnUpload(int count, const QString& caFile, int parts, qint64 bytesPerPart) {
  QProcess client;
  client.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  client.start(QStringLiteral(QC_UPLOAD_SINK),
               {"send", QString::number(port_), caFile, QString::number(parts), QString::number(bytesPerPart)});
  if (!client.waitForFinished(600000) || client.exitStatus() != QProcess::NormalExit || client.exitCode() != 0) {
    std::fprintf(stderr, "the sink's own upload failed: %s (exit code %d)\n", qPrintable(client.errorString()),
                 client.exitCode());
    client.kill();
    client.waitForFinished(5000);
    return -1;
  }
  const QList<QByteArray> fields = client.readAllStandardOutput().trimmed().split(' ');
  const bool sent = fields.size() == 3 && fields[0] == "sent";
  return sent && lastUploadWhole(count, parts, bytesPerPart) ? fields[1].toDouble() : -1;
}

UploadSink::~UploadSink() {
  if (process_.state() == QProcess::NotRunning) return;
  process_.closeWriteChannel();
  if (!process_.waitForFinished(10000)) {
    process_.kill();
    process_.waitForFinished(5000);
  }
}
