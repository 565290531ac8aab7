// Binding and unbinding of the module stand-ins (and of broken fakes) the way the programs do
// it, and what the core module hands out from its settings.
#include <QFile>
#include <QSysInfo>
#include <QTest>

#include "module_fixture.h"
#include "platform/system_error.h"
#include "test_environment.h"

// Qt Test runs each slot ending in _data first and then its namesake once per row. Rows share no
// module copy: each takes a new folder from freshFolder(), so the settings written for one row
// can't be read by the next.
class BindingTest : public QObject {
  Q_OBJECT

 private slots:
  void bindByExport_data();
  void bindByExport();
  void brevikTexts_data();
  void brevikTexts();
  void brevikServicesByName_data();
  void brevikServicesByName();
  void brevikContextIsOnePerProcessUntilReleased();
  void talvoReleaseCountsHolders();

 private:
  TestEnvironment env_;
  int folderCount_ = 0;
  // The counter goes up before use and is never reset, so the folders are modules-1, modules-2 and
  // so on across all tests of the run.
  QString freshFolder() { return env_.makeFolder(QString("modules-%1").arg(++folderCount_)); }
};

// Which module file, which export; what loading, resolving and calling the export give.
void BindingTest::bindByExport_data() {
  QTest::addColumn<QString>("module");
  QTest::addColumn<bool>("fake");
  QTest::addColumn<QByteArray>("exportName");
  QTest::addColumn<bool>("loads");
  QTest::addColumn<bool>("resolves");
  // The three flags form a chain: a module that doesn't load can't resolve, and an export that
  // doesn't resolve hands out nothing. The test stops at the first step that is expected to fail.
  QTest::addColumn<bool>("handsOut");

  QTest::newRow("core module") << "Brevik" << false << QByteArray("GetApplicationContext") << true << true << true;
  QTest::newRow("network module") << "Talvo" << false << QByteArray("getHttpsServiceInterface") << true << true << true;
  QTest::newRow("network release") << "Talvo" << false << QByteArray("releaseHttpsServiceInterface") << true << true << true;
  QTest::newRow("missing file") << "NoSuchModule" << true << QByteArray("GetApplicationContext") << false << false << false;
  QTest::newRow("core: export missing") << "FakeNoExports" << true << QByteArray("GetApplicationContext") << true << false << false;
  QTest::newRow("network: export missing") << "FakeNoExports" << true << QByteArray("getHttpsServiceInterface") << true << false << false;
  // The fake's export returns 0 and still leaves the pointer null, so success is judged by the
  // pointer and not by the return code.
  QTest::newRow("core: export gives nothing") << "FakeNullExports" << true << QByteArray("GetApplicationContext") << true << true << false;
  QTest::newRow("network: export gives nothing") << "FakeNullExports" << true << QByteArray("getHttpsServiceInterface") << true << true << false;
  QTest::newRow("core module has no network exports") << "Brevik" << false << QByteArray("getHttpsServiceInterface") << true << false << false;
}

