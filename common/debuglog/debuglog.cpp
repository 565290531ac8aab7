#include "debuglog/debuglog.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "debuglog/log_folder.h"
#include "platform/cached_ids.h"
#include "platform/calendar_clock.h"
#include "platform/file_io.h"
#include "platform/local_time.h"
#include "platform/named_mutex.h"
#include "platform/process_info.h"
#include "platform/text_codec.h"

namespace {

using debuglog::kLogFileName;

constexpr std::size_t kPathField = sizeof(DebugLogSettings::logFolder);
constexpr char kLineFormat[] = "[%s][%u][%u][%u][%u][%u|%s|%s]\r\n";
constexpr char kMutexName[] = "LogFileMutex";
constexpr std::uint32_t kBufferSize = 10240;
constexpr std::uint32_t kMaxFileSize = 524288000u;  // 500 MiB
constexpr std::size_t kTimestampSize = 25;

char separator() { return static_cast<char>(platform::nativePathSeparator()); }

// The executable's folder as resolveLogPath puts it into the folder field: its code page 936
// text, or empty when that does not fit.
std::string executableFolderCp936() {
  return debuglog::executableFolder(platform::utf16ToCp936(platform::executablePath()),
                                    separator(), kPathField - 1);
}

// State shared by every append of the process. It is created once and deliberately never
// destroyed: static objects of the program may still log from their destructors after this
// unit's ordinary statics are gone, and the system drops the mutex when the process ends.
struct AppendState {
  explicit AppendState(const char* mutexName)
      : mutex(mutexName),
        exactFolder(debuglog::exactExecutableFolder(platform::executablePath(),
                                                    platform::nativePathSeparator())),
        exactFolderCp936(executableFolderCp936()),
        exactLogPath(exactFolder + platform::cp936ToUtf16(kLogFileName)),
        exactLogPathCp936(exactFolderCp936 + kLogFileName) {}
  platform::NamedMutex mutex;
  // The executable's folder by its exact UTF-16 name, the code page 936 text that resolveLogPath
  // makes of it (which may name another folder, or none), and the log's path in both forms.
  // Set once.
  const std::u16string exactFolder;
  const std::string exactFolderCp936;
  const std::u16string exactLogPath;
  const std::string exactLogPathCp936;
  // The UTF-16 form of the last log path opened, so that a line pays for the conversion only
  // when the path has changed. Touched only by the holder of the mutex.
  std::string cachedPath;
  std::u16string cachedWidePath;
};

AppendState& appendState(const char* mutexName) {
  static std::once_flag once;
  static AppendState* state = nullptr;
  std::call_once(once, [mutexName] { state = new AppendState(mutexName); });
  return *state;
}

// Text written into a buffer of `size` (at least 1) bytes the way snprintf writes it: what does
// not fit in size - 1 bytes is cut, and a NUL ends what was written.
class BoundedText {
 public:
  BoundedText(char* buffer, std::size_t size) : at_(buffer), left_(size - 1) {}

  void append(const char* text, std::size_t length) {
    if (length > left_) length = left_;
    std::memcpy(at_, text, length);
    at_ += length;
    left_ -= length;
  }
  void append(char c) { append(&c, 1); }
  // `value` in decimal with leading zeros up to `width` digits, as "%0<width>u" writes it.
  void appendDecimal(std::uint32_t value, std::size_t width = 0) {
    char digits[10];  // the most a 32-bit value needs, and more than any width used here
    std::size_t count = 0;
    do {
      digits[sizeof(digits) - ++count] = static_cast<char>('0' + value % 10);
      value /= 10;
    } while (value != 0);
    while (count < width && count < sizeof(digits)) digits[sizeof(digits) - ++count] = '0';
    append(digits + sizeof(digits) - count, count);
  }
  void finish() { *at_ = '\0'; }

