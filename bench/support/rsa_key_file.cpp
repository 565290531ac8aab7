#include "rsa_key_file.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

bool writeRsaPublicKey(const std::string& path, int bits) {
  EVP_PKEY* key = EVP_RSA_gen(static_cast<unsigned>(bits));
  if (key == nullptr) return false;
  BIO* bio = BIO_new_file(path.c_str(), "wb");
  const bool ok = bio != nullptr && PEM_write_bio_PUBKEY(bio, key) == 1;
  BIO_free(bio);
  EVP_PKEY_free(key);
  return ok;
}
