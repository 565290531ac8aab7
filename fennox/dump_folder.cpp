#include "dump_folder.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>

#include "platform/tree_removal.h"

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
#ifdef _WIN32
  if (isDosDeviceName(name)) return false;
#endif
  // Windows drops trailing dots and spaces from a name, so one made of them alone (" ", ". ",
  // ".. ") is the folder itself or its parent there.
  for (const QChar c : name) {
    if (c != QLatin1Char('.') && c != QLatin1Char(' ')) return true;
  }
  return false;
}

bool isDosDeviceName(const QString& name) {
  // The system cuts the name at its first dot or colon (an extension or a stream follows) and
  // drops the blanks before the cut; what is left is compared. Trailing dots and blanks ("Nul.",
  // "LPT3 ") fall away on the way.
  int end = name.size();
  for (int i = 0; i < end; ++i) {
    if (name.at(i) == QLatin1Char('.') || name.at(i) == QLatin1Char(':')) {
      end = i;
      break;
    }
  }
  while (end > 0 && name.at(end - 1) == QLatin1Char(' ')) --end;
  if (end != 3 && end != 4) return false;

  // The system ignores the case of the ASCII letters only.
  QString base;
  for (int i = 0; i < end; ++i) {
    const char16_t c = name.at(i).unicode();
    base.append(QChar(c >= u'a' && c <= u'z' ? char16_t(c - u'a' + u'A') : c));
  }
  if (end == 3) {
    return base == QLatin1String("CON") || base == QLatin1String("PRN") ||
           base == QLatin1String("AUX") || base == QLatin1String("NUL");
  }
  if (!base.startsWith(QLatin1String("COM")) && !base.startsWith(QLatin1String("LPT")))
    return false;
  const char16_t digit = base.at(3).unicode();
  return (digit >= u'1' && digit <= u'9') || digit == u'\u00B9' || digit == u'\u00B2' ||
         digit == u'\u00B3';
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
  // Qt's removal would walk into a junction inside the folder (QFileInfo::isSymLink() is false
  // for junctions) or into the folder itself when that is a link, and delete what lies there.
  platform::removeTree(folder.toStdU16String());
}

}  // namespace dumpfolder
