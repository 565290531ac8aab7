// Binding the core module: the real program with each kind of module beside it, and the
// in-process binding seam.
#include <QFile>
#include <QtTest>

#include "global_context.h"
#include "hostapi/host_services.h"
#include "parvel_test_kit.h"
#include "test_environment.h"

using namespace parvellog;

namespace {

class CountingContext final : public ApplicationContext {
 public:
  void release() override { ++releases; }
  const char* getProperty(const char*) override { return ""; }
  void* getServiceInterface(const char*, int) override { return nullptr; }
  int releases = 0;
};

QByteArrayList readWords(const QString& path) {
  QFile file(path);
  // Text mode: the stub's line breaks are CR LF on Windows.
  if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) return {};
  QByteArrayList words = file.readAll().split('\n');
  words.removeAll(QByteArray());
  return words;
}

struct ExpectedLine {
  LogRecord record;
  QByteArray message;
};

}  // namespace

Q_DECLARE_METATYPE(QList<ExpectedLine>)

class CoreModuleTest : public QObject {
  Q_OBJECT

 private slots:
  void bindsTheModuleBesideTheProgram_data();
  void bindsTheModuleBesideTheProgram();
  void attachedContextIsReleasedOnce();
  void destroyInstanceGivesAFreshSingleton();
};

namespace {

// File name of a stand-in core module built by the tests.
QString stubModule(const char* variant) {
#ifdef Q_OS_WIN
  return QStringLiteral("libparvel_core_stub_%1.dll").arg(QLatin1String(variant));
#else
  return QStringLiteral("libparvel_core_stub_%1.so").arg(QLatin1String(variant));
#endif
}

}  // namespace

void CoreModuleTest::bindsTheModuleBesideTheProgram_data() {
  QTest::addColumn<QString>("module");  // stub file to install as the core module; empty for none
  QTest::addColumn<QList<ExpectedLine>>("expectedLines");
  QTest::addColumn<QByteArrayList>("expectedCalls");

  // "加载动态库失败 Brevik.dll" in code page 936, as the log stores it.
  const QByteArray loadFailed =
      QByteArray("\xbc\xd3\xd4\xd8\xb6\xaf\xcc\xac\xbf\xe2\xca\xa7\xb0\xdc ") + "Brevik.dll";
  QTest::newRow("missing module")
      << QString()
      << QList<ExpectedLine>{{kModuleNotLoaded, loadFailed}, {kModuleError, "error = 126"}}
      << QByteArrayList{};
  QTest::newRow("export missing")
      << stubModule("noexport")
      << QList<ExpectedLine>{{kExportMissing, "_pFunInterface == NULL. 127"},
                             {kModuleError, "error = 127"}}
      << QByteArrayList{};
  QTest::newRow("export gives no context")
      << stubModule("nocontext")
      << QList<ExpectedLine>{{kModuleLoaded, "Loaded core module success."}}
      << QByteArrayList{"GetApplicationContext"};
  QTest::newRow("bound, released at the end")
      << stubModule("complete")
      << QList<ExpectedLine>{{kModuleLoaded, "Loaded core module success."}}
      << QByteArrayList{"GetApplicationContext", "release"};
}

void CoreModuleTest::bindsTheModuleBesideTheProgram() {
  QFETCH(QString, module);
  QFETCH(QList<ExpectedLine>, expectedLines);
  QFETCH(QByteArrayList, expectedCalls);

  TestEnvironment environment;
  QVERIFY(environment.isValid());
  ParvelSandbox parvel(environment.makeFolder("app"));
  QVERIFY(parvel.isValid());
  if (!module.isEmpty()) QVERIFY(parvel.installCoreModule(testBinPath(module)));

  const QString callLog = environment.root() + "/module-calls.txt";
  QProcessEnvironment variables = QProcessEnvironment::systemEnvironment();
  variables.insert("PARVEL_CORE_STUB_LOG", callLog);
  // The program runs on whatever the binding gave, until the watchdog ends it normally.
  const ProcessResult run = parvel.run({"-tNo Such Window"}, 20000, variables);
  QVERIFY2(run.finished, qPrintable(run.error));
  QCOMPARE(run.exitStatus, QProcess::NormalExit);
  QCOMPARE(run.exitCode, 0);

  const QList<LogLine> lines = linesWith(parvel.log(), kLoadModuleTag);
  QCOMPARE(lines.size(), expectedLines.size());
  for (int i = 0; i < lines.size(); ++i) {
    QCOMPARE(recordKey(lines[i]), recordKey(expectedLines[i].record));
    QCOMPARE(lines[i].message, expectedLines[i].message);
  }
  QCOMPARE(readWords(callLog), expectedCalls);
}

void CoreModuleTest::attachedContextIsReleasedOnce() {
  CountingContext first, second;
  GlobalContext* global = GlobalContext::instance();
  global->attachContext(&first);
  global->attachContext(&second);  // ignored: one is bound already
  QCOMPARE(global->context(), static_cast<ApplicationContext*>(&first));
  QCOMPARE(global->loadModule(), 0u);  // already bound: nothing to load
  QCOMPARE(global->context(), static_cast<ApplicationContext*>(&first));

  global->unloadModule();
  QCOMPARE(first.releases, 1);
  QCOMPARE(second.releases, 0);
  QVERIFY(!global->context());
  global->unloadModule();  // nothing left to release
  QCOMPARE(first.releases, 1);
  GlobalContext::destroyInstance();
}

void CoreModuleTest::destroyInstanceGivesAFreshSingleton() {
  CountingContext context;
  GlobalContext::instance()->attachContext(&context);
  GlobalContext::destroyInstance();
  QVERIFY(!GlobalContext::instance()->context());
  GlobalContext::destroyInstance();
  GlobalContext::destroyInstance();  // twice is harmless
  QCOMPARE(context.releases, 0);  // the singleton owns no context
}

QTEST_GUILESS_MAIN(CoreModuleTest)
#include "tst_core_module.moc"
