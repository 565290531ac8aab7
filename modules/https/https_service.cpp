#include "https/https_service.h"

#include "https/multipart_upload.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslCertificate>
#include <QThread>
#include <QTimer>

namespace modules {

namespace {

// HTTP answers that Qt reports as errors (4xx/5xx) are still answers: their status goes back.
// Qt files 400 and 418 under ProtocolInvalidOperationError; only asked when a status came.
bool isHttpLevel(QNetworkReply::NetworkError error) {
  return error == QNetworkReply::NoError || error == QNetworkReply::ProtocolInvalidOperationError ||
         (error >= QNetworkReply::ContentAccessDenied && error <= QNetworkReply::UnknownContentError) ||
         (error >= QNetworkReply::InternalServerError && error <= QNetworkReply::UnknownServerError);
}

// A header value must not end the header early: no control characters at all.
bool isSafeHeaderValue(const QByteArray& value) {
  for (const char c : value) {
    const unsigned char u = static_cast<unsigned char>(c);
    if ((u < 0x20 && u != '\t') || u == 0x7f) return false;
  }
  return true;
}

}  // namespace

struct HttpsService::Pending {
  enum class Failure { None, TimedOut, TooLarge };

  quint64 id = 0;
  HttpsResultCallback callback = nullptr;
  void* userData = nullptr;
  QNetworkReply* reply = nullptr;  // null for a request that failed before it went out
  int presetCode = 0;              // the code of such a request, or of an upload
  QByteArray presetBody;           // the answer of an upload
  Failure failure = Failure::None;
  // Every connection to code of this module, so that none outlives the service.
  QList<QMetaObject::Connection> connections;
};

QUrl parseHttpsUrl(const char* url) {
  if (!url || !*url) return QUrl();
  const QUrl parsed(QString::fromLocal8Bit(url), QUrl::TolerantMode);
  if (!parsed.isValid() || parsed.scheme() != QLatin1String("https") || parsed.host().isEmpty())
    return QUrl();
  return parsed;
}

HttpsService::HttpsService(const HttpsSettings& settings) : settings_(settings) {
  if (settings_.caFile.isEmpty()) return;
  const QList<QSslCertificate> extra = QSslCertificate::fromPath(
      settings_.caFile, QSsl::Pem, QSslCertificate::PatternSyntax::FixedString);
  if (extra.isEmpty()) {
    qWarning() << "HTTPS: no certificate could be read from" << settings_.caFile
               << "- only the system's authorities are trusted";
    return;
  }
  // Setting the list turns off Qt's on-demand loading of the system's roots, so they are
  // loaded here once and kept beside the extra authority.
  sslConfiguration_ = QSslConfiguration::defaultConfiguration();
  sslConfiguration_.setCaCertificates(QSslConfiguration::systemCaCertificates() + extra);
  customSsl_ = true;
}

HttpsService::~HttpsService() {
  QMutexLocker lock(&mutex_);
  for (const std::shared_ptr<Pending>& pending : qAsConst(pending_)) {
    for (const QMetaObject::Connection& connection : qAsConst(pending->connections))
      QObject::disconnect(connection);
  }
  pending_.clear();
  // A manager may be busy in another thread, or we may be inside one of its signals: let
  // its own thread delete it (and with it the abandoned replies).
  for (const QPointer<QNetworkAccessManager>& manager : qAsConst(managers_)) {
    if (manager) manager->deleteLater();
  }
  managers_.clear();
}

QNetworkAccessManager* HttpsService::managerForThisThread() {
  QThread* const thread = QThread::currentThread();
  QMutexLocker lock(&mutex_);
  for (auto it = managers_.begin(); it != managers_.end();) {
    it = it.value() ? std::next(it) : managers_.erase(it);
  }
  QPointer<QNetworkAccessManager>& slot = managers_[thread];
  if (!slot || slot->thread() != thread) {
    auto* manager = new QNetworkAccessManager;
    // A worker thread's manager goes with the thread (deferred deletes run as it finishes).
    // Connected by name: a pointer-to-member connection would keep code of this module in
    // the connection, which the manager may outlive after the module is unloaded.
    QObject::connect(thread, SIGNAL(finished()), manager, SLOT(deleteLater()));
    slot = manager;
  }
  return slot;
}

QNetworkRequest HttpsService::makeRequest(const QUrl& url) const {
  QNetworkRequest request(url);
  if (customSsl_) request.setSslConfiguration(sslConfiguration_);
  // A redirect would carry the token to wherever the answer points.
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                       QNetworkRequest::ManualRedirectPolicy);
  return request;
}

int HttpsService::sendRequest(const char* url, const char* token, const char* body,
                              void* userData, HttpsResultCallback callback) {
  const QUrl address = parseHttpsUrl(url);
  if (!address.isValid()) {
    qWarning() << "HTTPS: sendRequest refused: not an https address";
    failLater(-QNetworkReply::ProtocolUnknownError, userData, callback);
    return -1;
  }
  const QByteArray tokenText(token ? token : "");
  if (!isSafeHeaderValue(tokenText)) {
    qWarning() << "HTTPS: sendRequest refused: the token holds control characters";
    failLater(-QNetworkReply::ProtocolInvalidOperationError, userData, callback);
    return -1;
  }
  QNetworkRequest request = makeRequest(address);
  if (!tokenText.isEmpty()) request.setRawHeader(kTokenHeader, tokenText);

  QNetworkAccessManager* manager = managerForThisThread();
  QNetworkReply* reply = nullptr;
  if (body && *body) {
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("text/plain; charset=utf-8"));
    reply = manager->post(request, QByteArray(body));
  } else {
    reply = manager->get(request);
  }
  track(reply, userData, callback);
  return 0;
}

