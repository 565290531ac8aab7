// The debug log inside one process: the layout of a line, thresholds, cuts, rotation and the
// choice of the log's folder. Every case points the process's settings record at a folder of
// its own and puts the record back afterwards.
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QtTest>

#ifndef Q_OS_WIN
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "contended_log.h"
#include "debuglog/debuglog.h"
#include "helpers/contended_message.h"
#include "debuglog/log_folder.h"
#include "held_file.h"
#include "platform/calendar_clock.h"
#include "platform/process_info.h"
#include "platform/text_codec.h"
#include "test_environment.h"
#include "test_files.h"

using namespace testfiles;

namespace {

constexpr qint64 kMaxFileSize = 524288000;
constexpr int kMaxLine = 10239;

// One whole line; the captures are the fields in order.
const QRegularExpression& linePattern() {
  static const QRegularExpression pattern(
      QStringLiteral("^\\[(\\d{4})-(\\d{2})-(\\d{2}) (\\d{2}):(\\d{2}):(\\d{2})\\.(\\d{3})\\]"
                     "\\[(\\d+)\\]\\[(-?\\d+)\\]\\[(\\d+)\\]\\[(\\d+)\\]\\[(\\d+)\\|([^|]*)\\|"
                     "(.*)\\]\\r\\n\\z"),
      QRegularExpression::DotMatchesEverythingOption);
  return pattern;
}

// Bytes as Latin-1, so that every byte maps to one character and back.
QString bytes(const QByteArray& data) { return QString::fromLatin1(data); }

void setField(char (&field)[260], const QByteArray& value) {
  std::memset(field, 0, sizeof(field));
  std::memcpy(field, value.constData(), static_cast<size_t>(qMin(value.size(), 259)));
}

// Points the settings record at `folder` for the life of the object. The folder goes in as
// code page 936, as the log takes it from the executable's path.
class RedirectedLog {
 public:
  explicit RedirectedLog(const QString& folder) : saved_(debugLogSettings()), folder_(folder) {
    DebugLogSettings& settings = debugLogSettings();
    setField(settings.logFolder,
             QByteArray::fromStdString(platform::utf16ToCp936(folder.toStdU16String())));
    setField(settings.logFilePath, QByteArray());
    resolveLogPath(settings.logFolder, settings.logFilePath);
  }
  ~RedirectedLog() { debugLogSettings() = saved_; }
  RedirectedLog(const RedirectedLog&) = delete;
  RedirectedLog& operator=(const RedirectedLog&) = delete;

  QString logPath() const { return folder_ + "/ctdebug.log"; }
  QByteArray contents() const { return readFile(logPath()); }
  QStringList rotatedFiles() const {
    return QDir(folder_).entryList({"ctdebug.log.*"}, QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot);
  }

 private:
  DebugLogSettings saved_;
  QString folder_;
};

// The tag and source line of every call in the line-layout table.
constexpr char kLayoutTag[] = "PushQuery::parsePushMessage";
constexpr std::uint32_t kLayoutLine = 321;

// One call of writeDebugLog at level 4 on channel 0 with kLayoutTag and kLayoutLine: a row of
// the line-layout table, since the arguments of a printf-style call cannot be put in a column.
using LayoutCall = void (*)();

}  // namespace

Q_DECLARE_METATYPE(LayoutCall)

class DebugLogTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase();
  void lineLayout_data();
  void lineLayout();
  void ownLineFormat();
  void thresholds_data();
  void thresholds();
  void cuts_data();
  void cuts();
  void rotation_data();
  void rotation();
  void failedRotationIsRetried_data();
  void failedRotationIsRetried();
  void readerHoldingTheLog_data();
  void readerHoldingTheLog();
  void rotatedLogName_data();
  void rotatedLogName();
  void unopenableFileDropsLine();
  void threadsWriteWholeLines_data();
  void threadsWriteWholeLines();
  void forkedChildShowsItsOwnIds();
  void resolveLogPath_data();
  void resolveLogPath();
  void resolveLogPathWithoutFields();
  void executableFolder_data();
  void executableFolder();
  void exactExecutableFolder_data();
  void exactExecutableFolder();
  void endsWithSeparator_data();
  void endsWithSeparator();

 private:
  // A new, empty folder; `name` gives its last component.
  QString freshFolder(const QString& name = QString());
  // The length of the line that writeDebugLog(0, 0, "T", 1, "%s", message) produces.
  qint64 lineLength(const QByteArray& message);

  std::unique_ptr<TestEnvironment> env_;
  int folders_ = 0;
};

