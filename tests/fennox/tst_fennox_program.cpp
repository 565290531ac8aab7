// Fennox as a whole: a copy of the real program runs in a sandbox of its own with a settings
// file, a dump folder and a recording network module, and is judged by its exit code, what the
// module was asked to upload, its debug stream and what is left of the dump folder.

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QtTest>
#include <algorithm>

#include "config_manager.h"
#include "crash_proc.h"
#include "display_rows.h"
#include "dump_folder.h"
#include "host_program.h"
#include "program_folders.h"
#include "test_environment.h"
#include "test_files.h"

using namespace testfiles;

namespace {

const QString kDumpMarker = QStringLiteral("{dump}");

// Each dump entry's content is its own name, so that a kept file can be told apart.
void makeDumpEntries(const QString& dumpDir, const QStringList& entries) {
  for (const QString& entry : entries) {
    if (entry.endsWith('/'))
      QDir().mkpath(dumpDir + entry);
    else
      QVERIFY2(writeFile(dumpDir + entry, entry.toUtf8()), qPrintable(entry));
  }
}

QStringList lines(QByteArray text) {
  text.replace("\r\n", "\n");  // the debug stream is in text mode on Windows
  QStringList result = QString::fromUtf8(text).split('\n');
  if (!result.isEmpty() && result.last().isEmpty()) result.removeLast();
  return result;
}

// The program's own lines of its debug stream. Under Wine's WoW64 mode a 32-bit program cannot
// open a device context on the display (CreateDC of "\\.\DISPLAY1" fails there, not on
// Windows), and Qt's Windows platform says so on the stream when the application starts.
QStringList programLines(const QByteArray& text) {
  QStringList result = lines(text);
  if (runningUnderWineWow64()) {
    result.erase(std::remove_if(result.begin(), result.end(),
                                [](const QString& line) {
                                  return line.startsWith("monitorData: Unable to obtain handle");
                                }),
                 result.end());
  }
  return result;
}

// Every file below `folder` (relative path → content), links followed.
QMap<QString, QByteArray> filesBelow(const QString& folder) {
  QMap<QString, QByteArray> files;
  QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString path = it.next();
    files.insert(QDir(folder).relativeFilePath(path), readFile(path));
  }
  return files;
}

}  // namespace

class FennoxProgramTest : public QObject {
  Q_OBJECT

 private slots:
  void run_data();
  void run();
  void startsWhateverTheDisplay_data();
  void startsWhateverTheDisplay();
  void dosDeviceNames_data();
  void dosDeviceNames();
  void clearingKeepsWhatLinksPointTo_data();
  void clearingKeepsWhatLinksPointTo();
  void namesAndCodesKeepTheirValues();

 private:
  TestEnvironment env_;
};

