// The upload sink (upload_sink.cpp) as a child process of a benchmark: started on a free
// loopback port with the server certificate of a test CA (LocalService::makeTestCa), read for
// what it received, and timed on an upload that nothing but the sink itself holds back; and
// what the upload benchmarks measure and judge the same way beside it.
//
// One TLS connection into the sink costs it about what it costs the client, so the sink often
// sets the pace of both the program and curl: their throughputs then only say that neither is
// slower than the sink. The processor time a client spends per byte uploaded does not depend
// on how fast the sink reads, so that is what the benchmarks judge against curl's.
#pragma once

#include <QStringList>

#include <QList>
#include <QProcess>
#include <QString>

// Writes a file of `bytes` random bytes to upload: a dump's bytes, which neither a sparse file
// (whose holes read differently) nor a compressible pattern would stand for.
bool writeUploadFile(const QString& path, qint64 bytes);

class Verdict;

// A program's processor time per uploaded byte may be at most this many times curl's for the
// same upload in the same run.
constexpr double kCpuPerByteRatio = 1.1;
// The sink alone (UploadSink::timeOwnUpload) this many times as fast as the faster client
// leaves the clients' pace to themselves; nearer than that, the sink may have set it.
constexpr double kSinkMargin = 2;

// A client run to its end (posix_spawn, then wait4 for it alone).
struct ClientRun {
  bool ok = false;  // started and ended with the expected exit code
  double seconds = 0;
  double cpuSeconds = 0;  // user + system
  long peakKiB = 0;
};
// Runs `program` with `args`, its standard output to /dev/null, and its standard error too
// when `muteStderr` (else a failing curl says why).
ClientRun runClient(const QString& program, const QStringList& args, bool muteStderr, int expectedExit = 0);
// User + system processor time of this whole process so far (every thread of it).
double ownCpuSeconds();

// Prints the processor time per MiB of `who` and of curl, judges the target of kCpuPerByteRatio,
// and prints whether the sink may have set the pace (sinkSeconds against the faster client).
void judgeUploadCost(Verdict& verdict, const char* who, double ownCpuSeconds, double curlCpuSeconds,
                     double mib, double fasterSeconds, double sinkSeconds);

class UploadSink {
 public:
  struct Upload {
    int status = 0;  // 200 for a whole multipart body
    qint64 bodyBytes = 0;
    QList<qint64> partSizes;
  };

  // Starts the sink with `caDir`'s server certificate (at most 20 s); false, with the reason on
  // standard error, when it could not.
  bool start(const QString& caDir);
  quint16 port() const { return port_; }
  // Every upload the sink has finished so far, in order.
  QList<Upload> uploads();
  // True when the last upload, the `count`th, was a whole multipart POST of `parts` parts of
  // `bytesPerPart` bytes each.
  bool lastUploadWhole(int count, int parts, qint64 bytesPerPart);
  // Sends the TLS records of an upload of `parts` parts of `bytesPerPart` bytes, made before
  // the clock starts (upload_sink send), and returns the seconds from the first byte to the
  // answer, or -1 when the upload failed; it is then the sink's `count`th upload.
  double timeOwnUpload(int count, const QString& caFile, int parts, qint64 bytesPerPart);
  // Closing its standard input ends the sink; then it is waited for.
  ~UploadSink();

 private:
  QProcess process_;
  quint16 port_ = 0;
  QList<Upload> uploads_;
};
