#include "https/extra_authorities.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <QDebug>
#include <QFile>

namespace modules {

namespace {

// The reader stops with "no start line" once no further PEM block follows: the file's
// ordinary end. Any other error means a block that could not be read.
bool endedCleanly() {
  const unsigned long error = ERR_peek_last_error();
  return ERR_GET_LIB(error) == ERR_LIB_PEM && ERR_GET_REASON(error) == PEM_R_NO_START_LINE;
}

}  // namespace

ExtraAuthorities::ExtraAuthorities(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    qWarning() << "HTTPS: cannot read the CA file" << path << "-" << file.errorString()
               << "- no request can be made until it is fixed";
    return;
  }
  const QByteArray pem = file.readAll();
  ERR_clear_error();
  BIO* bio = BIO_new_mem_buf(pem.constData(), pem.size());
  bool damaged = !bio;
  while (bio) {
    X509* certificate = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    if (!certificate) {
      damaged = !endedCleanly();
      break;
    }
    certificates_.push_back(certificate);
  }
  BIO_free(bio);
  ERR_clear_error();
  if (damaged || certificates_.empty()) {
    qWarning() << "HTTPS: the CA file" << path
               << (damaged ? "holds a certificate that cannot be read" : "holds no certificate")
               << "- no request can be made until it is fixed";
    return;
  }
  usable_ = true;
}

ExtraAuthorities::~ExtraAuthorities() {
  for (X509* certificate : certificates_) X509_free(certificate);
}

bool ExtraAuthorities::applyTo(CURL* easy) const {
  return usable_ &&
         curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, &ExtraAuthorities::addToContext) ==
             CURLE_OK &&
         curl_easy_setopt(easy, CURLOPT_SSL_CTX_DATA, const_cast<ExtraAuthorities*>(this)) ==
             CURLE_OK;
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
