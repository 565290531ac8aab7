#include "data_encrypt_proc.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <QCoreApplication>

#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/decoder.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include "global_context.h"
#include "hostapi/host_services.h"
#include "log_records.h"
#include "parvel_settings.h"

#if defined(_WIN32)
// The application-link table, defined in openssl_applink_win.c.
extern "C" void** OPENSSL_Applink(void);
#endif

namespace {

constexpr int kKeyLength = 16;

// Each OpenSSL object, C file and C buffer below is held by one of these, so that every way out
// of a function frees what it holds and nothing is freed by hand.
struct OpenSslFree {
  void operator()(BIO* bio) const { BIO_free(bio); }
  void operator()(OSSL_DECODER_CTX* decoder) const { OSSL_DECODER_CTX_free(decoder); }
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
  void operator()(EVP_PKEY_CTX* context) const { EVP_PKEY_CTX_free(context); }
  void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};
template <typename T>
using OpenSslPtr = std::unique_ptr<T, OpenSslFree>;

struct FileClose {
  void operator()(FILE* file) const { std::fclose(file); }
};
using FilePtr = std::unique_ptr<FILE, FileClose>;

struct BufferFree {
  void operator()(unsigned char* buffer) const { std::free(buffer); }
};
using BufferPtr = std::unique_ptr<unsigned char, BufferFree>;

DataEncryptProc* s_instance = nullptr;

// Brings a key text to exactly 16 characters (padded with '0' at its end, or cut) and then to
// exactly 16 bytes of the local 8-bit code page, so that the key the RSA step carries is the
// very key the cipher used, whatever the characters encode to.
QByteArray fitKey(const QString& text) {
  QByteArray key = text.leftJustified(kKeyLength, QLatin1Char('0'), true).toLocal8Bit();
  return key.leftJustified(kKeyLength, '0', true);
}

// The first RSA public key in `bio`, SubjectPublicKeyInfo or PKCS#1 form; null if none.
OpenSslPtr<EVP_PKEY> decodeRsaPublicKey(BIO* bio) {
  // The decoder stores the key it makes through this pointer, which it must outlive.
  EVP_PKEY* decoded = nullptr;
  const OpenSslPtr<OSSL_DECODER_CTX> decoder(OSSL_DECODER_CTX_new_for_pkey(
      &decoded, "PEM", nullptr, "RSA", OSSL_KEYMGMT_SELECT_PUBLIC_KEY, nullptr, nullptr));
  if (decoder == nullptr) return nullptr;
  const bool ok = OSSL_DECODER_from_bio(decoder.get(), bio) == 1;
  OpenSslPtr<EVP_PKEY> key(decoded);
  if (!ok) key.reset();
  return key;
}

OpenSslPtr<EVP_PKEY> keyFromText(const QByteArray& text) {
  if (text.isEmpty()) return nullptr;
  const OpenSslPtr<BIO> bio(BIO_new_mem_buf(text.constData(), text.size()));
  if (bio == nullptr) return nullptr;
  OpenSslPtr<EVP_PKEY> key = decodeRsaPublicKey(bio.get());
  // A text that holds no key is an expected case (the file decides then); its decoder errors
  // must not show up in the report of a failing file.
  if (key == nullptr) ERR_clear_error();
  return key;
}

OpenSslPtr<EVP_PKEY> keyFromFile(FILE* file) {
  const OpenSslPtr<BIO> bio(BIO_new_fp(file, BIO_NOCLOSE));
  if (bio == nullptr) return nullptr;
  return decodeRsaPublicKey(bio.get());
}

}  // namespace

void initCryptoWithoutConfiguration() {
  // Only an allocation can fail here; the protection's own calls then fail and say so.
  OPENSSL_init_crypto(OPENSSL_INIT_NO_LOAD_CONFIG, nullptr);
}

RsaKeySource programRsaKeySource() {
  RsaKeySource source;
  source.publicKeyText = readParvelSettings(parvelSettingsPath()).rsaPublicKeyText;
  source.keyFilePath =
      (QCoreApplication::applicationDirPath() + QStringLiteral("/rsa_public_key.pem")).toLocal8Bit();
  return source;
}

DataEncryptProc* DataEncryptProc::instance() {
  if (s_instance != nullptr) return s_instance;
#if defined(_WIN32)
  // Nothing else refers to the table, and the linker leaves out a static library's member
  // that nobody refers to; the table must be in the program for OpenSSL to find it.
  void** (*volatile applink)(void) = &OPENSSL_Applink;
  (void)applink;
#endif
  const QByteArray key = deriveEncryptKey(GlobalContext::instance()->context(),
                                          readParvelSettings(parvelSettingsPath()).fallbackKey);
  s_instance = new DataEncryptProc(key);
  return s_instance;
}

void DataEncryptProc::CleansedFree::operator()(char* key) const {
  OPENSSL_cleanse(key, kKeyLength + 1);
  std::free(key);
}

DataEncryptProc::DataEncryptProc(const QByteArray& key)
    : QObject(nullptr), encryptKey_(static_cast<char*>(std::calloc(kKeyLength + 1, 1))) {
  if (encryptKey_ != nullptr) std::memcpy(encryptKey_.get(), key.constData(), kKeyLength);
}

