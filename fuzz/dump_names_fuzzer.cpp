// Fennox's dump names, as they come from its command line: which of them make it into the
// upload's file list.
//
// The input is split at NUL bytes into the arguments (a command line cannot carry a NUL).
// Checked on every input, besides the sanitizers: the list has one entry for each name it
// keeps, in order, and every entry is the dump folder followed by a name that stays inside it
// on every system the program runs on. On Windows that means no separator of either kind, no
// drive, and no name that the system's path rules turn into the folder itself or its parent
// (they drop trailing dots and spaces from a name).
#include <QCoreApplication>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <cstdlib>

#include "dump_folder.h"
#include "support/qt_harness.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

const QString kFolder = QStringLiteral("/opt/quillo/dump/");

bool staysInFolder(const QString& name) {
  if (name.isEmpty() || name.contains('/') || name.contains('\\') || name.contains(';'))
    return false;
  const QChar first = name.at(0).toUpper();
  if (name.size() >= 2 && name.at(1) == ':' && first >= 'A' && first <= 'Z') return false;
  QString trimmed = name;
  while (!trimmed.isEmpty() && (trimmed.endsWith('.') || trimmed.endsWith(' '))) trimmed.chop(1);
  return !trimmed.isEmpty();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::startQtApplication("Fennox");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  QStringList names;
  const QByteArray input(reinterpret_cast<const char*>(data), static_cast<int>(size));
  // Arguments reach the program in the local 8-bit code page, as QCoreApplication takes them.
  for (const QByteArray& argument : input.split('\0')) names << QString::fromLocal8Bit(argument);

  const QString list = dumpfolder::fileList(kFolder, names);
  const QStringList entries = list.isEmpty() ? QStringList() : list.split(';');
  int kept = 0;
  for (const QString& name : names) {
    if (!dumpfolder::isPlainName(name)) continue;
    check(staysInFolder(name));
    check(kept < entries.size() && entries.at(kept) == kFolder + name);
    ++kept;
  }
  check(kept == entries.size());
  return 0;
}
