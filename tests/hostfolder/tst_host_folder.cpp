// The release zip as vendors install it: unpacked into the desktop application's own folder,
// whose Qt, MinGW runtime, modules and settings the programs then use. The Windows lane makes
// that folder (the host's part of the deploy folder with the zip unpacked over it) and names it
// in QC_HOST_FOLDER; without one every row skips.
//
// Each program starts from the folder with an environment that names nothing else: the system's
// folders as PATH, no Qt plugin path, and under Wine only what Wine itself needs. So a DLL the
// folder lacks is missing as it would be on a customer's machine, and the failure names it.
#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QProcess>
#include <QSettings>
#include <QtTest>

#include "companion_settings.h"
#include "host_program.h"
#include "lindro_process.h"
#include "local_service.h"
#include "process_run.h"
#include "process_start.h"
#include "quillo_process.h"
#include "test_environment.h"
#include "test_files.h"

using testfiles::writeFile;

namespace {

const char kWindowTitle[] = "Quillo Label Studio";
const char kToken[] = "host-folder-token-7f3a";
const char kPushPath[] = "/api/push/message";

// One poll answer with two categories: the first batch to reach the window is the system one.
const char kAnswers[] =
    R"([{"status": 200, "body": {"code": 100, "message": "3 new messages", "data": {"rate": 10,)"
    R"("systemMess": [{"id": 1, "title": "Printer driver 2.4 is available"}], "activityMess": [],)"
    R"("memberMess": [{"id": 7, "title": "Welcome back"}, {"id": 8, "title": "Labels on the way"}]}}}])";
const char kFirstBatch[] = R"([{"id":1,"title":"Printer driver 2.4 is available"}])";

// What a Windows program needs of its environment that names no folder of ours.
const QStringList kSystemVariables = {
    "ALLUSERSPROFILE", "APPDATA", "CommonProgramFiles", "CommonProgramFiles(x86)",
    "CommonProgramW6432", "COMPUTERNAME", "ComSpec", "HOMEDRIVE", "HOMEPATH", "LOCALAPPDATA",
    "NUMBER_OF_PROCESSORS", "OS", "PATHEXT", "PROCESSOR_ARCHITECTURE", "PROCESSOR_IDENTIFIER",
    "PROCESSOR_LEVEL", "PROCESSOR_REVISION", "ProgramData", "ProgramFiles", "ProgramFiles(x86)",
    "ProgramW6432", "PUBLIC", "SystemDrive", "SystemRoot", "TEMP", "TMP", "USERDOMAIN",
    "USERNAME", "USERPROFILE", "windir"};
// Under Wine a new process's host side is made from its environment: the display, the locale
// (the code page) and Wine's own variables, which name its prefix and server. WINEPATH is not
// among them: it is how a folder would be added to the search.
const QStringList kWineVariables = {"DISPLAY", "LANG", "LC_ALL", "LOCPATH"};

QProcessEnvironment folderOnlyEnvironment() {
  const QProcessEnvironment parent = QProcessEnvironment::systemEnvironment();
  const bool wine = runningUnderWine();
  QProcessEnvironment clean;
  for (const QString& name : parent.keys()) {
    const bool wineOwn = name.startsWith("WINE", Qt::CaseInsensitive) &&
                         name.compare("WINEPATH", Qt::CaseInsensitive) != 0;
    if (kSystemVariables.contains(name, Qt::CaseInsensitive) ||
        (wine && (wineOwn || kWineVariables.contains(name))))
      clean.insert(name, parent.value(name));
  }
  const QString root = parent.value("SystemRoot", "C:\\windows");
  clean.insert("PATH", root + "\\system32;" + root);
  return clean;
}

// Copies the tree `from` into `to`; false with the file that failed in *why.
bool copyTree(const QString& from, const QString& to, QString* why) {
  QDirIterator it(from, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot,
                  QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString source = it.next();
    const QString target = to + "/" + QDir(from).relativeFilePath(source);
    if (!QDir().mkpath(QFileInfo(target).path()) || !QFile::copy(source, target)) {
      *why = "cannot copy " + source + " to " + target;
      return false;
    }
  }
  return true;
}

// The DLLs that `program` of `folder` imports, directly or through the folder's DLLs, that
// neither the folder nor Windows holds: why it does not start there.
QString missingImports(const QString& folder, const QString& program) {
  const HostRunResult result =
      runHostProgram("python3", {hostPath(sourcePath("scripts/windows/pe_file.py")), "missing",
                                 hostPath(folder), hostPath(folder + "/" + program)});
  if (!result.succeeded())
    return "unknown (" + result.error + QString::fromUtf8(result.standardError).trimmed() + ")";
  return QString::fromUtf8(result.standardOutput).trimmed();
}

// "<program> <what went wrong>; imports missing in <folder>: <names>", and what it wrote.
QString failure(const QString& folder, const QString& program, const QString& what,
                const QByteArray& output = QByteArray()) {
  QString text = what.startsWith(program) ? what : program + " " + what;
  text += "; imports missing in " + folder + ": " + missingImports(folder, program);
  if (!output.isEmpty()) text += "\n" + QString::fromLocal8Bit(output.right(4000));
  return text;
}

QString describe(const ProcessResult& result) {
  if (!result.finished) return result.error;
  return QString("ended with exit code %1").arg(result.exitCode);
}

}  // namespace

class HostFolderTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase();
  void poll();
  void upload();
  void searchOrder_data();
  void searchOrder();
  void scan_data();
  void scan();

 private:
  TestEnvironment env_;
  LocalService service_;
  QString host_;  // this run's copy of the prepared folder, with the settings for service_
};

void HostFolderTest::initTestCase() {
  const QString prepared = qEnvironmentVariable("QC_HOST_FOLDER");
  if (prepared.isEmpty())
    QSKIP("no host folder: QC_HOST_FOLDER names one (the Windows lane prepares it)");
#ifndef Q_OS_WIN
  QSKIP("the host folder holds Windows programs");
#endif
  QVERIFY(env_.isValid());
  QVERIFY2(QFileInfo(prepared).isDir(), qPrintable(prepared + " is not a folder"));
  // Parvel reads the user's token where the desktop application keeps it.
  if (!env_.ownsDataHome()) QSKIP(kDataHomeNotOwned);

  host_ = env_.root() + "/host";
  QString why;
  QVERIFY2(copyTree(prepared, host_, &why), qPrintable(why));

  const QString caDir = env_.makeFolder("ca");
  QVERIFY(LocalService::makeTestCa(caDir));
  LocalService::Options options;
  options.caDir = caDir;
  options.rsaPrivateKeyFile = caDir + "/rsa-private.pem";
  options.pushPath = kPushPath;
  options.uploadPath = "/crash/upload";
  options.answers = kAnswers;
  QVERIFY(service_.start(options));

  // The host's settings, pointing its modules and Fennox at the service.
  CoreModuleDevice device;
  device.hardwareId = "HOSTDIR-0042";
  device.model = "Host Folder Workstation";
  device.equipMeid = "meid-0042";
  device.equipVersion = "Windows";
  const QByteArray brevik = brevikIni(service_.port(), "/api", "/push/message", service_.caFile());
  QVERIFY(writeFile(host_ + "/Brevik.ini", brevik + deviceIni(device)));
  QVERIFY(writeFile(host_ + "/Talvo.ini", tlsIni(service_.caFile())));
  QVERIFY(writeFile(host_ + "/Ostrel.dll", ostrelIni(service_.port(), "/crash", "upload")));
  QFile::remove(host_ + "/rsa_public_key.pem");
  QVERIFY(QFile::copy(service_.rsaPublicKeyFile(), host_ + "/rsa_public_key.pem"));
  {
    QSettings userInfo(env_.dataHome() + "/Quillo/userinfo.ini", QSettings::IniFormat);
    userInfo.setValue("USERINFO/token", kToken);
  }
}

// Parvel forwards the service's messages into the window of the host's Quillo.exe, and ends
// after it.
void HostFolderTest::poll() {
  const QString record = env_.root() + "/quillo.rec";
  QuilloProcess quillo;
  quillo.setEnvironment(folderOnlyEnvironment());
  quillo.setWorkingDirectory(host_);
  QVERIFY2(quillo.start(kWindowTitle, record, 0, host_ + "/Quillo.exe", 30000),
           qPrintable(failure(host_, "Quillo.exe", quillo.errorString())));

  QProcess parvel;
  parvel.setProcessEnvironment(folderOnlyEnvironment());
  parvel.setWorkingDirectory(host_);
  parvel.setProcessChannelMode(QProcess::MergedChannels);
  QString why;
  QVERIFY2(startProcess(parvel, host_ + "/Parvel.exe",
                        {QString("-t") + kWindowTitle, QString("-h%1").arg(quillo.handle())}, &why),
           qPrintable(failure(host_, "Parvel.exe", why)));

  // The first batch, for as long as Parvel runs; one last look once it has ended.
  QVector<QuilloProcess::Record> records;
  QDeadlineTimer deadline(60000);
  while (records.isEmpty() && !deadline.hasExpired()) {
    const bool ended = parvel.state() == QProcess::NotRunning;
    records = QuilloProcess::readRecords(record);
    if (ended) break;
    parvel.waitForFinished(250);
  }
  if (records.isEmpty() && parvel.state() == QProcess::NotRunning)
    QFAIL(qPrintable(failure(host_, "Parvel.exe",
                             QString("ended with exit code %1 before any batch reached Quillo.exe")
                                 .arg(parvel.exitCode()),
                             parvel.readAll())));
  QVERIFY2(!records.isEmpty(), "no copy-data message at Quillo.exe within 60 s");
  QCOMPARE(records[0].kind, quint64(100));
  QCOMPARE(records[0].bytes, QByteArray(kFirstBatch));

  // The service opened the query, and the token was the one of the user-info file.
  QJsonObject poll;
  for (const QJsonObject& request : service_.requests()) {
    if (request["method"].toString() == "GET" && request["path"].toString() == kPushPath) {
      poll = request;
      break;
    }
  }
  QVERIFY2(!poll.isEmpty(), "no poll reached the service");
  QVERIFY2(poll["protected_ok"].toBool(), qPrintable(poll["rejected"].toString()));
  QCOMPARE(poll["token_sha256"].toString(), QString(testfiles::sha256Hex(kToken)));

  QVERIFY(quillo.stop());
  QVERIFY2(parvel.waitForFinished(15000) || parvel.state() == QProcess::NotRunning,
           "Parvel.exe still runs 15 s after Quillo.exe ended");
  QCOMPARE(parvel.exitStatus(), QProcess::NormalExit);
  QCOMPARE(parvel.exitCode(), 0);
}

