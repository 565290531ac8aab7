#include "https/multipart_upload.h"

#include <QDebug>
#include <QFileInfo>
#include <QNetworkReply>
#include <QRandomGenerator>
#include <QSslError>
#include <QSslSocket>

namespace modules {

namespace {

// Longest status line plus header block taken from the server; more is not an HTTP answer.
constexpr int kMaxHeadBytes = 64 * 1024;
constexpr int kMaxChunkLineBytes = 1024;

QByteArray randomBoundary() {
  quint32 words[4];
  QRandomGenerator::system()->fillRange(words);
  return "boundary_.oOo._" +
         QByteArray(reinterpret_cast<const char*>(words), sizeof words).toHex();
}

// Content-Disposition of one file part. The name is a quoted string: quotes and backslashes
// are escaped, and line breaks (which would end the part's header) become spaces.
QByteArray dispositionFor(const QString& fileName) {
  QByteArray quoted;
  for (const char c : fileName.toUtf8()) {
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += (c == '\r' || c == '\n') ? ' ' : c;
  }
  return "form-data; name=\"file\"; filename=\"" + quoted + "\"";
}

// The codes Qt's network access manager gives for the same socket failures.
int codeFor(QAbstractSocket::SocketError error) {
  switch (error) {
    case QAbstractSocket::ConnectionRefusedError:
      return -QNetworkReply::ConnectionRefusedError;
    case QAbstractSocket::RemoteHostClosedError:
    case QAbstractSocket::UnknownSocketError:  // closed without saying why
      return -QNetworkReply::RemoteHostClosedError;
    case QAbstractSocket::HostNotFoundError:
      return -QNetworkReply::HostNotFoundError;
    case QAbstractSocket::SocketTimeoutError:
      return -QNetworkReply::TimeoutError;
    case QAbstractSocket::SslHandshakeFailedError:
    case QAbstractSocket::SslInternalError:
    case QAbstractSocket::SslInvalidUserDataError:
      return -QNetworkReply::SslHandshakeFailedError;
    default:
      return -QNetworkReply::UnknownNetworkError;
  }
}

}  // namespace

MultipartUpload::MultipartUpload(const QUrl& url, const QSslConfiguration& ssl, int timeoutMs,
                                 qint64 maxAnswerBytes, QObject* parent)
    : QObject(parent),
      url_(url),
      ssl_(ssl),
      timeoutMs_(timeoutMs),
      maxAnswerBytes_(maxAnswerBytes),
      boundary_(randomBoundary()) {
  stallTimer_.setSingleShot(true);
  stallTimer_.setInterval(timeoutMs_);
  connect(&stallTimer_, &QTimer::timeout, this,
          [this] { fail(-QNetworkReply::TimeoutError); });
}

MultipartUpload::~MultipartUpload() {
  if (socket_) {
    socket_->disconnect(this);
    delete socket_;
  }
}

bool MultipartUpload::addFile(const QString& path, QString* why) {
  auto file = std::make_unique<QFile>(path);
  const QFileInfo info(path);
  if (info.isDir()) {
    *why = QStringLiteral("a folder");
    return false;
  }
  if (!file->open(QIODevice::ReadOnly)) {
    *why = file->errorString();
    return false;
  }
  Segment head;
  head.bytes = "--" + boundary_ + "\r\nContent-Disposition: " + dispositionFor(info.fileName()) +
               "\r\nContent-Type: application/octet-stream\r\n\r\n";
  Segment body;
  body.size = file->size();
  body.file = std::move(file);
  Segment tail;
  tail.bytes = "\r\n";
  segments_.push_back(std::move(head));
  segments_.push_back(std::move(body));
  segments_.push_back(std::move(tail));
  return true;
}

void MultipartUpload::start() {
  Segment closing;
  closing.bytes = "--" + boundary_ + "--\r\n";
  segments_.push_back(std::move(closing));
  qint64 length = 0;
  for (const Segment& segment : segments_)
    length += segment.file ? segment.size : segment.bytes.size();

  QByteArray target =
      url_.toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority | QUrl::RemoveFragment);
  if (!target.startsWith('/')) target.prepend('/');
  QByteArray host = url_.host(QUrl::FullyEncoded).toLatin1();
  if (host.contains(':')) host = '[' + host + ']';
  if (url_.port() != -1) host += ':' + QByteArray::number(url_.port());

  Segment request;
  request.bytes = "POST " + target + " HTTP/1.1\r\nHost: " + host +
                  "\r\nContent-Type: multipart/form-data; boundary=\"" + boundary_ +
                  "\"\r\nMIME-Version: 1.0\r\nContent-Length: " + QByteArray::number(length) +
                  "\r\nAccept-Encoding: identity\r\nConnection: close\r\n\r\n";
  segments_.insert(segments_.begin(), std::move(request));

  // From the event loop, so that no failure can call back inside the caller.
  QTimer::singleShot(0, this, [this] { connectSocket(); });
}

