// Moving a file to a new name without ever replacing what is already there: the POSIX backends'
// stand-in for the refusing rename of Windows. Used by the debug log's rotation and the window
// layer's publishing.
#pragma once

namespace platform {

// Moves `from` to `to` and returns 0; returns -1 with errno set when it cannot, EEXIST when
// `to` is taken, leaving both names as they were. renameat2(RENAME_NOREPLACE) does it in one
// step; where the kernel or file system lacks it, link() refuses an existing name just the same
// (both names exist for a moment, naming the same file). Threads: any.
int renameWithoutReplacing(const char* from, const char* to);

}  // namespace platform
