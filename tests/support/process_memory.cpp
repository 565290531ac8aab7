#include "process_memory.h"

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QString>

#ifdef Q_OS_LINUX
#include <QDir>
#include <unistd.h>
#endif
#ifdef Q_OS_WIN
#include <windows.h>
#endif

long procStatusKiB(qint64 pid, const char* field) {
  QFile status(pid == 0 ? QStringLiteral("/proc/self/status")
                        : QStringLiteral("/proc/%1/status").arg(pid));
  if (!status.open(QIODevice::ReadOnly)) return -1;
  const QByteArray prefix = QByteArray(field) + ':';
  for (const QByteArray& line : status.readAll().split('\n')) {
    if (line.startsWith(prefix)) return line.mid(prefix.size()).trimmed().split(' ')[0].toLong();
  }
  return -1;
}

double procCpuSeconds(qint64 pid) {
#ifndef Q_OS_LINUX
  Q_UNUSED(pid);
  return -1;
#else
  QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
  if (!stat.open(QIODevice::ReadOnly)) return -1;
  const QByteArray text = stat.readAll();
  // Fields after the command name, which ends with the last ')'.
  const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
  if (fields.size() <= 12) return -1;
  const double ticks = fields[11].toDouble() + fields[12].toDouble();  // utime + stime
  return ticks / double(sysconf(_SC_CLK_TCK));
#endif
}

int openHandleCount(qint64 pid) {
#if defined(Q_OS_LINUX)
  QDir descriptors(QStringLiteral("/proc/%1/fd").arg(pid));
  if (!descriptors.exists()) return -1;
  return int(descriptors.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot).size());
#elif defined(Q_OS_WIN)
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, DWORD(pid));
  if (!process) return -1;
  DWORD count = 0;
  const BOOL counted = GetProcessHandleCount(process, &count);
  CloseHandle(process);
  return counted ? int(count) : -1;
#else
  Q_UNUSED(pid);
  return -1;
#endif
}

bool resetPeakResident() {
  // Writing 5 to clear_refs resets the peak-RSS mark.
  QFile clearRefs(QStringLiteral("/proc/self/clear_refs"));
  return clearRefs.open(QIODevice::WriteOnly) && clearRefs.write("5") == 1;
}
