// The cost of one poll cycle in-process: queryPushMessage against stand-in services (envelope,
// protection with a real 2048-bit key, URL, token) whose HTTPS service answers at once with a
// typical answer, which is then parsed and emitted. Reports the median and spread.
//
//   parvel_poll_bench [cycles, default 2000] [--quick]   (--quick: 20 cycles, the target not judged)
//
// The protection reads its key file beside the running program, so the benchmark copies
// itself into a temporary folder with a fresh key and runs that copy. Fails when a cycle's
// batches do not all come out or its query was not protected with that key; in a full run also
// when the median cycle takes kTargetMicros or more.
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <vector>

#include "bench_verdict.h"
#include "global_context.h"
#include "hostapi/host_services.h"
#include "push_query.h"
#include "rsa_key_file.h"
#include "test_environment.h"

namespace {

// A poll comes every 10 s by default and once a second at the most: a millisecond of it is a
// thousandth of a core at worst.
constexpr double kTargetMicros = 1000;

const char kAnswer[] =
    R"({"code":100,"message":"ok","data":{"rate":10,"systemMess":[{"id":101,"title":"Printer )"
    R"(driver update","content":"A new driver for your label printer is available.","url":)"
    R"("https://example.test/d/101"}],"activityMess":[],"memberMess":[{"id":7,"title":"Your )"
    R"(plan renews soon"},{"id":8,"title":"New templates"}],"dilatationMess":[]}})";

class Options final : public LocalOptionServiceInterface {
 public:
  const char* getServerHost() override { return "push.example.test"; }
  int getServerPort() override { return 443; }
  const char* getBasePath() override { return "/api/v3"; }
  const char* getPushMessagePath() override { return "/push/message"; }
};

class Hardware final : public SysHardwareServiceInterface {
 public:
  const char* getHardwareId() override { return "4c4c4544-0042-3510-8052-b4c04f"; }
  const char* getEquipVersion() override { return "Debian 12"; }
  const char* getEquipMeid() override { return "4c4c4544-0042-3510-8052-b4c04f"; }
  const char* getModel() override { return "Latitude 7490"; }
};

class Https final : public HttpsServiceInterface {
 public:
  int sendRequest(const char* url, const char*, const char*, void* userData,
                  HttpsResultCallback callback) override {
    lastUrl = url ? url : "";
    return callback(0, 200, kAnswer, userData);
  }
  QByteArray lastUrl;
  int uploadFiles(const char*, const QString&, void*, HttpsResultCallback) override { return -1; }
};

class Context final : public ApplicationContext {
 public:
  void release() override {}
  const char* getProperty(const char*) override { return "5.2.1"; }
  void* getServiceInterface(const char* name, int) override {
    if (qstrcmp(name, hostapi::kLocalOptionService) == 0) return &options;
    if (qstrcmp(name, hostapi::kHttpsService) == 0) return &https;
    if (qstrcmp(name, hostapi::kSysHardwareService) == 0) return &hardware;
    return nullptr;
  }
  Options options;
  Https https;
  Hardware hardware;
};

// Prints the figures and returns the median.
double report(const char* what, std::vector<double> micros) {
  std::sort(micros.begin(), micros.end());
  std::printf("%-34s median %9.1f us   p10 %9.1f   p90 %9.1f   (%zu runs)\n", what,
              micros[micros.size() / 2], micros[micros.size() / 10],
              micros[micros.size() * 9 / 10], micros.size());
  return micros[micros.size() / 2];
}

// The bits of the RSA key that protected the query in `url`: its "mcontext" is the hex of the
// Base64 of "key=<hex of the RSA cipher text>&text=...", and the cipher text is as long as the
// key. 0 when the query holds no such thing.
int protectionKeyBits(const QByteArray& url) {
  const int at = url.indexOf("mcontext=");
  if (at < 0) return 0;
  const QByteArray context = url.mid(at + 9, url.indexOf('&', at) - at - 9);
  const QByteArray payload = QByteArray::fromBase64(QByteArray::fromHex(context));
  if (!payload.startsWith("key=")) return 0;
  const int end = payload.indexOf('&');
  return end < 0 ? 0 : (end - 4) * 4;
}

int runCycles(int cycles, bool quick) {
  Verdict verdict(quick);
  Context context;
  GlobalContext::instance()->attachContext(&context);
  PushQuery query;
  int batches = 0;
  QObject::connect(&query, &PushQuery::showMessagePushHintSignal, [&batches] { ++batches; });

  std::vector<double> poll, parse;
  QElapsedTimer clock;
  for (int i = 0; i < cycles; ++i) {
    clock.start();
    query.queryPushMessage();
    poll.push_back(clock.nsecsElapsed() / 1000.0);
  }
  for (int i = 0; i < cycles; ++i) {
    clock.start();
    PushQuery::queryPushMessageResult(0, 200, kAnswer, &query);
    parse.push_back(clock.nsecsElapsed() / 1000.0);
  }
  const double whole = report("whole poll cycle (request+answer)", poll);
  report("answer handling alone", parse);
  const int keyBits = protectionKeyBits(context.https.lastUrl);
  std::printf("batches emitted: %d (expected %d); the query protected with a %d-bit key\n", batches,
              4 * cycles, keyBits);
  GlobalContext::instance()->unloadModule();
  GlobalContext::destroyInstance();
  if (batches != 4 * cycles) verdict.broken(formatted("%d of %d batches emitted", batches, 4 * cycles));
  if (keyBits != kBenchRsaKeyBits)
    verdict.broken(formatted("the query was protected with a %d-bit key, not the %d-bit one beside the program",
                             keyBits, kBenchRsaKeyBits));
  verdict.target(formatted("whole poll cycle %.1f us (under %.0f)", whole, kTargetMicros), whole < kTargetMicros);
  return verdict.finish();
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const QStringList arguments = app.arguments();
  const bool quick = hasQuickFlag(argc, argv);
  if (arguments.size() > 2 && arguments[1] == "--cycles")
    return runCycles(std::max(10, arguments[2].toInt()), quick);

  const QStringList numbers = arguments.mid(1).filter(QRegularExpression("^[0-9]+$"));
  const int cycles = !numbers.isEmpty() ? numbers[0].toInt() : quick ? 20 : 2000;
  TestEnvironment environment;  // the user-info lookup must not touch the real home
  QTemporaryDir dir;
  const QString copy = dir.path() + "/parvel_poll_bench";
  if (!dir.isValid() || !writeRsaPublicKey(QFile::encodeName(dir.path() + "/rsa_public_key.pem").toStdString()) ||
      !QFile::copy(QCoreApplication::applicationFilePath(), copy)) {
    std::fprintf(stderr, "cannot set up the copy of the benchmark with its key in %s\n", qPrintable(dir.path()));
    return 1;
  }
  QFile::setPermissions(copy, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  QProcess child;
  child.setProcessChannelMode(QProcess::ForwardedChannels);
  QStringList childArguments = {"--cycles", QString::number(cycles)};
  if (quick) childArguments << "--quick";
  child.start(copy, childArguments);
  if (!child.waitForFinished(600000) || child.exitStatus() != QProcess::NormalExit) {
    std::fprintf(stderr, "the benchmark's copy did not end well: %s\n", qPrintable(child.errorString()));
    child.kill();
    return 1;
  }
  return child.exitCode();
}
