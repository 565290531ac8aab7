#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

#include "platform/runtime_folder.h"
#include "test_environment.h"

class RuntimeFolderTest : public QObject {
  Q_OBJECT

 private slots:
  // How XDG_RUNTIME_DIR is set up decides between it and the private fallback below /tmp.
  void choice_data() {
    QTest::addColumn<QString>("setup");     // what XDG_RUNTIME_DIR names
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("expectXdg");
    QTest::newRow("private folder") << "folder" << 0700 << true;
    QTest::newRow("private, trailing slash") << "folder/" << 0700 << true;
    QTest::newRow("group may read") << "folder" << 0750 << false;
    QTest::newRow("others may enter") << "folder" << 0701 << false;
    QTest::newRow("open to all") << "folder" << 0777 << false;
    QTest::newRow("symbolic link to a private folder") << "link" << 0700 << false;
    QTest::newRow("a file") << "file" << 0600 << false;
    QTest::newRow("missing") << "missing" << 0700 << false;
    QTest::newRow("relative") << "relative" << 0700 << false;
    QTest::newRow("unset") << "unset" << 0700 << false;
  }
  void choice() {
    QFETCH(QString, setup);
    QFETCH(int, mode);
    QFETCH(bool, expectXdg);
    TestEnvironment env;
    QVERIFY(env.isValid());
    const QString savedCurrent = QDir::currentPath();
    QVERIFY(QDir::setCurrent(env.root()));
    auto restoreCurrent = qScopeGuard([&] { QDir::setCurrent(savedCurrent); });
    const QString folder = env.makeFolder("xdg");
    QCOMPARE(::chmod(QFile::encodeName(folder).constData(), static_cast<mode_t>(mode)), 0);
    QString value = folder;
    if (setup == "folder/") {
      value = folder + "/";
    } else if (setup == "link") {
      value = env.root() + "/xdg-link";
      QVERIFY(QFile::link(folder, value));
    } else if (setup == "file") {
      value = env.root() + "/xdg-file";
      QFile file(value);
      QVERIFY(file.open(QIODevice::WriteOnly));
    } else if (setup == "missing") {
      value = env.root() + "/nothing-here";
    } else if (setup == "relative") {
      value = "xdg";  // would name the private folder if taken from the current folder
    }
    if (setup == "unset")
      qunsetenv("XDG_RUNTIME_DIR");
    else
      qputenv("XDG_RUNTIME_DIR", QFile::encodeName(value));

    const QString got = QString::fromStdString(platform::runtimeFolder());
    if (expectXdg) {
      QCOMPARE(got, folder);
      return;
    }
    const QString fallback = QString("/tmp/quillo-companions-%1").arg(::geteuid());
    QCOMPARE(got, fallback);
    struct stat info;
    QCOMPARE(::lstat(QFile::encodeName(fallback).constData(), &info), 0);
    QVERIFY(S_ISDIR(info.st_mode));
    QCOMPARE(info.st_uid, ::geteuid());
    QCOMPARE(info.st_mode & 0777, 0700u);
  }
};

QTEST_GUILESS_MAIN(RuntimeFolderTest)
#include "tst_runtime_folder.moc"
