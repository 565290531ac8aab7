#include "https/extra_authorities.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <QDebug>
#include <QFile>

namespace modules {

ExtraAuthorities::ExtraAuthorities(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    qWarning() << "HTTPS: cannot read" << path << "- only the system's authorities are trusted";
    return;
  }
  const QByteArray pem = file.readAll();
  BIO* bio = BIO_new_mem_buf(pem.constData(), pem.size());
  while (bio) {
    X509* certificate = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    if (!certificate) break;
    certificates_.push_back(certificate);
  }
  BIO_free(bio);
  ERR_clear_error();  // the end of the file reads as an error
  if (certificates_.empty())
    qWarning() << "HTTPS: no certificate could be read from" << path
               << "- only the system's authorities are trusted";
}

ExtraAuthorities::~ExtraAuthorities() {
  for (X509* certificate : certificates_) X509_free(certificate);
}

void ExtraAuthorities::applyTo(CURL* easy) const {
  if (isEmpty()) return;
  curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, &ExtraAuthorities::addToContext);
  curl_easy_setopt(easy, CURLOPT_SSL_CTX_DATA, const_cast<ExtraAuthorities*>(this));
}

CURLcode ExtraAuthorities::addToContext(CURL*, void* sslContext, void* self) {
  X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(sslContext));
  if (!store) return CURLE_SSL_CACERT_BADFILE;
  // The store may be one libcurl keeps for later connections, which already holds these;
  // adding one twice is harmless.
  for (X509* certificate : static_cast<const ExtraAuthorities*>(self)->certificates_)
    X509_STORE_add_cert(store, certificate);
  ERR_clear_error();
  return CURLE_OK;
}

}  // namespace modules
