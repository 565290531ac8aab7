// Deleting a folder with everything in it, without ever reaching beyond it.
//
// A folder that other accounts can write into may hold links (symbolic links, and on Windows
// junctions and mount points, which any account can make without privilege). Walking into one
// would delete whatever it points to. Here a link is only ever deleted as a link, and a folder is
// only walked once it has been opened as itself, not through a link.
//
// Threads: any. Nothing here keeps state.
#pragma once

#include <string>

namespace platform {

// Deletes `path` (UTF-16; '/' or, on Windows, '\\' separators) and everything below it, hidden
// and read-only entries included. When `path` itself is a link, only the link goes. Entries
// that cannot be deleted are left and the rest goes on; returns true when `path` is gone.
//
// POSIX: every folder is opened with O_NOFOLLOW and walked through its descriptor (openat,
// unlinkat), so a symbolic link is unlinked as such, and a folder that is swapped for a link
// while it is walked is never entered.
// Windows: every entry is opened with FILE_FLAG_OPEN_REPARSE_POINT and deleted through that
// handle, so what is deleted is what was checked. An entry whose attributes carry
// FILE_ATTRIBUTE_REPARSE_POINT (symbolic link, junction, mount point) is deleted as it stands
// and never walked. A folder is walked while its handle is held without FILE_SHARE_DELETE, so
// that it cannot be renamed or replaced meanwhile. An entry whose handle turns out to be another
// file than the entry's own place (GetFinalPathNameByHandleW names somewhere else: the system
// followed a link it did not report, as Wine does with links made on the host side) is left
// alone, since deleting through that handle would delete the target.
bool removeTree(const std::u16string& path);

}  // namespace platform
