// Certificate authorities that a service trusts beside the system's, handed to libcurl's
// OpenSSL connections.
//
// libcurl loads the system's authorities into each connection's certificate store; the
// callback below then adds these to that store, so they extend the system's set instead of
// replacing it. Needs a libcurl built on OpenSSL (CURLOPT_SSL_CTX_FUNCTION).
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
  // Reads every certificate of the PEM file `path`; an unreadable file or one without
  // certificates leaves the list empty (and says so with qWarning).
  explicit ExtraAuthorities(const QString& path);
  ~ExtraAuthorities();
  ExtraAuthorities(const ExtraAuthorities&) = delete;
  ExtraAuthorities& operator=(const ExtraAuthorities&) = delete;

  bool isEmpty() const { return certificates_.empty(); }

  // Sets CURLOPT_SSL_CTX_FUNCTION on `easy` so that its connections also trust these. The
  // object must outlive the transfer.
  void applyTo(CURL* easy) const;

 private:
  static CURLcode addToContext(CURL* easy, void* sslContext, void* self);

  std::vector<X509*> certificates_;  // owned
};

}  // namespace modules
