// debuglog_writer COUNT [LENGTH [WRITER [MUTEX]]]
// Writes COUNT lines (default 1) to the debug log beside itself, so that a test can tell lost,
// torn or mixed lines. With LENGTH 0 (the default) line n says "seq=<n>"; otherwise it carries
// contendedMessage(WRITER, n, LENGTH). MUTEX replaces the name of the log's mutex before the
// first line.
#include <cstdlib>
#include <string>

#include "contended_message.h"
#include "debuglog/debuglog.h"

int main(int argc, char** argv) {
  const long count = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 1;
  const long length = argc > 2 ? std::strtol(argv[2], nullptr, 10) : 0;
  const int writer = argc > 3 ? static_cast<int>(std::strtol(argv[3], nullptr, 10)) : 0;
  if (argc > 4) debugLogSettings().mutexName = argv[4];
  for (long i = 0; i < count; ++i) {
    if (length <= 0) {
      writeDebugLog(0, 0, "LogWriter::main", __LINE__, "seq=%ld", i);
    } else {
      const std::string message = contendedMessage(writer, i, static_cast<std::size_t>(length));
      writeDebugLog(0, 0, "LogWriter::main", __LINE__, "%s", message.c_str());
    }
  }
  return 0;
}
