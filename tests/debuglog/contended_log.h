// Reads back a log that several writers appended to at the same time, each writing
// contendedMessage(writer, 0 .. linesEach - 1, messageLength) in turn.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>

struct ContendedLog {
  // Empty when every line is either whole or cut exactly at the line buffer's end
  // (10,239 bytes, losing its closing bracket and line break as a cut line does), holds no
  // byte of another line, and every writer's lines are all there in order. Otherwise what is
  // wrong first, with the byte offset.
  QString fault;
  // The process id that wrote each writer's lines.
  QHash<int, quint64> pids;
};

ContendedLog checkContendedLog(const QByteArray& content, int writers, int linesEach,
                               int messageLength);