void DebugLogTest::initTestCase() {
  // Before the first line: the named mutex keeps its lock file in the runtime folder.
  env_ = std::make_unique<TestEnvironment>();
  QVERIFY(env_->isValid());
}

QString DebugLogTest::freshFolder(const QString& name) {
  const QString folder = QStringLiteral("logs/%1").arg(++folders_);
  return env_->makeFolder(name.isEmpty() ? folder : folder + "/" + name);
}

qint64 DebugLogTest::lineLength(const QByteArray& message) {
  RedirectedLog log(freshFolder());
  writeDebugLog(0, 0, "T", 1, "%s", message.constData());
  return QFileInfo(log.logPath()).size();
}

void DebugLogTest::lineLayout_data() {
  QTest::addColumn<LayoutCall>("call");
  QTest::addColumn<QByteArray>("message");  // the message as the line shows it

  // Message bytes go out unchanged: code page 936 text, UTF-8 JSON, a percent sign.
  QTest::newRow("message bytes unchanged")
      << LayoutCall([] {
           writeDebugLog(0, 4, kLayoutTag, kLayoutLine, "code=%d %s %s 100%%", 100,
                         "\xc7\xeb\xc7\xf3\xca\xa7\xb0\xdc", "{\"t\":\"\xe4\xbd\xa0\"}");
         })
      << QByteArray("code=100 \xc7\xeb\xc7\xf3\xca\xa7\xb0\xdc {\"t\":\"\xe4\xbd\xa0\"} 100%");
  QTest::newRow("empty message")
      << LayoutCall([] { writeDebugLog(0, 4, kLayoutTag, kLayoutLine, "%s", ""); })
      << QByteArray();
  // A NUL that the format writes ends the message there; the line keeps "]" and CR LF.
  QTest::newRow("NUL inside the message ends it")
      << LayoutCall([] { writeDebugLog(0, 4, kLayoutTag, kLayoutLine, "before%cafter", 0); })
      << QByteArray("before");
  QTest::newRow("NUL first: empty message")
      << LayoutCall([] { writeDebugLog(0, 4, kLayoutTag, kLayoutLine, "%cafter", 0); })
      << QByteArray();
  // The formatted text is longer than the message buffer, so it is cut there too.
  QTest::newRow("NUL before a cut message's end")
      << LayoutCall([] {
           const QByteArray rest(20000, 'x');
           writeDebugLog(0, 4, kLayoutTag, kLayoutLine, "before%c%s", 0, rest.constData());
         })
      << QByteArray("before");
}

void DebugLogTest::lineLayout() {
  QFETCH(LayoutCall, call);
  QFETCH(QByteArray, message);

  RedirectedLog log(freshFolder());
  const QDateTime before = QDateTime::currentDateTime();
  call();
  const QDateTime after = QDateTime::currentDateTime();
  // A line that lost its end would have this one glued onto it.
  writeDebugLog(0, 0, "Next", 7, "next");

  const QByteArray content = log.contents();
  const int firstEnd = content.indexOf("\r\n") + 2;
  QVERIFY2(firstEnd >= 2, content.constData());
  const QRegularExpressionMatch m = linePattern().match(bytes(content.left(firstEnd)));
  QVERIFY2(m.hasMatch(), content.constData());

  const QDateTime stamp(
      QDate(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt()),
      QTime(m.captured(4).toInt(), m.captured(5).toInt(), m.captured(6).toInt(),
            m.captured(7).toInt()));
  QVERIFY2(stamp.isValid(), qPrintable(m.captured(0)));
  // The clock shows milliseconds, so allow for the rounding on both sides.
  QVERIFY(stamp >= before.addMSecs(-1000) && stamp <= after.addMSecs(1000));

  QCOMPARE(m.captured(8), QStringLiteral("0"));
  QCOMPARE(m.captured(9), QStringLiteral("4"));
  QCOMPARE(m.captured(10).toULongLong(), quint64(QCoreApplication::applicationPid()));
  QCOMPARE(m.captured(11).toULongLong(), quint64(platform::currentThreadId()));
  QCOMPARE(m.captured(12), QString::number(kLayoutLine));
  QCOMPARE(m.captured(13), QString::fromLatin1(kLayoutTag));
  QCOMPARE(m.captured(14).toLatin1(), message);

  const QRegularExpressionMatch next = linePattern().match(bytes(content.mid(firstEnd)));
  QVERIFY2(next.hasMatch(), content.constData());
  QCOMPARE(next.captured(13), QStringLiteral("Next"));
  QCOMPARE(next.captured(14), QStringLiteral("next"));
}

