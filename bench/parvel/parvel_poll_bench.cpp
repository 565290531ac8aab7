// The cost of one poll cycle in-process: queryPushMessage against stand-in services (envelope,
// protection with a real 2048-bit key, URL, token) whose HTTPS service answers at once with a
// typical answer, which is then parsed and emitted. Reports the median and spread.
//
// The protection reads its key file beside the running program, so the benchmark copies
// itself into a temporary folder with a fresh key and runs that copy.
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <vector>

#include "global_context.h"
#include "hostapi/host_services.h"
#include "local_service.h"
#include "push_query.h"
#include "test_environment.h"

namespace {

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
  int sendRequest(const char*, const char*, const char*, void* userData,
                  HttpsResultCallback callback) override {
    return callback(0, 200, kAnswer, userData);
  }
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

void report(const char* what, std::vector<double> micros) {
  std::sort(micros.begin(), micros.end());
  std::printf("%-34s median %9.1f us   p10 %9.1f   p90 %9.1f   (%zu runs)\n", what,
              micros[micros.size() / 2], micros[micros.size() / 10],
              micros[micros.size() * 9 / 10], micros.size());
}

int runCycles(int cycles) {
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
  report("whole poll cycle (request+answer)", poll);
  report("answer handling alone", parse);
  std::printf("batches emitted: %d (expected %d)\n", batches, 4 * cycles);
  GlobalContext::instance()->unloadModule();
  GlobalContext::destroyInstance();
  return batches == 4 * cycles ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const QStringList arguments = app.arguments();
  if (arguments.size() > 2 && arguments[1] == "--cycles")
    return runCycles(std::max(10, arguments[2].toInt()));

  const int cycles = arguments.size() > 1 ? arguments[1].toInt() : 2000;
  TestEnvironment environment;  // the user-info lookup must not touch the real home
  QTemporaryDir dir;
  const QString caDir = dir.path() + "/ca";
  if (!dir.isValid() || !LocalService::makeTestCa(caDir)) return 1;
  const QString copy = dir.path() + "/parvel_poll_bench";
  if (!QFile::copy(QCoreApplication::applicationFilePath(), copy) ||
      !QFile::copy(caDir + "/rsa_public_key.pem", dir.path() + "/rsa_public_key.pem"))
    return 1;
  QFile::setPermissions(copy, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  QProcess child;
  child.setProcessChannelMode(QProcess::ForwardedChannels);
  child.start(copy, {"--cycles", QString::number(cycles)});
  if (!child.waitForFinished(600000)) return 1;
  return child.exitCode();
}