void FennoxProgramTest::run_data() {
  QTest::addColumn<QByteArray>("settings");  // null: no settings file at all
  QTest::addColumn<QString>("mode");         // recording module mode, or "nomodule"
  QTest::addColumn<QByteArray>("body");      // null: the callback gets a null body
  QTest::addColumn<QStringList>("args");
  QTest::addColumn<QStringList>("dumpEntries");  // names ending in '/' are folders
  QTest::addColumn<int>("exitCode");             // as the program returns it
  QTest::addColumn<QString>("url");              // null: no request may be made
  QTest::addColumn<QString>("files");            // kDumpMarker stands for the dump folder
  QTest::addColumn<bool>("released");            // the service was handed back
  QTest::addColumn<bool>("dumpCleared");
  QTest::addColumn<QStringList>("moreLog");  // debug lines after the argument lines

  const QByteArray full =
      "[server]\nip=crash.example.test\nport=8443\nbase=/api\n[programlog]\nuploadlog=upload\n";
  const QStringList someDumps = {"a.dmp", "b.dmp"};

  QTest::newRow("no settings file") << QByteArray() << "accept" << QByteArray("ok") << QStringList{"a.dmp"}
                                    << someDumps << fennox::kExitNoSettingsFile << QString()
                                    << QString() << true << false
                                    << QStringList();
  QTest::newRow("empty settings file, names not checked for existence")
      << QByteArray("") << "accept" << QByteArray("ok") << QStringList{"ghost.dmp"} << someDumps << 0
      << "https://:/" << "{dump}ghost.dmp" << false << true << QStringList{"ok"};
  QTest::newRow("full address") << full << "accept" << QByteArray("{\"code\":0}") << QStringList{"a.dmp"}
                                << someDumps << 0 << "https://crash.example.test:8443/api/upload"
                                << "{dump}a.dmp" << false << true << QStringList{"{\"code\":0}"};
  QTest::newRow("other groups and keys ignored")
      << QByteArray("[client]\nip=wrong\n[server]\nhost=wrong\nip=h\nport=1\nbase=/b\n"
                    "[programlog]\nuploadlog=u\nother=x\n")
      << "accept" << QByteArray("ok") << QStringList{"a.dmp"} << someDumps << 0 << "https://h:1/b/u"
      << "{dump}a.dmp" << false << true << QStringList{"ok"};
  // Qt's INI reader splits an unquoted value at its commas (dropping the blanks beside them);
  // each value is still read as one text. Quotes keep commas and blanks alike.
  QTest::newRow("values with commas")
      << QByteArray("[server]\nip=crash.example.test\nport=8443\nbase=/crash,v2\n"
                    "[programlog]\nuploadlog=up , load,\n")
      << "accept" << QByteArray("ok") << QStringList{"a.dmp"} << someDumps << 0
      << "https://crash.example.test:8443/crash,v2/up,load," << "{dump}a.dmp" << false << true
      << QStringList{"ok"};
  // An unquoted ';' begins a comment, as in Qt's INI reader: the address is made of what comes
  // before the comments, without the blanks before them. A ';' in quotes is part of the value.
  QTest::newRow("comments after the values")
      << QByteArray("[server]\nip=\"crash.example.test\" ; primary\nport=8443;x\n"
                    "base=/crash ; main server\n[programlog]\nuploadlog=\"up;load\" ; v2\n")
      << "accept" << QByteArray("ok") << QStringList{"a.dmp"} << someDumps << 0
      << "https://crash.example.test:8443/crash/up;load" << "{dump}a.dmp" << false << true
      << QStringList{"ok"};
  QTest::newRow("quoted values")
      << QByteArray("[server]\nip=\"crash.example.test\"\nport=\"8443\"\nbase=\"/a, b\"\n"
                    "[programlog]\nuploadlog=\"x,y\"\n")
      << "accept" << QByteArray("ok") << QStringList{"a.dmp"} << someDumps << 0
      << "https://crash.example.test:8443/a, b/x,y" << "{dump}a.dmp" << false << true
      << QStringList{"ok"};
  QTest::newRow("empty values")
      << QByteArray("[server]\nip=\nport=\"\"\nbase=\n[programlog]\nuploadlog=\"\"\n") << "accept"
      << QByteArray("ok") << QStringList{"a.dmp"} << someDumps << 0 << "https://:/" << "{dump}a.dmp"
      << false << true << QStringList{"ok"};
  // Each value is put in before the next marker is filled, so markers inside values are filled
  // too; the last value and uploadlog are taken as they are.
  QTest::newRow("percent markers inside values")
      << QByteArray("[server]\nip=host%1\nport=8443\nbase=/api\n[programlog]\nuploadlog=up%1load\n")
      << "accept" << QByteArray("ok") << QStringList{"a.dmp"} << someDumps << 0
      << "https://host8443:/api%3/up%1load" << "{dump}a.dmp" << false << true << QStringList{"ok"};
  // A few kilobytes of markers would otherwise grow the address to more than a gigabyte.
  QTest::newRow("address growing past its limit")
      << "[server]\nip=" + QByteArray("%1").repeated(600) + "\nport=" + QByteArray("%1").repeated(600) +
             "\nbase=" + QByteArray("x").repeated(1500) + "\n"
      << "accept" << QByteArray("ok") << QStringList{"a.dmp"} << someDumps
      << fennox::kExitAddressTooLong << QString()
      << QString() << true << false << QStringList{"upload address too long, nothing was sent"};
  const QByteArray longestHost(
      fennox::kLongestAddress - int(sizeof("https://:8443/api/upload") - 1), 'h');
  const QByteArray longestSettings = "[server]\nip=" + longestHost +
                                     "\nport=8443\nbase=/api\n[programlog]\nuploadlog=upload\n";
  QTest::newRow("address at its limit")
      << longestSettings << "accept" << QByteArray("ok") << QStringList{"a.dmp"} << someDumps << 0
      << QString("https://" + longestHost + ":8443/api/upload") << "{dump}a.dmp" << false << true
      << QStringList{"ok"};
  QTest::newRow("address one past its limit")
      << QByteArray(longestSettings).replace("uploadlog=upload", "uploadlog=upload2") << "accept"
      << QByteArray("ok") << QStringList{"a.dmp"} << someDumps << fennox::kExitAddressTooLong
      << QString() << QString() << true
      << false << QStringList{"upload address too long, nothing was sent"};
  QTest::newRow("no arguments") << full << "accept" << QByteArray("ok") << QStringList() << someDumps << 0
                                << "https://crash.example.test:8443/api/upload" << "" << false << true
                                << QStringList{"ok"};
  QTest::newRow("two names") << full << "accept" << QByteArray("ok") << QStringList{"a.dmp", "b.dmp"}
                             << someDumps << 0 << "https://crash.example.test:8443/api/upload"
                             << "{dump}a.dmp;{dump}b.dmp" << false << true << QStringList{"ok"};
  QTest::newRow("subfolders and hidden entries")
      << full << "accept" << QByteArray("ok") << QStringList{"a.dmp"}
      << QStringList{"a.dmp", ".hidden.dmp", "sub/inner.dmp", "sub/.hidden/deep.dmp",
                     ".hiddendir/x.dmp", "empty/"}
      << 0 << "https://crash.example.test:8443/api/upload" << "{dump}a.dmp" << false << true
      << QStringList{"ok"};
  QTest::newRow("null body writes nothing") << full << "accept" << QByteArray() << QStringList{"a.dmp"}
                                            << someDumps << 0
                                            << "https://crash.example.test:8443/api/upload"
                                            << "{dump}a.dmp" << false << true << QStringList();
  QTest::newRow("request refused") << full << "refuse:7" << QByteArray("ok") << QStringList{"a.dmp"}
                                   << someDumps << 7 << "https://crash.example.test:8443/api/upload"
                                   << "{dump}a.dmp" << true << false << QStringList();
  QTest::newRow("request refused, negative") << full << "refuse:-5" << QByteArray("ok")
                                             << QStringList{"a.dmp"} << someDumps << -5
                                             << "https://crash.example.test:8443/api/upload"
                                             << "{dump}a.dmp" << true << false << QStringList();
  QTest::newRow("no service handed out")
      << full << "noservice" << QByteArray("ok") << QStringList{"a.dmp"} << someDumps
      << fennox::kExitNoNetworkService << QString()
      << QString() << false << false << QStringList{"no network service bound, nothing was sent"};
  QTest::newRow("no module") << full << "nomodule" << QByteArray("ok") << QStringList{"a.dmp"} << someDumps
                             << fennox::kExitNoNetworkService << QString() << QString() << false
                             << false
                             << QStringList{"no network service bound, nothing was sent"};
  const QString leftOut =
      QStringLiteral("dump name left out, it does not name a file in the dump folder: ");
  QTest::newRow("names leaving the dump folder")
      << full << "accept" << QByteArray("ok")
      << QStringList{"../outside.dmp", "/etc/hostname", "..", "a.dmp", "sub\\x.dmp", "", "...",
                     " ", ". ", ".. ", "a..b.dmp", "C:x.dmp", "sub/x.dmp", "b.dmp;outside.dmp"}
      << QStringList{"a.dmp", "a..b.dmp", "sub/x.dmp"} << 0
      << "https://crash.example.test:8443/api/upload" << "{dump}a.dmp;{dump}a..b.dmp" << false << true
      << QStringList{leftOut + "../outside.dmp", leftOut + "/etc/hostname", leftOut + "..",
                     leftOut + "sub\\x.dmp", leftOut, leftOut + "...", leftOut + " ",
                     leftOut + ". ", leftOut + ".. ", leftOut + "C:x.dmp",
                     leftOut + "sub/x.dmp", leftOut + "b.dmp;outside.dmp", "ok"};
  // On Windows dump\COM1 and the like are devices, not files: such names are left out there.
  // Elsewhere they are ordinary file names and go out with the rest.
  const QStringList deviceNames{"com1.dmp", "Nul.", "aux .txt", "LPT9", "CON"};
#ifdef Q_OS_WIN
  QStringList deviceLog;
  for (const QString& name : deviceNames) deviceLog << leftOut + name;
  QTest::newRow("DOS device names")
      << full << "accept" << QByteArray("ok") << (deviceNames + QStringList{"com10.dmp", "a.dmp"})
      << someDumps << 0 << "https://crash.example.test:8443/api/upload"
      << "{dump}com10.dmp;{dump}a.dmp" << false << true << (deviceLog + QStringList{"ok"});
#else
  QTest::newRow("DOS device names")
      << full << "accept" << QByteArray("ok") << (deviceNames + QStringList{"com10.dmp", "a.dmp"})
      << (deviceNames + someDumps) << 0 << "https://crash.example.test:8443/api/upload"
      << "{dump}com1.dmp;{dump}Nul.;{dump}aux .txt;{dump}LPT9;{dump}CON;{dump}com10.dmp;{dump}a.dmp"
      << false << true << QStringList{"ok"};
#endif
}

