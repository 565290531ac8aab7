// Deleting a folder with everything in it (platform::removeTree): every kind of entry goes,
// hidden and read-only ones included. What becomes of links is shown with Fennox's clearing
// (fennox/tst_fennox_program.cpp), where the links are made as another account would.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtTest>

#include "platform/tree_removal.h"
#include "test_environment.h"

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace {

// Makes the entries below `root`: a name ending in '/' is a folder; a file name may start with
// "hidden:" (on Windows the hidden and system attributes, elsewhere a dot file) or
// "readonly:".
bool makeEntries(const QString& root, const QStringList& entries) {
  for (QString entry : entries) {
    if (entry.endsWith('/')) {
      if (!QDir().mkpath(root + "/" + entry)) return false;
      continue;
    }
    const bool hidden = entry.contains("hidden:");
    const bool readOnly = entry.contains("readonly:");
    entry.remove("hidden:").remove("readonly:");
    const QString path = root + "/" + entry;
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write("x") != 1) return false;
    file.close();
    if (readOnly && !QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::ReadUser))
      return false;
#ifdef Q_OS_WIN
    if (hidden && !SetFileAttributesW(reinterpret_cast<const wchar_t*>(
                                          QDir::toNativeSeparators(path).utf16()),
                                      FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM))
      return false;
#else
    (void)hidden;
#endif
  }
  return true;
}

}  // namespace

class TreeRemovalTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() { QVERIFY(env_.isValid()); }
  void removesEverything_data();
  void removesEverything();

 private:
  TestEnvironment env_;
  int cases_ = 0;
};

void TreeRemovalTest::removesEverything_data() {
  QTest::addColumn<bool>("made");            // false: no folder at all
  QTest::addColumn<QStringList>("entries");  // below the folder
  QTest::addColumn<QString>("suffix");       // added to the folder's path when it is given

  QTest::newRow("files, folders, hidden and read-only entries")
      << true
      << QStringList{"a.dmp", "hidden:.h.dmp", "readonly:r.dmp", "sub/b.dmp",
                     "sub/deeper/hidden:c.dmp", "sub/readonly:d.dmp", "empty/", "sub/empty/"}
      << QString();
  QTest::newRow("empty folder") << true << QStringList() << QString();
  QTest::newRow("trailing separator") << true << QStringList{"a.dmp", "sub/b.dmp"} << "/";
  QTest::newRow("no folder at all") << false << QStringList() << QString();
}

void TreeRemovalTest::removesEverything() {
  QFETCH(bool, made);
  QFETCH(QStringList, entries);
  QFETCH(QString, suffix);

  const QString parent = env_.makeFolder(QString("case%1").arg(++cases_));
  const QString folder = parent + "/dump";
  if (made) {
    QVERIFY(QDir().mkpath(folder));
    QVERIFY(makeEntries(folder, entries));
  }
  QFile beside(parent + "/beside.txt");
  QVERIFY(beside.open(QIODevice::WriteOnly) && beside.write("kept") == 4);
  beside.close();

  QVERIFY(platform::removeTree((folder + suffix).toStdU16String()));
  const QStringList left = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System |
                                                  QDir::NoDotAndDotDot);
  QVERIFY2(!QFileInfo::exists(folder), qPrintable("left: " + left.join(' ')));
  QVERIFY(QFileInfo::exists(parent + "/beside.txt"));
}

QTEST_GUILESS_MAIN(TreeRemovalTest)
#include "tst_tree_removal.moc"
