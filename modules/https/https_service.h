// The HTTPS service that both module stand-ins hand out (HttpsServiceInterface of
// hostapi/host_services.h), on Qt's network access manager; uploads go over a TLS connection
// of their own (MultipartUpload), which moves large files much faster.
//
// Threads: sendRequest and uploadFiles may be called from any thread that runs a Qt event
// loop. Each calling thread gets its own network access manager, made on first use; the
// request runs in that thread's event loop and its callback is called there, never from
// inside sendRequest or uploadFiles themselves. Several requests may be in flight at once.
//
// Security: certificates are always verified (system authorities plus the optional extra CA
// of the settings); redirects are not followed; only "https" addresses are accepted. The
// token is sent as the request header "token" and is never written anywhere.
#pragma once

#include <QHash>
#include <QMutex>
#include <QPointer>
#include <QSslConfiguration>
#include <QUrl>
#include <memory>

#include "hostapi/host_services.h"
#include "https/https_settings.h"

class QNetworkAccessManager;
class QNetworkReply;
class QNetworkRequest;
class QThread;

namespace modules {

// Results of uploadFiles other than 0. No callback follows any of them.
enum UploadRefusal : int {
  kUploadBadAddress = 1,      // not a valid https:// address
  kUploadFileUnreadable = 2,  // a listed file cannot be opened for reading (or is a folder)
};

// The request header that carries sendRequest's token.
inline constexpr char kTokenHeader[] = "token";

// An answer larger than this fails the request (code -QNetworkReply::UnknownContentError)
// instead of filling the memory.
inline constexpr qint64 kMaxAnswerBytes = 16 * 1024 * 1024;

class HttpsService final : public HttpsServiceInterface {
 public:
  explicit HttpsService(const HttpsSettings& settings);
  // Abandons the requests still in flight: none of their callbacks is called afterwards. The
  // per-thread managers are handed to their threads for deletion.
  ~HttpsService();
  HttpsService(const HttpsService&) = delete;
  HttpsService& operator=(const HttpsService&) = delete;

  // GET `url` with the "token" header when `token` is not empty; a non-empty `body` is sent as
  // a POST body instead (text/plain). The callback gets `first` 0, the HTTP status as `code`
  // (or -QNetworkReply::NetworkError for a transport, TLS or timeout failure, and for an
  // address or token that cannot be sent), and the answer's body (empty on a negative code).
  // Returns 0 when the request went out, -1 when it failed at once; the callback follows in
  // both cases, from the calling thread's event loop.
  int sendRequest(const char* url, const char* token, const char* body, void* userData,
                  HttpsResultCallback callback) override;

  // One multipart/form-data POST, one part per listed file (field "file", the file's own name
  // as filename, application/octet-stream), streamed from disk. Empty entries of the list are
  // skipped; an empty list sends a body with no parts. Returns 0 when the upload started, else
  // an UploadRefusal (and says why with qWarning). The callback reports like sendRequest's.
  int uploadFiles(const char* url, const QString& fileList, void* userData,
                  HttpsResultCallback callback) override;

 private:
  struct Pending;

  QNetworkAccessManager* managerForThisThread();
  QNetworkRequest makeRequest(const QUrl& url) const;
  // Starts watching `reply`; the callback follows when it has finished.
  void track(QNetworkReply* reply, void* userData, HttpsResultCallback callback);
  // Calls back with `code` from the event loop, without any network traffic.
  void failLater(int code, void* userData, HttpsResultCallback callback);
  void finish(const std::shared_ptr<Pending>& pending);

  const HttpsSettings settings_;
  QSslConfiguration sslConfiguration_;
  bool customSsl_ = false;

  QMutex mutex_;  // guards the two tables below
  QHash<QThread*, QPointer<QNetworkAccessManager>> managers_;
  QHash<quint64, std::shared_ptr<Pending>> pending_;
  quint64 nextId_ = 1;
};

// Parses a URL given in the local 8-bit code page. Returns an invalid QUrl unless it is a valid
// https:// address with a host.
QUrl parseHttpsUrl(const char* url);

}  // namespace modules
