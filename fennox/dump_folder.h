// The dump folder "dump" beside the program: where the caller leaves the crash dumps that
// Fennox uploads, and which Fennox clears away once the upload has ended.
//
// Threads: any; these functions share no state.
#pragma once

#include <QString>
#include <QStringList>

namespace dumpfolder {

// The application folder + "/dump/" (always ends in a slash). Needs a QCoreApplication.
QString path();

// True for a name that stays inside the dump folder when appended to its path: not empty,
// no '/', '\\' or ';' (the list separator), not absolute (drive letters included), and not
// made of dots and spaces alone ("." and ".." name folders, and Windows drops trailing dots
// and spaces, so "...", " " and ".. " become the folder itself or its parent).
// Names come from the command line and so from outside; anything else is refused.
bool isPlainName(const QString& name);

// The upload's file list: `folder` + each name, in order, joined by ';' (empty for no names).
// Names that are not plain are left out, and each one left out is reported on the debug
// stream.
QString fileList(const QString& folder, const QStringList& names);

// Deletes every entry of `folder`: first each visible entry directly inside it, as a file or
// else as a folder with all it holds, then the folder itself with whatever is left (hidden
// and system entries). Failures are ignored: there is nobody to tell.
void clear(const QString& folder);

}  // namespace dumpfolder