 private:
  char* at_;
  std::size_t left_;
};

// Formats one line with `lineFormat` into `text` (`size` bytes, cut as snprintf cuts), the
// message already formatted. The log's own layout is written directly, byte for byte what
// snprintf makes of it: parsing the two formats anew for every line cost more than all the
// rest of the line's work outside the file system.
void formatLine(char* text, std::size_t size, const char* lineFormat,
                const platform::LocalTime& now, std::uint32_t channel, std::int32_t level,
                std::uint32_t line, const char* tag, const char* message,
                std::size_t messageLength) {
  // "%04u-%02u-%02u %02u:%02u:%02u.%03u", cut to the 24 characters its buffer holds.
  char timestamp[kTimestampSize];
  BoundedText stamp(timestamp, sizeof(timestamp));
  stamp.appendDecimal(now.year, 4);
  stamp.append('-');
  stamp.appendDecimal(now.month, 2);
  stamp.append('-');
  stamp.appendDecimal(now.day, 2);
  stamp.append(' ');
  stamp.appendDecimal(now.hour, 2);
  stamp.append(':');
  stamp.appendDecimal(now.minute, 2);
  stamp.append(':');
  stamp.appendDecimal(now.second, 2);
  stamp.append('.');
  stamp.appendDecimal(now.millisecond, 3);
  stamp.finish();

  const std::uint32_t pid = platform::cachedProcessId();
  const std::uint32_t tid = platform::cachedThreadId();
  if (lineFormat != kLineFormat) {
    std::snprintf(text, size, lineFormat, timestamp, static_cast<unsigned>(channel),
                  static_cast<unsigned>(level), static_cast<unsigned>(pid),
                  static_cast<unsigned>(tid), static_cast<unsigned>(line), tag, message);
    return;
  }
  // "[%s][%u][%u][%u][%u][%u|%s|%s]\r\n"
  BoundedText out(text, size);
  out.append('[');
  out.append(timestamp, std::strlen(timestamp));
  out.append("][", 2);
  out.appendDecimal(channel);
  out.append("][", 2);
  out.appendDecimal(static_cast<std::uint32_t>(level));
  out.append("][", 2);
  out.appendDecimal(pid);
  out.append("][", 2);
  out.appendDecimal(tid);
  out.append("][", 2);
  out.appendDecimal(line);
  out.append('|');
  out.append(tag, std::strlen(tag));
  out.append('|');
  out.append(message, messageLength);
  out.append("]\r\n", 3);
  out.finish();
}

class MutexHold {
 public:
  explicit MutexHold(platform::NamedMutex& mutex) : mutex_(mutex), held_(mutex.lock()) {}
  ~MutexHold() {
    if (held_) mutex_.unlock();
  }
  MutexHold(const MutexHold&) = delete;
  MutexHold& operator=(const MutexHold&) = delete;
  bool held() const { return held_; }

 private:
  platform::NamedMutex& mutex_;
  bool held_;
};

// The UTF-16 form of `path`: from the cache when this thread holds the mutex, otherwise
// converted into `scratch`.
const std::u16string& widePath(AppendState& state, bool exclusive, const char* path,
                               std::u16string& scratch) {
  if (!exclusive) return scratch = platform::cp936ToUtf16(path);
  if (state.cachedWidePath.empty() || state.cachedPath != path) {
    state.cachedWidePath = platform::cp936ToUtf16(path);
    state.cachedPath = path;
  }
  return state.cachedWidePath;
}

// True when the fields name the log beside the executable, as resolveLogPath found its folder.
// The log is then opened through the folder's exact UTF-16 name: the fields' code page 936 text
// of a name outside that code page names a look-alike folder ("Jane" for "Jâne") or none
// ("?ukasz"), and no line may go anywhere but beside the executable.
bool besideExecutable(const DebugLogSettings& settings, const AppendState& state) {
  return !state.exactFolder.empty() && state.exactFolderCp936 == settings.logFolder &&
         state.exactLogPathCp936 == settings.logFilePath;
}

// Renames the log at `logPath` (its UTF-16 form, as it was opened) aside under the current
// time, in the folder it was opened in.
void rotate(const DebugLogSettings& settings, const AppendState& state, bool exact,
            const std::u16string& logPath) {
  // A name cut short would lose the time that tells rotated files apart, and the next
  // rotation would replace this one: keep growing the file instead, as when the rename fails.
  const std::string rotated = debuglog::rotatedLogName(
      settings.logFolder, static_cast<std::uint64_t>(platform::calendarSeconds()), kPathField - 1);
  if (rotated.empty()) return;
  const std::u16string wideRotated =
      exact ? state.exactFolder +
                  platform::cp936ToUtf16(rotated.substr(std::strlen(settings.logFolder)))
            : platform::cp936ToUtf16(rotated);
  // A failed rename (the name taken, the file held by a program that does not share deletion)
  // leaves the file as it is; the next line tries again under a new time.
  platform::renameFile(logPath, wideRotated);
}

void appendLocked(DebugLogSettings& settings, AppendState& state, bool exclusive,
                  const char* line) {
  if (settings.logFilePath[0] == '\0') resolveLogPath(settings.logFolder, settings.logFilePath);
  // An empty path means the log has no usable place (see resolveLogPath): drop the line.
  if (settings.logFilePath[0] == '\0') return;

  std::u16string scratch;
  const bool exact = besideExecutable(settings, state);
  const std::u16string& path =
      exact ? state.exactLogPath : widePath(state, exclusive, settings.logFilePath, scratch);
  std::int64_t size = -1;
  if (!platform::appendToFile(path, line, std::strlen(line), &size)) return;
  // A size that cannot be told (past 2 GiB where the position has 32 bits) counts as too large.
  if (size < 0 || static_cast<std::uint64_t>(size) > settings.maxFileSize)
    rotate(settings, state, exact, path);
}

}  // namespace

