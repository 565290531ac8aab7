// One HTTPS exchange on a libcurl easy handle, with everything the handle points to: the
// header list, the multipart form and its files, the answer as it arrives, and what the stall
// bound needs to know about its progress.
//
//   auto transfer = std::make_unique<CurlTransfer>(id, limits);
//   if (!transfer->setUp(url, token, extra) || !transfer->setTextBody(body)) fail;
//   engine.start(std::move(transfer));      // the engine drives it from now on
//
// The result: the HTTP status with the answer's body, or a negative CURLcode with an empty
// body (see https_service.h for the ones that matter).
//
// Threads: made and set up on the calling thread; once handed to the engine, used only on the
// transfer thread.
#pragma once

#include <QByteArray>
#include <QString>
#include <chrono>
#include <curl/curl.h>
#include <memory>

#include "https/file_parts.h"

namespace modules {

class ExtraAuthorities;

class CurlTransfer final {
 public:
  using Clock = std::chrono::steady_clock;

  struct Limits {
    std::chrono::milliseconds stall{30000};  // see HttpsSettings::stallSeconds
    qint64 maxAnswerBytes = 0;
  };

  CurlTransfer(quint64 id, const Limits& limits);
  ~CurlTransfer();
  CurlTransfer(const CurlTransfer&) = delete;
  CurlTransfer& operator=(const CurlTransfer&) = delete;

  // Every option the exchange needs but its body: https only, certificates verified (the
  // system's authorities plus `extra`, which must outlive the transfer), no redirects, the
  // token header when `token` is not empty, the answer size cap. False when libcurl refuses,
  // or when `extra` is given but cannot be used.
  bool setUp(const QByteArray& encodedUrl, const QByteArray& token, const ExtraAuthorities* extra);
  // A GET, or a POST of `body` (text/plain) when it is not empty.
  bool setTextBody(const QByteArray& body);
  // A multipart POST of `files` (owned from now on).
  bool setFileBody(std::unique_ptr<FileParts> files);

  quint64 id() const { return id_; }
  CURL* easy() const { return easy_; }

  // Marks the start of the exchange (the engine calls it as it adds the handle).
  void started(Clock::time_point now);
  // True when the exchange has made no progress for too long (see HttpsSettings); it then
  // counts as timed out.
  bool stalled(Clock::time_point now);
  // The callback's code and body for libcurl's result; call them only once the handle is out
  // of the multi handle. The first of them ends the transfer's hold on its files: they are
  // closed, so that whoever gets the code may delete them at once (on Windows an open file
  // cannot be deleted), and each must still have the size it was sent with, else the code is
  // -CURLE_READ_ERROR.
  int code(CURLcode result);
  QByteArray body(CURLcode result);

 private:
  enum class Failure { None, Stalled, TooLarge, FileChanged };

  void releaseFiles(CURLcode result);

  static size_t write(char* data, size_t size, size_t count, void* self);
  static int progress(void* self, curl_off_t downloadTotal, curl_off_t downloaded,
                      curl_off_t uploadTotal, curl_off_t uploaded);

  const quint64 id_;
  const Limits limits_;
  CURL* easy_ = nullptr;
  curl_slist* headers_ = nullptr;
  curl_mime* mime_ = nullptr;
  std::unique_ptr<FileParts> files_;
  QByteArray answer_;
  Failure failure_ = Failure::None;
  bool filesReleased_ = false;

  // Progress of the body, as libcurl last reported it.
  curl_off_t uploadTotal_ = 0;
  curl_off_t uploaded_ = 0;
  Clock::time_point lastUploadMove_;  // the last time `uploaded_` grew (or the start)
  Clock::time_point bodySent_;        // when the whole body had gone (or the start)
};

}  // namespace modules
