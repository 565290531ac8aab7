// A static object of the program that logs while it is set up and torn down. This file comes
// before the log's library on the link line, so without the log's own ordering its objects
// would be set up first.
#include "debuglog/debuglog.h"

namespace {

struct StaticLogger {
  StaticLogger() { writeDebugLog(0, 0, "StaticLogger::StaticLogger", __LINE__, "static set-up"); }
  ~StaticLogger() { writeDebugLog(0, 0, "StaticLogger::~StaticLogger", __LINE__, "static tear-down"); }
};

StaticLogger logger;

}  // namespace
