// uploadFiles against a scripted TLS server in this process: answers the local Python service
// never gives (chunked, until close, interim, early, broken, hostile ones that never end), a
// server that stalls or reads slowly, a certificate for another host, and files that change
// size while they are sent.
#include <curl/curl.h>

#include <QElapsedTimer>
#include <QFile>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpServer>
#include <QTest>
#include <QTimer>

#ifdef Q_OS_WIN
#include <winsock2.h>
#else
#include <sys/socket.h>
#endif

#include "local_service.h"
#include "module_fixture.h"
#include "test_environment.h"

namespace {

// How long a test waits for an outcome that must come: generous, since on a loaded machine a
// 64 MiB body over TLS under Wine has taken 18 s. A wait ends as soon as its outcome comes.
constexpr int kOutcomeMs = 120000;

// Accepts one TLS connection on a free loopback port, reads the request and answers as told.
class ScriptedServer : public QTcpServer {
 public:
  enum class When { AfterHead, AfterBody, Never };
  enum class End { StayOpen, Close, Reset };
  struct Script {
    QString certificate = QStringLiteral("server");  // of the test CA's folder
    When answerWhen = When::AfterBody;
    QByteArray answer;            // sent as it is
    QByteArray repeat;            // then sent again every 100 ms, for ever
    End end = End::StayOpen;      // after the answer (a reset waits a moment, so it comes mid-answer)
    bool dropAfterHead = false;
    bool pauseAfterHead = false;  // stop reading after the head until resume()
    qint64 bytesPerSecond = 0;    // > 0: read at this steady pace, never faster
    bool silent = false;          // accept the connection, then never say a word (no TLS)
  };

  ScriptedServer(const QString& caDir, const Script& script) : script_(script) {
    QFile cert(caDir + "/" + script.certificate + ".pem");
    QFile key(caDir + "/" + script.certificate + ".key");
    if (cert.open(QIODevice::ReadOnly) && key.open(QIODevice::ReadOnly)) {
      certificate_ = QSslCertificate(&cert, QSsl::Pem);
      key_ = QSslKey(&key, QSsl::Ec, QSsl::Pem);
    }
    repeatTimer_.setInterval(100);
    connect(&repeatTimer_, &QTimer::timeout, this, [this] {
      if (socket_) socket_->write(script_.repeat);
    });
    readTimer_.setInterval(20);
    connect(&readTimer_, &QTimer::timeout, this, [this] { readSome(); });
  }

  bool start() {
    return !certificate_.isNull() && !key_.isNull() && listen(QHostAddress::LocalHost);
  }
  QByteArray url() const { return "https://127.0.0.1:" + QByteArray::number(serverPort()) + "/up"; }

  void resume() {
    paused_ = false;
    readSome();
  }

  bool headSeen() const { return headDone_; }
  QByteArray head() const { return head_; }
  qint64 declaredLength() const { return declaredLength_; }
  qint64 bodyBytes() const { return bodyBytes_; }
  QByteArray bodyEnd() const { return bodyEnd_; }
  bool clientGone() const { return clientGone_; }

 protected:
  void incomingConnection(qintptr descriptor) override {
    if (socket_) {  // one connection per case
      QTcpSocket extra;
      extra.setSocketDescriptor(descriptor);
      return;
    }
    socket_ = new QSslSocket(this);
    // Little, so that a paused or slow server pushes back; a paced one holds a quarter of a
    // second of its pace, so that it keeps the pace even when its event loop (which fills this
    // buffer) runs only a few times a second on a loaded machine.
    socket_->setReadBufferSize(qMax<qint64>(64 * 1024, script_.bytesPerSecond / 4));
    socket_->setSocketDescriptor(descriptor);
    socket_->setLocalCertificate(certificate_);
    socket_->setPrivateKey(key_);
    if (script_.bytesPerSecond > 0) {
      // The system would let the receive buffer grow to megabytes (about 6 MiB on Linux's
      // loopback), beside the client's send buffer of up to 4 MiB. After the client's last
      // write, the body's end then reaches a paced reader only seconds later, while the
      // client, with nothing left to send and no answer yet, sees no progress at all.
      socket_->setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, 128 * 1024);
      paceClock_.start();
      readTimer_.start();
    } else {
      connect(socket_, &QIODevice::readyRead, this, [this] { readSome(); });
    }
    connect(socket_, &QAbstractSocket::disconnected, this, [this] {
      clientGone_ = true;
      repeatTimer_.stop();
    });
    if (!script_.silent) socket_->startServerEncryption();
  }

