// One multipart/form-data POST of whole files over its own TLS connection, streamed from disk.
//
// Qt's network access manager moves an upload body to its HTTP thread in 16 KiB pieces, one
// cross-thread round trip each, which caps large uploads far below what the link carries. This
// class writes the request itself on a QSslSocket in the calling thread, in large pieces, with
// no more than about kMaxQueuedBytes waiting in the socket, so memory stays flat however large
// the files are.
//
//   auto* upload = new MultipartUpload(url, sslConfiguration, timeoutMs, maxAnswerBytes, parent);
//   QString why;
//   for (path : paths) if (!upload->addFile(path, &why)) { delete upload; refuse; }
//   connect(upload, &MultipartUpload::finished, ...);
//   upload->start();
//
// The request: "POST", Content-Length computed up front, "Connection: close", and one part per
// file: field "file", the file's own name as filename, Content-Type application/octet-stream,
// separated by a random boundary. No parts: the body is the closing boundary alone.
//
// Security: the peer's certificate is always verified against the configuration's authorities
// and the URL's host name; TLS errors are never ignored. Only why TLS failed and which file
// changed while it was sent go to the log (qWarning); never a body.
//
// Threads: the object belongs to the thread that made it; call everything from there.
// finished() is emitted from that thread's event loop, never inside start().
#pragma once

#include <QByteArray>
#include <QFile>
#include <QObject>
#include <QSslConfiguration>
#include <QString>
#include <QTimer>
#include <QUrl>
#include <memory>
#include <vector>

class QSslSocket;

namespace modules {

class MultipartUpload final : public QObject {
  Q_OBJECT

 public:
  static constexpr qint64 kReadPieceBytes = 256 * 1024;
  static constexpr qint64 kWriteSliceBytes = 64 * 1024;
  static constexpr qint64 kMaxQueuedBytes = 2 * 1024 * 1024;

  // `url` must be a valid https:// address with a host.
  MultipartUpload(const QUrl& url, const QSslConfiguration& ssl, int timeoutMs,
                  qint64 maxAnswerBytes, QObject* parent = nullptr);
  ~MultipartUpload() override;
  MultipartUpload(const MultipartUpload&) = delete;
  MultipartUpload& operator=(const MultipartUpload&) = delete;

  // Opens `path` for reading and appends it as the next part, with the size it has now. False,
  // with the reason in `why`, when it is a folder or cannot be opened. Only before start().
  bool addFile(const QString& path, QString* why);

  // Connects and sends; finished() follows from the event loop. Call once.
  void start();

 signals:
  // Emitted once, when the upload has ended: `code` is the answer's HTTP status with its body,
  // or a negative QNetworkReply::NetworkError with an empty body:
  //   -ConnectionRefusedError, -HostNotFoundError: no connection;
  //   -RemoteHostClosedError: the server closed before its answer was complete;
  //   -SslHandshakeFailedError: TLS failed (e.g. the certificate was not accepted);
  //   -TimeoutError: no byte moved in either direction for `timeoutMs`;
  //   -UnknownContentError: the answer's body is larger than `maxAnswerBytes`;
  //   -ProtocolFailure: the answer is not HTTP/1.x;
  //   -UnknownNetworkError: a file could not be read to its end, or changed its size while it
  //    was sent (the request is cut off, so the server never sees a complete body); any other
  //    socket failure.
  // The object has been scheduled for deletion (deleteLater) before, and is not touched after
  // the emission, so a receiver may end the process or release the service.
  void finished(int code, const QByteArray& body);

 private:
  struct Segment {
    QByteArray bytes;            // sent as it is, unless `file` is set
    std::unique_ptr<QFile> file;
    qint64 size = 0;             // of the file, when it was added
  };
  enum class Framing { Length, Chunked, UntilClose };

  void connectSocket();
  void scheduleFill();      // fillSocket from the event loop, once
  void fillSocket();
  void fillQueue();         // writes the next pieces while the socket's queue is short
  bool send(const char* data, qint64 size);  // false: failed (and completed)
  void readAnswer();        // takes what arrived and parses as far as it goes
  bool parseHead();         // false: not complete yet (or failed)
  bool parseChunks();       // false: not complete yet (or failed)
  void onSocketEnd();       // the socket failed or closed
  void succeed();
  void fail(int code);
  void complete(int code, const QByteArray& body);
  qint64 queuedBytes() const;

  const QUrl url_;
  const QSslConfiguration ssl_;
  const int timeoutMs_;
  const qint64 maxAnswerBytes_;
  const QByteArray boundary_;

  std::vector<Segment> segments_;
  QSslSocket* socket_ = nullptr;  // child
  QTimer stallTimer_;
  bool done_ = false;
  bool fillPending_ = false;

  // Sending.
  size_t segment_ = 0;   // the segment being sent
  qint64 offset_ = 0;    // bytes of it already sent
  QByteArray piece_;     // reused read buffer

  // The answer.
  QByteArray input_;     // received and not parsed yet
  bool headDone_ = false;
  int status_ = 0;
  Framing framing_ = Framing::UntilClose;
  qint64 remaining_ = 0; // of the body (Length) or of the current chunk (Chunked)
  bool inChunkData_ = false;
  bool inTrailers_ = false;
  QByteArray body_;
};

}  // namespace modules