// A line format put into the settings record replaces the log's own layout.
void DebugLogTest::ownLineFormat() {
  RedirectedLog log(freshFolder());
  debugLogSettings().lineFormat = "<%.10s> c=%u l=%u pid=%u tid=%u line=%u %s: %s\n";
  writeDebugLog(3, 4, "Test::ownLineFormat", 42, "v=%d", 7);
  const QByteArray expected =
      QStringLiteral("c=3 l=4 pid=%1 tid=%2 line=42 Test::ownLineFormat: v=7\n")
          .arg(QCoreApplication::applicationPid())
          .arg(platform::currentThreadId())
          .toLatin1();
  const QByteArray content = log.contents();
  QVERIFY2(QRegularExpression("^<\\d{4}-\\d{2}-\\d{2}> ").match(bytes(content)).hasMatch(),
           content.constData());
  QCOMPARE(content.mid(13), expected);
}

void DebugLogTest::thresholds_data() {
  QTest::addColumn<quint32>("channel");
  QTest::addColumn<qint32>("level");
  QTest::addColumn<qint32>("globalLevel");
  QTest::addColumn<int>("ownChannel");  // the channel given a threshold of its own, or -1
  QTest::addColumn<qint32>("ownLevel");
  QTest::addColumn<bool>("switchedOff");
  QTest::addColumn<bool>("written");

  QTest::newRow("level 0 on channel 0") << 0u << 0 << 0 << -1 << 0 << false << true;
  QTest::newRow("level 4 on channel 0") << 0u << 4 << 0 << -1 << 0 << false << true;
  QTest::newRow("level -1") << 0u << -1 << 0 << -1 << 0 << false << false;
  QTest::newRow("lowest level") << 0u << INT_MIN << 0 << -1 << 0 << false << false;
  QTest::newRow("below the global level") << 5u << 2 << 3 << -1 << 0 << false << false;
  QTest::newRow("at the global level") << 5u << 3 << 3 << -1 << 0 << false << true;
  QTest::newRow("own threshold above the global") << 3u << 4 << 0 << 3 << 7 << false << false;
  QTest::newRow("own threshold below the global") << 3u << 1 << 5 << 3 << 1 << false << true;
  QTest::newRow("threshold 8 means none of its own") << 7u << 1 << 2 << 7 << 8 << false << false;
  // Channel 7 is the last one with a threshold of its own, on either side of the global one.
  QTest::newRow("channel 7 own threshold below the global")
      << 7u << 1 << 5 << 7 << 1 << false << true;
  QTest::newRow("channel 7 own threshold above the global")
      << 7u << 4 << 0 << 7 << 7 << false << false;
  QTest::newRow("channel 8 judged by the global level")
      << 8u << 0 << 0 << 0 << 5 << false << true;
  QTest::newRow("channel 8 below the global level") << 8u << 1 << 2 << 0 << 0 << false << false;
  QTest::newRow("largest channel") << 0xFFFFFFFFu << 3 << 3 << 7 << 7 << false << true;
  QTest::newRow("negative level under a lower global level")
      << 0u << -1 << -5 << -1 << 0 << false << true;
  QTest::newRow("switched off") << 0u << 4 << 0 << -1 << 0 << true << false;
}

void DebugLogTest::thresholds() {
  QFETCH(quint32, channel);
  QFETCH(qint32, level);
  QFETCH(qint32, globalLevel);
  QFETCH(int, ownChannel);
  QFETCH(qint32, ownLevel);
  QFETCH(bool, switchedOff);
  QFETCH(bool, written);

  RedirectedLog log(freshFolder());
  DebugLogSettings& settings = debugLogSettings();
  settings.globalLevel = globalLevel;
  if (ownChannel >= 0) settings.channelLevels[ownChannel] = ownLevel;
  if (switchedOff) settings.maxFileSize = 0;
  writeDebugLog(channel, level, "Test::thresholds", 7, "value");

  const QByteArray content = log.contents();
  if (!written) {
    QVERIFY2(!QFile::exists(log.logPath()), content.constData());
    return;
  }
  const QRegularExpressionMatch m = linePattern().match(bytes(content));
  QVERIFY2(m.hasMatch(), content.constData());
  // Both numbers are printed unsigned, as passed.
  QCOMPARE(m.captured(8), QString::number(channel));
  QCOMPARE(m.captured(9), QString::number(static_cast<quint32>(level)));
  QCOMPARE(m.captured(14), QStringLiteral("value"));
}

