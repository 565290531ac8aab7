// Fixtures of the request-protection and envelope tests: stand-ins for the core module's
// context and hardware service, RSA key pairs made with the openssl command, the independent
// service-side opener (tools/pushservice/protected_query.py), capture of the standard streams
// and a private debug log.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include "hostapi/host_services.h"
#include "test_files.h"

// A hardware service whose texts the test sets (null allowed); records the calls it gets.
class FakeHardware final : public SysHardwareServiceInterface {
 public:
  const char* getHardwareId() override { return record("getHardwareId", hardwareId); }
  const char* getEquipVersion() override { return record("getEquipVersion", equipVersion); }
  const char* getEquipMeid() override { return record("getEquipMeid", equipMeid); }
  const char* getModel() override { return record("getModel", model); }

  const char* hardwareId = nullptr;
  const char* equipVersion = nullptr;
  const char* equipMeid = nullptr;
  const char* model = nullptr;
  QStringList calls;

 private:
  const char* record(const char* name, const char* value) {
    calls << QString::fromLatin1(name);
    return value;
  }
};

// A context that offers `hardware` (when set) and a "version" property; records its calls.
class FakeContext final : public ApplicationContext {
 public:
  void release() override { ++releases; }
  const char* getProperty(const char* key) override;
  void* getServiceInterface(const char* name, int version) override;

  FakeHardware* hardware = nullptr;
  const char* version = nullptr;
  int releases = 0;
  QStringList calls;
};

// Leaves GlobalContext without a context (a fresh instance); a bound context is released.
void resetGlobalContext();
// Binds `context` as the process's core-module context, replacing any earlier one.
void bindContext(FakeContext* context);

// Binds a context for its own lifetime: the binding goes before the context does, so that
// nothing releases a context that has already been destroyed.
class ScopedContext {
 public:
  explicit ScopedContext(FakeContext* context) { bindContext(context); }
  ~ScopedContext() { resetGlobalContext(); }
  ScopedContext(const ScopedContext&) = delete;
  ScopedContext& operator=(const ScopedContext&) = delete;
};

// An RSA key pair made at test time: the private key and the public key in
// SubjectPublicKeyInfo ("BEGIN PUBLIC KEY") and PKCS#1 ("BEGIN RSA PUBLIC KEY") forms.
struct TestKeyPair {
  int bits = 0;
  QString privatePath;
  QString publicPath;       // SubjectPublicKeyInfo
  QString publicPkcs1Path;  // PKCS#1
  bool valid = false;
};
// Makes a key pair of `bits` bits in `folder` with the openssl command.
TestKeyPair makeKeyPair(const QString& folder, int bits);
// Makes an EC (P-256) public key in `folder`; returns its path or "" on failure.
QString makeEcPublicKey(const QString& folder);

// What the service-side opener made of a protected query text.
struct PeerResult {
  bool ran = false;  // the opener ran and answered in JSON
  bool ok = false;
  QByteArray envelope;
  QString reason;
};
PeerResult openWithPeer(const QString& query, const QString& privateKeyPath);

// The parts of a protected query text, taken apart independently of the code under test.
struct QueryParts {
  bool wellFormed = false;  // "mcontext=" even lowercase hex "&sign=" 64 lowercase hex
  QByteArray contextHex;
  QByteArray sign;
  QByteArray payload;  // hex-decoded, base64-decoded contextHex
  QByteArray keyHex;
  QByteArray textHex;
};
QueryParts splitQuery(const QString& query);

// Redirects this process's stdout and stderr (the file descriptors, so that both the C
// streams and anything the crypto library writes are caught) into files until finish().
class StreamCapture {
 public:
  StreamCapture();
  ~StreamCapture();
  StreamCapture(const StreamCapture&) = delete;
  StreamCapture& operator=(const StreamCapture&) = delete;

  // Puts the streams back and reads what was written. Called by the destructor if needed.
  void finish();
  QByteArray out() const { return out_; }
  QByteArray err() const { return err_; }

 private:
  QTemporaryDir dir_;
  int savedOut_ = -1;
  int savedErr_ = -1;
  QByteArray out_;
  QByteArray err_;
};

// One line of the debug log.
struct LogEntry {
  unsigned channel = 0;
  int level = 0;
  unsigned line = 0;
  QByteArray tag;
  QByteArray message;
};
// Points this process's debug log at "ctdebug.log" in `folder` (which must exist).
void pointDebugLogAt(const QString& folder);
QList<LogEntry> readLog(const QString& folder);
