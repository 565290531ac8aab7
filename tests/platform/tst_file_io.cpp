#include <QtTest>

#include <cstdio>
#include <cstring>

#include "platform/file_io.h"
#include "platform/text_codec.h"
#include "test_environment.h"

class FileIoTest : public QObject {
  Q_OBJECT

 private slots:
  // The debug log's way with files: open by a UTF-16 path for appending, rename by code page
  // 936 paths. Names outside ASCII must land on the same file as the framework names it.
  void appendAndRename_data() {
    QTest::addColumn<QString>("name");
    QTest::newRow("ascii") << "ctdebug.log";
    QTest::newRow("chinese") << QStringLiteral(u"调试日志.log");
  }
  void appendAndRename() {
    QFETCH(QString, name);
    TestEnvironment env;
    const QString folder = env.makeFolder(QStringLiteral(u"标签打印"));
    const QString path = folder + "/" + name;
    for (const char* line : {"first\r\n", "second\r\n"}) {
      std::FILE* file = platform::openFile(path.toStdU16String(), "ab");
      QVERIFY(file);
      QCOMPARE(std::fwrite(line, 1, std::strlen(line), file), std::strlen(line));
      std::fclose(file);
    }
    {
      // Closed again before the rename: Windows renames no file that is open.
      QFile written(path);
      QVERIFY(written.open(QIODevice::ReadOnly));
      QCOMPARE(written.readAll(), QByteArray("first\r\nsecond\r\n"));
    }

    const std::string from = platform::utf16ToCp936(path.toStdU16String());
    const std::string to = platform::utf16ToCp936((path + ".1714550000").toStdU16String());
    QCOMPARE(platform::renameCp936(from.c_str(), to.c_str()), 0);
    QVERIFY(!QFile::exists(path));
    QVERIFY(QFile::exists(path + ".1714550000"));
  }

  // Like the runtime library's rename on Windows, a rename never replaces what already has the
  // target name: a rotated log must not overwrite an older one.
  void renameKeepsAnExistingTarget_data() {
    QTest::addColumn<bool>("targetIsFolder");
    QTest::newRow("file") << false;
    QTest::newRow("empty folder") << true;
  }
  void renameKeepsAnExistingTarget() {
    QFETCH(bool, targetIsFolder);
    TestEnvironment env;
    const QString from = env.root() + "/ctdebug.log";
    const QString to = from + ".1714550000";
    for (const auto& file : {std::make_pair(from, QByteArray("new")), std::make_pair(to, QByteArray("old"))}) {
      if (targetIsFolder && file.first == to) {
        QVERIFY(QDir().mkdir(to));
        continue;
      }
      QFile out(file.first);
      QVERIFY(out.open(QIODevice::WriteOnly));
      QCOMPARE(out.write(file.second), qint64(3));
    }
    QVERIFY(platform::renameCp936(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) != 0);
    QFile kept(from);
    QVERIFY(kept.open(QIODevice::ReadOnly));
    QCOMPARE(kept.readAll(), QByteArray("new"));
    if (targetIsFolder) {
      QVERIFY(QFileInfo(to).isDir());
    } else {
      QFile older(to);
      QVERIFY(older.open(QIODevice::ReadOnly));
      QCOMPARE(older.readAll(), QByteArray("old"));
    }
  }

  void openFailures() {
    TestEnvironment env;
    QVERIFY(!platform::openFile(std::u16string(), "ab"));
    QVERIFY(!platform::openFile((env.root() + "/missing/folder/x.log").toStdU16String(), "ab"));
    QVERIFY(platform::renameCp936((env.root() + "/nothing").toLocal8Bit().constData(),
                                  (env.root() + "/other").toLocal8Bit().constData()) != 0);
  }
};

QTEST_GUILESS_MAIN(FileIoTest)
#include "tst_file_io.moc"
