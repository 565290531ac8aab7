// Every record that Parvel writes to the debug log, named once: its tag, its line value and its
// level. Every record goes to channel 0.
//
// Readers of the log pick records out by tag and line value, and the tests pin them, so these
// values, like the text of each record at its call site, must not change: the line value is a
// fixed record number, not the position of the call in its source file. A new record gets a
// name here; an existing one keeps its tag, number and level byte for byte.
#pragma once

#include <cstdint>

namespace parvellog {

// One kind of line in the log.
struct LogRecord {
  const char* tag;
  std::uint32_t line;
  std::int32_t level;
};

// Writes one line of `record` on channel 0, its message formatted printf-style (writeDebugLog).
void writeLogRecord(const LogRecord& record, const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;

// Levels: 0 for routine values, 4 for failures and notable events.
inline constexpr std::int32_t kRoutine = 0;
inline constexpr std::int32_t kNotable = 4;

// The entry point and its command line.
inline constexpr char kMainTag[] = "main";
inline constexpr LogRecord kTitleArgument{kMainTag, 24, kRoutine};
inline constexpr LogRecord kNotConnected{kMainTag, 48, kRoutine};

// Binding the core module.
inline constexpr char kLoadModuleTag[] = "GlobalContext::loadModule";
inline constexpr LogRecord kModuleLoaded{kLoadModuleTag, 59, kNotable};
inline constexpr LogRecord kExportMissing{kLoadModuleTag, 64, kNotable};
inline constexpr LogRecord kModuleNotLoaded{kLoadModuleTag, 69, kNotable};
inline constexpr LogRecord kModuleError{kLoadModuleTag, 74, kNotable};

// Forwarding a batch to the desktop application's window.
inline constexpr char kForwardTag[] = "parvel::showMessagePushHintSlot";
inline constexpr LogRecord kEmptyBatch{kForwardTag, 45, kRoutine};
inline constexpr LogRecord kSentToTitledWindow{kForwardTag, 63, kNotable};
inline constexpr LogRecord kSentToHandleWindow{kForwardTag, 78, kNotable};

// The poll and its answer.
inline constexpr char kQueryTag[] = "PushQuery::queryPushMessage";
inline constexpr LogRecord kNoContext{kQueryTag, 57, kNotable};
inline constexpr char kResultTag[] = "PushQuery::queryPushMessageResult";
inline constexpr LogRecord kAnswerCode{kResultTag, 253, kRoutine};
inline constexpr char kParseTag[] = "PushQuery::parsePushMessage";
inline constexpr LogRecord kAnswerNotJson{kParseTag, 115, kNotable};
inline constexpr LogRecord kAnswerMessage{kParseTag, 132, kNotable};
inline constexpr LogRecord kAnswerWithoutData{kParseTag, 161, kNotable};
inline constexpr LogRecord kAnswerNotSuccess{kParseTag, 166, kNotable};
inline constexpr LogRecord kAnswerWithoutCode{kParseTag, 172, kNotable};

// Protecting the request.
inline constexpr char kEncryptTag[] = "DataEncryptProc::getEncryptData";
inline constexpr LogRecord kRsaEncryptFailed{kEncryptTag, 103, kNotable};

}  // namespace parvellog
