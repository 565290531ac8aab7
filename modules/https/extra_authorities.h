// Certificate authorities that a service trusts beside the system's, handed to libcurl's
// OpenSSL connections.
//
// libcurl loads the system's authorities into each connection's certificate store; the
// callback below then adds these to that store, so they extend the system's set instead of
// replacing it. Needs a libcurl built on OpenSSL (CURLOPT_SSL_CTX_FUNCTION).
//
// A file that was named but cannot be used (missing, unreadable, without a certificate, or
// with a damaged one) is not quietly skipped: the object is then unusable and applyTo() fails,
// so every transfer that should have trusted it fails to set up instead of running with a trust
// the settings did not ask for.
//
// Threads: made and destroyed by the service; the callback runs on the transfer thread and only
// reads the list.
#pragma once

#include <QString>
#include <curl/curl.h>
#include <vector>

typedef struct x509_st X509;

namespace modules {

class ExtraAuthorities final {
 public:
  // Reads every certificate of the PEM file `path`. Says why with qWarning when the file cannot
  // be used.
  explicit ExtraAuthorities(const QString& path);
  ~ExtraAuthorities();
  ExtraAuthorities(const ExtraAuthorities&) = delete;
  ExtraAuthorities& operator=(const ExtraAuthorities&) = delete;

  // True when the file was read whole and held at least one certificate.
  bool isUsable() const { return usable_; }

  // Sets CURLOPT_SSL_CTX_FUNCTION on `easy` so that its connections also trust these. False
  // when the file was not usable or libcurl cannot take the callback; the transfer must not go
  // ahead then. The object must outlive the transfer.
  bool applyTo(CURL* easy) const;

 private:
  static CURLcode addToContext(CURL* easy, void* sslContext, void* self);

  std::vector<X509*> certificates_;  // owned
  bool usable_ = false;
};

}  // namespace modules