 private:
  void readSome() {
    if (!socket_ || paused_ || (answered_ && script_.end != End::StayOpen)) return;
    QByteArray data;
    if (script_.bytesPerSecond > 0) {
      // By the clock, not by the tick: a tick that comes late reads what the pace allowed
      // meanwhile, so a loaded machine does not turn a steady reader into a stalling one.
      const qint64 allowed = paceClock_.elapsed() * script_.bytesPerSecond / 1000 - pacedBytes_;
      if (allowed <= 0) return;
      data = socket_->read(allowed);
      pacedBytes_ += data.size();
    } else {
      data = socket_->readAll();
    }
    if (!headDone_) {
      head_ += data;
      const int end = head_.indexOf("\r\n\r\n");
      if (end < 0) return;
      const QByteArray rest = head_.mid(end + 4);
      head_.truncate(end + 4);
      headDone_ = true;
      for (const QByteArray& line : head_.split('\n')) {
        if (line.toLower().startsWith("content-length:"))
          declaredLength_ = line.mid(15).trimmed().toLongLong();
      }
      if (script_.dropAfterHead) {
        socket_->abort();
        return;
      }
      if (script_.answerWhen == When::AfterHead) answer();
      if (script_.pauseAfterHead) paused_ = true;
      countBody(rest);
      return;
    }
    countBody(data);
  }

  void countBody(const QByteArray& data) {
    bodyBytes_ += data.size();
    bodyEnd_ = (bodyEnd_ + data).right(64);
    if (script_.answerWhen == When::AfterBody && bodyBytes_ >= declaredLength_ && !answered_)
      answer();
  }

  void answer() {
    answered_ = true;
    socket_->write(script_.answer);
    if (!script_.repeat.isEmpty()) repeatTimer_.start();
    if (script_.end == End::Close) socket_->disconnectFromHost();
    if (script_.end == End::Reset) {
      QTimer::singleShot(200, this, [this] {
        // Closing with a zero linger time sends a reset instead of the orderly end.
        const linger hard{1, 0};
        ::setsockopt(socket_->socketDescriptor(), SOL_SOCKET, SO_LINGER,
                     reinterpret_cast<const char*>(&hard), sizeof hard);
        socket_->abort();
      });
    }
  }

  Script script_;
  QSslCertificate certificate_;
  QSslKey key_;
  QSslSocket* socket_ = nullptr;
  QTimer repeatTimer_;
  QTimer readTimer_;
  QElapsedTimer paceClock_;  // since the connection came
  qint64 pacedBytes_ = 0;    // read so far at the pace
  QByteArray head_;
  bool headDone_ = false;
  bool paused_ = false;
  bool answered_ = false;
  bool clientGone_ = false;
  qint64 declaredLength_ = -1;
  qint64 bodyBytes_ = 0;
  QByteArray bodyEnd_;
};

// A 64 MiB file on its way to a server that stops reading after the upload's head until
// resume(), and then answers `answer`: for what the rows do while the upload hangs.
struct HeldUpload {
  static ScriptedServer::Script script(const QByteArray& answer) {
    ScriptedServer::Script held;
    held.answer = answer;
    held.pauseAfterHead = true;
    return held;
  }

  HeldUpload(ModuleRows& rows, const QByteArray& answer, const QString& fileName)
      : server(rows.caDir(), script(answer)),
        row(rows),
        trusted(rows.caFile("ca")),
        file(row.folder() + "/" + fileName) {}

