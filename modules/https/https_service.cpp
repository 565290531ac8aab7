#include "https/https_service.h"

#include <QDebug>
#include <QStringList>
#include <chrono>
#include <mutex>

#include "https/completion_relay.h"
#include "https/curl_transfer.h"
#include "https/extra_authorities.h"
#include "https/file_parts.h"
#include "https/transfer_engine.h"

namespace modules {

namespace {

// A header value must not end the header early: no control characters at all.
bool isSafeHeaderValue(const QByteArray& value) {
  for (const char c : value) {
    const unsigned char u = static_cast<unsigned char>(c);
    if ((u < 0x20 && u != '\t') || u == 0x7f) return false;
  }
  return true;
}

// libcurl's global set-up, once per process; never undone, since the module stays loaded.
void initialiseCurl() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

CurlTransfer::Limits limitsOf(const HttpsSettings& settings) {
  CurlTransfer::Limits limits;
  limits.stall = std::chrono::seconds(settings.stallSeconds);
  limits.maxAnswerBytes = kMaxAnswerBytes;
  return limits;
}

}  // namespace

QUrl parseHttpsUrl(const char* url) {
  if (!url || !*url) return QUrl();
  const QUrl parsed(QString::fromLocal8Bit(url), QUrl::TolerantMode);
  if (!parsed.isValid() || parsed.scheme() != QLatin1String("https") || parsed.host().isEmpty())
    return QUrl();
  return parsed;
}

HttpsService::HttpsService(const HttpsSettings& settings)
    : settings_(settings), relay_(std::make_shared<CompletionRelay>()) {
  initialiseCurl();
  if (!settings_.caFile.isEmpty()) {
    // Kept even when it cannot be used: every transfer then fails to set up (see
    // ExtraAuthorities) instead of going out without the trust the settings ask for.
    extra_ = std::make_unique<ExtraAuthorities>(settings_.caFile);
  }
  // The relay outlives the engine's last call: the engine is joined before it goes.
  CompletionRelay* relay = relay_.get();
  engine_ = std::make_unique<TransferEngine>(
      [relay](quint64 id, int code, const QByteArray& body) { relay->post(id, code, body); });
}

HttpsService::~HttpsService() {
  relay_->close();  // nothing is delivered from here on
  engine_.reset();  // ends the transfers and the worker
}

int HttpsService::sendRequest(const char* url, const char* token, const char* body,
                              void* userData, HttpsResultCallback callback) {
  const quint64 id = relay_->add(callback, userData);
  const QUrl address = parseHttpsUrl(url);
  if (!address.isValid()) {
    qWarning() << "HTTPS: sendRequest refused: not an https address";
    relay_->post(id, -int(CURLE_UNSUPPORTED_PROTOCOL), QByteArray(""));
    return -1;
  }
  const QByteArray tokenText(token ? token : "");
  if (!isSafeHeaderValue(tokenText)) {
    qWarning() << "HTTPS: sendRequest refused: the token holds control characters";
    relay_->post(id, -int(CURLE_BAD_FUNCTION_ARGUMENT), QByteArray(""));
    return -1;
  }
  auto transfer = std::make_unique<CurlTransfer>(id, limitsOf(settings_));
  if (!transfer->setUp(address.toEncoded(), tokenText, extra_.get()) ||
      !transfer->setTextBody(QByteArray(body ? body : "")) || !engine_->start(std::move(transfer))) {
    qWarning() << "HTTPS: sendRequest failed: the request could not be set up";
    relay_->post(id, -int(CURLE_FAILED_INIT), QByteArray(""));
    return -1;
  }
  return 0;
}

int HttpsService::uploadFiles(const char* url, const QString& fileList, void* userData,
                              HttpsResultCallback callback) {
  const QUrl address = parseHttpsUrl(url);
  if (!address.isValid()) {
    qWarning() << "HTTPS: uploadFiles refused: not an https address";
    return kUploadBadAddress;
  }
  auto files = std::make_unique<FileParts>();
  for (const QString& path : fileList.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
    QString why;
    if (!files->add(path, &why)) {
      qWarning() << "HTTPS: uploadFiles refused: cannot read" << path << why;
      return kUploadFileUnreadable;
    }
  }
  const quint64 id = relay_->add(callback, userData);
  auto transfer = std::make_unique<CurlTransfer>(id, limitsOf(settings_));
  if (!transfer->setUp(address.toEncoded(), QByteArray(), extra_.get()) ||
      !transfer->setFileBody(std::move(files)) || !engine_->start(std::move(transfer))) {
    qWarning() << "HTTPS: uploadFiles refused: the upload could not be set up";
    relay_->drop(id);
    return kUploadNotStarted;
  }
  return 0;
}

}  // namespace modules