int HttpsService::uploadFiles(const char* url, const QString& fileList, void* userData,
                              HttpsResultCallback callback) {
  const QUrl address = parseHttpsUrl(url);
  if (!address.isValid()) {
    qWarning() << "HTTPS: uploadFiles refused: not an https address";
    return kUploadBadAddress;
  }
  // Our own connection rather than the manager's: it moves large bodies many times faster.
  auto upload = std::make_unique<MultipartUpload>(
      address, customSsl_ ? sslConfiguration_ : QSslConfiguration::defaultConfiguration(),
      settings_.timeoutMs, kMaxAnswerBytes);
  const QStringList paths = fileList.split(QLatin1Char(';'), Qt::SkipEmptyParts);
  for (const QString& path : paths) {
    QString why;
    if (!upload->addFile(path, &why)) {
      qWarning() << "HTTPS: uploadFiles refused: cannot read" << path << why;
      return kUploadFileUnreadable;
    }
  }
  auto pending = std::make_shared<Pending>();
  pending->callback = callback;
  pending->userData = userData;
  // Goes with the thread's manager, like a reply would.
  MultipartUpload* started = upload.release();
  started->setParent(managerForThisThread());
  {
    QMutexLocker lock(&mutex_);
    pending->id = nextId_++;
    pending->connections << QObject::connect(
        started, &MultipartUpload::finished, started,
        [this, pending](int code, const QByteArray& body) {
          pending->presetCode = code;
          pending->presetBody = body;
          finish(pending);
        });
    pending_.insert(pending->id, pending);
  }
  started->start();
  return 0;
}

void HttpsService::track(QNetworkReply* reply, void* userData, HttpsResultCallback callback) {
  auto pending = std::make_shared<Pending>();
  pending->callback = callback;
  pending->userData = userData;
  pending->reply = reply;

  auto* timer = new QTimer(reply);
  timer->setSingleShot(true);

  QMutexLocker lock(&mutex_);
  pending->id = nextId_++;
  pending->connections << QObject::connect(timer, &QTimer::timeout, reply, [pending] {
    pending->failure = Pending::Failure::TimedOut;
    pending->reply->abort();
  });
  pending->connections << QObject::connect(
      reply, &QNetworkReply::downloadProgress, reply, [pending](qint64 received, qint64 total) {
        if (received > kMaxAnswerBytes || total > kMaxAnswerBytes) {
          pending->failure = Pending::Failure::TooLarge;
          pending->reply->abort();
        }
      });
  pending->connections << QObject::connect(reply, &QNetworkReply::finished, reply,
                                           [this, pending] { finish(pending); });
  pending_.insert(pending->id, pending);
  timer->start(settings_.timeoutMs);
}

void HttpsService::failLater(int code, void* userData, HttpsResultCallback callback) {
  auto pending = std::make_shared<Pending>();
  pending->callback = callback;
  pending->userData = userData;
  pending->presetCode = code;
  // A timer of the thread's manager, so the callback comes from this thread's event loop and
  // is dropped with the manager.
  auto* timer = new QTimer(managerForThisThread());
  timer->setSingleShot(true);
  QMutexLocker lock(&mutex_);
  pending->id = nextId_++;
  pending->connections << QObject::connect(timer, &QTimer::timeout, timer, [this, pending, timer] {
    timer->deleteLater();
    finish(pending);
  });
  pending_.insert(pending->id, pending);
  timer->start(0);
}

void HttpsService::finish(const std::shared_ptr<Pending>& pendingRef) {
  const std::shared_ptr<Pending> pending = pendingRef;  // the connection holding it goes below
  {
    QMutexLocker lock(&mutex_);
    if (pending_.remove(pending->id) == 0) return;  // abandoned
  }
  for (const QMetaObject::Connection& connection : qAsConst(pending->connections))
    QObject::disconnect(connection);

  int code = pending->presetCode;
  QByteArray body = pending->presetBody;
  if (QNetworkReply* reply = pending->reply) {
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const QNetworkReply::NetworkError error = reply->error();
    if (pending->failure == Pending::Failure::TimedOut) {
      code = -QNetworkReply::TimeoutError;
    } else if (pending->failure == Pending::Failure::TooLarge) {
      code = -QNetworkReply::UnknownContentError;
    } else if (status.isValid() && isHttpLevel(error)) {
      code = status.toInt();
      body = reply->readAll();
    } else {
      code = -(error != QNetworkReply::NoError ? int(error) : int(QNetworkReply::UnknownNetworkError));
    }
    reply->deleteLater();
  }
  // Nothing of this object is touched after the callback: it may end the process or release
  // the module.
  if (pending->callback) pending->callback(0, code, body.constData(), pending->userData);
}

}  // namespace modules