DataEncryptProc::~DataEncryptProc() = default;

QString DataEncryptProc::getEncryptData(const char* text) {
  return getEncryptData(text, programRsaKeySource());
}

QString DataEncryptProc::getEncryptData(const char* text, const RsaKeySource& source) {
  // Without its key buffer (allocation failed) the object protects nothing rather than use a
  // key it does not have.
  if (encryptKey_ == nullptr) return QString();
  return protectRequestText(QByteArray(text), QByteArray(encryptKey_.get(), kKeyLength), source);
}

QByteArray deriveEncryptKey(ApplicationContext* context, const QByteArray& fallbackKey) {
  if (context != nullptr) {
    auto* hardware = static_cast<SysHardwareServiceInterface*>(
        context->getServiceInterface(hostapi::kSysHardwareService, 1));
    if (hardware != nullptr) return fitKey(QString::fromLocal8Bit(hardware->getHardwareId()));
  }
  return fitKey(QString::fromLocal8Bit(fallbackKey));
}

QString protectRequestText(const QByteArray& text, const QByteArray& key,
                           const RsaKeySource& source) {
  const QByteArray keyHex = rsaEncryptHex(key.left(kKeyLength), source);
  if (keyHex.isEmpty()) {
    parvellog::writeLogRecord(parvellog::kRsaEncryptFailed, "RSA encrypt fail.");
    return QString();
  }
  const QByteArray textHex = symmetricEncryptHex(text, key);
  const QByteArray payload = "key=" + keyHex + "&text=" + textHex;
  const QByteArray contextHex = payload.toBase64().toHex();
  return QString::fromLatin1("mcontext=" + contextHex + "&sign=" + sha256Hex(contextHex));
}

QByteArray symmetricEncryptHex(const QByteArray& plain, const QByteArray& key) {
  if (plain.isEmpty() || key.size() < kKeyLength) return QByteArray();
  const OpenSslPtr<EVP_CIPHER_CTX> context(EVP_CIPHER_CTX_new());
  if (context == nullptr) return QByteArray();
  // Input length + 64 leaves room for the padding block that the final step adds.
  QByteArray output(plain.size() + 64, '\0');
  auto* out = reinterpret_cast<unsigned char*>(output.data());
  int updateLength = 0;
  int finalLength = 0;
  const bool ok =
      EVP_EncryptInit_ex(context.get(), EVP_aes_128_ecb(), nullptr,
                         reinterpret_cast<const unsigned char*>(key.constData()), nullptr) == 1 &&
      EVP_EncryptUpdate(context.get(), out, &updateLength,
                        reinterpret_cast<const unsigned char*>(plain.constData()),
                        plain.size()) == 1 &&
      EVP_EncryptFinal_ex(context.get(), out + updateLength, &finalLength) == 1;
  if (!ok) return QByteArray();
  return bytesToHex(out, static_cast<std::size_t>(updateLength) + finalLength);
}

QByteArray rsaEncryptHex(const QByteArray& plain, const RsaKeySource& source) {
  OpenSslPtr<EVP_PKEY> key = keyFromText(source.publicKeyText);
  if (key == nullptr) {
    const FilePtr file(std::fopen(source.keyFilePath.constData(), "rb"));
    if (file == nullptr) {
      std::perror("fopen() error");
      return QByteArray();
    }
    key = keyFromFile(file.get());
    if (key == nullptr) {
      ERR_print_errors_fp(stdout);
      return QByteArray();
    }
  }

  const int size = EVP_PKEY_get_size(key.get());
  const BufferPtr buffer(size > 0 ? static_cast<unsigned char*>(std::calloc(size + 1, 1))
                                  : nullptr);
  if (buffer == nullptr) {
    errno = ENOMEM;
    std::perror("malloc() error");
    return QByteArray();
  }
  const OpenSslPtr<EVP_PKEY_CTX> context(EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr));
  std::size_t length = static_cast<std::size_t>(size);
  const bool ok =
      context != nullptr && EVP_PKEY_encrypt_init(context.get()) == 1 &&
      EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_PKCS1_PADDING) == 1 &&
      EVP_PKEY_encrypt(context.get(), buffer.get(), &length,
                       reinterpret_cast<const unsigned char*>(plain.constData()),
                       static_cast<std::size_t>(plain.size())) == 1;
  if (!ok) {
    std::perror("RSA_public_encrypt()");
    return QByteArray();
  }
  return bytesToHex(buffer.get(), static_cast<std::size_t>(size));
}

QByteArray sha256Hex(const QByteArray& text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(text.constData(), static_cast<std::size_t>(text.size()), digest, &length,
                 EVP_sha256(), nullptr) != 1) {
    return QByteArray();
  }
  return bytesToHex(digest, length);
}

QByteArray bytesToHex(const unsigned char* bytes, std::size_t count) {
  if (count == 0) return QByteArray();
  return QByteArray::fromRawData(reinterpret_cast<const char*>(bytes), static_cast<int>(count))
      .toHex();
}
