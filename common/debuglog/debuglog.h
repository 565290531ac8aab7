// The process-wide debug log: one line per call, appended to "ctdebug.log" in the running
// executable's folder, every append serialised across threads and processes by the named
// mutex "LogFileMutex". The file is renamed aside once it grows past maxFileSize.
//
// Threads: any. No call reports a failure; a line that cannot be written is dropped.
#pragma once

#include <cstdarg>
#include <cstdint>

// Settings of the log, one record per process, filled in during static initialisation before
// any other static object of the program is set up, and switched off (maxFileSize = 0) by its
// destructor, which therefore runs after theirs.
struct DebugLogSettings {
  std::int32_t globalLevel;        // threshold of channels without one of their own
  std::int32_t channelLevels[8];   // 8 or more: the channel has no threshold of its own
  char logFolder[260];             // code page 936, ends with the path separator
  char logFilePath[260];           // code page 936, logFolder + "ctdebug.log"
  const char* lineFormat;          // layout of one line
  std::uint32_t bufferSize;        // bytes of the message buffer and of the line buffer
  std::uint32_t maxFileSize;       // rotation threshold; 0 switches logging off
  const char* mutexName;           // name of the system-wide mutex

  DebugLogSettings();
  ~DebugLogSettings();
};

// The process's settings record.
DebugLogSettings& debugLogSettings();

// Formats `format` printf-style and appends one line with a local timestamp, the channel, the
// level, the process and thread ids, the caller's source line and tag. Written when the level
// reaches the channel's threshold (channels 0-7 with an entry below 8 in channelLevels, else
// globalLevel). Message and line are each cut at bufferSize - 1 bytes; a cut line loses its
// end. A NUL in the formatted message ("%c" of 0) ends the message there, and the line keeps
// its end. Safe to call from static constructors and destructors: after the settings record is
// destroyed it writes nothing.
void writeDebugLog(std::uint32_t channel, std::int32_t level, const char* tag, std::uint32_t line,
                   const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 5, 6)))
#endif
    ;

// writeDebugLog with the arguments already taken; for callers that pass their own on.
void vwriteDebugLog(std::uint32_t channel, std::int32_t level, const char* tag, std::uint32_t line,
                    const char* format, va_list args)
#if defined(__GNUC__)
    __attribute__((format(printf, 5, 0)))
#endif
    ;

// Appends one finished, NUL-terminated line to the log file under the named mutex, opening
// and closing the file for this line alone, and renames the file aside to
// "ctdebug.log.<seconds since 1970>" when the line leaves it larger than maxFileSize. Resolves
// the log's path first when logFilePath is empty. Used by writeDebugLog.
// Other programs may hold the file open meanwhile (a log viewer, an indexer). On Windows no
// line is lost while they share writing; the rename needs them to share deletion, and while
// one does not, it fails and every later line tries again.
void appendLogLine(const char* line);

// Fills the two 260-byte fields: keeps a non-empty folder (adding the separator when it still
// fits), otherwise takes the running executable's folder; then path = folder + "ctdebug.log".
// When the folder or the whole path would not fit in 259 bytes, the path is left empty and
// nothing is written: a name cut short would be some other file. Returns path, or null when
// either pointer is null.
char* resolveLogPath(char* folder, char* path);