void MultipartUpload::connectSocket() {
  socket_ = new QSslSocket(this);
  socket_->setSslConfiguration(ssl_);
  socket_->setPeerVerifyMode(QSslSocket::VerifyPeer);
  // Any movement in either direction restarts the stall timer.
  connect(socket_, &QAbstractSocket::connected, this, [this] { stallTimer_.start(); });
  connect(socket_, &QSslSocket::encrypted, this, [this] {
    stallTimer_.start();
    scheduleFill();
  });
  connect(socket_, &QSslSocket::encryptedBytesWritten, this, [this](qint64) {
    stallTimer_.start();
    scheduleFill();
  });
  connect(socket_, &QIODevice::bytesWritten, this, [this](qint64) { scheduleFill(); });
  connect(socket_, &QIODevice::readyRead, this, [this] {
    stallTimer_.start();
    readAnswer();
  });
  connect(socket_, QOverload<const QList<QSslError>&>::of(&QSslSocket::sslErrors), this,
          [](const QList<QSslError>& errors) {
            for (const QSslError& error : errors)
              qWarning() << "HTTPS: upload: server not trusted:" << error.errorString();
          });
  connect(socket_, &QAbstractSocket::errorOccurred, this, [this] { onSocketEnd(); });
  connect(socket_, &QAbstractSocket::disconnected, this, [this] { onSocketEnd(); });
  stallTimer_.start();
  socket_->connectToHostEncrypted(url_.host(), quint16(url_.port(443)));
}

qint64 MultipartUpload::queuedBytes() const {
  return socket_->bytesToWrite() + socket_->encryptedBytesToWrite();
}

void MultipartUpload::scheduleFill() {
  if (fillPending_ || done_) return;
  fillPending_ = true;
  QMetaObject::invokeMethod(this, [this] { fillSocket(); }, Qt::QueuedConnection);
}

void MultipartUpload::fillSocket() {
  fillPending_ = false;
  if (!done_ && socket_->isEncrypted()) fillQueue();
}

bool MultipartUpload::send(const char* data, qint64 size) {
  // In slices, each encrypted and handed to the kernel at once. The socket copies a write
  // through several buffers of the write's size (its own, OpenSSL's output, a scratch array,
  // the TCP socket's); slices of 256 KiB made each of those a fresh mapping whose pages fault
  // in on every copy, and the upload ran at a third of this speed. Left to itself the socket
  // would also encrypt and send only from a later event.
  for (qint64 done = 0; done < size && !done_;) {
    const qint64 slice = qMin(kWriteSliceBytes, size - done);
    if (socket_->write(data + done, slice) != slice) {
      fail(codeFor(socket_->error()));
      return false;
    }
    socket_->flush();  // may end the upload, when the socket fails
    done += slice;
  }
  return !done_;
}

void MultipartUpload::fillQueue() {
  while (!done_ && socket_->isEncrypted() && segment_ < segments_.size() &&
         queuedBytes() < kMaxQueuedBytes) {
    Segment& segment = segments_[segment_];
    if (!segment.file) {
      if (!send(segment.bytes.constData(), segment.bytes.size())) return;
      ++segment_;
      continue;
    }
    const qint64 wanted = qMin(kReadPieceBytes, segment.size - offset_);
    if (wanted > 0) {
      piece_.resize(int(wanted));
      if (segment.file->read(piece_.data(), wanted) != wanted) {
        qWarning() << "HTTPS: upload failed:" << segment.file->fileName()
                   << "could not be read to the size it had (shrunk, or a read error)";
        fail(-QNetworkReply::UnknownNetworkError);
        return;
      }
      if (!send(piece_.constData(), wanted)) return;
      offset_ += wanted;
    }
    if (offset_ == segment.size) {
      // The part's length is already promised; a file still being written would arrive cut.
      char extra;
      if (segment.file->read(&extra, 1) != 0) {
        qWarning() << "HTTPS: upload failed:" << segment.file->fileName()
                   << "grew while it was sent";
        fail(-QNetworkReply::UnknownNetworkError);
        return;
      }
      segment.file.reset();
      ++segment_;
      offset_ = 0;
    }
  }
}

void MultipartUpload::readAnswer() {
  if (done_) return;
  input_ += socket_->readAll();
  if (!headDone_ && !parseHead()) return;
  if (done_) return;
  switch (framing_) {
    case Framing::Length: {
      const qint64 taken = qMin(remaining_, qint64(input_.size()));
      body_ += input_.left(int(taken));
      input_.clear();  // anything past the body is not ours to read
      remaining_ -= taken;
      if (remaining_ == 0) succeed();
      return;
    }
    case Framing::Chunked:
      if (parseChunks()) succeed();
      return;
    case Framing::UntilClose:
      body_ += input_;
      input_.clear();
      if (body_.size() > maxAnswerBytes_) fail(-QNetworkReply::UnknownContentError);
      return;
  }
}

