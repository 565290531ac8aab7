// The few file operations whose path form differs between the systems.
#pragma once

#include <cstdio>
#include <string>

namespace platform {

// Opens a file named by a UTF-16 path with a C runtime mode such as "ab" (_wfopen_s on
// Windows; the path converted to UTF-8 on POSIX). Returns null on failure; the caller closes.
std::FILE* openFile(const std::u16string& path, const char* mode);

// Renames a file whose paths are code page 936 byte strings, as the runtime library's
// byte-string rename does on a system whose ANSI code page is 936: an existing target is never
// replaced, the call fails instead. On POSIX the paths are converted to UTF-8 first and the
// rename refuses an existing target as well (renameat2 with RENAME_NOREPLACE, or link and
// unlink where the file system lacks it). Returns 0 on success.
int renameCp936(const char* from, const char* to);

}  // namespace platform