void DebugLogTest::cuts_data() {
  QTest::addColumn<int>("length");
  QTest::addColumn<bool>("ofWholeLine");  // length of the whole line rather than the message

  QTest::newRow("line of 10239 bytes, whole") << kMaxLine << true;
  QTest::newRow("line of 10240 bytes loses LF") << kMaxLine + 1 << true;
  QTest::newRow("line of 10241 bytes loses CR LF") << kMaxLine + 2 << true;
  QTest::newRow("line of 10242 bytes loses ] CR LF") << kMaxLine + 3 << true;
  QTest::newRow("message of 10239 bytes") << kMaxLine << false;
  QTest::newRow("message of 10240 bytes") << kMaxLine + 1 << false;
  QTest::newRow("message of 20000 bytes") << 20000 << false;
}

void DebugLogTest::cuts() {
  QFETCH(int, length);
  QFETCH(bool, ofWholeLine);

  // Everything before the message has a fixed length within this process.
  const int prefixLength = static_cast<int>(lineLength(QByteArray())) - 3;
  const int messageLength = ofWholeLine ? length - prefixLength - 3 : length;
  QVERIFY(messageLength > 0);
  QByteArray message(messageLength, 'x');
  // A distinct last byte shows where the message ends.
  message[messageLength - 1] = 'E';

  RedirectedLog log(freshFolder());
  writeDebugLog(0, 0, "T", 1, "%s", message.constData());

  const QByteArray content = log.contents();
  const QByteArray expected = (message + "]\r\n").left(kMaxLine - prefixLength);
  QCOMPARE(content.size(), qMin(prefixLength + messageLength + 3, kMaxLine));
  QCOMPARE(content.mid(prefixLength), expected);
  QVERIFY(content.left(prefixLength).endsWith("][1|T|"));
  QVERIFY(linePattern().match(bytes(content.left(prefixLength) + "m]\r\n")).hasMatch());
}

void DebugLogTest::rotation_data() {
  QTest::addColumn<qint64>("overshoot");  // file size after the write minus the limit
  QTest::addColumn<bool>("rotated");
  QTest::addColumn<QString>("folderName");  // the log folder's own name, or a generated one

  QTest::newRow("far below the limit") << -kMaxFileSize / 2 << false << QString();
  QTest::newRow("exactly at the limit") << qint64(0) << false << QString();
  QTest::newRow("one byte past the limit") << qint64(1) << true << QString();
  QTest::newRow("already past the limit") << qint64(4096) << true << QString();
  // The folder's name in code page 936 must reach the rename as the same folder, whatever the
  // system's own code page is.
  QTest::newRow("one byte past the limit, folder with a Chinese name")
      << qint64(1) << true << QStringLiteral(u"日志 程序");
}

void DebugLogTest::rotation() {
  QFETCH(qint64, overshoot);
  QFETCH(bool, rotated);
  QFETCH(QString, folderName);

  const QByteArray message("rotation probe");
  const qint64 length = lineLength(message);
  const qint64 initialSize = kMaxFileSize + overshoot - length;

  const QString folder = freshFolder(folderName);
  RedirectedLog log(folder);
  {
    // A sparse file: the size counts, not the space on the disk.
    QFile file(log.logPath());
    QVERIFY(file.open(QIODevice::WriteOnly));
    QVERIFY(file.resize(initialSize));
  }
  // Read from the clock the rotation reads: another clock may round the same moment to the
  // second before or after.
  const qint64 before = platform::calendarSeconds();
  writeDebugLog(0, 0, "T", 1, "%s", message.constData());
  const qint64 after = platform::calendarSeconds();

  if (!rotated) {
    QCOMPARE(QFileInfo(log.logPath()).size(), initialSize + length);
    QVERIFY(log.rotatedFiles().isEmpty());
    return;
  }

  QVERIFY(!QFile::exists(log.logPath()));
  const QStringList names = log.rotatedFiles();
  QCOMPARE(names.size(), 1);
  const QRegularExpressionMatch m =
      QRegularExpression("^ctdebug\\.log\\.(\\d+)$").match(names.first());
  QVERIFY2(m.hasMatch(), qPrintable(names.first()));
  const qint64 seconds = m.captured(1).toLongLong();
  QVERIFY2(seconds >= before && seconds <= after,
           qPrintable(QStringLiteral("%1 not within [%2, %3]")
                          .arg(seconds).arg(before).arg(after)));

  // The line that crossed the limit went into the file before it was renamed.
  QFile rotatedFile(folder + "/" + names.first());
  QVERIFY(rotatedFile.open(QIODevice::ReadOnly));
  QCOMPARE(rotatedFile.size(), initialSize + length);
  QVERIFY(rotatedFile.seek(initialSize));
  const QByteArray tail = rotatedFile.readAll();
  QVERIFY2(linePattern().match(bytes(tail)).hasMatch(), tail.constData());
  QVERIFY(tail.contains(message));

  // The next line starts a fresh file.
  writeDebugLog(0, 0, "T", 2, "after rotation");
  const QByteArray fresh = log.contents();
  QVERIFY2(linePattern().match(bytes(fresh)).hasMatch(), fresh.constData());
  QVERIFY(fresh.contains("|after rotation]"));
  QCOMPARE(log.rotatedFiles(), names);
}

