// Median cost of buildRequestJson + getEncryptData, as one poll pays it, and of its parts.
// The RSA key (2048 bits) is made in-process and written to a key file in a temporary folder;
// the hardware service is a stand-in.
#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include "data_encrypt_proc.h"
#include "global_context.h"
#include "hostapi/host_services.h"
#include "request_envelope.h"

namespace {

class BenchHardware final : public SysHardwareServiceInterface {
 public:
  const char* getHardwareId() override { return "BENCH-HW-0123456789"; }
  const char* getEquipVersion() override { return "10.0.19045"; }
  const char* getEquipMeid() override { return "MEID-0000-1111-2222"; }
  const char* getModel() override { return "Bench Model 820"; }
};

class BenchContext final : public ApplicationContext {
 public:
  void release() override {}
  const char* getProperty(const char*) override { return "4.12.0"; }
  void* getServiceInterface(const char* name, int) override {
    return QByteArray(name) == hostapi::kSysHardwareService ? &hardware : nullptr;
  }
  BenchHardware hardware;
};

bool writePublicKey(const QString& path) {
  EVP_PKEY* key = EVP_RSA_gen(2048);
  if (key == nullptr) return false;
  BIO* bio = BIO_new_file(QFile::encodeName(path).constData(), "wb");
  const bool ok = bio != nullptr && PEM_write_bio_PUBKEY(bio, key) == 1;
  BIO_free(bio);
  EVP_PKEY_free(key);
  return ok;
}

double medianMicros(int runs, const std::function<void()>& step) {
  std::vector<qint64> samples;
  samples.reserve(static_cast<std::size_t>(runs));
  for (int i = 0; i < runs / 10 + 1; ++i) step();  // warm-up
  QElapsedTimer timer;
  for (int i = 0; i < runs; ++i) {
    timer.start();
    step();
    samples.push_back(timer.nsecsElapsed());
  }
  std::sort(samples.begin(), samples.end());
  return static_cast<double>(samples[samples.size() / 2]) / 1000.0;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const int runs = argc > 1 ? std::max(1, QByteArray(argv[1]).toInt()) : 2000;

  QTemporaryDir dir;
  const QString keyPath = dir.filePath("rsa_public_key.pem");
  if (!dir.isValid() || !writePublicKey(keyPath)) {
    std::fprintf(stderr, "cannot write the key file\n");
    return 1;
  }
  BenchContext context;
  GlobalContext::instance()->attachContext(&context);
  DataEncryptProc* protector = DataEncryptProc::instance();
  const RsaKeySource source{QByteArray(), QFile::encodeName(keyPath)};

  std::size_t sink = 0;
  const double whole = medianMicros(runs, [&] {
    const QString query = protector->getEncryptData(buildRequestJson().toUtf8().constData(), source);
    sink += static_cast<std::size_t>(query.size());
  });
  const QByteArray envelope = buildRequestJson().toUtf8();
  const double envelopeOnly = medianMicros(runs, [&] { sink += buildRequestJson().size(); });
  const double protectOnly = medianMicros(runs, [&] {
    sink += static_cast<std::size_t>(protector->getEncryptData(envelope.constData(), source).size());
  });
  const double rsaOnly = medianMicros(runs, [&] {
    sink += static_cast<std::size_t>(rsaEncryptHex("0123456789abcdef", source).size());
  });
  const double aesOnly = medianMicros(runs, [&] {
    sink += static_cast<std::size_t>(symmetricEncryptHex(envelope, "0123456789abcdef").size());
  });

  const double settingsOnly =
      medianMicros(runs, [&] { sink += static_cast<std::size_t>(programRsaKeySource().keyFilePath.size()); });

  std::printf("runs: %d (medians), envelope %d bytes, 2048-bit key file\n", runs,
              static_cast<int>(envelope.size()));
  std::printf("buildRequestJson + getEncryptData: %8.1f us\n", whole);
  std::printf("  buildRequestJson alone:          %8.1f us\n", envelopeOnly);
  std::printf("  getEncryptData alone:            %8.1f us\n", protectOnly);
  std::printf("    rsaEncryptHex (file + RSA):    %8.1f us\n", rsaOnly);
  std::printf("    symmetricEncryptHex:           %8.1f us\n", aesOnly);
  std::printf("  programRsaKeySource (Parvel.ini): %6.1f us, paid on top by getEncryptData(text)\n",
              settingsOnly);
  GlobalContext::instance()->unloadModule();
  return sink == 0 ? 1 : 0;
}
