// The local HTTPS push and upload service (tools/pushservice/pushservice.py) as a test
// fixture: a real server process on a free loopback port, with its own test CA, that records
// every request it gets.
//
//   LocalService service;                               // nothing runs yet
//   QVERIFY(service.start(options));                    // CA made, server up, port known
//   ...point the client at service.baseUrl() and trust service.caFile()...
//   QList<QJsonObject> seen = service.requests();       // what reached the push endpoint
//
// Records (one JSON object per request, see pushservice.py for every field):
//   requests(): method, path, query (raw), token_present, token_sha256 (hex SHA-256 of the
//     "token" header; the token itself is never recorded), status, and when a private key was
//     given protected_ok with envelope (parsed JSON), envelope_b64 (the opened bytes) and
//     key_sha256 (hex SHA-256 of the recovered key, never the key), or rejected (reason).
//   uploads(): method, path, query, content_type, status, parts [{name, filename, size,
//     sha256, stored}] or error. uploadedFilePath(part) gives the stored copy of a part.
//
// Each object uses its own temporary folder (below TMPDIR, so inside a TestEnvironment when
// there is one) and its own port, so tests may run in parallel. The destructor stops the
// server (SIGTERM, then kill) and removes the folder. The server's own complaints go to the
// test's output. Not thread-safe: use it from the test's thread. Every wait is bounded. Should
// the test process die, the server notices and ends by itself. Under Wine the server runs on
// the host side through the lane's broker (see host_program.h).
#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QTemporaryDir>
#include <memory>

#include "host_program.h"

class LocalService {
 public:
  struct Options {
    // JSON array of answers for the push endpoint, given in turn (the last one repeats):
    // {"status": 200, "body": "<text>" or any JSON value, "delay_ms": 0, "drop": false}.
    // Empty: always 200 with {"code":100,"message":"ok","data":{}}.
    QByteArray answers;
    // A script of answer phases for long runs (see pushservice.py --script); when set it takes
    // the place of `answers`, and each request's record carries "phase" and "answer".
    QByteArray script;
    // PEM file of the RSA private key that opens protected query texts. Empty: queries are
    // recorded but not opened. makeTestCa() makes one as caDir() + "/rsa-private.pem".
    QString rsaPrivateKeyFile;
    // Only these paths are served (others get 404). Empty: every GET path is the push
    // endpoint and every POST path the upload endpoint.
    QString pushPath;
    QString uploadPath;
    // Answer of the upload endpoint to a well-formed upload.
    int uploadStatus = 200;
    QByteArray uploadBody = R"({"code":0,"message":"ok"})";
    // False: uploaded parts are hashed and counted but not stored (for very large uploads).
    bool keepUploadedFiles = true;
    // True: each upload waits after its head, before any of its body is read, until
    // releaseUpload() (see waitForHeldUpload()).
    bool holdUploads = false;
    // > 0: the upload endpoint answers with a chunked body of this many bytes in small chunks
    // that never ends; the server waits for the client to go.
    qint64 chunkedAnswerBytes = 0;
    // A folder already filled by makeTestCa() to share between services; empty: a fresh CA
    // is made in this service's folder.
    QString caDir;
    // Which certificate of the CA folder the server presents: "server" (for localhost and
    // 127.0.0.1) or "wrong-host" (trusted, but for another host name).
    QString serverCertificate = QStringLiteral("server");
  };

  LocalService();
  ~LocalService();
  LocalService(const LocalService&) = delete;
  LocalService& operator=(const LocalService&) = delete;

  // Makes the CA (unless options.caDir names one), starts the server and waits (at most
  // 20 s) until it listens. False, with the reason on the test's output, when it could not.
  // Call once per object. start() uses the default Options.
  bool start(const Options& options);
  bool start();
  // Stops the server (SIGTERM, then kill after 5 s). port() stays as it was, so a client can
  // be pointed at a port where nothing listens any more. Called by the destructor.
  void stop();
  bool isRunning() const;  // relays what the server wrote meanwhile

  quint16 port() const { return port_; }
  QString baseUrl() const;       // "https://127.0.0.1:<port>", no trailing slash
  QString caDir() const { return caDir_; }
  QString caFile() const;        // the CA that signed the server's certificate (PEM)
  QString otherCaFile() const;   // an unrelated CA: trusting only it must fail
  QString rsaPrivateKeyFile() const;  // caDir() + "/rsa-private.pem"
  QString rsaPublicKeyFile() const;   // caDir() + "/rsa_public_key.pem"
  QString stateDir() const;      // where the server keeps its records and uploads

  QList<QJsonObject> requests() const;  // requests.jsonl, in arrival order
  QList<QJsonObject> uploads() const;   // uploads.jsonl, in arrival order
  // With holdUploads: true once an upload's head has arrived and the server holds it (waits
  // at most `timeoutMs`); releaseUpload() lets it go on. One upload at a time: the next one is
  // held again.
  bool waitForHeldUpload(int timeoutMs) const;
  bool releaseUpload() const;

  // Full path of the stored copy of one part of uploads() (empty when it was not kept).
  QString uploadedFilePath(const QJsonObject& part) const;

  // Runs tools/pushservice/make-test-ca.sh into `dir` (at most 30 s). False with the reason on
  // the test's output when it failed.
  static bool makeTestCa(const QString& dir);

 private:
  QList<QJsonObject> readRecords(const QString& fileName) const;

  QTemporaryDir dir_;
  QString caDir_;
  quint16 port_ = 0;
  std::unique_ptr<HostServer> server_;
};
