#include <QtTest>

#include <cstdint>

#include "held_file.h"
#include "platform/file_io.h"
#include "process_start.h"
#include "test_environment.h"
#include "test_files.h"

using namespace testfiles;

namespace {

std::u16string u16(const QString& path) { return path.toStdU16String(); }

}  // namespace

class FileIoTest : public QObject {
  Q_OBJECT

 private slots:
  // The debug log's way with files: append by a UTF-16 path, rename by UTF-16 paths. Names
  // outside ASCII must land on the same file as the framework names it, whatever the system's
  // code page. The size an append gives is the file's, lines that another writer added between
  // two appends included: rotation goes by it.
  void appendAndRename_data() {
    QTest::addColumn<QString>("folderName");
    QTest::addColumn<QString>("name");
    QTest::newRow("ascii") << "logs" << "ctdebug.log";
    QTest::newRow("chinese") << QStringLiteral(u"标签打印") << QStringLiteral(u"调试日志.log");
    QTest::newRow("chinese folder, ascii name") << QStringLiteral(u"日志 程序") << "ctdebug.log";
  }
  void appendAndRename() {
    QFETCH(QString, folderName);
    QFETCH(QString, name);
    TestEnvironment env;
    const QString folder = env.makeFolder(folderName);
    const QString path = folder + "/" + name;
    std::int64_t size = -2;
    QVERIFY(platform::appendToFile(u16(path), "first\r\n", 7, &size));
    QCOMPARE(size, std::int64_t(7));
    {
      QFile other(path);
      QVERIFY(other.open(QIODevice::Append));
      QCOMPARE(other.write("other\r\n"), qint64(7));
    }
    QVERIFY(platform::appendToFile(u16(path), "second\r\n", 8, &size));
    QCOMPARE(size, std::int64_t(22));
    QCOMPARE(readFile(path), QByteArray("first\r\nother\r\nsecond\r\n"));

    QCOMPARE(platform::renameFile(u16(path), u16(path + ".1714550000")), 0);
    QVERIFY(!QFile::exists(path));
    QCOMPARE(readFile(path + ".1714550000"), QByteArray("first\r\nother\r\nsecond\r\n"));
  }

  // A program that holds the file open for reading costs neither an append nor the rename,
  // as long as it shares writing and deletion; its handle follows the file to its new name.
  void readerHoldingTheFile() {
    TestEnvironment env;
    const QString path = env.root() + "/ctdebug.log";
    {
      QFile file(path);
      QVERIFY(file.open(QIODevice::WriteOnly));
      QCOMPARE(file.write("first\r\n"), qint64(7));
    }
    HeldFile reader(path);
    QVERIFY(reader.isOpen());

    std::int64_t size = -2;
    QVERIFY2(platform::appendToFile(u16(path), "second\r\n", 8, &size),
             "the file did not open while another program held it");
    QCOMPARE(size, std::int64_t(15));
    QCOMPARE(reader.readAll(), QByteArray("first\r\nsecond\r\n"));

    QCOMPARE(platform::renameFile(u16(path), u16(path + ".1714550000")), 0);
    QVERIFY(!QFile::exists(path));
    QCOMPARE(readFile(path + ".1714550000"), QByteArray("first\r\nsecond\r\n"));
    QCOMPARE(reader.readAll(), QByteArray("first\r\nsecond\r\n"));
  }

  // Another program that keeps the log open, with any access, as long as it shares reading,
  // writing and deletion (most editors and tail tools do), costs neither an append nor the
  // rename.
  void anotherProcessHoldingTheFile_data() {
    QTest::addColumn<QString>("access");
    QTest::newRow("for reading") << "read";
    QTest::newRow("for writing") << "write";
    QTest::newRow("for reading and writing") << "read-write";
    QTest::newRow("for appending") << "append";
  }
  void anotherProcessHoldingTheFile() {
    QFETCH(QString, access);
    TestEnvironment env;
    const QString path = env.root() + "/ctdebug.log";
    {
      QFile file(path);
      QVERIFY(file.open(QIODevice::WriteOnly));
      QCOMPARE(file.write("first\r\n"), qint64(7));
    }
    QProcess holder;
    QString why;
    const bool started = startProcess(holder, QStringLiteral(QC_TEST_BIN_DIR) + "/platform_file_holder",
                                      {QDir::toNativeSeparators(path), access}, &why);
    auto stopHolder = qScopeGuard([&] {
      holder.write("\n");
      holder.closeWriteChannel();
      if (!holder.waitForFinished(10000)) {
        holder.kill();
        holder.waitForFinished(5000);
      }
    });
    QVERIFY2(started, qPrintable(why));
    QVERIFY2(holder.waitForReadyRead(10000), "the holder said nothing within 10 s");
    QCOMPARE(holder.readLine().trimmed(), QByteArray("held"));

    std::int64_t size = -2;
    QVERIFY2(platform::appendToFile(u16(path), "second\r\n", 8, &size),
             "the file did not open while another program held it");
    QCOMPARE(size, std::int64_t(15));
    QCOMPARE(readFile(path), QByteArray("first\r\nsecond\r\n"));
    QCOMPARE(platform::renameFile(u16(path), u16(path + ".1714550000")), 0);
    QCOMPARE(readFile(path + ".1714550000"), QByteArray("first\r\nsecond\r\n"));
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
    QVERIFY(platform::renameFile(u16(from), u16(to)) != 0);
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
    std::int64_t size = -2;
    QVERIFY(!platform::appendToFile(std::u16string(), "x", 1, &size));
    QVERIFY(!platform::appendToFile((env.root() + "/missing/folder/x.log").toStdU16String(), "x", 1, &size));
    QCOMPARE(size, std::int64_t(-2));
    QVERIFY(platform::renameFile(u16(env.root() + "/nothing"), u16(env.root() + "/other")) != 0);
    QVERIFY(platform::renameFile(std::u16string(), u16(env.root() + "/other")) != 0);
  }
};

QTEST_GUILESS_MAIN(FileIoTest)
#include "tst_file_io.moc"
