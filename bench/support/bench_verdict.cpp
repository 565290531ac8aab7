#include "bench_verdict.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

std::string formatted(const char* format, ...) {
  va_list args;
  va_start(args, format);
  char buffer[1024];
  std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  return buffer;
}

bool hasQuickFlag(int argc, char** argv) {
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--quick") == 0) return true;
  return false;
}

void Verdict::broken(const std::string& what) { broken_.push_back(what); }

void Verdict::target(const std::string& what, bool met) { targets_.emplace_back(what, met); }

int Verdict::finish() const {
  std::fflush(stdout);
  bool failed = !broken_.empty();
  for (const auto& [what, met] : targets_) {
    if (quick_) {
      std::printf("target (not judged in a quick run): %s\n", what.c_str());
    } else {
      std::printf("target: %s: %s\n", what.c_str(), met ? "met" : "MISSED");
      failed = failed || !met;
    }
  }
  for (const std::string& what : broken_) std::printf("FAIL: %s\n", what.c_str());
  if (!quick_ && targets_.empty()) {
    std::printf("FAIL: no target was judged\n");
    failed = true;
  }
  if (failed) {
    std::printf("verdict: FAIL\n");
  } else {
    std::printf(quick_ ? "verdict: quick run, targets not judged\n" : "verdict: pass\n");
  }
  std::fflush(stdout);
  return failed ? 1 : 0;
}
