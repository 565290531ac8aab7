// How the debug log names its files: the folder found from the running executable's path, and
// the name a full log is renamed to. Kept apart from the log itself so that paths of other
// systems (drive roots, drive-relative names) and times no clock shows yet can be checked on
// any machine.
//
// Threads: any. No state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace debuglog {

// The log's file name in its folder.
constexpr char kLogFileName[] = "ctdebug.log";

// The folder of `executablePath` (code page 936 bytes), ending with `separator`: the text up to
// and including the last separator, or, when there is none, up to the last colon with the
// separator added after it ("C:Parvel.exe" -> "C:\"). Double-byte characters are kept whole:
// a trail byte that equals the separator is not one. Returns an empty string when the path
// has neither, or when the folder would need more than `maxBytes` bytes: a folder cut short
// would name some other folder.
std::string executableFolder(const std::string& executablePath, char separator,
                             std::size_t maxBytes);

// The folder of `executablePath` (UTF-16) by the same rule, without any limit: the name the
// log is opened through when the folder field holds the executable's folder. Code page 936
// cannot hold every name (a "Jâne" becomes "Jane", an "Łukasz" "?ukasz"), and its text would
// name another folder, or none.
std::u16string exactExecutableFolder(const std::u16string& executablePath, char16_t separator);

// True when the last character of `folder` (code page 936 bytes, `length` of them) is
// `separator`; the trail byte of a double-byte character is not.
bool endsWithSeparator(const char* folder, std::size_t length, char separator);

// The name a log that grew too large is renamed to: `logFolder` (code page 936, ending with
// the separator), "ctdebug.log", a dot and `seconds` (seconds since 1970-01-01 UTC) in
// unsigned decimal. Returns an empty string when the name would need more than `maxBytes`
// bytes: cut short, it would lose the time that tells rotated logs apart.
std::string rotatedLogName(const char* logFolder, std::uint64_t seconds, std::size_t maxBytes);

}  // namespace debuglog