// Walks one row through load, resolve and call, leaving early where the row expects a failure.
// What is called, and with which signature, depends on the export's name, since a resolved symbol
// carries no type.
void BindingTest::bindByExport() {
  QFETCH(QString, module);
  QFETCH(bool, fake);
  QFETCH(QByteArray, exportName);
  QFETCH(bool, loads);
  QFETCH(bool, resolves);
  QFETCH(bool, handsOut);

  const QString folder = freshFolder();
  // This row calls the loader directly: ModuleCopy would already fail at copying the file and
  // never reach the load. The error is cleared beforehand, so the code compared afterwards must
  // come from this attempt.
  if (fake && module == "NoSuchModule") {
    platform::setLastSystemError(0);
    QVERIFY(!platform::loadModule(QFile::encodeName(folder + "/" + moduleFileName(module))));
    QCOMPARE(platform::lastSystemError(), std::uint32_t(platform::kErrorModNotFound));
    return;
  }
  ModuleCopy copy(folder, module, QByteArray(), fake);
  QCOMPARE(copy.handle() != nullptr, loads);
  void* symbol = copy.resolve(exportName.constData());
  QCOMPARE(symbol != nullptr, resolves);
  // The error belongs to the resolve call just above; another platform call in between could
  // replace it.
  if (!symbol) {
    QCOMPARE(platform::lastSystemError(), std::uint32_t(platform::kErrorProcNotFound));
    return;
  }
  if (exportName == "GetApplicationContext") {
    ApplicationContext* context = nullptr;
    reinterpret_cast<GetApplicationContextFn>(symbol)(&context);
    QCOMPARE(context != nullptr, handsOut);
    // The context has to be released while the module is still loaded; `copy` unloads it when the
    // function ends.
    if (context) context->release();
  } else if (exportName == "getHttpsServiceInterface") {
    HttpsServiceInterface* service = nullptr;
    reinterpret_cast<GetHttpsServiceInterfaceFn>(symbol)(&service);
    QCOMPARE(service != nullptr, handsOut);
    if (service) {
      auto release = reinterpret_cast<ReleaseHttpsServiceInterfaceFn>(
          copy.resolve("releaseHttpsServiceInterface"));
      QVERIFY(release);
      QCOMPARE(release(service), 0);
    } else {
      // A module that hands out nothing also refuses to release: the caller keeps its pointer
      // and frees the module anyway.
      auto release = reinterpret_cast<ReleaseHttpsServiceInterfaceFn>(
          copy.resolve("releaseHttpsServiceInterface"));
      QVERIFY(release);
      QVERIFY(release(service) != 0);
    }
  } else {
    // The release export alone: it refuses a pointer that it never handed out.
    QVERIFY(reinterpret_cast<ReleaseHttpsServiceInterfaceFn>(symbol)(nullptr) != 0);
  }
}

// Gives the id expected where the settings name none: the first line of the file without its line
// break, or an empty text when the file can't be opened.
static QByteArray machineIdOrEmpty() {
  QFile file("/etc/machine-id");
  return file.open(QIODevice::ReadOnly) ? file.readLine().trimmed() : QByteArray();
}

// INI text → what each getter gives.
void BindingTest::brevikTexts_data() {
  QTest::addColumn<QByteArray>("ini");
  QTest::addColumn<QByteArray>("host");
  QTest::addColumn<int>("port");
  QTest::addColumn<QByteArray>("basePath");
  QTest::addColumn<QByteArray>("pushPath");
  QTest::addColumn<QByteArray>("hardwareId");
  QTest::addColumn<QByteArray>("model");
  QTest::addColumn<QByteArray>("meid");
  QTest::addColumn<QByteArray>("version");

  QTest::newRow("every key")
      << QByteArray("[server]\nhost=push.test\nport=8443\nbasePath=/base\npushMessagePath=/push\n"
                    "[device]\nhardwareId=HW-123\nmodel=LP 200\nequipMeid=MEID-9\nequipVersion=11\n"
                    "[app]\nversion=3.2.1\n")
      << QByteArray("push.test") << 8443 << QByteArray("/base") << QByteArray("/push")
      << QByteArray("HW-123") << QByteArray("LP 200") << QByteArray("MEID-9") << QByteArray("3.2.1");
  QTest::newRow("no file: defaults, machine id")
      << QByteArray() << QByteArray("localhost") << 443 << QByteArray("/api")
      << QByteArray("/push/message") << machineIdOrEmpty() << QByteArray() << machineIdOrEmpty()
      << QByteArray("1.0.0");
  QTest::newRow("UTF-8 text kept as UTF-8")
      << QByteArray("[device]\nhardwareId=X\nmodel=\xc3\x89tiqueteuse \xe2\x84\x96" "5\n")
      << QByteArray("localhost") << 443 << QByteArray("/api") << QByteArray("/push/message")
      << QByteArray("X") << QByteArray("\xc3\x89tiqueteuse \xe2\x84\x96" "5") << QByteArray("X")
      << QByteArray("1.0.0");
  QTest::newRow("empty values stay empty")
      << QByteArray("[server]\nbasePath=\n[device]\nhardwareId=\nequipMeid=\n")
      << QByteArray("localhost") << 443 << QByteArray() << QByteArray("/push/message")
      << QByteArray() << QByteArray() << QByteArray() << QByteArray("1.0.0");
  // Every value is one text, as in the programs' own settings files: Qt's reader splits an
  // unquoted value at its commas (the blanks beside them dropped), and the parts are joined.
  QTest::newRow("values with commas")
      << QByteArray("[server]\nhost=push.test\nbasePath=/base,v2\npushMessagePath=/push , x\n"
                    "[device]\nhardwareId=HW,1\nmodel=LP,200\n[app]\nversion=3.2,beta\n")
      << QByteArray("push.test") << 443 << QByteArray("/base,v2") << QByteArray("/push,x")
      << QByteArray("HW,1") << QByteArray("LP,200") << QByteArray("HW,1") << QByteArray("3.2,beta");
  // An unquoted ';' begins a comment, the blanks before it dropped, as Qt reads it; a ';' in
  // quotes is part of the value.
  QTest::newRow("comments after the values")
      << QByteArray("[server]\nhost=push.test;x\nport=8443 ; x\nbasePath=/base ; v2\n"
                    "pushMessagePath=/push , x ; y,z\n[device]\nhardwareId=HW;1\n"
                    "model=\"LP;200\" ; m\n[app]\nversion=3.2;beta\n")
      << QByteArray("push.test") << 8443 << QByteArray("/base") << QByteArray("/push,x")
      << QByteArray("HW") << QByteArray("LP;200") << QByteArray("HW") << QByteArray("3.2");
  // A port is a number only when the whole value is one.
  QTest::newRow("port with a quoted semicolon is no number")
      << QByteArray("[server]\nport=\"8443;x\"\n[device]\nhardwareId=H\n")
      << QByteArray("localhost") << 443 << QByteArray("/api") << QByteArray("/push/message")
      << QByteArray("H") << QByteArray() << QByteArray("H") << QByteArray("1.0.0");
  QTest::newRow("port not a number keeps the default")
      << QByteArray("[server]\nport=https\n[device]\nhardwareId=H\n")
      << QByteArray("localhost") << 443 << QByteArray("/api") << QByteArray("/push/message")
      << QByteArray("H") << QByteArray() << QByteArray("H") << QByteArray("1.0.0");
}

