/*
 * Stamps a file or folder with a given time, through a file handle on Windows and through utime
 * elsewhere; both branches start from the same whole seconds, and fractions are dropped.
 */
#include "file_times.h"

#include <QDir>
#include <QFile>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <utime.h>
#endif

bool setModificationTime(const QString& path, const QDateTime& time) {
  const qint64 seconds = time.toSecsSinceEpoch();
#ifdef Q_OS_WIN
  // A folder opens only with backup semantics; writing the attributes is all SetFileTime needs.
  const HANDLE handle =
      CreateFileW(reinterpret_cast<const wchar_t*>(QDir::toNativeSeparators(path).utf16()),
                  FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  // FILETIME counts 100-nanosecond intervals since 1601-01-01 UTC.
  const ULONGLONG ticks = ULONGLONG(seconds * 10000000LL + 116444736000000000LL);
  FILETIME stamp;
  // FILETIME holds the 64-bit count as two 32-bit halves.
  stamp.dwLowDateTime = DWORD(ticks & 0xffffffffu);
  stamp.dwHighDateTime = DWORD(ticks >> 32);
  // The null pointer leaves the creation time alone; the same stamp serves for last access and
  // last write.
  const bool set = SetFileTime(handle, nullptr, &stamp, &stamp) != 0;
  CloseHandle(handle);
  return set;
#else
  utimbuf times{};
  times.actime = times.modtime = static_cast<time_t>(seconds);
  return utime(QFile::encodeName(path).constData(), &times) == 0;
#endif
}
