#include "log_records.h"

#include <cstdarg>

#include "debuglog/debuglog.h"

namespace parvellog {

void writeLogRecord(const LogRecord& record, const char* format, ...) {
  va_list args;
  va_start(args, format);
  vwriteDebugLog(0, record.level, record.tag, record.line, format, args);
  va_end(args);
}

}  // namespace parvellog