void FennoxProgramTest::run() {
  QFETCH(QByteArray, settings);
  QFETCH(QString, mode);
  QFETCH(QByteArray, body);
  QFETCH(QStringList, args);
  QFETCH(QStringList, dumpEntries);
  QFETCH(int, exitCode);
  QFETCH(QString, url);
  QFETCH(QString, files);
  QFETCH(bool, released);
  QFETCH(bool, dumpCleared);
  QFETCH(QStringList, moreLog);

  QVERIFY(env_.isValid());
  const QString root = env_.makeFolder(QString("case%1").arg(QTest::currentDataTag()).replace(
      QRegularExpression("[^A-Za-z0-9]"), "_"));
  // <root>/app holds Fennox, maybe its module and settings, and dump/.
  const FennoxFolder app(root + "/app",
                         mode == "nomodule" ? FennoxFolder::Module::None : FennoxFolder::Module::Recording);
  QVERIFY(app.isValid());
  const QString recordFile = root + "/record.txt";
  if (!settings.isNull()) QVERIFY(app.writeSettings(settings));
  QDir().mkpath(app.dumpDir());
  makeDumpEntries(app.dumpDir(), dumpEntries);

  QProcessEnvironment processEnv = FennoxFolder::environment();
  processEnv.remove("QT_MESSAGE_PATTERN");
  processEnv.insert("FENNOX_RECORD_FILE", recordFile);
  processEnv.insert("FENNOX_MODULE_MODE", mode.section(':', 0, 0));
  processEnv.insert("FENNOX_REFUSE_CODE", mode.section(':', 1, 1));
  if (body.isNull())
    processEnv.remove("FENNOX_REPLY_BODY");
  else
    processEnv.insert("FENNOX_REPLY_BODY", QString::fromUtf8(body));

  const ProcessResult fennox = app.run(args, 60000, processEnv, root);
  QVERIFY2(fennox.finished, qPrintable(fennox.error));
  const QByteArray debugStream = fennox.standardError;

  QCOMPARE(fennox.exitStatus, QProcess::NormalExit);
#ifdef Q_OS_WIN
  QCOMPARE(fennox.exitCode, exitCode);
#else
  QCOMPARE(fennox.exitCode, exitCode & 0xff);  // as a POSIX status
#endif

  const QStringList record = lines(readFile(recordFile));
  if (url.isNull()) {
    QVERIFY2(!record.join('\n').contains("url="), qPrintable(record.join('\n')));
  } else {
    QVERIFY(record.size() >= 2);
    QCOMPARE(record.at(0), "url=" + url);
    QCOMPARE(record.at(1), "files=" + QString(files).replace(kDumpMarker, app.dumpDir()));
  }
  QCOMPARE(record.contains("release"), released);
  // The completion ends the process at once: the module's clean-up must not run while its
  // threads may be anywhere.
  if (dumpCleared) QVERIFY2(!record.contains("detach"), "the module's static destructor ran");

  // The program names itself as the system does, with native separators.
  const QStringList expectedDebug =
      QStringList{QDir::toNativeSeparators(app.program())} + args + moreLog;
  QVERIFY2(programLines(debugStream) == expectedDebug,
           qPrintable("got: " + programLines(debugStream).join(" | ") + "\nwant: " +
                      expectedDebug.join(" | ")));

  if (dumpCleared) {
    QVERIFY2(!QFileInfo::exists(app.dumpDir()), qPrintable(app.dumpDir()));
  } else {
    for (const QString& entry : dumpEntries) {
      if (entry.endsWith('/'))
        QVERIFY2(QFileInfo(app.dumpDir() + entry).isDir(), qPrintable(entry));
      else
        QCOMPARE(readFile(app.dumpDir() + entry), entry.toUtf8());
    }
  }
  // Nothing outside the dump folder is ever touched.
  QVERIFY(QFileInfo(app.program()).isExecutable());
  if (!settings.isNull()) QCOMPARE(readFile(app.settingsPath()), settings);
}

