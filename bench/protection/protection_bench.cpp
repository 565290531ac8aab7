// Median cost of buildRequestJson + getEncryptData, as one poll pays it, and of its parts.
// The RSA key (2048 bits) is made in-process and written to a key file in a temporary folder;
// the hardware service is a stand-in. Target: the whole under kTargetMicros.
//
//   protection_bench [runs, default 2000] [--quick]   (--quick: 20 runs, the target not judged)
#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include "bench_verdict.h"
#include "data_encrypt_proc.h"
#include "global_context.h"
#include "hostapi/host_services.h"
#include "request_envelope.h"
#include "rsa_key_file.h"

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

// A poll comes every few seconds at the most; a millisecond of it is a thousandth of a core at
// worst.
constexpr double kTargetMicros = 1000;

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
  Verdict verdict(hasQuickFlag(argc, argv));
  const QStringList numbers = app.arguments().mid(1).filter(QRegularExpression("^[0-9]+$"));
  const int runs = !numbers.isEmpty() ? std::max(1, numbers[0].toInt()) : verdict.quick() ? 20 : 2000;

  QTemporaryDir dir;
  const QString keyPath = dir.filePath("rsa_public_key.pem");
  if (!dir.isValid() || !writeRsaPublicKey(QFile::encodeName(keyPath).toStdString())) {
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

  std::printf("runs: %d (medians), envelope %d bytes, %d-bit key file\n", runs,
              static_cast<int>(envelope.size()), kBenchRsaKeyBits);
  std::printf("buildRequestJson + getEncryptData: %8.1f us\n", whole);
  std::printf("  buildRequestJson alone:          %8.1f us\n", envelopeOnly);
  std::printf("  getEncryptData alone:            %8.1f us\n", protectOnly);
  std::printf("    rsaEncryptHex (file + RSA):    %8.1f us\n", rsaOnly);
  std::printf("    symmetricEncryptHex:           %8.1f us\n", aesOnly);
  std::printf("  programRsaKeySource (Parvel.ini): %6.1f us, paid on top by getEncryptData(text)\n",
              settingsOnly);
  // An envelope that could not be protected comes back empty.
  if (protector->getEncryptData(envelope.constData(), source).isEmpty())
    verdict.broken("getEncryptData gave nothing");
  GlobalContext::instance()->unloadModule();
  if (sink == 0) verdict.broken("nothing was made");
  verdict.target(formatted("buildRequestJson + getEncryptData %.1f us (under %.0f)", whole, kTargetMicros),
                 whole < kTargetMicros);
  return verdict.finish();
}
