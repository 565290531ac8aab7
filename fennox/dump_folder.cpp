#include "dump_folder.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QDirIterator>

namespace dumpfolder {

QString path() { return QCoreApplication::applicationDirPath() + QStringLiteral("/dump/"); }

bool isPlainName(const QString& name) {
  if (name.isEmpty()) return false;
  if (name.contains(QLatin1Char('/')) || name.contains(QLatin1Char('\\'))) return false;
  // ';' separates the entries of the upload's file list: "a;b" would add "b" on its own,
  // relative to whatever folder the service resolves it in.
  if (name.contains(QLatin1Char(';'))) return false;
  // "C:x.dmp" is relative to drive C's current folder on Windows, not to the dump folder.
  if (name.size() >= 2 && name.at(1) == QLatin1Char(':') && name.at(0).isLetter()) return false;
  if (QDir::isAbsolutePath(name)) return false;
  // Windows drops trailing dots and spaces from a name, so one made of them alone (" ", ". ",
  // ".. ") is the folder itself or its parent there.
  for (const QChar c : name) {
    if (c != QLatin1Char('.') && c != QLatin1Char(' ')) return true;
  }
  return false;
}

QString fileList(const QString& folder, const QStringList& names) {
  QStringList entries;
  for (const QString& name : names) {
    if (!isPlainName(name)) {
      qDebug().noquote() << QStringLiteral("dump name left out, it does not name a file in the dump folder:")
                         << name;
      continue;
    }
    entries.append(folder + name);
  }
  return entries.join(QLatin1Char(';'));
}

void clear(const QString& folder) {
  QDir dir(folder);
  QDirIterator it(folder, QDir::Files | QDir::AllDirs | QDir::NoDotAndDotDot);
  while (it.hasNext()) {
    const QString entry = it.next();
    if (!dir.remove(entry)) QDir(entry).removeRecursively();
  }
  dir.removeRecursively();
}

}  // namespace dumpfolder