void BindingTest::brevikTexts() {
  QFETCH(QByteArray, ini);
  QFETCH(QByteArray, host);
  QFETCH(int, port);
  QFETCH(QByteArray, basePath);
  QFETCH(QByteArray, pushPath);
  QFETCH(QByteArray, hardwareId);
  QFETCH(QByteArray, model);
  QFETCH(QByteArray, meid);
  QFETCH(QByteArray, version);

  BrevikBinding brevik(freshFolder(), ini);
  ApplicationContext* context = brevik.context();
  QVERIFY(context);
  // The service name decides which type the pointer really has; the compiler can't check the cast,
  // so name and type must be changed together. The services aren't released one by one: only the
  // context is, by the binding's destructor.
  auto* options = static_cast<LocalOptionServiceInterface*>(
      context->getServiceInterface(hostapi::kLocalOptionService, 1));
  auto* hardware = static_cast<SysHardwareServiceInterface*>(
      context->getServiceInterface(hostapi::kSysHardwareService, 1));
  QVERIFY(options && hardware);

  // Texts handed out earlier stay valid while others are asked for.
  const char* hostText = options->getServerHost();
  const char* versionText = context->getProperty("version");
  QCOMPARE(QByteArray(options->getBasePath()), basePath);
  QCOMPARE(QByteArray(options->getPushMessagePath()), pushPath);
  QCOMPARE(options->getServerPort(), port);
  QCOMPARE(QByteArray(hardware->getHardwareId()), hardwareId);
  QCOMPARE(QByteArray(hardware->getEquipMeid()), meid);
  // A null model, unlike an empty one, means that the row can't know the text in advance.
  if (!model.isNull()) QCOMPARE(QByteArray(hardware->getModel()), model);
  else QVERIFY(!QByteArray(hardware->getModel()).isEmpty());  // DMI name or a placeholder
  QVERIFY(!QByteArray(hardware->getEquipVersion()).isEmpty() || ini.contains("equipVersion="));
  // These two pointers were fetched before the other getters ran. If the module kept its texts in
  // one shared buffer, they would now show a later answer.
  QCOMPARE(QByteArray(hostText), host);
  QCOMPARE(QByteArray(versionText), version);
}

