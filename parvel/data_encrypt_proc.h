// Protection of the push request: the request envelope is encrypted under a per-machine
// symmetric key (AES-128-ECB, PKCS#7 padding), the key itself is encrypted with the service's
// RSA public key (PKCS#1 v1.5), and the two lowercase-hex results are wrapped and signed:
//
//   payload    = "key=" + hex(RSA(key)) + "&text=" + hex(AES(text))
//   contextHex = hex(base64(payload))
//   result     = "mcontext=" + contextHex + "&sign=" + hex(SHA-256(contextHex))
//
// The RSA public key comes from the setting rsaPublicKeyText when that holds a PEM key, else
// from the file "rsa_public_key.pem" beside the program (read anew on every call).
//
// Threads: main thread only; instance() has no lock. The symmetric key is a secret: nothing
// here writes it, the settings' key or the envelope to a log, a stream or a message.
#pragma once

#include <cstddef>
#include <memory>

#include <QByteArray>
#include <QObject>
#include <QString>

class ApplicationContext;

// Makes this process's OpenSSL read no configuration file, ever: neither OPENSSL_CONF's nor the
// one in the folder compiled into the library, which on Windows another account may be able to
// create, and whose provider sections would load a library of theirs into this process. To be
// called before anything touches OpenSSL, the modules' libraries included where they share it
// (OpenSSL settles its configuration once, at its first initialisation).
void initCryptoWithoutConfiguration();

// Where the RSA public key is looked for.
struct RsaKeySource {
  // Given to the PEM reader unchanged, before the file; an empty text is skipped.
  QByteArray publicKeyText;
  // The key file, in the local 8-bit code page; opened with fopen "rb" on every use.
  QByteArray keyFilePath;
};

// The program's own source: rsaPublicKeyText from "Parvel.ini" beside the program and the
// file QCoreApplication::applicationDirPath() + "/rsa_public_key.pem".
RsaKeySource programRsaKeySource();

// The process-wide protector. Created on the first instance() call, without a parent, and
// never destroyed: it lives until the process ends.
// The class name is relied on and must not change: it begins the log tag
// "DataEncryptProc::getEncryptData" that readers of the log look for; the tests pin that tag.
class DataEncryptProc : public QObject {
  Q_OBJECT

 public:
  // The process-wide object. The first call derives the key (deriveEncryptKey with the
  // current GlobalContext context and the fallbackKey setting); it never changes afterwards,
  // even when the hardware service appears or changes later.
  static DataEncryptProc* instance();

  // The protected query text for `text` (NUL-terminated, the envelope in UTF-8; null reads
  // as empty), or an empty string when the RSA step yields nothing; in that case one level-4
  // line "RSA encrypt fail." is logged and the envelope is not encrypted. Uses
  // programRsaKeySource().
  QString getEncryptData(const char* text);
  // The same with the RSA key looked for in `source` instead.
  QString getEncryptData(const char* text, const RsaKeySource& source);

 private:
  explicit DataEncryptProc(const QByteArray& key);
  ~DataEncryptProc() override;
  DataEncryptProc(const DataEncryptProc&) = delete;
  DataEncryptProc& operator=(const DataEncryptProc&) = delete;

  // Wipes the key before its memory goes back to the heap.
  struct CleansedFree {
    void operator()(char* key) const;
  };
  std::unique_ptr<char, CleansedFree> encryptKey_;  // 16 bytes and a NUL
};

// The symmetric key of this machine: the hardware service's identifier, decoded from the local
// 8-bit code page, padded at its end with "0" or cut to 16 characters, encoded back and kept
// to 16 bytes. Without a context or a hardware service, `fallbackKey` brought to 16 bytes the
// same way. A null or empty identifier gives sixteen "0".
QByteArray deriveEncryptKey(ApplicationContext* context, const QByteArray& fallbackKey);

// The whole protection of `text` with `key` (at least 16 bytes; the first 16 are used),
// the RSA key taken from `source`. What getEncryptData does, without the object. Logs the
// failure line as getEncryptData does.
QString protectRequestText(const QByteArray& text, const QByteArray& key,
                           const RsaKeySource& source);

// Lowercase hex of `plain` encrypted under AES-128-ECB with the first 16 bytes of `key`, no
// IV, PKCS#7 padding. Empty for an empty `plain` (the cipher is not run), for a key shorter
// than 16 bytes, or when the cipher reports a failure.
QByteArray symmetricEncryptHex(const QByteArray& plain, const QByteArray& key);

// Lowercase hex of `plain` encrypted with PKCS#1 v1.5 padding under the first RSA public key
// found in `source` (text first, then file; SubjectPublicKeyInfo "BEGIN PUBLIC KEY" or PKCS#1
// "BEGIN RSA PUBLIC KEY"): 2n characters for an n-byte modulus. Empty on failure, after
// reporting it: "fopen() error" (perror form) on stderr when the file cannot be opened, the
// library's error queue on stdout when it holds no RSA public key, "malloc() error" or
// "RSA_public_encrypt()" (perror form) on stderr.
QByteArray rsaEncryptHex(const QByteArray& plain, const RsaKeySource& source);

// SHA-256 of the bytes of `text` as 64 lowercase hex characters.
QByteArray sha256Hex(const QByteArray& text);

// Each byte as two lowercase hex characters, high nibble first. A count of 0 gives "".
QByteArray bytesToHex(const unsigned char* bytes, std::size_t count);
