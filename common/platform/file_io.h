// The few file operations whose path form differs between the systems. Paths are UTF-16, so
// that a name means the same file whatever the system's ANSI code page is.
//
// Threads: any. The POSIX side keeps the last path it converted for appending, under a lock of
// its own; nothing else keeps state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

// Appends `length` bytes to the file at `path` (made when it is missing) in one open, write and
// close, and returns true with the file's size once they are in it in `*size` (-1 when the size
// cannot be told), or false when the file could not be opened. Every call opens the file anew:
// another process may append or rename it between two calls.
// Windows: _wfsopen with _SH_DENYNO, so that the file still opens while another program holds
// it (a log viewer, an indexer, a virus scanner), as long as that program shares writing. The
// runtime's share modes cannot share deletion: while the call runs, nobody can rename or delete
// the file. The size is the runtime's position, which cannot be told past 2 GiB.
// POSIX: the path converted to UTF-8, opened for appending and close-on-exec, written with no
// buffer between: open, write, lseek and close are all the system calls it takes. Other holders
// never stand in the way.
bool appendToFile(const std::u16string& path, const char* data, std::size_t length,
                  std::int64_t* size);

// Renames `from` to `to` and returns 0; an existing target (a file or a folder) is never
// replaced, the call fails instead.
// Windows: _wrename. It needs delete access to `from`: it fails while any handle to the file
// is open without FILE_SHARE_DELETE. Handles opened with it stay valid and follow the file to
// its new name.
// POSIX: renameWithoutReplacing on the UTF-8 paths.
int renameFile(const std::u16string& from, const std::u16string& to);

}  // namespace platform