  // True once the server holds the head; false, with the reason on the test's output, if not.
  bool start() {
    if (!server.start()) {
      qWarning() << "the scripted server did not start";
      return false;
    }
    if (!row.bind("Talvo", httpsIni(trusted, 20)) || !resizeFile(file, 64LL * 1024 * 1024)) {
      qWarning() << "the module or" << file << "could not be set up";
      return false;
    }
    const int result = row.upload(server.url(), file, recorder);
    if (result != 0) {
      qWarning() << "uploadFiles gave" << result;
      return false;
    }
    if (!QTest::qWaitFor([this] { return server.headSeen(); }, kOutcomeMs)) {
      qWarning() << "the upload's head did not reach the server";
      return false;
    }
    return true;
  }

  ScriptedServer server;
  ModuleRow row;
  const QString trusted;
  const QString file;
  CallbackRecorder recorder;
};

}  // namespace

Q_DECLARE_METATYPE(ScriptedServer::Script)

class UploadStreamTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase();
  void answers_data();
  void answers();
  void fileChangesSize_data();
  void fileChangesSize();
  void releaseAbandonsUploadInFlight();

 private:
  ModuleRows rows_;
};

void UploadStreamTest::initTestCase() { QVERIFY(rows_.setUp()); }

void UploadStreamTest::answers_data() {
  QTest::addColumn<ScriptedServer::Script>("script");
  QTest::addColumn<qint64>("fileSize");
  QTest::addColumn<int>("stallSeconds");
  QTest::addColumn<int>("code");
  QTest::addColumn<QByteArray>("body");

  using Script = ScriptedServer::Script;
  using When = ScriptedServer::When;
  using End = ScriptedServer::End;
  const auto script = [](When when, const QByteArray& answer, End end = End::StayOpen) {
    Script s;
    s.answerWhen = when;
    s.answer = answer;
    s.end = end;
    return s;
  };
  const auto repeating = [](const QByteArray& answer, const QByteArray& repeat) {
    Script s;
    s.answer = answer;
    s.repeat = repeat;
    return s;
  };
  const qint64 small = 10 * 1024;
  const qint64 large = 64LL * 1024 * 1024;  // more than every buffer on the way holds
  const QByteArray none;

  QTest::newRow("chunked answer")
      << script(When::AfterBody, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                                 "5\r\nhello\r\n7;note=x\r\n, world\r\n0\r\nX-Trailer: t\r\n\r\n")
      << small << 20 << 200 << QByteArray("hello, world");
  QTest::newRow("answer ends with the connection")
      << script(When::AfterBody, "HTTP/1.1 201 Created\r\nContent-Type: text/plain\r\n\r\nstored",
                End::Close)
      << small << 20 << 201 << QByteArray("stored");
  QTest::newRow("interim answer first")
      << script(When::AfterBody,
                "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok")
      << small << 20 << 200 << QByteArray("ok");
  QTest::newRow("no body for 204")
      << script(When::AfterBody, "HTTP/1.1 204 No Content\r\nContent-Length: 5\r\n\r\n") << small
      << 20 << 204 << QByteArray();
  // The server refuses before the body is in and stops reading: the answer counts at once,
  // not after the stall time.
  Script early = script(When::AfterHead,
                        "HTTP/1.1 413 Payload Too Large\r\nContent-Length: 9\r\n\r\ntoo large");
  early.pauseAfterHead = true;
  QTest::newRow("early refusal, connection left open")
      << early << large << 60 << 413 << QByteArray("too large");
  // The upload takes twice the bound (the pace allows no faster), yet its bytes move all along:
  // only a service that stops making progress may be cut. What lies between the client's
  // writes and the reader (the client's send buffer, mostly) takes the pace well under the
  // bound to drain, which the client waits for with nothing left to send.
  Script slow = script(When::AfterBody, "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\ndone");
  slow.bytesPerSecond = 3 * 1024 * 1024;
  QTest::newRow("answer after a slow but steady upload")
      << slow << qint64(24LL * 1024 * 1024) << 4 << 200 << QByteArray("done");

  // Failures: a negative CURLcode and an empty body, never a success with part of an answer.
  Script dropped;
  dropped.answerWhen = When::Never;
  dropped.dropAfterHead = true;
  QTest::newRow("dropped after the head")
      << dropped << small << 20 << -int(CURLE_GOT_NOTHING) << none;
  // The connection goes while most of the body is still to be sent (which must not take the
  // process down with a broken-pipe signal).
  QTest::newRow("dropped while the body is sent")
      << dropped << large << 20 << -int(CURLE_SEND_ERROR) << none;
  QTest::newRow("closed without an answer")
      << script(When::AfterBody, QByteArray(), End::Close) << small << 20
      << -int(CURLE_GOT_NOTHING) << none;
  QTest::newRow("answer cut short")
      << script(When::AfterBody, "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nshort", End::Close)
      << small << 20 << -int(CURLE_PARTIAL_FILE) << none;
  QTest::newRow("reset in the middle of an answer that ends with the connection")
      << script(When::AfterBody, "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\npartial",
                End::Reset)
      << small << 20 << -int(CURLE_RECV_ERROR) << none;
  QTest::newRow("not HTTP")
      << script(When::AfterBody, "SSH-2.0-OpenSSH\r\nnonsense\r\n\r\n") << small << 20
      << -int(CURLE_UNSUPPORTED_PROTOCOL) << none;
  QTest::newRow("broken chunk size")
      << script(When::AfterBody,
                "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nhello\r\n0\r\n\r\n")
      << small << 20 << -int(CURLE_RECV_ERROR) << none;
  QTest::newRow("answer over the cap")
      << script(When::AfterBody, "HTTP/1.1 200 OK\r\nContent-Length: 999999999\r\n\r\nx") << small
      << 20 << -int(CURLE_FILESIZE_EXCEEDED) << none;
  Script wrongHost = script(When::AfterBody, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
  wrongHost.certificate = "wrong-host";
  QTest::newRow("trusted certificate for another host name")
      << wrongHost << small << 20 << -int(CURLE_PEER_FAILED_VERIFICATION) << none;

  // A service that stops making progress, whatever it trickles: over after the bound.
  Script stopsReading;
  stopsReading.answerWhen = When::Never;
  stopsReading.pauseAfterHead = true;
  QTest::newRow("server stops reading")
      << stopsReading << large << 1 << -int(CURLE_OPERATION_TIMEDOUT) << none;
  Script silent;
  silent.silent = true;
  QTest::newRow("TLS handshake never answered")
      << silent << small << 1 << -int(CURLE_OPERATION_TIMEDOUT) << none;
  QTest::newRow("server never answers")
      << script(When::Never, QByteArray()) << small << 1 << -int(CURLE_OPERATION_TIMEDOUT) << none;
  QTest::newRow("interim answers for ever")
      << repeating("HTTP/1.1 100 Continue\r\n\r\n", "HTTP/1.1 102 Processing\r\n\r\n") << small
      << 1 << -int(CURLE_OPERATION_TIMEDOUT) << none;
  QTest::newRow("trailer lines for ever")
      << repeating("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nok\r\n0\r\n",
                   "X-More: 1\r\n")
      << small << 1 << -int(CURLE_OPERATION_TIMEDOUT) << none;
  QTest::newRow("answer dripping one byte at a time")
      << repeating("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\n", "x") << small << 1
      << -int(CURLE_OPERATION_TIMEDOUT) << none;
  QTest::newRow("chunks dripping for ever")
      << repeating("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n", "1\r\nx\r\n") << small
      << 1 << -int(CURLE_OPERATION_TIMEDOUT) << none;
}

void UploadStreamTest::answers() {
  QFETCH(ScriptedServer::Script, script);
  QFETCH(qint64, fileSize);
  QFETCH(int, stallSeconds);
  QFETCH(int, code);
  QFETCH(QByteArray, body);
  if (script.end == ScriptedServer::End::Reset && runningUnderWine())
    QSKIP("Under Wine a socket closed with a zero linger time ends in order, without a reset");

  ScriptedServer server(rows_.caDir(), script);
  QVERIFY(server.start());
  ModuleRow row(rows_);
  QVERIFY(row.bind("Talvo", httpsIni(rows_.caFile("ca"), stallSeconds)));
  const QString file = row.folder() + "/a.dmp";
  QVERIFY(resizeFile(file, fileSize));

  CallbackRecorder recorder;
  QElapsedTimer clock;
  clock.start();
  QCOMPARE(row.upload(server.url(), file, recorder), 0);
  QTRY_COMPARE_WITH_TIMEOUT(recorder.count(), 1, kOutcomeMs);
  const qint64 tookMs = clock.elapsed();
  QTest::qWait(100);
  QCOMPARE(recorder.count(), 1);
  // A connection that fails while the body goes out is noticed by the write or by the read
  // beside it, whichever comes first.
  const bool eitherSide = code == -int(CURLE_SEND_ERROR) &&
                          recorder.calls()[0].code == -int(CURLE_RECV_ERROR);
  if (!eitherSide) QCOMPARE(recorder.calls()[0].code, code);
  QCOMPARE(recorder.calls()[0].body, body);
  QCOMPARE(recorder.calls()[0].thread, QThread::currentThread());
  // A stalled service is given up on after the bound, not after the default of 30 s: the
  // margin is for a loaded machine, and still well below that default.
  if (code == -int(CURLE_OPERATION_TIMEDOUT))
    QVERIFY2(tookMs < (stallSeconds + 10) * 1000, qPrintable(QString::number(tookMs)));
  // A paced upload did outlast the bound, so the bound was on progress, not on the whole.
  if (script.bytesPerSecond > 0)
    QVERIFY2(tookMs > stallSeconds * 1000, qPrintable(QString::number(tookMs)));
  if (script.certificate != "server" || script.silent) return;  // the request never went out
  QVERIFY(server.headSeen());
  QVERIFY(server.head().startsWith("POST /up HTTP/1.1\r\n"));
  if (script.answerWhen == ScriptedServer::When::AfterBody) {
    // The promised length is what came, and it ends with the closing boundary.
    QCOMPARE(server.bodyBytes(), server.declaredLength());
    QVERIFY(server.bodyEnd().endsWith("--\r\n"));
  }
}

// A file that shrinks or grows after it was measured would make the body disagree with the
// length already announced: the upload fails instead, and the server never gets a whole body.
void UploadStreamTest::fileChangesSize_data() {
  QTest::addColumn<qint64>("newSize");
  QTest::newRow("shrinks") << qint64(1024 * 1024);
  QTest::newRow("grows") << qint64(80LL * 1024 * 1024);
}

void UploadStreamTest::fileChangesSize() {
  QFETCH(qint64, newSize);

  HeldUpload upload(rows_, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", "changing.dmp");
  QVERIFY(upload.start());
  QVERIFY(resizeFile(upload.file, newSize));
  upload.server.resume();
  QTRY_COMPARE_WITH_TIMEOUT(upload.recorder.count(), 1, kOutcomeMs);
  QCOMPARE(upload.recorder.calls()[0].code, -int(CURLE_READ_ERROR));
  QTRY_VERIFY_WITH_TIMEOUT(upload.server.clientGone(), kOutcomeMs);
  QVERIFY(upload.server.bodyBytes() < upload.server.declaredLength());
}

// Releasing the service and unloading the module mid-upload: no callback follows, the
// connection goes, and nothing breaks when the server moves again.
void UploadStreamTest::releaseAbandonsUploadInFlight() {
  HeldUpload upload(rows_, "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nlate", "big.dmp");
  QVERIFY(upload.start());
  QCOMPARE(upload.row.release(), 0);
  upload.row.unload();
  upload.server.resume();
  QTRY_VERIFY_WITH_TIMEOUT(upload.server.clientGone(), kOutcomeMs);
  QTest::qWait(500);
  QCOMPARE(upload.recorder.count(), 0);
}

QTEST_GUILESS_MAIN(UploadStreamTest)
#include "tst_upload_stream.moc"