bool MultipartUpload::parseHead() {
  for (;;) {
    const int end = input_.indexOf("\r\n\r\n");
    if (end < 0) {
      if (input_.size() > kMaxHeadBytes) fail(-QNetworkReply::ProtocolFailure);
      return false;
    }
    const QList<QByteArray> lines = input_.left(end).split('\n');
    input_.remove(0, end + 4);

    const QList<QByteArray> statusLine = lines.first().trimmed().split(' ');
    bool ok = false;
    const int status = statusLine.size() >= 2 ? statusLine[1].toInt(&ok) : 0;
    if (!statusLine.first().startsWith("HTTP/1.") || !ok || status < 100 || status > 599 ||
        status == 101) {
      fail(-QNetworkReply::ProtocolFailure);
      return false;
    }
    if (status < 200) continue;  // an interim answer; the real one follows

    QByteArray transferEncoding;
    qint64 contentLength = -1;
    for (int i = 1; i < lines.size(); ++i) {
      const int colon = lines[i].indexOf(':');
      if (colon <= 0) {
        fail(-QNetworkReply::ProtocolFailure);
        return false;
      }
      const QByteArray name = lines[i].left(colon).trimmed().toLower();
      const QByteArray value = lines[i].mid(colon + 1).trimmed();
      if (name == "transfer-encoding") {
        transferEncoding = value.toLower();
      } else if (name == "content-length") {
        const qint64 length = value.toLongLong(&ok);
        if (!ok || length < 0 || (contentLength >= 0 && length != contentLength)) {
          fail(-QNetworkReply::ProtocolFailure);
          return false;
        }
        contentLength = length;
      }
    }
    status_ = status;
    headDone_ = true;
    if (status == 204 || status == 304) {
      framing_ = Framing::Length;
      remaining_ = 0;
    } else if (!transferEncoding.isEmpty()) {
      framing_ = transferEncoding.endsWith("chunked") ? Framing::Chunked : Framing::UntilClose;
    } else if (contentLength >= 0) {
      if (contentLength > maxAnswerBytes_) {
        fail(-QNetworkReply::UnknownContentError);
        return false;
      }
      framing_ = Framing::Length;
      remaining_ = contentLength;
    }
    return true;
  }
}

bool MultipartUpload::parseChunks() {
  for (;;) {
    if (inChunkData_) {
      const qint64 taken = qMin(remaining_, qint64(input_.size()));
      body_ += input_.left(int(taken));
      input_.remove(0, int(taken));
      remaining_ -= taken;
      if (remaining_ > 0 || input_.size() < 2) return false;
      if (!input_.startsWith("\r\n")) {
        fail(-QNetworkReply::ProtocolFailure);
        return false;
      }
      input_.remove(0, 2);
      inChunkData_ = false;
      continue;
    }
    const int end = input_.indexOf("\r\n");
    if (end < 0) {
      if (input_.size() > kMaxChunkLineBytes) fail(-QNetworkReply::ProtocolFailure);
      return false;
    }
    QByteArray line = input_.left(end);
    input_.remove(0, end + 2);
    if (inTrailers_) {
      if (line.isEmpty()) return true;
      continue;
    }
    const int extension = line.indexOf(';');
    if (extension >= 0) line.truncate(extension);
    bool ok = false;
    const qint64 size = line.trimmed().toLongLong(&ok, 16);
    if (!ok || size < 0) {
      fail(-QNetworkReply::ProtocolFailure);
      return false;
    }
    if (size > maxAnswerBytes_ - body_.size()) {
      fail(-QNetworkReply::UnknownContentError);
      return false;
    }
    if (size == 0) {
      inTrailers_ = true;
    } else {
      remaining_ = size;
      inChunkData_ = true;
    }
  }
}

void MultipartUpload::onSocketEnd() {
  if (done_) return;
  // What arrived before the close still counts.
  if (socket_->bytesAvailable() > 0) readAnswer();
  if (done_) return;
  const QAbstractSocket::SocketError error = socket_->error();
  const bool closedByPeer = error == QAbstractSocket::RemoteHostClosedError ||
                            error == QAbstractSocket::UnknownSocketError;
  if (headDone_ && framing_ == Framing::UntilClose && closedByPeer) {
    succeed();
    return;
  }
  // Only the state change of a socket that is still closing: its error follows.
  if (error == QAbstractSocket::UnknownSocketError &&
      socket_->state() != QAbstractSocket::UnconnectedState)
    return;
  fail(codeFor(error));
}

void MultipartUpload::succeed() { complete(status_, body_); }

void MultipartUpload::fail(int code) { complete(code, QByteArray()); }

void MultipartUpload::complete(int code, const QByteArray& body) {
  if (done_) return;
  done_ = true;
  stallTimer_.stop();
  // The socket may be inside one of its own signals: it is closed when this object goes.
  if (socket_) socket_->disconnect(this);
  const QByteArray answer = body;  // `body` may be a member
  deleteLater();
  emit finished(code, answer);
}

}  // namespace modules
