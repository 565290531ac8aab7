#include <QtTest>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

#include "platform/dynamic_library.h"
#include "platform/system_error.h"
#include "process_run.h"
#include "test_environment.h"

namespace {

QString probe(const QString& variant) {
#ifdef Q_OS_WIN
  return QStringLiteral(QC_TEST_BIN_DIR) + "/platform_probes/platform_probe_" + variant + ".dll";
#else
  return QStringLiteral(QC_TEST_BIN_DIR) + "/platform_probes/libplatform_probe_" + variant + ".so";
#endif
}

// "name=variant,name=variant" → files to place.
QMap<QString, QString> parsePlacement(const QString& spec) {
  QMap<QString, QString> files;
  for (const QString& item : spec.split(',', Qt::SkipEmptyParts)) {
    const QStringList parts = item.split('=');
    files.insert(parts.at(0), parts.at(1));
  }
  return files;
}

bool place(const QMap<QString, QString>& files, const QString& folder) {
  QDir().mkpath(folder);
  for (auto it = files.cbegin(); it != files.cend(); ++it) {
    if (!QFile::copy(probe(it.value()), folder + "/" + it.key())) return false;
  }
  return true;
}

// Whether a module of that file name is mapped into this process now.
bool moduleMapped(const QString& fileName) {
#ifdef Q_OS_WIN
  return ::GetModuleHandleW(reinterpret_cast<const wchar_t*>(fileName.utf16())) != nullptr;
#else
  QFile maps("/proc/self/maps");
  return maps.open(QIODevice::ReadOnly) && maps.readAll().contains("/" + QFile::encodeName(fileName) + "\n");
#endif
}

}  // namespace

class DynamicLibraryTest : public QObject {
  Q_OBJECT

 private slots:
  // In this process: the module beside the test program, a missing export, a missing file.
  void inProcess_data() {
    QTest::addColumn<QByteArray>("module");
    QTest::addColumn<QByteArray>("symbol");
    QTest::addColumn<int>("answer");        // 0: no answer expected
    QTest::addColumn<uint>("loadError");    // 0: loads
    QTest::addColumn<uint>("exportError");  // 0: resolves
    QTest::newRow("dll name mapped to lib.so beside the program")
        << QByteArray("QcProbeBeside.dll") << QByteArray("probeAnswer") << 3 << 0u << 0u;
    QTest::newRow("missing export") << QByteArray("QcProbeBeside.dll") << QByteArray("GetApplicationContext")
                                    << 0 << 0u << uint(platform::kErrorProcNotFound);
    QTest::newRow("missing file") << QByteArray("QcNoSuchModule.dll") << QByteArray("GetApplicationContext") << 0
                                  << uint(platform::kErrorModNotFound) << 0u;
#ifdef Q_OS_WIN
    // LoadLibraryA looks for a file without a name, and finds none.
    QTest::newRow("empty name") << QByteArray("") << QByteArray("probeAnswer") << 0
                                << uint(platform::kErrorModNotFound) << 0u;
#else
    QTest::newRow("empty name") << QByteArray("") << QByteArray("probeAnswer") << 0
                                << uint(platform::kErrorInvalidParameter) << 0u;
#endif
  }
  void inProcess() {
    QFETCH(QByteArray, module);
    QFETCH(QByteArray, symbol);
    QFETCH(int, answer);
    QFETCH(uint, loadError);
    QFETCH(uint, exportError);
    platform::setLastSystemError(0);
    platform::ModuleHandle handle = platform::loadModule(module.constData());
    if (loadError) {
      QVERIFY(!handle);
      QCOMPARE(platform::lastSystemError(), loadError);
      return;
    }
    QVERIFY(handle);
    auto release = qScopeGuard([&] { platform::freeModule(handle); });
    void* function = platform::resolveExport(handle, symbol.constData());
    if (exportError) {
      QVERIFY(!function);
      QCOMPARE(platform::lastSystemError(), exportError);
      return;
    }
    QVERIFY(function);
    QCOMPARE(reinterpret_cast<int (*)()>(function)(), answer);
  }