void DebugLogTest::failedRotationIsRetried_data() {
  QTest::addColumn<bool>("byFile");  // the rotated names are taken by older logs, or by folders
  QTest::newRow("names taken by non-empty folders") << false;
  QTest::newRow("names taken by older rotated logs") << true;
}

void DebugLogTest::failedRotationIsRetried() {
  QFETCH(bool, byFile);
  const QString folder = freshFolder();
  RedirectedLog log(folder);
  {
    QFile file(log.logPath());
    QVERIFY(file.open(QIODevice::WriteOnly));
    QVERIFY(file.resize(kMaxFileSize + 1));
  }
  // Every name the rotation could pick in the next minute is taken, as after two rotations
  // within one second or a clock stepped back. An older log under such a name must survive.
  const qint64 now = platform::calendarSeconds();
  QStringList blockers;
  for (qint64 s = now; s <= now + 60; ++s) {
    const QString blocker = QStringLiteral("%1/ctdebug.log.%2").arg(folder).arg(s);
    if (byFile) {
      QFile older(blocker);
      QVERIFY(older.open(QIODevice::WriteOnly));
      QVERIFY(older.write("older log " + QByteArray::number(s)) > 0);
    } else {
      QVERIFY(QDir().mkpath(blocker + "/keep"));
    }
    blockers << blocker;
  }

  writeDebugLog(0, 0, "T", 1, "kept in place");
  QVERIFY(QFile::exists(log.logPath()));
  QCOMPARE(QFileInfo(log.logPath()).size(), kMaxFileSize + 1 + lineLength("kept in place"));
  QVERIFY(readFile(log.logPath()).endsWith("|kept in place]\r\n"));
  for (const QString& blocker : blockers) {
    if (byFile)
      QCOMPARE(readFile(blocker), "older log " + blocker.section('.', -1).toLatin1());
    else
      QVERIFY(QFileInfo::exists(blocker + "/keep"));
  }

  for (const QString& blocker : blockers) {
    if (byFile)
      QVERIFY(QFile::remove(blocker));
    else
      QVERIFY(QDir(blocker).removeRecursively());
  }
  writeDebugLog(0, 0, "T", 2, "retried");
  QVERIFY(!QFile::exists(log.logPath()));
  const QStringList names = log.rotatedFiles();
  QCOMPARE(names.size(), 1);
  QVERIFY(readFile(folder + "/" + names.first()).endsWith("|retried]\r\n"));
}

// A program that holds the log open for reading (sharing writing, as a log viewer does) costs
// no line. When it shares deletion too, the rotation goes ahead and it goes on reading the
// rotated file; when it does not, Windows refuses the rename until it lets go, and the lines
// keep landing in the log meanwhile.
void DebugLogTest::readerHoldingTheLog_data() {
  QTest::addColumn<bool>("sharesDeletion");
  QTest::newRow("reader sharing deletion") << true;
  QTest::newRow("reader not sharing deletion") << false;
}

void DebugLogTest::readerHoldingTheLog() {
  QFETCH(bool, sharesDeletion);
#ifndef Q_OS_WIN
  if (!sharesDeletion) QSKIP("only Windows has share modes; nothing refuses the rename here");
#endif
  const QString folder = freshFolder();
  RedirectedLog log(folder);
  writeDebugLog(0, 0, "T", 1, "before the reader");
  auto reader = std::make_unique<HeldFile>(log.logPath(), sharesDeletion);
  QVERIFY(reader->isOpen());

  writeDebugLog(0, 0, "T", 2, "while the reader holds the log");
  const QByteArray held = log.contents();
  QCOMPARE(held.count('\n'), 2);
  QVERIFY(held.endsWith("|while the reader holds the log]\r\n"));

  // The next line takes the file past the limit.
  debugLogSettings().maxFileSize = static_cast<std::uint32_t>(held.size());
  writeDebugLog(0, 0, "T", 3, "past the limit");
  if (!sharesDeletion) {
    QVERIFY(log.rotatedFiles().isEmpty());
    QCOMPARE(log.contents().count('\n'), 3);
    QVERIFY(log.contents().endsWith("|past the limit]\r\n"));
    reader.reset();
    writeDebugLog(0, 0, "T", 4, "reader gone");
  }
  QVERIFY(!QFile::exists(log.logPath()));
  const QStringList names = log.rotatedFiles();
  QCOMPARE(names.size(), 1);
  const QByteArray rotated = readFile(folder + "/" + names.first());
  QCOMPARE(rotated.count('\n'), sharesDeletion ? 3 : 4);
  QVERIFY(rotated.endsWith(sharesDeletion ? "|past the limit]\r\n" : "|reader gone]\r\n"));
  if (reader) QCOMPARE(reader->readAll(), rotated);

  writeDebugLog(0, 0, "T", 5, "after rotation");
  QVERIFY(log.contents().endsWith("|after rotation]\r\n"));
  QCOMPARE(log.contents().count('\n'), 1);
}

