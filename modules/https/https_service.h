// The HTTPS service that both module stand-ins hand out (HttpsServiceInterface of
// hostapi/host_services.h), on libcurl.
//
// Threads: sendRequest and uploadFiles may be called from any thread that runs a Qt event
// loop. The transfers themselves run on one worker thread per service (TransferEngine); each
// callback is posted back to the thread that made the call and runs from its event loop, never
// from inside sendRequest or uploadFiles themselves. Several requests may be in flight at once.
//
// Security: certificates and host names are always verified (the system's authorities plus
// the optional extra CA of the settings, added to them); redirects are not followed; only
// "https" addresses are accepted. The token is sent as the request header "token" and is never
// written anywhere (libcurl's verbose output stays off).
//
// Codes given to the callback: the HTTP status of a complete answer, with its body; otherwise
// a negative CURLcode with an empty body. The ones worth telling apart:
//   -CURLE_OPERATION_TIMEDOUT (-28)      the service stopped making progress (HttpsSettings);
//                                        also a name lookup that outlasts the bound
//   -CURLE_COULDNT_CONNECT (-7)          nobody listens
//   -CURLE_PEER_FAILED_VERIFICATION (-60) certificate not trusted, or not for this host
//   -CURLE_SSL_CONNECT_ERROR (-35)       the TLS handshake failed otherwise
//   -CURLE_GOT_NOTHING (-52)             closed without any answer
//   -CURLE_PARTIAL_FILE (-18)            the answer was cut short
//   -CURLE_RECV_ERROR (-56), -CURLE_SEND_ERROR (-55)  the connection failed (a reset, a broken
//                                        chunked body)
//   -CURLE_FILESIZE_EXCEEDED (-63)       the answer is larger than kMaxAnswerBytes
//   -CURLE_READ_ERROR (-26)              a file's size at the end of the upload is not the one
//                                        measured at its start, or it could not be read
//                                        again; when noticed while sending, the body is cut
//                                        off, so the server never sees a whole one
//   -CURLE_FAILED_INIT (-2)              sendRequest: the request could not be set up (also
//                                        when the settings' CA file cannot be used)
//   -CURLE_UNSUPPORTED_PROTOCOL (-1)     sendRequest: not an https address
//   -CURLE_BAD_FUNCTION_ARGUMENT (-43)   sendRequest: a token that cannot be sent as a header
// A reset or a cut answer is always an error, never a success with part of the body.
#pragma once

#include <QString>
#include <QUrl>
#include <memory>

#include "hostapi/host_services.h"
#include "https/https_settings.h"

namespace modules {

class CompletionRelay;
class ExtraAuthorities;
class TransferEngine;

// Results of uploadFiles other than 0. No callback follows any of them.
enum UploadRefusal : int {
  kUploadBadAddress = 1,      // not a valid https:// address
  kUploadFileUnreadable = 2,  // a listed file cannot be opened for reading (or is a folder)
  kUploadNotStarted = 3,      // libcurl could not set the upload up, or the settings' CA file
                              // cannot be used
};

// The request header that carries sendRequest's token.
inline constexpr char kTokenHeader[] = "token";

// An answer larger than this fails the request (code -CURLE_FILESIZE_EXCEEDED) instead of
// filling the memory.
inline constexpr qint64 kMaxAnswerBytes = 16 * 1024 * 1024;

class HttpsService final : public HttpsServiceInterface {
 public:
  explicit HttpsService(const HttpsSettings& settings);
  // Abandons the requests still in flight: none of their callbacks is called afterwards, not
  // even one already queued in a thread's event loop (a callback already running finishes).
  // Closes their connections and joins the worker thread. A name lookup still running is left
  // to end by itself in the background, never waited for (see TransferEngine).
  ~HttpsService();
  HttpsService(const HttpsService&) = delete;
  HttpsService& operator=(const HttpsService&) = delete;

  // GET `url` with the "token" header when `token` is not empty; a non-empty `body` is sent as
  // a POST body instead (text/plain). Returns 0 when the request went out, -1 when it failed at
  // once (an address or token that cannot be sent); the callback follows in both cases.
  int sendRequest(const char* url, const char* token, const char* body, void* userData,
                  HttpsResultCallback callback) override;

  // One multipart/form-data POST, one part per listed file (see FileParts), streamed from
  // disk one file after another. Empty entries of the list are skipped; an empty list sends a
  // body with no parts. Returns 0 when the upload started, else an UploadRefusal (and says why
  // with qWarning).
  int uploadFiles(const char* url, const QString& fileList, void* userData,
                  HttpsResultCallback callback) override;

 private:
  const HttpsSettings settings_;
  std::unique_ptr<ExtraAuthorities> extra_;  // null without a CA file; kept when unusable
  std::shared_ptr<CompletionRelay> relay_;
  std::unique_ptr<TransferEngine> engine_;
};

// Parses a URL given in the local 8-bit code page. Returns an invalid QUrl unless it is a valid
// https:// address with a host.
QUrl parseHttpsUrl(const char* url);

}  // namespace modules
