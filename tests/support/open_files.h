// Which files a process holds open, for the tests that check that a file is closed by a
// certain moment (an upload's files before its completion is reported).
#pragma once

#include <QString>
#include <QStringList>

// Which of `files` this process holds open right now, told the way the system shows it: on
// Linux by the links in /proc/self/fd (read directly, since the look has to be quick to catch
// a file that is about to be closed), on Windows by a rename that an open file refuses.
// `files` must exist and be given as canonical paths.
QStringList filesHeldOpen(const QStringList& files);