// Fennox shows no window, so a display that is named but gone must not stop it: it gets as
// far as looking for its settings (none here: exit code -1) instead of aborting. On Windows
// the one row is the session's desktop.
void FennoxProgramTest::startsWhateverTheDisplay_data() { addGoneDisplayRows(); }

void FennoxProgramTest::startsWhateverTheDisplay() {
  QVERIFY(env_.isValid());
  const FennoxFolder app(env_.makeFolder(QString("display-%1").arg(QTest::currentDataTag()).replace(
                             QRegularExpression("[^A-Za-z0-9-]"), "_")),
                         FennoxFolder::Module::None);
  QVERIFY(app.isValid());

  const ProcessResult fennox = app.run({"a.dmp"}, 30000, environmentOfDisplayRow(env_.runtimeDir()));
  QVERIFY2(fennox.finished, qPrintable(fennox.error));
  const QByteArray debugStream = fennox.standardError;
  QVERIFY2(fennox.exitStatus == QProcess::NormalExit, debugStream.constData());
#ifdef Q_OS_WIN
  QVERIFY2(fennox.exitCode == fennox::kExitNoSettingsFile, debugStream.constData());
#else
  QVERIFY2(fennox.exitCode == (fennox::kExitNoSettingsFile & 0xff),  // as a POSIX status
           debugStream.constData());
#endif
}

