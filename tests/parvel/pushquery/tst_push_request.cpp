// One poll against stand-in services: which services are asked, the URL and token handed to
// the HTTPS service, and answers that come back during the call or later.
#include <QDir>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include "global_context.h"
#include "hostapi/host_services.h"
#include "parvel_test_kit.h"
#include "push_query.h"
#include "request_envelope.h"
#include "test_environment.h"

namespace {

// Runs PushQuery polls against in-memory services and checks what reaches them. A test fills
// FakeOptions and FakeHttps, puts their addresses in a FakeContext and binds it with
// AttachedContext, so PushQuery finds both by name through GlobalContext. The fakes record what
// they are asked, and FakeHttps can send a reply back through the callback and user data it was
// given. Only raw pointers link these objects, so the binding is declared after the fakes and goes
// before them.
class FakeOptions final : public LocalOptionServiceInterface {
 public:
  // The getters note their name before returning, so calls shows the order of reads as well as
  // which were made.
  const char* getServerHost() override { calls << "host"; return host; }
  int getServerPort() override { calls << "port"; return port; }
  const char* getBasePath() override { calls << "base"; return base; }
  const char* getPushMessagePath() override { calls << "push"; return push; }

  const char* host = "push.example.test";
  int port = 8443;
  const char* base = "/api";
  const char* push = "/push";
  QStringList calls;
};

struct SentRequest {
  QByteArray url, token, body;
  // A null pointer and "" both become an empty QByteArray that compares equal, so the difference
  // has to be kept here.
  bool bodyIsNull = false;
  void* userData = nullptr;
  HttpsResultCallback callback = nullptr;
};

class FakeHttps final : public HttpsServiceInterface {
 public:
  // Never records the request and leaves the callback uncalled, which suits tests that look only
  // at what was sent.
  enum class Answer { Never, DuringCall, Later };

  int sendRequest(const char* url, const char* token, const char* body, void* userData,
                  HttpsResultCallback callback) override {
    sent << SentRequest{url, token, body, body == nullptr, userData, callback};
    if (answer == Answer::DuringCall) {
      // The sender is still inside sendRequest here, so its result handler runs nested in the
      // poll.
      callback(0, 200, reply.constData(), userData);
    } else if (answer == Answer::Later) {
      // The lambda holds its own copy of the text because it runs after this call has returned.
      // The user data is not copied: the query must live until the timer fires.
      const QByteArray text = reply;
      // Needs a running event loop; the waiting signal spy supplies it.
      QTimer::singleShot(0, [text, userData, callback] { callback(0, 200, text.constData(), userData); });
    }
    return 0;
  }
  int uploadFiles(const char*, const QString&, void*, HttpsResultCallback) override { return -1; }

  Answer answer = Answer::Never;
  QByteArray reply;
  QList<SentRequest> sent;
};

class FakeContext final : public ApplicationContext {
 public:
  // Nothing to free: the context is a local variable of the test.
  void release() override {}
  const char* getProperty(const char*) override { return "3.1.0"; }
  void* getServiceInterface(const char* name, int version) override {
    // Noted before the lookup, so requests for a service that is absent are recorded too.
    asked << QString("%1/%2").arg(name).arg(version);
    if (qstrcmp(name, hostapi::kLocalOptionService) == 0) return options;
    if (qstrcmp(name, hostapi::kHttpsService) == 0) return https;
    return nullptr;
  }

  // Held as the interface type, so the void* handed out is the interface's own address and can be
  // cast back to it. Null means the service is missing.
  LocalOptionServiceInterface* options = nullptr;
  HttpsServiceInterface* https = nullptr;
  QStringList asked;
};

// Binds a stand-in context for one test and lets go of it before the stand-in goes.
class AttachedContext {
 public:
  explicit AttachedContext(ApplicationContext* context) {
    GlobalContext::instance()->attachContext(context);
  }
  ~AttachedContext() {
    // Unloading comes first because destroying the singleton does not release a bound context. A
    // context left bound would also make the next attachContext do nothing.
    GlobalContext::instance()->unloadModule();
    GlobalContext::destroyInstance();
  }
  AttachedContext(const AttachedContext&) = delete;
  AttachedContext& operator=(const AttachedContext&) = delete;
};

// A context that hands out both services, bound for one test.
struct AttachedServices {
  AttachedServices() {
    context.options = &options;
    context.https = &https;
  }
  FakeOptions options;
  FakeHttps https;
  FakeContext context;
  const AttachedContext attached{&context};  // last, so that it lets go first
};

}  // namespace

class PushRequestTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase();
  void cleanupTestCase();
  void init();
  void buildsTheUrl_data();
  void buildsTheUrl();
  void sendsTokenAndEmptyBody();
  void missingServicesEndThePoll();
  void answerDuringOrAfterTheCall_data();
  void answerDuringOrAfterTheCall();

 private:
  TestEnvironment* environment_ = nullptr;
  QTemporaryDir logDir_;
  QString logPath_;
};

void PushRequestTest::initTestCase() {
  environment_ = new TestEnvironment;
  QVERIFY(environment_->isValid());
  QVERIFY(logDir_.isValid());
  redirectDebugLog(logDir_.path());
  logPath_ = logDir_.filePath("ctdebug.log");
  // No key beside this executable, so the protected text is empty and the URL has no "?".
  QVERIFY(!QFile::exists(QCoreApplication::applicationDirPath() + "/rsa_public_key.pem"));
}

void PushRequestTest::cleanupTestCase() { delete environment_; }

// Runs before each data row as well, so a test reads only the log lines of its own row.
void PushRequestTest::init() { QFile::remove(logPath_); }

void PushRequestTest::buildsTheUrl_data() {
  QTest::addColumn<QByteArray>("host");
  // QByteArray::constData() never returns null, so a null host needs a flag of its own.
  QTest::addColumn<bool>("nullHost");
  QTest::addColumn<int>("port");
  QTest::addColumn<QByteArray>("base");
  QTest::addColumn<QByteArray>("push");
  QTest::addColumn<QByteArray>("url");

  QTest::newRow("usual") << QByteArray("push.example.test") << false << 8443
                         << QByteArray("/api/v2") << QByteArray("/message/query")
                         << QByteArray("https://push.example.test:8443/api/v2/message/query");
  // 40000 does not fit a signed 16-bit number, where it would turn into -25536.
  QTest::newRow("port above 32767") << QByteArray("h") << false << 40000 << QByteArray("/a")
                                    << QByteArray("/b") << QByteArray("https://h:40000/a/b");
  // 70000 - 65536 = 4464.
  QTest::newRow("port above 65535 keeps 16 bits") << QByteArray("h") << false << 70000
                                                  << QByteArray("/a") << QByteArray("/b")
                                                  << QByteArray("https://h:4464/a/b");
  // The low 16 bits of -1 are all ones, which reads as 65535 unsigned.
  QTest::newRow("port -1") << QByteArray("h") << false << -1 << QByteArray("/a")
                           << QByteArray("/b") << QByteArray("https://h:65535/a/b");
  QTest::newRow("empty paths") << QByteArray("h") << false << 443 << QByteArray()
                               << QByteArray() << QByteArray("https://h:443");
  QTest::newRow("null host") << QByteArray() << true << 8443 << QByteArray("/a")
                             << QByteArray("/b") << QByteArray("https://:8443/a/b");
  // Filling the URL with chained arg() calls would take the "%2" of the host for the next marker
  // and put the port there.
  QTest::newRow("placeholders in the parts stay text")
      << QByteArray("h%2") << false << 1 << QByteArray("/%4%1") << QByteArray("/%3")
      << QByteArray("https://h%2:1/%4%1/%3");
}

void PushRequestTest::buildsTheUrl() {
  QFETCH(QByteArray, host);
  QFETCH(bool, nullHost);
  QFETCH(int, port);
  QFETCH(QByteArray, base);
  QFETCH(QByteArray, push);
  QFETCH(QByteArray, url);

  AttachedServices services;
  FakeOptions& options = services.options;
  options.host = nullHost ? nullptr : host.constData();
  options.port = port;
  options.base = base.constData();
  options.push = push.constData();
  FakeHttps& https = services.https;
  FakeContext& context = services.context;

  PushQuery query;
  query.queryPushMessage();

  QCOMPARE(https.sent.size(), 1);
  QCOMPARE(https.sent[0].url, url);
  // The texts first (push path, base path, host), the port while the URL is filled.
  QCOMPARE(options.calls, (QStringList{"push", "base", "host", "port"}));
  QCOMPARE(context.asked.first(), QString("getLocalOptionServiceInterface/1"));
  QVERIFY(context.asked.contains("getHttpsServiceInterface/1"));
  QVERIFY(linesWith(readLogLines(logPath_), parvellog::kQueryTag).isEmpty());
}

