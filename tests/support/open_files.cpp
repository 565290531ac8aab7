#include "open_files.h"

#include <QByteArray>
#include <QFile>
#include <QList>

#ifndef Q_OS_WIN
#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#endif

QStringList filesHeldOpen(const QStringList& files) {
  QStringList held;
#ifdef Q_OS_WIN
  for (const QString& file : files) {
    const QString aside = file + ".aside";
    if (!QFile::rename(file, aside))
      held << file;
    else if (!QFile::rename(aside, file))
      held << file + " (could not be renamed back)";
  }
#else
  QList<QByteArray> wanted;
  for (const QString& file : files) wanted << QFile::encodeName(file);
  DIR* descriptors = opendir("/proc/self/fd");
  if (!descriptors) return {"/proc/self/fd cannot be read"};
  while (const dirent* entry = readdir(descriptors)) {
    char link[300];
    char target[4096];
    std::snprintf(link, sizeof link, "/proc/self/fd/%s", entry->d_name);
    const ssize_t length = readlink(link, target, sizeof target);
    if (length <= 0) continue;
    const int index = wanted.indexOf(QByteArray(target, int(length)));
    if (index >= 0) held << files[index];
  }
  closedir(descriptors);
#endif
  return held;
}
