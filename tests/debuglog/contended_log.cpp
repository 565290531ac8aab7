#include "contended_log.h"

#include <QRegularExpression>
#include <QVector>

#include "helpers/contended_message.h"

namespace {

constexpr int kMaxLine = 10239;  // the line buffer of 10,240 bytes, less its NUL

// Everything of a line up to the writer's label; the timestamp, ids and tag vary.
const QRegularExpression& headPattern() {
  static const QRegularExpression pattern(
      QStringLiteral("\\[\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}\\.\\d{3}\\]"
                     "\\[0\\]\\[0\\]\\[(\\d+)\\]\\[\\d+\\]\\[\\d+\\|[^|\\[\\]]*\\|"
                     "w=(\\d+) seq=(\\d+) "));
  return pattern;
}

}  // namespace

ContendedLog checkContendedLog(const QByteArray& content, int writers, int linesEach,
                               int messageLength) {
  ContendedLog result;
  QVector<int> next(writers, 0);
  int at = 0;
  while (at < content.size()) {
    const QString head = QString::fromLatin1(content.mid(at, 200));
    const QRegularExpressionMatch m =
        headPattern().match(head, 0, QRegularExpression::NormalMatch,
                            QRegularExpression::AnchoredMatchOption);
    if (!m.hasMatch()) {
      result.fault = QStringLiteral("no line starts at byte %1: %2").arg(at).arg(head.left(80));
      return result;
    }
    const quint64 pid = m.captured(1).toULongLong();
    const int writer = m.captured(2).toInt();
    const int seq = m.captured(3).toInt();
    if (writer < 0 || writer >= writers) {
      result.fault = QStringLiteral("unknown writer %1 at byte %2").arg(writer).arg(at);
      return result;
    }
    if (seq != next[writer]) {
      result.fault = QStringLiteral("writer %1: line %2 where %3 was due, at byte %4")
                         .arg(writer).arg(seq).arg(next[writer]).arg(at);
      return result;
    }
    if (result.pids.contains(writer) && result.pids.value(writer) != pid) {
      result.fault = QStringLiteral("writer %1 under two process ids").arg(writer);
      return result;
    }
    result.pids.insert(writer, pid);
    // What the line must be: its head as found, the whole message, then "]" CR LF, all cut
    // where the line buffer ends.
    const QByteArray prefix = content.mid(at, m.capturedStart(2) - 2);
    const std::string message = contendedMessage(writer, seq, static_cast<std::size_t>(messageLength));
    const QByteArray expected =
        (prefix + QByteArray(message.data(), static_cast<int>(message.size())) + "]\r\n")
            .left(kMaxLine);
    const QByteArray found = content.mid(at, expected.size());
    if (found != expected) {
      int differ = 0;
      while (differ < found.size() && found[differ] == expected[differ]) ++differ;
      result.fault = QStringLiteral("writer %1 line %2 (at byte %3) differs from byte %4 of "
                                    "%5: found \"%6\"")
                         .arg(writer).arg(seq).arg(at).arg(differ).arg(expected.size())
                         .arg(QString::fromLatin1(found.mid(differ, 40)));
      return result;
    }
    ++next[writer];
    at += expected.size();
  }
  for (int writer = 0; writer < writers; ++writer) {
    if (next[writer] != linesEach) {
      result.fault = QStringLiteral("writer %1 wrote %2 of %3 lines")
                         .arg(writer).arg(next[writer]).arg(linesEach);
      return result;
    }
  }
  return result;
}
