// The order of the operations in the outside modules' tables of virtual operations.
//
// The real modules are built elsewhere, against their own declarations: they and the programs
// agree only on where each operation stands in its table. Everything of ours (programs,
// stand-ins, fakes, tests) is built from hostapi/host_services.h, so a change of order there
// would go unseen by every other test. Here each table is laid out by hand, in the order the
// modules use, and every slot is called through it on an object built from the header; the
// operation that answers must be the one the hand-laid table names.
#include <QString>
#include <QStringList>
#include <QtTest>
#include <cstring>

#include "hostapi/host_services.h"

// How a virtual operation receives its object: on 32-bit x86 Windows in a register (thiscall),
// elsewhere as the first argument.
#if defined(_WIN32) && (defined(__i386__) || defined(_M_IX86))
#define QC_METHOD __thiscall
#else
#define QC_METHOD
#endif

namespace {

// The hand-laid tables. Each entry takes the object first, then the operation's arguments.
struct ApplicationContextTable {
  void(QC_METHOD* release)(void* self);
  const char*(QC_METHOD* getProperty)(void* self, const char* key);
  void*(QC_METHOD* getServiceInterface)(void* self, const char* name, int version);
};

struct SysHardwareServiceTable {
  const char*(QC_METHOD* getHardwareId)(void* self);
  const char*(QC_METHOD* getEquipVersion)(void* self);
  const char*(QC_METHOD* getEquipMeid)(void* self);
  const char*(QC_METHOD* getModel)(void* self);
};

struct LocalOptionServiceTable {
  const char*(QC_METHOD* getServerHost)(void* self);
  int(QC_METHOD* getServerPort)(void* self);
  const char*(QC_METHOD* getBasePath)(void* self);
  const char*(QC_METHOD* getPushMessagePath)(void* self);
};

struct HttpsServiceTable {
  int(QC_METHOD* sendRequest)(void* self, const char* url, const char* token, const char* body,
                              void* userData, HttpsResultCallback callback);
  int(QC_METHOD* uploadFiles)(void* self, const char* url, const QString* fileList,
                              void* userData, HttpsResultCallback callback);
};

// The table an object's first word points at (read as bytes, which the language allows for any
// object).
template <typename Table, typename Interface>
const Table& tableOf(Interface* object) {
  const Table* table = nullptr;
  std::memcpy(&table, static_cast<const void*>(object), sizeof table);
  return *table;
}

// Each operation records its own name and answers with a value of its own, whatever it is
// called with: when the order is wrong, an operation may get arguments meant for another, so
// none of them is looked at.
QStringList g_calls;
const char kAnswer[] = "answer";

const char* named(const char* name) {
  g_calls << QString::fromLatin1(name);
  return kAnswer;
}

class RecordingContext final : public ApplicationContext {
 public:
  void release() override { named("release"); }
  const char* getProperty(const char*) override { return named("getProperty"); }
  void* getServiceInterface(const char*, int) override {
    return const_cast<char*>(named("getServiceInterface"));
  }
};

class RecordingHardware final : public SysHardwareServiceInterface {
 public:
  const char* getHardwareId() override { return named("getHardwareId"); }
  const char* getEquipVersion() override { return named("getEquipVersion"); }
  const char* getEquipMeid() override { return named("getEquipMeid"); }
  const char* getModel() override { return named("getModel"); }
};

class RecordingLocalOption final : public LocalOptionServiceInterface {
 public:
  const char* getServerHost() override { return named("getServerHost"); }
  int getServerPort() override {
    named("getServerPort");
    return 8443;
  }
  const char* getBasePath() override { return named("getBasePath"); }
  const char* getPushMessagePath() override { return named("getPushMessagePath"); }
};

class RecordingHttps final : public HttpsServiceInterface {
 public:
  int sendRequest(const char*, const char*, const char*, void*, HttpsResultCallback) override {
    named("sendRequest");
    return 11;
  }
  int uploadFiles(const char*, const QString&, void*, HttpsResultCallback) override {
    named("uploadFiles");
    return 12;
  }
};

}  // namespace

class TableOrderTest : public QObject {
  Q_OBJECT

 private slots:
  void init() { g_calls.clear(); }
  void applicationContext();
  void sysHardwareService();
  void localOptionService();
  void httpsService();
};

void TableOrderTest::applicationContext() {
  RecordingContext context;
  ApplicationContext* object = &context;
  const auto& table = tableOf<ApplicationContextTable>(object);
  table.release(object);
  QCOMPARE(table.getProperty(object, "version"), kAnswer);
  QCOMPARE(table.getServiceInterface(object, hostapi::kHttpsService, 1),
           static_cast<void*>(const_cast<char*>(kAnswer)));
  QCOMPARE(g_calls, (QStringList{"release", "getProperty", "getServiceInterface"}));
}

void TableOrderTest::sysHardwareService() {
  RecordingHardware hardware;
  SysHardwareServiceInterface* object = &hardware;
  const auto& table = tableOf<SysHardwareServiceTable>(object);
  QCOMPARE(table.getHardwareId(object), kAnswer);
  QCOMPARE(table.getEquipVersion(object), kAnswer);
  QCOMPARE(table.getEquipMeid(object), kAnswer);
  QCOMPARE(table.getModel(object), kAnswer);
  QCOMPARE(g_calls, (QStringList{"getHardwareId", "getEquipVersion", "getEquipMeid", "getModel"}));
}

void TableOrderTest::localOptionService() {
  RecordingLocalOption options;
  LocalOptionServiceInterface* object = &options;
  const auto& table = tableOf<LocalOptionServiceTable>(object);
  QCOMPARE(table.getServerHost(object), kAnswer);
  QCOMPARE(table.getServerPort(object), 8443);
  QCOMPARE(table.getBasePath(object), kAnswer);
  QCOMPARE(table.getPushMessagePath(object), kAnswer);
  QCOMPARE(g_calls,
           (QStringList{"getServerHost", "getServerPort", "getBasePath", "getPushMessagePath"}));
}

void TableOrderTest::httpsService() {
  RecordingHttps https;
  HttpsServiceInterface* object = &https;
  const auto& table = tableOf<HttpsServiceTable>(object);
  const QString files = QStringLiteral("/dump/a.dmp");
  QCOMPARE(table.sendRequest(object, "https://h:1/p", "", "", nullptr, nullptr), 11);
  QCOMPARE(table.uploadFiles(object, "https://h:1/u", &files, nullptr, nullptr), 12);
  QCOMPARE(g_calls, (QStringList{"sendRequest", "uploadFiles"}));
}

QTEST_GUILESS_MAIN(TableOrderTest)
#include "tst_table_order.moc"
