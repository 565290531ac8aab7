#include "parvel_test_kit.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <cstring>

#include "debuglog/debuglog.h"
#include "process_start.h"
#include "test_environment.h"

void redirectDebugLog(const QString& folder) {
  DebugLogSettings& settings = debugLogSettings();
  const QByteArray folderBytes = QFile::encodeName(QDir(folder).absolutePath() + "/");
  const QByteArray pathBytes = folderBytes + "ctdebug.log";
  Q_ASSERT(pathBytes.size() < static_cast<int>(sizeof settings.logFilePath));
  std::memset(settings.logFolder, 0, sizeof settings.logFolder);
  std::memset(settings.logFilePath, 0, sizeof settings.logFilePath);
  std::memcpy(settings.logFolder, folderBytes.constData(), static_cast<size_t>(folderBytes.size()));
  std::memcpy(settings.logFilePath, pathBytes.constData(), static_cast<size_t>(pathBytes.size()));
}

QList<LogLine> readLogLines(const QString& path) {
  QList<LogLine> lines;
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return lines;
  const QByteArray content = file.readAll();
  // Latin-1 maps every byte to one character, so the fields keep their exact bytes.
  static const QRegularExpression layout(
      QStringLiteral("^\\[[^\\]]*\\]\\[(\\d+)\\]\\[(\\d+)\\]\\[\\d+\\]\\[\\d+\\]\\[(\\d+)\\|([^|]*)\\|(.*)\\]$"),
      QRegularExpression::DotMatchesEverythingOption);
  for (const QByteArray& raw : content.split('\n')) {
    if (raw.isEmpty()) continue;
    QByteArray text = raw;
    if (text.endsWith('\r')) text.chop(1);
    LogLine entry;
    const QRegularExpressionMatch match = layout.match(QString::fromLatin1(text));
    if (!match.hasMatch()) {
      entry.tag = "<malformed>";
      entry.message = raw;
    } else {
      entry.channel = match.captured(1).toUInt();
      entry.level = static_cast<std::int32_t>(match.captured(2).toUInt());
      entry.line = match.captured(3).toUInt();
      entry.tag = match.captured(4).toLatin1();
      entry.message = match.captured(5).toLatin1();
    }
    lines << entry;
  }
  return lines;
}

QList<LogLine> linesWith(const QList<LogLine>& lines, const QByteArray& tag, std::uint32_t line) {
  QList<LogLine> found;
  for (const LogLine& entry : lines)
    if (entry.tag == tag && (line == 0 || entry.line == line)) found << entry;
  return found;
}

QList<LogLine> linesOf(const QList<LogLine>& lines, const parvellog::LogRecord& record) {
  return linesWith(lines, record.tag, record.line);
}

QByteArray recordKey(const LogLine& line) {
  return line.tag + '|' + QByteArray::number(line.line) + '|' + QByteArray::number(line.level);
}

QByteArray recordKey(const parvellog::LogRecord& record) {
  return QByteArray(record.tag) + '|' + QByteArray::number(record.line) + '|' +
         QByteArray::number(record.level);
}

ParvelSandbox::ParvelSandbox(const QString& folder) : ParvelFolder(folder) {
  process_.setWorkingDirectory(folder);
}

ParvelSandbox::~ParvelSandbox() {
  if (process_.state() != QProcess::NotRunning) {
    process_.kill();
    process_.waitForFinished(5000);
  }
}

bool ParvelSandbox::start(const QStringList& arguments, const QProcessEnvironment& environment) {
  process_.setProcessEnvironment(environment);
  process_.setProgram(program());
  process_.setArguments(arguments);
  process_.setProcessChannelMode(QProcess::SeparateChannels);
  startError_.clear();
  return startProcess(process_, &startError_);
}

bool ParvelSandbox::waitForEnd(int timeoutMs) {
  if (process_.state() == QProcess::NotRunning) return true;
  return process_.waitForFinished(timeoutMs);
}

bool ParvelSandbox::isRunning() const { return process_.state() != QProcess::NotRunning; }
int ParvelSandbox::exitCode() const { return process_.exitCode(); }
QProcess::ExitStatus ParvelSandbox::exitStatus() const { return process_.exitStatus(); }

QByteArray ParvelSandbox::debugOutput() {
  stderr_ += process_.readAllStandardError();
  return stderr_;
}

