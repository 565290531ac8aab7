// uploadFiles against a scripted TLS server in this process: answers the local Python service
// never gives (chunked, until close, interim, early, broken), a server that stalls, and files
// that change size while they are sent.
#include <QFile>
#include <QNetworkReply>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpServer>
#include <QTest>

#include "local_service.h"
#include "module_fixture.h"
#include "test_environment.h"

namespace {

// Accepts one TLS connection on a free loopback port, reads the request and answers as told.
class ScriptedServer : public QTcpServer {
 public:
  enum class When { AfterHead, AfterBody, Never };
  struct Script {
    When answerWhen = When::AfterBody;
    QByteArray answer;         // sent as it is
    bool closeAfterAnswer = false;
    bool dropAfterHead = false;
    bool pauseAfterHead = false;  // stop reading after the head until resume()
  };

  ScriptedServer(const QString& caDir, const Script& script) : script_(script) {
    QFile cert(caDir + "/server.pem");
    QFile key(caDir + "/server.key");
    if (cert.open(QIODevice::ReadOnly) && key.open(QIODevice::ReadOnly)) {
      certificate_ = QSslCertificate(&cert, QSsl::Pem);
      key_ = QSslKey(&key, QSsl::Ec, QSsl::Pem);
    }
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
    socket_->setReadBufferSize(64 * 1024);  // so that a paused server pushes back
    socket_->setSocketDescriptor(descriptor);
    socket_->setLocalCertificate(certificate_);
    socket_->setPrivateKey(key_);
    connect(socket_, &QIODevice::readyRead, this, [this] { readSome(); });
    connect(socket_, &QAbstractSocket::disconnected, this, [this] { clientGone_ = true; });
    socket_->startServerEncryption();
  }

 private:
  void readSome() {
    if (!socket_ || paused_ || (answered_ && script_.closeAfterAnswer)) return;
    const QByteArray data = socket_->readAll();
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
    if (script_.closeAfterAnswer) socket_->disconnectFromHost();
  }

  Script script_;
  QSslCertificate certificate_;
  QSslKey key_;
  QSslSocket* socket_ = nullptr;
  QByteArray head_;
  bool headDone_ = false;
  bool paused_ = false;
  bool answered_ = false;
  bool clientGone_ = false;
  qint64 declaredLength_ = -1;
  qint64 bodyBytes_ = 0;
  QByteArray bodyEnd_;
};

// Sparse: made at once, takes no disk.
bool makeSparseFile(const QString& path, qint64 size) {
  QFile file(path);
  return file.open(QIODevice::WriteOnly) && file.resize(size);
}

}  // namespace

Q_DECLARE_METATYPE(ScriptedServer::When)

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
  QString freshFolder() { return env_.makeFolder(QString("case-%1").arg(++folderCount_)); }

  TestEnvironment env_;
  QString caDir_;
  int folderCount_ = 0;
};

void UploadStreamTest::initTestCase() {
  QVERIFY(env_.isValid());
  caDir_ = env_.makeFolder("ca");
  QVERIFY(LocalService::makeTestCa(caDir_));
}

void UploadStreamTest::answers_data() {
  QTest::addColumn<ScriptedServer::When>("when");
  QTest::addColumn<QByteArray>("answer");
  QTest::addColumn<bool>("closeAfterAnswer");
  QTest::addColumn<bool>("dropAfterHead");
  QTest::addColumn<bool>("pauseAfterHead");
  QTest::addColumn<qint64>("fileSize");
  QTest::addColumn<int>("timeoutMs");
  QTest::addColumn<int>("code");
  QTest::addColumn<QByteArray>("body");

  using When = ScriptedServer::When;
  const qint64 small = 10 * 1024;
  const qint64 large = 64LL * 1024 * 1024;  // more than every buffer on the way holds
  QTest::newRow("chunked answer")
      << When::AfterBody
      << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                    "5\r\nhello\r\n7;note=x\r\n, world\r\n0\r\nX-Trailer: t\r\n\r\n")
      << false << false << false << small << 20000 << 200 << QByteArray("hello, world");
  QTest::newRow("answer ends with the connection")
      << When::AfterBody
      << QByteArray("HTTP/1.1 201 Created\r\nContent-Type: text/plain\r\n\r\nstored")
      << true << false << false << small << 20000 << 201 << QByteArray("stored");
  QTest::newRow("interim answer first")
      << When::AfterBody
      << QByteArray("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok")
      << false << false << false << small << 20000 << 200 << QByteArray("ok");
  QTest::newRow("no body for 204")
      << When::AfterBody << QByteArray("HTTP/1.1 204 No Content\r\nContent-Length: 5\r\n\r\n")
      << false << false << false << small << 20000 << 204 << QByteArray();
  // The server refuses before the body is in and stops reading: the answer counts at once,
  // not after the stall time.
  QTest::newRow("early refusal, connection left open")
      << When::AfterHead
      << QByteArray("HTTP/1.1 413 Payload Too Large\r\nContent-Length: 9\r\n\r\ntoo large")
      << false << false << true << large << 60000 << 413 << QByteArray("too large");
  QTest::newRow("dropped after the head")
      << When::Never << QByteArray() << false << true << false << small << 20000
      << -int(QNetworkReply::RemoteHostClosedError) << QByteArray();
  QTest::newRow("answer cut short")
      << When::AfterBody << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nshort")
      << true << false << false << small << 20000 << -int(QNetworkReply::RemoteHostClosedError)
      << QByteArray();
  QTest::newRow("not HTTP")
      << When::AfterBody << QByteArray("SSH-2.0-OpenSSH\r\nnonsense\r\n\r\n") << false << false
      << false << small << 20000 << -int(QNetworkReply::ProtocolFailure) << QByteArray();
  QTest::newRow("broken chunk size")
      << When::AfterBody
      << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nhello\r\n0\r\n\r\n")
      << false << false << false << small << 20000 << -int(QNetworkReply::ProtocolFailure)
      << QByteArray();
  QTest::newRow("answer over the cap")
      << When::AfterBody << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 999999999\r\n\r\nx")
      << false << false << false << small << 20000 << -int(QNetworkReply::UnknownContentError)
      << QByteArray();
  QTest::newRow("server stops reading")
      << When::Never << QByteArray() << false << false << true << large << 700
      << -int(QNetworkReply::TimeoutError) << QByteArray();
  QTest::newRow("server never answers")
      << When::Never << QByteArray() << false << false << false << small << 700
      << -int(QNetworkReply::TimeoutError) << QByteArray();
}

