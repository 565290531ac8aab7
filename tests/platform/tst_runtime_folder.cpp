/*
 * Checks which folder platform::runtimeFolder() picks for the named objects, and that a picked
 * folder is a real directory, owned by the effective user, with mode 0700. Each row of
 * choice_data() describes what the override variable names; choice() builds that on disk, sets the
 * variable, and only then asks for the folder. A refused override has to give an empty string, not
 * the default.
 */
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

#include "platform/runtime_folder.h"
#include "test_environment.h"

class RuntimeFolderTest : public QObject {
  Q_OBJECT

 private slots:
  // The folder of the named objects follows the user alone, or the explicit override when it
  // names a folder that is safe to use; XDG_RUNTIME_DIR never plays a part.
  void choice_data() {
    QTest::addColumn<QString>("setup");  // what QUILLO_NAMED_OBJECTS_DIR names
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("expect");  // "override", "default" or "none"
    QTest::newRow("private folder") << "folder" << 0700 << "override";
    QTest::newRow("private, trailing slash") << "folder/" << 0700 << "override";
    QTest::newRow("missing: made private") << "missing" << 0700 << "override";
    QTest::newRow("group may read") << "folder" << 0750 << "none";
    QTest::newRow("others may enter") << "folder" << 0701 << "none";
    QTest::newRow("open to all") << "folder" << 0777 << "none";
    QTest::newRow("symbolic link to a private folder") << "link" << 0700 << "none";
    QTest::newRow("a file") << "file" << 0600 << "none";
    QTest::newRow("relative") << "relative" << 0700 << "none";
    QTest::newRow("someone else's folder") << "foreign" << 0700 << "none";
    QTest::newRow("empty: the user's default") << "empty" << 0700 << "default";
    QTest::newRow("unset: the user's default") << "unset" << 0700 << "default";
  }
  void choice() {
    QFETCH(QString, setup);
    QFETCH(int, mode);
    QFETCH(QString, expect);
    TestEnvironment env;
    QVERIFY(env.isValid());
    const QString savedCurrent = QDir::currentPath();
    // The relative row proves something only if its name can be resolved from the current folder.
    // That folder belongs to the whole process, so the guard below puts it back even when a check
    // returns early.
    QVERIFY(QDir::setCurrent(env.root()));
    auto restoreCurrent = qScopeGuard([&] { QDir::setCurrent(savedCurrent); });
    // A private runtime folder of the session, which must not be taken instead.
    QVERIFY(QFile::exists(env.runtimeDir()));

    const QString folder = env.makeFolder("objects-here");
    // Set with chmod because the mode given to a newly made folder is cut by the umask.
    QCOMPARE(::chmod(QFile::encodeName(folder).constData(), static_cast<mode_t>(mode)), 0);
    QString value = folder;
    if (setup == "folder/") {
      value = folder + "/";
    } else if (setup == "missing") {
      value = env.root() + "/not-yet";
    } else if (setup == "link") {
      value = env.root() + "/objects-link";
      QVERIFY(QFile::link(folder, value));
    } else if (setup == "file") {
      value = env.root() + "/objects-file";
      QFile file(value);
      QVERIFY(file.open(QIODevice::WriteOnly));
    } else if (setup == "relative") {
      value = "objects-here";  // would name the private folder if taken from the current folder
    } else if (setup == "foreign") {
      if (::geteuid() != 0) QSKIP("handing a folder to another user needs root");
      // The mode stays 0700, so the owner is the only thing wrong with this folder.
      QCOMPARE(::chown(QFile::encodeName(folder).constData(), 65534, 65534), 0);
    } else if (setup == "empty") {
      value.clear();
    }
    if (setup == "unset")
      qunsetenv(platform::kNamedObjectsFolderVariable);
    else
      qputenv(platform::kNamedObjectsFolderVariable, QFile::encodeName(value));

    const QString got = QString::fromStdString(platform::runtimeFolder());
    if (expect == "none") {
      QCOMPARE(got, QString());
      return;
    }
    // For user id 1000 the default is /tmp/quillo-companions-1000. The row with a trailing slash
    // expects the plain folder, so the slash must be gone from the result.
    const QString expected = expect == "default"
                                 ? QString("/tmp/quillo-companions-%1").arg(::geteuid())
                                 : (setup == "missing" ? value : folder);
    QCOMPARE(got, expected);
    struct stat info;
    // lstat does not follow links, so a symbolic link in this place would fail the directory
    // check.
    QCOMPARE(::lstat(QFile::encodeName(expected).constData(), &info), 0);
    QVERIFY(S_ISDIR(info.st_mode));
    QCOMPARE(info.st_uid, ::geteuid());
    QCOMPARE(info.st_mode & 0777, 0700u);
  }
};

QTEST_GUILESS_MAIN(RuntimeFolderTest)
#include "tst_runtime_folder.moc"