void DebugLogTest::rotatedLogName_data() {
  QTest::addColumn<QByteArray>("folder");
  QTest::addColumn<quint64>("seconds");
  QTest::addColumn<QByteArray>("name");

  const QByteArray folder = "C:\\Quillo\\";
  // Folders of 237 and 238 bytes leave a name of 259 and 260 bytes with ten digits.
  const QByteArray fits = "C:\\" + QByteArray(233, 'f') + "\\";
  const QByteArray tooLong = "C:\\" + QByteArray(234, 'f') + "\\";
  QTest::newRow("ordinary time") << folder << quint64(1714550000)
                                 << folder + "ctdebug.log.1714550000";
  // Times a 32-bit clock cannot show: it fails from 2^31 seconds on (January 2038), and a
  // 32-bit count would start again from 0 after 2^32.
  QTest::newRow("2^31 seconds") << folder << quint64(2147483648u)
                                << folder + "ctdebug.log.2147483648";
  QTest::newRow("2^32 + 5 seconds") << folder << quint64(4294967301ull)
                                    << folder + "ctdebug.log.4294967301";
  QTest::newRow("largest count") << folder << quint64(18446744073709551615ull)
                                 << folder + "ctdebug.log.18446744073709551615";
  QTest::newRow("zero") << folder << quint64(0) << folder + "ctdebug.log.0";
  const QByteArray chinese = "C:\\\xd6\xd0\xce\xc4\\";
  QTest::newRow("code page 936 folder") << chinese << quint64(1714550000)
                                        << chinese + "ctdebug.log.1714550000";
  QTest::newRow("name of 259 bytes") << fits << quint64(1714550000)
                                     << fits + "ctdebug.log.1714550000";
  // Cut short, the name would lose the digits that tell rotated logs apart.
  QTest::newRow("name of 260 bytes") << tooLong << quint64(1714550000) << QByteArray();
}

void DebugLogTest::rotatedLogName() {
  QFETCH(QByteArray, folder);
  QFETCH(quint64, seconds);
  QFETCH(QByteArray, name);
  const std::string found = debuglog::rotatedLogName(folder.constData(), seconds, 259);
  QCOMPARE(QByteArray::fromStdString(found), name);
}

void DebugLogTest::unopenableFileDropsLine() {
  const QString parent = freshFolder();
  const QString missing = parent + "/missing";
  {
    RedirectedLog log(missing);
    writeDebugLog(0, 4, "T", 1, "dropped");
  }
  QVERIFY(!QFileInfo::exists(missing));

  // The log's name taken by a folder.
  const QString taken = freshFolder();
  QVERIFY(QDir().mkpath(taken + "/ctdebug.log"));
  RedirectedLog log(taken);
  writeDebugLog(0, 4, "T", 1, "dropped");
  QVERIFY(QFileInfo(taken + "/ctdebug.log").isDir());
  QVERIFY(log.rotatedFiles().isEmpty());
}

void DebugLogTest::threadsWriteWholeLines_data() {
  QTest::addColumn<int>("messageLength");
  QTest::addColumn<int>("linesEach");
  // Lines longer than the C runtime's stream buffer reach the file in more than one write,
  // so only the lock keeps other writers' bytes out of them.
  QTest::newRow("short lines") << 300 << 1000;
  QTest::newRow("lines of 6000 bytes") << 6000 << 400;
  QTest::newRow("lines just below the buffer") << 10100 << 300;
  QTest::newRow("messages of 64 KiB, cut") << 65536 << 300;
}

void DebugLogTest::threadsWriteWholeLines() {
  QFETCH(int, messageLength);
  QFETCH(int, linesEach);
  constexpr int kThreads = 4;
  RedirectedLog log(freshFolder());
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, messageLength, linesEach] {
      for (int i = 0; i < linesEach; ++i) {
        const std::string message =
            contendedMessage(t, i, static_cast<std::size_t>(messageLength));
        writeDebugLog(0, 0, "Test::thread", 1, "%s", message.c_str());
      }
    });
  }
  for (std::thread& thread : threads) thread.join();

  const ContendedLog checked =
      checkContendedLog(log.contents(), kThreads, linesEach, messageLength);
  QVERIFY2(checked.fault.isEmpty(), qPrintable(checked.fault));
  for (int t = 0; t < kThreads; ++t)
    QCOMPARE(checked.pids.value(t), quint64(QCoreApplication::applicationPid()));
}