void BindingTest::brevikServicesByName_data() {
  QTest::addColumn<QByteArray>("name");
  QTest::addColumn<bool>("found");
  QTest::newRow("hardware") << QByteArray(hostapi::kSysHardwareService) << true;
  QTest::newRow("local option") << QByteArray(hostapi::kLocalOptionService) << true;
  QTest::newRow("https") << QByteArray(hostapi::kHttpsService) << true;
  QTest::newRow("unknown") << QByteArray("getPrinterServiceInterface") << false;
  // Shows that a name must match in full; the beginning of a known name finds nothing.
  QTest::newRow("prefix only") << QByteArray("getHttps") << false;
  QTest::newRow("empty") << QByteArray("") << false;
}

void BindingTest::brevikServicesByName() {
  QFETCH(QByteArray, name);
  QFETCH(bool, found);
  BrevikBinding brevik(freshFolder(), QByteArray());
  QVERIFY(brevik.context());
  QCOMPARE(brevik.context()->getServiceInterface(name.constData(), 1) != nullptr, found);
  // A null name or key must be answered with null, just as an unknown one is.
  QVERIFY(!brevik.context()->getServiceInterface(nullptr, 1));
  QVERIFY(!brevik.context()->getProperty("build"));
  QVERIFY(!brevik.context()->getProperty(nullptr));
}

// Asks for the context twice while it is held, then again after its release. Unlike Talvo's
// service, the context is not counted per caller here: two requests are followed by a single
// release before the next one is made.
void BindingTest::brevikContextIsOnePerProcessUntilReleased() {
  BrevikBinding brevik(freshFolder(), "[app]\nversion=7\n");
  auto get = reinterpret_cast<GetApplicationContextFn>(brevik.module().resolve("GetApplicationContext"));
  QVERIFY(get);
  ApplicationContext* again = nullptr;
  get(&again);
  QCOMPARE(again, brevik.context());
  // With nowhere to store the pointer the export reports -1 and must not write through the null.
  QCOMPARE(get(nullptr), -1);
  brevik.release();
  ApplicationContext* fresh = nullptr;
  get(&fresh);
  QVERIFY(fresh);
  // The module stayed loaded, so the new context has to find version 7 in the same settings file
  // again. Its address isn't compared with the old one, since freed memory may be reused.
  QCOMPARE(QByteArray(fresh->getProperty("version")), QByteArray("7"));
  // The binding dropped its own pointer in release(), so its destructor won't release this
  // context; that has to happen here, before the module is unloaded.
  fresh->release();
}

// Follows the holder count: the binding's constructor makes it 1 and the second request 2. The
// first release brings it back to 1, talvo.release() to 0, and one more release must be refused.
void BindingTest::talvoReleaseCountsHolders() {
  TalvoBinding talvo(freshFolder(), QByteArray());
  QVERIFY(talvo.https());
  auto get = reinterpret_cast<GetHttpsServiceInterfaceFn>(talvo.module().resolve("getHttpsServiceInterface"));
  auto release = reinterpret_cast<ReleaseHttpsServiceInterfaceFn>(
      talvo.module().resolve("releaseHttpsServiceInterface"));
  HttpsServiceInterface* second = nullptr;
  get(&second);
  QCOMPARE(second, talvo.https());
  QCOMPARE(release(second), 0);  // one holder left: the service stays usable
  CallbackRecorder recorder;
  // An ftp address is turned down by the return value alone. That the service can still answer
  // shows it outlived the first release.
  QCOMPARE(talvo.https()->uploadFiles("ftp://nowhere/", QString(), &recorder, &CallbackRecorder::callback),
           1);
  QCOMPARE(talvo.release(), 0);
  QVERIFY(!talvo.https());
  // The pointer is stale by now: it may be handed to the release export for refusal, but no method
  // may be called through it.
  QVERIFY(release(second) != 0);  // already gone
  // Checked last, so that a callback arriving during either release would be counted as well.
  QCOMPARE(recorder.count(), 0);
}

QTEST_GUILESS_MAIN(BindingTest)
#include "tst_binding.moc"