  // A module is loaded once per process and freed at an orderly end: once freed, it is gone
  // from the process.
  void freedModuleIsUnmapped() {
#ifdef Q_OS_WIN
    const QString mapped = "QcProbeBeside.dll";
#else
    const QString mapped = "libQcProbeBeside.so";
#endif
    // The rows above loaded it too, and freed it.
    QVERIFY2(!moduleMapped(mapped), "the module is mapped before this load: an earlier one was not freed");
    platform::ModuleHandle handle = platform::loadModule("QcProbeBeside.dll");
    QVERIFY(handle);
    QVERIFY(moduleMapped(mapped));
    platform::freeModule(handle);
    QVERIFY2(!moduleMapped(mapped), "the module is still mapped after it was freed");
  }

  void nullHandles() {
    platform::setLastSystemError(0);
    QVERIFY(!platform::resolveExport(nullptr, "probeAnswer"));
    QCOMPARE(platform::lastSystemError(), uint(platform::kErrorInvalidHandle));
    platform::freeModule(nullptr);
  }

  // The search order, seen by a program copied into a folder of its own: "libName.so" before
  // the exact name, and for each the program's folder before the system's default search
  // (here LD_LIBRARY_PATH). Variant a answers 1, variant b answers 2.
  void searchOrder_data() {
    QTest::addColumn<QString>("beside");  // files in the program's folder
    QTest::addColumn<QString>("onPath");  // files in the folder on LD_LIBRARY_PATH
    QTest::addColumn<QString>("symbol");
    QTest::addColumn<QString>("output");
#ifdef Q_OS_WIN
    // The system's own order: the program's folder, then (after the system folders) PATH.
    QTest::newRow("exact name beside") << "Probe.dll=a" << "" << "probeAnswer" << "answer 1";
    QTest::newRow("program folder before PATH") << "Probe.dll=a" << "Probe.dll=b" << "probeAnswer" << "answer 1";
    QTest::newRow("PATH") << "" << "Probe.dll=b" << "probeAnswer" << "answer 2";
    QTest::newRow("a lib name is no match") << "libProbe.dll=a" << "" << "probeAnswer" << "load-error 126";
#else
    QTest::newRow("lib name beside") << "libProbe.so=a" << "" << "probeAnswer" << "answer 1";
    QTest::newRow("exact name beside") << "Probe.dll=a" << "" << "probeAnswer" << "answer 1";
    QTest::newRow("lib name before exact name") << "libProbe.so=a,Probe.dll=b" << "" << "probeAnswer" << "answer 1";
    QTest::newRow("program folder before default search") << "libProbe.so=a" << "libProbe.so=b" << "probeAnswer"
                                                          << "answer 1";
    QTest::newRow("default search") << "" << "libProbe.so=b" << "probeAnswer" << "answer 2";
    QTest::newRow("lib name anywhere before exact name") << "Probe.dll=a" << "libProbe.so=b" << "probeAnswer"
                                                         << "answer 2";
#endif
    QTest::newRow("nowhere") << "" << "" << "probeAnswer" << "load-error 126";
    QTest::newRow("export missing") << "Probe.dll=a" << "" << "nothingHere" << "export-error 127";
  }
  void searchOrder() {
    QFETCH(QString, beside);
    QFETCH(QString, onPath);
    QFETCH(QString, symbol);
    QFETCH(QString, output);
    TestEnvironment env;
    const QString programFolder = env.makeFolder("program");
    const QString pathFolder = env.makeFolder("path");
#ifdef Q_OS_WIN
    const QString runner = programFolder + "/runner.exe";
    const QString runnerSource = QStringLiteral(QC_TEST_BIN_DIR) + "/platform_module_runner.exe";
#else
    const QString runner = programFolder + "/runner";
    const QString runnerSource = QStringLiteral(QC_TEST_BIN_DIR) + "/platform_module_runner";
#endif
    QVERIFY(QFile::copy(runnerSource, runner));
    QVERIFY(place(parsePlacement(beside), programFolder));
    QVERIFY(place(parsePlacement(onPath), pathFolder));

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
#ifdef Q_OS_WIN
    // The runtime DLLs the runner needs stay reachable through the rest of PATH.
    environment.insert("PATH", QDir::toNativeSeparators(pathFolder) + ";" + environment.value("PATH"));
#else
    environment.insert("LD_LIBRARY_PATH", pathFolder);
#endif
    const ProcessResult run = runProcess(runner, {"Probe.dll", symbol}, 30000, environment, env.root());
    QVERIFY2(run.finished, qPrintable(run.error));
    QCOMPARE(QString::fromUtf8(run.standardOutput).trimmed(), output);
  }
};

QTEST_GUILESS_MAIN(DynamicLibraryTest)
#include "tst_dynamic_library.moc"
