// The few file operations whose path form differs between the systems. Paths are UTF-16, so
// that a name means the same file whatever the system's ANSI code page is.
//
// Threads: any. Nothing here keeps state.
#pragma once

#include <cstdio>
#include <string>

namespace platform {

// Opens a file with a C runtime mode such as "ab". Returns null on failure; the caller closes.
// Windows: _wfsopen with _SH_DENYNO, so that the file still opens while another program holds
// it (a log viewer, an indexer, a virus scanner), as long as that program shares writing.
// The runtime's share modes cannot share deletion: while the stream is open, nobody can rename
// or delete the file, so a caller that renames must close it first.
// POSIX: the path converted to UTF-8, opened close-on-exec; other holders never stand in the way.
std::FILE* openFile(const std::u16string& path, const char* mode);

// Renames `from` to `to` and returns 0; an existing target (a file or a folder) is never
// replaced, the call fails instead.
// Windows: _wrename. It needs delete access to `from`: it fails while any handle to the file
// is open without FILE_SHARE_DELETE. Handles opened with it stay valid and follow the file to
// its new name.
// POSIX: renameWithoutReplacing on the UTF-8 paths.
int renameFile(const std::u16string& from, const std::u16string& to);

}  // namespace platform
