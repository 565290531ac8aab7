// How every benchmark ends: a verdict line and an exit code that a script or CTest can act on.
//
// Two kinds of findings. Something the benchmark measures that did not work (a scan that
// failed, an upload that did not arrive, a process that did not end) fails any run, quick or
// full. A target (a time, a ratio, a memory figure against its floor) is judged only in a full
// run; a quick run (--quick) shows the figures but asserts no timing, since it runs on small
// inputs, once, often on a machine busy with other work. A full run that judged no target at
// all fails too: a benchmark that cannot fail measures nothing.
//
//   Verdict verdict(quick);
//   if (!uploadArrived) verdict.broken("the upload did not arrive");
//   verdict.target("throughput ratio 1.10 (at least 0.90)", ratio >= 0.9);
//   return verdict.finish();
#pragma once

#include <string>
#include <vector>

// printf into a string, for the text of a finding.
std::string formatted(const char* format, ...) __attribute__((format(printf, 1, 2)));

// True when the arguments hold --quick (anywhere after the program's name).
bool hasQuickFlag(int argc, char** argv);

class Verdict {
 public:
  explicit Verdict(bool quick) : quick_(quick) {}

  bool quick() const { return quick_; }
  // Fails the run, quick or full.
  void broken(const std::string& what);
  // A target and whether the run met it; `what` names the figure and its bound.
  void target(const std::string& what, bool met);
  // Prints one line per target and per failure, then "verdict: pass" or "verdict: FAIL" (or,
  // in a quick run without failures, "verdict: quick run, targets not judged"), and returns
  // the exit code: 0, or 1 on any failure.
  int finish() const;

 private:
  bool quick_;
  std::vector<std::string> broken_;
  std::vector<std::pair<std::string, bool>> targets_;
};