// Fennox uploads the dumps beside it through the host's Talvo.dll, byte for byte, and clears
// the dump folder.
void HostFolderTest::upload() {
  const QString dumpDir = host_ + "/dump";
  const QMap<QString, QByteArray> dumps = {{"a.dmp", testfiles::randomBytes(300000)},
                                           {"b.dmp", testfiles::randomBytes(120000)}};
  for (auto it = dumps.cbegin(); it != dumps.cend(); ++it)
    QVERIFY(writeFile(dumpDir + "/" + it.key(), it.value()));

  const ProcessResult result =
      runProcess(host_ + "/Fennox.exe", dumps.keys(), 90000, folderOnlyEnvironment(), host_);
  QVERIFY2(result.finished && result.exitCode == 0,
           qPrintable(failure(host_, "Fennox.exe", describe(result), result.standardError)));

  QMap<QString, QString> received;
  for (const QJsonObject& upload : service_.uploads())
    for (const QJsonValue& part : upload["parts"].toArray())
      received[part["filename"].toString()] = part["sha256"].toString();
  for (auto it = dumps.cbegin(); it != dumps.cend(); ++it)
    QVERIFY2(received.value(it.key()) == testfiles::sha256Hex(it.value()),
             qPrintable(it.key() + " not received byte for byte (received: " +
                        QStringList(received.keys()).join(", ") + ")"));
  QVERIFY2(!QFileInfo::exists(dumpDir), "the dump folder is still there after the upload");
}

// Parvel and Fennox take the current folder out of the DLL search before they load their
// module. Wine searches it whatever SetDllDirectoryW says, so what can be seen is the call, in
// Wine's relay log, which module-search-order.py makes and reads on the host side: Wine writes a
// program's debug output on the host's standard error that it inherits, which no Windows parent
// can redirect. It runs in this test's own Wine and prefix.
void HostFolderTest::searchOrder_data() {
  QTest::addColumn<QString>("program");
  QTest::addColumn<QString>("module");
  // Without arguments Parvel finds no window and ends within seconds; Fennox uploads nothing.
  QTest::newRow("Parvel.exe") << "Parvel.exe" << "Brevik.dll";
  QTest::newRow("Fennox.exe") << "Fennox.exe" << "Talvo.dll";
}

void HostFolderTest::searchOrder() {
  QFETCH(QString, program);
  QFETCH(QString, module);
  if (!runningUnderWine()) QSKIP("the relay log is Wine's");
  const QString wine = qEnvironmentVariable("WINELOADER");
  const QString prefix = qEnvironmentVariable("WINEPREFIX");
  QVERIFY2(!wine.isEmpty() && !prefix.isEmpty(), "Wine names no WINELOADER or WINEPREFIX");
  const QString script = hostPath(sourcePath("scripts/windows/module-search-order.py"));
  const HostRunResult verdict = runHostProgram(
      "python3", {script, "--run", wine, prefix, hostPath(host_), program, module}, QByteArray(),
      240000);
  const QString said = QString::fromUtf8(verdict.standardOutput + verdict.standardError).trimmed();
  QVERIFY2(verdict.succeeded(), qPrintable(failure(host_, program, said + verdict.error)));
}

// Lindro reads the three-codes fixture in the host folder, and in a folder that holds nothing
// but Lindro.exe and zbar's DLL from the zip: it must run from any folder.
void HostFolderTest::scan_data() {
  QTest::addColumn<bool>("alone");
  QTest::newRow("in the host folder") << false;
  QTest::newRow("alone with zbar's DLL") << true;
}

void HostFolderTest::scan() {
  QFETCH(bool, alone);
  QString folder = host_;
  if (alone) {
    folder = env_.makeFolder("alone");
    for (const QString name : {"Lindro.exe", "libzbar-0.dll"})
      QVERIFY2(QFile::copy(host_ + "/" + name, folder + "/" + name),
               qPrintable("the host folder holds no " + name + " from the zip"));
  }
  const ProcessResult result =
      runProcess(folder + "/Lindro.exe", {QDir::toNativeSeparators(fixturePath(kThreeCodesFixture))},
                 90000, folderOnlyEnvironment(), folder);
  QVERIFY2(result.finished && result.exitCode == 0,
           qPrintable(failure(folder, "Lindro.exe", describe(result), result.standardError)));
  QCOMPARE(result.standardOutput, threeCodesScan());
}

QTEST_GUILESS_MAIN(HostFolderTest)
#include "tst_host_folder.moc"
