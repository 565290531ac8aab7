// Writes the number of lines given as its first argument (default 1) to the debug log beside
// itself, each carrying its sequence number, so that a test can tell lost, torn or mixed lines.
// A second argument replaces the name of the log's mutex before the first line.
#include <cstdlib>

#include "debuglog/debuglog.h"

int main(int argc, char** argv) {
  const long count = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 1;
  if (argc > 2) debugLogSettings().mutexName = argv[2];
  for (long i = 0; i < count; ++i) writeDebugLog(0, 0, "LogWriter::main", __LINE__, "seq=%ld", i);
  return 0;
}