// Which names Windows takes as DOS devices. The rule is checked on every system; only the
// Windows build leaves such names out of the upload (see run(), "DOS device names").
void FennoxProgramTest::dosDeviceNames_data() {
  QTest::addColumn<QString>("name");
  QTest::addColumn<bool>("device");

  for (const char* name : {"CON", "PRN", "AUX", "NUL", "COM1", "COM9", "LPT1", "LPT9"})
    QTest::newRow(name) << QString::fromLatin1(name) << true;
  QTest::newRow("lower case") << "nul" << true;
  QTest::newRow("mixed case") << "cOm5" << true;
  QTest::newRow("with an extension") << "com1.dmp" << true;
  QTest::newRow("with two extensions") << "NUL.tar.gz" << true;
  QTest::newRow("trailing dot") << "Nul." << true;
  QTest::newRow("trailing dots and blanks") << "con . " << true;
  QTest::newRow("trailing blank") << "LPT3 " << true;
  QTest::newRow("blank before the extension") << "aux .txt" << true;
  QTest::newRow("stream") << "COM1:x" << true;
  QTest::newRow("superscript one") << QStringLiteral("COM\u00b9") << true;
  QTest::newRow("superscript two, extension") << QStringLiteral("lpt\u00b2.dmp") << true;
  QTest::newRow("superscript three") << QStringLiteral("Com\u00b3") << true;

  QTest::newRow("empty") << "" << false;
  QTest::newRow("COM alone") << "COM" << false;
  QTest::newRow("COM0") << "COM0" << false;
  QTest::newRow("LPT0") << "LPT0" << false;
  QTest::newRow("COM10") << "COM10" << false;
  QTest::newRow("COM10 with an extension") << "com10.dmp" << false;
  QTest::newRow("letter for the digit") << "COMX" << false;
  QTest::newRow("superscript four") << QStringLiteral("COM\u2074") << false;
  QTest::newRow("longer name") << "CONSOLE.dmp" << false;
  QTest::newRow("device name inside") << "xcom1.dmp" << false;
  QTest::newRow("device name after the dot") << "dump.nul" << false;
  QTest::newRow("digit after the name") << "aux1.dmp" << false;
  QTest::newRow("blank inside") << "CO N" << false;
  QTest::newRow("full-width letters") << QStringLiteral("\uff23\uff2f\uff2e") << false;
}

void FennoxProgramTest::dosDeviceNames() {
  QFETCH(QString, name);
  QFETCH(bool, device);
  QCOMPARE(dumpfolder::isDosDeviceName(name), device);
#ifdef Q_OS_WIN
  const bool plainOnWindows = !device && !name.isEmpty();
  QCOMPARE(dumpfolder::isPlainName(name), plainOnWindows);
#else
  QCOMPARE(dumpfolder::isPlainName(name), !name.isEmpty());
#endif
}