// The record must be ready before any other static object of the program can log from its
// constructor, and must outlive every static object that may log from its destructor. Putting
// it first in the static initialisation order gets both: destructors run in the reverse order
// of construction, so the record is torn down last and its destructor switches logging off
// for anything that still runs after it.
#if defined(_MSC_VER)
#pragma warning(disable : 4073)  // initialisers put in the library initialisation area
#pragma init_seg(lib)
static DebugLogSettings g_settings;
#elif defined(__GNUC__)
// 101 is the first priority open to programs; 0-100 belong to the toolchain.
static DebugLogSettings g_settings __attribute__((init_priority(101)));
#else
#error "the debug log needs a way to initialise its settings before other static objects"
#endif

DebugLogSettings::DebugLogSettings()
    : globalLevel(0),
      channelLevels{8, 8, 8, 8, 8, 8, 8, 8},
      logFolder{},
      logFilePath{},
      lineFormat(nullptr),
      bufferSize(0),
      maxFileSize(0),
      mutexName(nullptr) {
  try {
    resolveLogPath(logFolder, logFilePath);
  } catch (...) {
    // Without a folder the first append tries again; start-up must not fail for the log.
    std::memset(logFolder, 0, sizeof(logFolder));
    std::memset(logFilePath, 0, sizeof(logFilePath));
  }
  lineFormat = kLineFormat;
  bufferSize = kBufferSize;
  maxFileSize = kMaxFileSize;
  mutexName = kMutexName;
}

DebugLogSettings::~DebugLogSettings() {
  // Calls made later still read the record. Compilers drop plain stores to an object that is
  // being destroyed, as nothing may read it afterwards; a volatile store stays.
  *static_cast<volatile std::uint32_t*>(&maxFileSize) = 0;
}

DebugLogSettings& debugLogSettings() { return g_settings; }

void writeDebugLog(std::uint32_t channel, std::int32_t level, const char* tag, std::uint32_t line,
                   const char* format, ...) {
  va_list args;
  va_start(args, format);
  vwriteDebugLog(channel, level, tag, line, format, args);
  va_end(args);
}

void vwriteDebugLog(std::uint32_t channel, std::int32_t level, const char* tag, std::uint32_t line,
                    const char* format, va_list args) {
  const DebugLogSettings& settings = g_settings;
  if (settings.maxFileSize == 0) return;

  std::int32_t threshold = settings.globalLevel;
  if (channel <= 7 && settings.channelLevels[channel] < 8)
    threshold = settings.channelLevels[channel];
  if (level < threshold) return;

  const std::uint32_t size = settings.bufferSize;
  if (size == 0) return;
  // Not zeroed: whatever is written into either buffer ends with a NUL, and nothing reads past
  // it. Clearing 20 KiB per line cost a fifth of what the log adds to the file system's work.
  // One block for both buffers: a second allocation per line showed in the log's cost.
  char* message = static_cast<char*>(std::malloc(std::size_t(size) * 2));
  char* text = message ? message + size : nullptr;
  if (message) {
    std::size_t messageLength = 0;
    message[0] = '\0';
    if (format) {
      const int length = std::vsnprintf(message, size, format, args);
      // A format the runtime cannot carry out leaves an empty message.
      if (length < 0)
        message[0] = '\0';
      else
        // What the buffer holds (a longer message is cut at size - 1 bytes), up to the first
        // NUL: a NUL the format wrote ("%c" of 0) ends the message, as the line itself is
        // appended up to its first NUL and would otherwise lose its "]" and line break.
        messageLength = strnlen(
            message, std::min<std::size_t>(static_cast<std::size_t>(length), size - 1));
    }

    const platform::LocalTime now = platform::currentLocalTime();
    formatLine(text, size, settings.lineFormat, now, channel, level, line, tag ? tag : "",
               message, messageLength);
    appendLogLine(text);
  }
  std::free(message);
}

void appendLogLine(const char* line) {
  DebugLogSettings& settings = g_settings;
  if (settings.maxFileSize == 0 || !line) return;
  try {
    AppendState& state = appendState(settings.mutexName);
    // A mutex that could not be created fails the wait at once; the line is then written
    // without protection rather than lost.
    MutexHold hold(state.mutex);
    appendLocked(settings, state, hold.held(), line);
  } catch (...) {
    // The log never reports a failure to its caller; the hold has released the mutex.
  }
}

char* resolveLogPath(char* folder, char* path) {
  if (!folder || !path) return nullptr;
  const char sep = separator();

  const std::size_t length = strnlen(folder, kPathField);
  if (length != 0 && length < kPathField) {
    if (!debuglog::endsWithSeparator(folder, length, sep) && length + 1 < kPathField) {
      folder[length] = sep;
      folder[length + 1] = '\0';
    }
  } else {
    std::memset(folder, 0, kPathField);
    const std::string found = executableFolderCp936();
    std::memcpy(folder, found.data(), found.size());
  }

  std::memset(path, 0, kPathField);
  // A path cut short would name some other file, and rotation would rename that one; leave it
  // empty instead so that nothing is written.
  if (folder[0] != '\0' && std::strlen(folder) + sizeof(kLogFileName) - 1 < kPathField)
    std::snprintf(path, kPathField, "%s%s", folder, kLogFileName);
  return path;
}