void DebugLogTest::forkedChildShowsItsOwnIds() {
#ifdef Q_OS_WIN
  QSKIP("no fork on Windows; other processes' lines are checked by the process test");
#else
  RedirectedLog log(freshFolder());
  writeDebugLog(0, 0, "T", 1, "parent");
  const pid_t child = ::fork();
  QVERIFY(child >= 0);
  if (child == 0) {
    writeDebugLog(0, 0, "T", 2, "child");
    ::_exit(0);
  }
  int status = 0;
  QCOMPARE(::waitpid(child, &status, 0), child);
  QVERIFY(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  const QList<QByteArray> lines = log.contents().split('\n');
  QCOMPARE(lines.size(), 3);  // two lines and the empty rest after the last
  const QRegularExpressionMatch parent = linePattern().match(bytes(lines[0] + "\n"));
  const QRegularExpressionMatch forked = linePattern().match(bytes(lines[1] + "\n"));
  QVERIFY(parent.hasMatch() && forked.hasMatch());
  QCOMPARE(parent.captured(14), QStringLiteral("parent"));
  QCOMPARE(forked.captured(14), QStringLiteral("child"));
  QCOMPARE(forked.captured(10).toLongLong(), qint64(child));
  // The forking thread is the child's only thread, whose id is the process id.
  QCOMPARE(forked.captured(11).toLongLong(), qint64(child));
#endif
}

void DebugLogTest::resolveLogPath_data() {
  QTest::addColumn<QByteArray>("folder");
  QTest::addColumn<QByteArray>("expectedFolder");
  QTest::addColumn<QByteArray>("expectedPath");

#ifdef Q_OS_WIN
  // The folder in the local 8-bit code page, which is 936 where this runs (the Windows lane
  // runs with that code page).
  const QByteArray exeFolder =
      QDir::toNativeSeparators(QCoreApplication::applicationDirPath()).toLocal8Bit() + "\\";
  const QByteArray top = "C:";
  const QByteArray sep = "\\";
#else
  const QByteArray exeFolder = QFile::encodeName(QCoreApplication::applicationDirPath()) + "/";
  const QByteArray top;
  const QByteArray sep = "/";
#endif
  const int rest = 246 - top.size();
  const QByteArray fits = top + sep + QByteArray(rest, 'f') + sep;  // 248 bytes: path of 259
  const QByteArray tooLong = top + sep + QByteArray(rest + 1, 'f') + sep;
  const QByteArray noRoom = top + sep + QByteArray(rest + 12, 'n');   // 259 bytes, no separator
  const QByteArray lastRoom = top + sep + QByteArray(rest + 11, 'n');  // 258 bytes, no separator
  const QByteArray q = top + sep + "var" + sep + "q";

  QTest::newRow("folder without separator") << q << q + sep << q + sep + "ctdebug.log";
  QTest::newRow("folder with separator") << q + sep << q + sep << q + sep + "ctdebug.log";
  QTest::newRow("root") << top + sep << top + sep << top + sep + "ctdebug.log";
  QTest::newRow("path just fits") << fits << fits << fits + "ctdebug.log";
  QTest::newRow("path no longer fits") << tooLong << tooLong << QByteArray();
  QTest::newRow("separator fits, path does not") << lastRoom << lastRoom + sep << QByteArray();
  QTest::newRow("no room for the separator") << noRoom << noRoom << QByteArray();
  QTest::newRow("empty: executable's folder")
      << QByteArray() << exeFolder << exeFolder + "ctdebug.log";
}

void DebugLogTest::resolveLogPath() {
  QFETCH(QByteArray, folder);
  QFETCH(QByteArray, expectedFolder);
  QFETCH(QByteArray, expectedPath);

  char folderField[260];
  char pathField[260];
  setField(folderField, folder);
  // A stale path is replaced, not appended to.
  std::memset(pathField, 'z', sizeof(pathField));
  pathField[259] = '\0';

  QCOMPARE(::resolveLogPath(folderField, pathField), pathField);
  QCOMPARE(QByteArray(folderField), expectedFolder);
  QCOMPARE(QByteArray(pathField), expectedPath);
}

void DebugLogTest::resolveLogPathWithoutFields() {
  char field[260] = "/var/q";
  QCOMPARE(::resolveLogPath(nullptr, field), static_cast<char*>(nullptr));
  QCOMPARE(::resolveLogPath(field, nullptr), static_cast<char*>(nullptr));
  QCOMPARE(QByteArray(field), QByteArray("/var/q"));
}

void DebugLogTest::executableFolder_data() {
  QTest::addColumn<QByteArray>("path");
  QTest::addColumn<char>("separator");
  QTest::addColumn<QByteArray>("folder");

  const QByteArray deep259 = "C:\\" + QByteArray(255, 'd') + "\\";
  QTest::newRow("windows folder") << QByteArray("C:\\Quillo\\Parvel.exe") << '\\'
                                  << QByteArray("C:\\Quillo\\");
  QTest::newRow("drive root") << QByteArray("C:\\Parvel.exe") << '\\' << QByteArray("C:\\");
  QTest::newRow("drive-relative name") << QByteArray("C:Parvel.exe") << '\\' << QByteArray("C:\\");
  QTest::newRow("posix folder") << QByteArray("/opt/quillo/parvel") << '/'
                                << QByteArray("/opt/quillo/");
  QTest::newRow("posix root") << QByteArray("/parvel") << '/' << QByteArray("/");
  QTest::newRow("neither separator nor colon") << QByteArray("Parvel.exe") << '\\' << QByteArray();
  QTest::newRow("code page 936 folder")
      << QByteArray("C:\\\xd6\xd0\xce\xc4\\Parvel.exe") << '\\'
      << QByteArray("C:\\\xd6\xd0\xce\xc4\\");
  // 0x5C as the second byte of a double-byte character is no separator.
  QTest::newRow("trail byte equal to the separator")
      << QByteArray("C:\\Quillo\\Parv\x95\x5c.exe") << '\\' << QByteArray("C:\\Quillo\\");
  QTest::newRow("folder of 259 bytes") << deep259 + "Parvel.exe" << '\\' << deep259;
  QTest::newRow("folder of 260 bytes")
      << "C:\\" + QByteArray(256, 'd') + "\\Parvel.exe" << '\\' << QByteArray();
}

void DebugLogTest::executableFolder() {
  QFETCH(QByteArray, path);
  QFETCH(char, separator);
  QFETCH(QByteArray, folder);
  const std::string found = debuglog::executableFolder(path.toStdString(), separator, 259);
  QCOMPARE(QByteArray::fromStdString(found), folder);
}

// The UTF-16 folder that the log is opened through follows the same rule, without a limit.
void DebugLogTest::exactExecutableFolder_data() {
  QTest::addColumn<QString>("path");
  QTest::addColumn<QString>("folder");

  QTest::newRow("outside code page 936") << QStringLiteral(u"C:\\J\u00e2ne\\Parvel.exe")
                                         << QStringLiteral(u"C:\\J\u00e2ne\\");
  QTest::newRow("drive root") << "C:\\Parvel.exe" << "C:\\";
  QTest::newRow("drive-relative name") << "C:Parvel.exe" << "C:\\";
  QTest::newRow("neither separator nor colon") << "Parvel.exe" << QString();
  const QString deep = "C:\\" + QString(400, 'd') + "\\";
  QTest::newRow("folder of 404 characters") << deep + "Parvel.exe" << deep;
}

void DebugLogTest::exactExecutableFolder() {
  QFETCH(QString, path);
  QFETCH(QString, folder);
  QCOMPARE(QString::fromStdU16String(debuglog::exactExecutableFolder(path.toStdU16String(), u'\\')),
           folder);
}

void DebugLogTest::endsWithSeparator_data() {
  QTest::addColumn<QByteArray>("folder");
  QTest::addColumn<bool>("ends");

  QTest::newRow("empty") << QByteArray() << false;
  QTest::newRow("separator") << QByteArray("C:\\Quillo\\") << true;
  QTest::newRow("letter") << QByteArray("C:\\Quillo") << false;
  QTest::newRow("double-byte character") << QByteArray("C:\\\xd6\xd0") << false;
  QTest::newRow("trail byte equal to the separator") << QByteArray("C:\\Q\x95\x5c") << false;
  QTest::newRow("separator after a double-byte character")
      << QByteArray("C:\\Q\x95\x5c\\") << true;
}

void DebugLogTest::endsWithSeparator() {
  QFETCH(QByteArray, folder);
  QFETCH(bool, ends);
  QCOMPARE(debuglog::endsWithSeparator(folder.constData(), size_t(folder.size()), '\\'), ends);
}

QTEST_GUILESS_MAIN(DebugLogTest)
#include "tst_debuglog.moc"
