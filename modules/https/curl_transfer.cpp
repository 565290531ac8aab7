#include "https/curl_transfer.h"

#include "https/extra_authorities.h"

namespace modules {

namespace {

constexpr long kUploadBufferBytes = 512 * 1024;

}  // namespace

CurlTransfer::CurlTransfer(quint64 id, const Limits& limits)
    : id_(id), limits_(limits), easy_(curl_easy_init()) {}

CurlTransfer::~CurlTransfer() {
  // The handle first: it refers to the form and the header list.
  if (easy_) curl_easy_cleanup(easy_);
  curl_mime_free(mime_);
  curl_slist_free_all(headers_);
}

bool CurlTransfer::setUp(const QByteArray& encodedUrl, const QByteArray& token,
                         const ExtraAuthorities* extra) {
  if (!easy_) return false;
  // "Expect:" keeps libcurl from waiting for a 100 Continue before it sends a large body.
  headers_ = curl_slist_append(headers_, "Expect:");
  if (!token.isEmpty()) headers_ = curl_slist_append(headers_, ("token: " + token).constData());
  if (!headers_) return false;

  const long stallMs = long(limits_.stall.count());
  bool ok = curl_easy_setopt(easy_, CURLOPT_URL, encodedUrl.constData()) == CURLE_OK;
  ok = ok && curl_easy_setopt(easy_, CURLOPT_PROTOCOLS_STR, "https") == CURLE_OK;
  ok = ok && curl_easy_setopt(easy_, CURLOPT_REDIR_PROTOCOLS_STR, "https") == CURLE_OK;
  // A redirect would carry the token to wherever the answer points.
  ok = ok && curl_easy_setopt(easy_, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK;
  ok = ok && curl_easy_setopt(easy_, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK;
  ok = ok && curl_easy_setopt(easy_, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK;
  ok = ok && curl_easy_setopt(easy_, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_1_1)) == CURLE_OK;
  ok = ok && curl_easy_setopt(easy_, CURLOPT_NOSIGNAL, 1L) == CURLE_OK;
  ok = ok && curl_easy_setopt(easy_, CURLOPT_CONNECTTIMEOUT_MS, stallMs) == CURLE_OK;
  ok = ok && curl_easy_setopt(easy_, CURLOPT_MAXFILESIZE_LARGE,
                              curl_off_t(limits_.maxAnswerBytes)) == CURLE_OK;
  ok = ok && curl_easy_setopt(easy_, CURLOPT_HTTPHEADER, headers_) == CURLE_OK;
  ok = ok && curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, &CurlTransfer::write) == CURLE_OK;
  ok = ok && curl_easy_setopt(easy_, CURLOPT_WRITEDATA, this) == CURLE_OK;
  ok = ok && curl_easy_setopt(easy_, CURLOPT_NOPROGRESS, 0L) == CURLE_OK;
  ok = ok && curl_easy_setopt(easy_, CURLOPT_XFERINFOFUNCTION, &CurlTransfer::progress) == CURLE_OK;
  ok = ok && curl_easy_setopt(easy_, CURLOPT_XFERINFODATA, this) == CURLE_OK;
  ok = ok && curl_easy_setopt(easy_, CURLOPT_PRIVATE, this) == CURLE_OK;
  // The system's authorities through their hashed folder when libcurl knows one: OpenSSL then
  // loads only the authority a chain needs, instead of parsing the whole bundle into each new
  // connection's store (which long-running callers would otherwise hold all day). Without
  // such a folder the bundle stays.
  char* systemFolder = nullptr;
  if (ok && curl_easy_getinfo(easy_, CURLINFO_CAPATH, &systemFolder) == CURLE_OK &&
      systemFolder && *systemFolder)
    ok = curl_easy_setopt(easy_, CURLOPT_CAINFO, nullptr) == CURLE_OK;
#if defined(_WIN32) && LIBCURL_VERSION_NUM >= 0x074700  // CURLSSLOPT_NATIVE_CA: 7.71.0
  // libcurl for Windows comes without a CA bundle or folder: the system's authorities are in
  // the Windows certificate store, which libcurl reads only when asked to.
  ok = ok && curl_easy_setopt(easy_, CURLOPT_SSL_OPTIONS, long(CURLSSLOPT_NATIVE_CA)) == CURLE_OK;
#endif
  if (ok && extra) ok = extra->applyTo(easy_);
  return ok;
}

bool CurlTransfer::setTextBody(const QByteArray& body) {
  if (body.isEmpty()) return curl_easy_setopt(easy_, CURLOPT_HTTPGET, 1L) == CURLE_OK;
  headers_ = curl_slist_append(headers_, "Content-Type: text/plain; charset=utf-8");
  return headers_ && curl_easy_setopt(easy_, CURLOPT_HTTPHEADER, headers_) == CURLE_OK &&
         curl_easy_setopt(easy_, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(body.size())) == CURLE_OK &&
         curl_easy_setopt(easy_, CURLOPT_COPYPOSTFIELDS, body.constData()) == CURLE_OK;
}

bool CurlTransfer::setFileBody(std::unique_ptr<FileParts> files) {
  files_ = std::move(files);
  mime_ = curl_mime_init(easy_);
  // Larger pieces of the body per send: fewer calls and TLS records for large files.
  return mime_ && files_->attach(mime_) &&
         curl_easy_setopt(easy_, CURLOPT_MIMEPOST, mime_) == CURLE_OK &&
         curl_easy_setopt(easy_, CURLOPT_UPLOAD_BUFFERSIZE, kUploadBufferBytes) == CURLE_OK;
}

void CurlTransfer::started(Clock::time_point now) {
  lastUploadMove_ = now;
  bodySent_ = now;
}

bool CurlTransfer::stalled(Clock::time_point now) {
  if (failure_ == Failure::Stalled) return true;
  const bool sending = uploadTotal_ > 0 && uploaded_ < uploadTotal_;
  // Sending: each byte that leaves counts as progress. Afterwards the whole answer has to come
  // within the bound, however it trickles in (interim answers, trailers, single bytes).
  if (now - (sending ? lastUploadMove_ : bodySent_) <= limits_.stall) return false;
  failure_ = Failure::Stalled;
  return true;
}

void CurlTransfer::releaseFiles(CURLcode result) {
  if (filesReleased_ || !files_) return;
  filesReleased_ = true;
  files_->close();
  // Checked whatever the server answered: a file that was empty when measured is never read
  // (libcurl skips parts of length 0), and one that changed after its bytes went out is not
  // what the server got.
  if (result == CURLE_OK && failure_ == Failure::None && !files_->failed() &&
      !files_->sizesUnchanged())
    failure_ = Failure::FileChanged;
}

int CurlTransfer::code(CURLcode result) {
  releaseFiles(result);
  if (failure_ == Failure::Stalled) return -int(CURLE_OPERATION_TIMEDOUT);
  if (failure_ == Failure::TooLarge) return -int(CURLE_FILESIZE_EXCEEDED);
  if (failure_ == Failure::FileChanged || (files_ && files_->failed()))
    return -int(CURLE_READ_ERROR);
  if (result != CURLE_OK) return -int(result);
  long status = 0;
  curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &status);
  return int(status);
}

QByteArray CurlTransfer::body(CURLcode result) {
  return code(result) >= 0 ? answer_ : QByteArray("");
}

size_t CurlTransfer::write(char* data, size_t size, size_t count, void* self) {
  auto* transfer = static_cast<CurlTransfer*>(self);
  const size_t bytes = size * count;
  if (qint64(transfer->answer_.size()) + qint64(bytes) > transfer->limits_.maxAnswerBytes) {
    transfer->failure_ = Failure::TooLarge;
    return 0;  // ends the transfer
  }
  transfer->answer_.append(data, int(bytes));
  return bytes;
}

int CurlTransfer::progress(void* self, curl_off_t, curl_off_t, curl_off_t uploadTotal,
                           curl_off_t uploaded) {
  auto* transfer = static_cast<CurlTransfer*>(self);
  const Clock::time_point now = Clock::now();
  if (uploadTotal != transfer->uploadTotal_) {  // the body is known now: sending begins
    transfer->uploadTotal_ = uploadTotal;
    transfer->lastUploadMove_ = now;
  }
  if (uploaded != transfer->uploaded_) {
    transfer->uploaded_ = uploaded;
    transfer->lastUploadMove_ = now;
    if (uploadTotal > 0 && uploaded >= uploadTotal) transfer->bodySent_ = now;
  }
  return transfer->stalled(now) ? 1 : 0;
}

}  // namespace modules