// The dump folder lies in a folder that the user, and so any other account that may write there,
// can fill: a link in it, or the dump folder itself a link, must never make the clearing delete
// what lies elsewhere.
void FennoxProgramTest::clearingKeepsWhatLinksPointTo_data() {
  QTest::addColumn<QString>("link");    // relative to the program's folder
  QTest::addColumn<QString>("target");  // relative to the sandbox

  QTest::newRow("folder link in the dump folder") << "dump/linked" << "outside";
  QTest::newRow("file link in the dump folder") << "dump/linked.dmp" << "outside/kept.txt";
  QTest::newRow("folder link in a subfolder") << "dump/sub/linked" << "outside";
  QTest::newRow("the dump folder a link") << "dump" << "outside";
}

void FennoxProgramTest::clearingKeepsWhatLinksPointTo() {
  QFETCH(QString, link);
  QFETCH(QString, target);

  QVERIFY(env_.isValid());
  const QString root = QFileInfo(env_.makeFolder(
      QString("links-%1").arg(QTest::currentDataTag()).replace(QRegularExpression("[^A-Za-z0-9-]"), "_")))
      .canonicalFilePath();
  const FennoxFolder app(root + "/app", FennoxFolder::Module::Recording);
  QVERIFY(app.isValid());
  const QString appDir = app.folder();
  QVERIFY(app.writeSettings("[server]\nip=h\nport=1\nbase=/b\n[programlog]\nuploadlog=u\n"));
  QVERIFY(writeFile(root + "/outside/kept.txt", "kept"));
  QVERIFY(writeFile(root + "/outside/deep/kept.txt", "deep"));
  QDir().mkpath(QFileInfo(appDir + "/" + link).absolutePath());
  const QString made = makeLink(root + "/" + target, appDir + "/" + link);
  if (!made.isEmpty()) {
#ifdef Q_OS_WIN
    // On Windows itself a link to a file needs the privilege or developer mode.
    if (!runningUnderWine() && !QFileInfo(root + "/" + target).isDir()) QSKIP(qPrintable(made));
#endif
    QFAIL(qPrintable(made));
  }
  // Files of the dump folder itself, which go in any case (through the link when the dump folder
  // is one: those then lie outside and stay).
  makeDumpEntries(appDir + "/dump/", {"a.dmp", "sub/b.dmp"});
  const QMap<QString, QByteArray> outside = filesBelow(root + "/outside");

  QProcessEnvironment processEnv = FennoxFolder::environment();
  processEnv.insert("FENNOX_MODULE_MODE", "accept");
  const ProcessResult fennox = app.run({"a.dmp"}, 60000, processEnv);
  QVERIFY2(fennox.finished, qPrintable(fennox.error));
  QCOMPARE(fennox.exitStatus, QProcess::NormalExit);
  QCOMPARE(fennox.exitCode, 0);

  QCOMPARE(filesBelow(root + "/outside"), outside);
  const QFileInfo linkAfter(appDir + "/" + link);
  if (runningUnderWine()) {
    // Wine shows a link made on the host side as what it points to, whatever the flags of the
    // open, and deleting through such a handle deletes the target: the link has to stay. A Wine
    // that opens the link itself fails this row, and the Windows answer below then holds.
    QVERIFY2(linkAfter.exists(), "Wine removed the link: expect the dump folder to be gone");
    QVERIFY(!QFileInfo::exists(appDir + "/dump/a.dmp") || link == "dump");
  } else {
    QVERIFY2(!linkAfter.exists() && !linkAfter.isSymLink(), qPrintable(linkAfter.filePath()));
    const QFileInfo dumpAfter(appDir + "/dump");
    QVERIFY2(!dumpAfter.exists() && !dumpAfter.isSymLink(), "the dump folder is still there");
  }
}

// The values behind the names the other rows use: the caller reads the exit codes, and the
// class names are the ones Fennox's classes are known by.
void FennoxProgramTest::namesAndCodesKeepTheirValues() {
  QCOMPARE(fennox::kExitNoSettingsFile, -1);
  QCOMPARE(fennox::kExitNoNetworkService, -2);
  QCOMPARE(fennox::kExitAddressTooLong, -3);
  QCOMPARE(ConfigManager::staticMetaObject.className(), "ConfigManager");
  QCOMPARE(CrashProc::staticMetaObject.className(), "CrashProc");
}

QTEST_GUILESS_MAIN(FennoxProgramTest)
#include "tst_fennox_program.moc"
