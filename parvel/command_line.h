// Reading Parvel's command line: the title ("-t<title>") and the native handle
// ("-h<decimal>") of the desktop application's main window.
//
// Threads: main thread (it writes to the debug stream and the debug log).
#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>

struct CommandLine {
  QString title;              // empty when no "-t" was given
  std::int32_t handle = 0;    // 0 when no usable "-h" was given
};

// Walks `arguments` (already decoded from UTF-8, the program path first) and returns the
// target window. Every argument is echoed to qDebug as "command param"; every "-t" writes a
// level-0 "title = %s" line to the debug log. The value of an option is the rest of its own
// argument; the last occurrence wins. A "-h" value that is not a whole base-10 number within
// the 32-bit signed range gives 0.
CommandLine parseCommandLine(const QStringList& arguments);

// Decodes argv as UTF-8, the way parseCommandLine() expects it.
QStringList decodeArguments(int argc, char** argv);
