// The upload sink (upload_sink.cpp) as a child process of a benchmark: started on a free
// loopback port with the server certificate of a test CA (LocalService::makeTestCa), read for
// what it received, and timed on an upload that nothing but the sink itself holds back.
#pragma once

#include <QList>
#include <QProcess>
#include <QString>

// Writes a file of `bytes` random bytes to upload: a dump's bytes, which neither a sparse file
// (whose holes read differently) nor a compressible pattern would stand for.
bool writeUploadFile(const QString& path, qint64 bytes);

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