void UploadStreamTest::answers() {
  QFETCH(ScriptedServer::When, when);
  QFETCH(QByteArray, answer);
  QFETCH(bool, closeAfterAnswer);
  QFETCH(bool, dropAfterHead);
  QFETCH(bool, pauseAfterHead);
  QFETCH(qint64, fileSize);
  QFETCH(int, timeoutMs);
  QFETCH(int, code);
  QFETCH(QByteArray, body);

  ScriptedServer::Script script;
  script.answerWhen = when;
  script.answer = answer;
  script.closeAfterAnswer = closeAfterAnswer;
  script.dropAfterHead = dropAfterHead;
  script.pauseAfterHead = pauseAfterHead;
  ScriptedServer server(caDir_, script);
  QVERIFY(server.start());
  const QString folder = freshFolder();
  TalvoBinding talvo(folder, httpsIni(caDir_ + "/ca.pem", timeoutMs));
  QVERIFY(talvo.https());
  const QString file = folder + "/a.dmp";
  QVERIFY(makeSparseFile(file, fileSize));

  CallbackRecorder recorder;
  QCOMPARE(talvo.https()->uploadFiles(server.url().constData(), file, &recorder,
                                      &CallbackRecorder::callback), 0);
  QTRY_COMPARE_WITH_TIMEOUT(recorder.count(), 1, 15000);
  QTest::qWait(100);
  QCOMPARE(recorder.count(), 1);
  QCOMPARE(recorder.calls()[0].code, code);
  QCOMPARE(recorder.calls()[0].body, body);
  QVERIFY(server.headSeen());
  QVERIFY(server.head().startsWith("POST /up HTTP/1.1\r\n"));
  if (when == ScriptedServer::When::AfterBody) {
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

  ScriptedServer::Script script;
  script.answer = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
  script.pauseAfterHead = true;
  ScriptedServer server(caDir_, script);
  QVERIFY(server.start());
  const QString folder = freshFolder();
  TalvoBinding talvo(folder, httpsIni(caDir_ + "/ca.pem", 20000));
  QVERIFY(talvo.https());
  const QString file = folder + "/changing.dmp";
  QVERIFY(makeSparseFile(file, 64LL * 1024 * 1024));

  CallbackRecorder recorder;
  QCOMPARE(talvo.https()->uploadFiles(server.url().constData(), file, &recorder,
                                      &CallbackRecorder::callback), 0);
  QTRY_VERIFY_WITH_TIMEOUT(server.headSeen(), 10000);
  {
    QFile changing(file);
    QVERIFY(changing.open(QIODevice::ReadWrite));
    QVERIFY(changing.resize(newSize));
  }
  server.resume();
  QTRY_COMPARE_WITH_TIMEOUT(recorder.count(), 1, 15000);
  QCOMPARE(recorder.calls()[0].code, -int(QNetworkReply::UnknownNetworkError));
  QTRY_VERIFY_WITH_TIMEOUT(server.clientGone(), 10000);
  QVERIFY(server.bodyBytes() < server.declaredLength());
}

// Releasing the service and unloading the module mid-upload: no callback follows, the
// connection goes, and nothing breaks when the server moves again.
void UploadStreamTest::releaseAbandonsUploadInFlight() {
  ScriptedServer::Script script;
  script.answer = "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nlate";
  script.pauseAfterHead = true;
  ScriptedServer server(caDir_, script);
  QVERIFY(server.start());
  const QString folder = freshFolder();
  TalvoBinding talvo(folder, httpsIni(caDir_ + "/ca.pem", 20000));
  QVERIFY(talvo.https());
  const QString file = folder + "/big.dmp";
  QVERIFY(makeSparseFile(file, 64LL * 1024 * 1024));

  CallbackRecorder recorder;
  QCOMPARE(talvo.https()->uploadFiles(server.url().constData(), file, &recorder,
                                      &CallbackRecorder::callback), 0);
  QTRY_VERIFY_WITH_TIMEOUT(server.headSeen(), 10000);
  QCOMPARE(talvo.release(), 0);
  talvo.module().unload();
  server.resume();
  QTRY_VERIFY_WITH_TIMEOUT(server.clientGone(), 10000);
  QTest::qWait(500);
  QCOMPARE(recorder.count(), 0);
}

QTEST_GUILESS_MAIN(UploadStreamTest)
#include "upload_stream_test.moc"