void PushRequestTest::sendsTokenAndEmptyBody() {
  const QString userInfo = appDataFolder() + "/userinfo.ini";
  {
    QSettings settings(userInfo, QSettings::IniFormat);
    settings.setValue("USERINFO/token", "tok-7f3a");
  }
  QCOMPARE(readUserToken(), QString("tok-7f3a"));

  AttachedServices services;
  FakeHttps& https = services.https;

  PushQuery query;
  query.queryPushMessage();
  QFile::remove(userInfo);
  query.queryPushMessage();  // nobody signed in: the request goes out all the same

  QCOMPARE(https.sent.size(), 2);
  QCOMPARE(https.sent[0].token, QByteArray("tok-7f3a"));
  QCOMPARE(https.sent[1].token, QByteArray());
  for (const SentRequest& request : https.sent) {
    QVERIFY(!request.bodyIsNull);
    QCOMPARE(request.body, QByteArray());
    QCOMPARE(request.userData, static_cast<void*>(&query));
    QVERIFY(request.callback == &PushQuery::queryPushMessageResult);
  }
  // The token is a secret: it appears nowhere in the log.
  QFile log(logPath_);
  if (log.open(QIODevice::ReadOnly)) QVERIFY(!log.readAll().contains("tok-7f3a"));
}

void PushRequestTest::missingServicesEndThePoll() {
  PushQuery query;
  // No context at all: one line per poll.
  query.queryPushMessage();
  QMetaObject::invokeMethod(&query, "onTimeoutSlot");
  const QList<LogLine> noContext = linesWith(readLogLines(logPath_), parvellog::kQueryTag);
  QCOMPARE(noContext.size(), 2);
  for (const LogLine& line : noContext) {
    QCOMPARE(recordKey(line), recordKey(parvellog::kNoContext));
    QCOMPARE(line.message, QByteArray("NULL == pContext"));
  }

  // A context without the option service, then one without the HTTPS service: no request,
  // and nothing from the push query in the log.
  QFile::remove(logPath_);
  FakeOptions options;
  FakeHttps https;
  FakeContext context;
  context.https = &https;
  const AttachedContext attached(&context);
  query.queryPushMessage();
  QCOMPARE(context.asked, QStringList{"getLocalOptionServiceInterface/1"});
  QVERIFY(options.calls.isEmpty());

  context.options = &options;
  context.https = nullptr;
  query.queryPushMessage();
  QCOMPARE(https.sent.size(), 0);
  QVERIFY(options.calls.isEmpty());
  QVERIFY(linesWith(readLogLines(logPath_), parvellog::kQueryTag).isEmpty());
}

void PushRequestTest::answerDuringOrAfterTheCall_data() {
  QTest::addColumn<int>("answer");
  QTest::newRow("during the call") << int(FakeHttps::Answer::DuringCall);
  QTest::newRow("after the call") << int(FakeHttps::Answer::Later);
}

void PushRequestTest::answerDuringOrAfterTheCall() {
  QFETCH(int, answer);
  AttachedServices services;
  services.https.answer = static_cast<FakeHttps::Answer>(answer);
  services.https.reply = R"({"code":100,"message":"ok","data":{"rate":20,"memberMess":[{"id":9}]}})";

  PushQuery query;
  QSignalSpy spy(&query, &PushQuery::showMessagePushHintSignal);
  QMetaObject::invokeMethod(&query, "onTimeoutSlot");
  QVERIFY(spy.size() == 1 || spy.wait(5000));
  QCOMPARE(spy.size(), 1);
  QCOMPARE(spy[0].at(0).toString(), QString(R"([{"id":9}])"));
  QCOMPARE(query.period(), 20);
}

QTEST_GUILESS_MAIN(PushRequestTest)
#include "tst_push_request.moc"
