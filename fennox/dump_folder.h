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
// On Windows a DOS device name (see isDosDeviceName) is refused too: dump\COM1 is the
// serial port there, not a file in the dump folder. Elsewhere such names are ordinary files.
// Names come from the command line and so from outside; anything else is refused.
bool isPlainName(const QString& name);

// True for a name that Windows takes as a DOS device wherever it stands in a path: CON, PRN,
// AUX, NUL, COM1 to COM9 and LPT1 to LPT9, also with the superscript digits ¹, ² and ³ (COM¹,
// LPT³), in any case of the ASCII letters, followed by nothing, by an extension (".dmp", as in
// "com1.dmp") or a stream (":x"), with blanks before the extension ("aux .txt") and trailing
// dots and blanks ("Nul.", "con . "). The same answer on every system, so that the rule can be
// checked anywhere; only the Windows build leaves such names out.
bool isDosDeviceName(const QString& name);

// The upload's file list: `folder` + each name, in order, joined by ';' (empty for no names).
// Names that are not plain are left out, and each one left out is reported on the debug
// stream.
QString fileList(const QString& folder, const QStringList& names);

// Deletes `folder` with every entry in it, hidden and system entries included. Nothing outside
// it is ever deleted: a link inside it (a symbolic link, or on Windows a junction or mount
// point) is deleted as a link and never walked, and when `folder` itself is a link only the
// link goes (platform::removeTree). Failures are ignored: there is nobody to tell.
void clear(const QString& folder);

}  // namespace dumpfolder
