// Name lookups that hang, for tests of what such a lookup must never hold up (a stall error, a
// release, a program's end). The shim slow_resolver.c, preloaded into a process, makes every
// lookup of a name under ".slow.test" hang for a minute, as behind a captive network whose
// resolver never answers; other names are looked up as usual. libcurl's threaded resolver
// calls getaddrinfo from a thread of its own, which the shim reaches like any other caller.
//
// Only the Linux loader preloads it: natively on Linux, and under Wine, whose name lookups call
// the host's getaddrinfo inside the Wine process. The Wine lane preloads it into every Wine
// process of the run and names one record file for all of them (SLOW_RESOLVER_RECORD, a host
// path; a Wine process keeps its parent's host environment); a record file that a test names
// there stands for the lines written to the lane's from then on. A Windows program sees that
// the shim is there by the LD_PRELOAD that Wine hands it in its environment. On a real Windows
// slowResolverAvailable() is false and the rows that need it skip with kSlowResolverMissing.
//
//   int main(int argc, char** argv) {
//     preloadSlowResolver(argv);              // runs the test again with the shim, on Linux
//     ...
//   }
//   recordSlowLookups(folder + "/lookups");   // in this process
//   ...send to "https://x.slow.test/"...
//   QTRY_VERIFY(slowLookups(folder + "/lookups").contains("x.slow.test"));  // it hangs now
//
// Threads: the test's thread.
#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

// Why the rows that need a hanging lookup are skipped where there is no shim.
inline constexpr char kSlowResolverMissing[] =
    "a hanging name lookup comes from a getaddrinfo shim that only the Linux loader preloads "
    "(natively or into Wine)";

// Whether this platform has the shim at all.
bool slowResolverAvailable();

// Whether the shim is loaded into this process.
bool slowResolverActive();

// For the start of main(): where the shim exists and is not in this process yet, runs this
// program again, with the same arguments, with the shim preloaded (the process is replaced and
// the call does not return). Returns at once where there is no shim, when it is already
// loaded, and when a first attempt did not load it (slowResolverActive() then says so).
void preloadSlowResolver(char** argv);

// `environment` with the shim preloaded, for a child process; each hanging lookup in that
// process appends its name to `recordFile`.
QProcessEnvironment withSlowResolver(QProcessEnvironment environment, const QString& recordFile);

// Makes each hanging lookup of this process append its name to `recordFile` from now on.
void recordSlowLookups(const QString& recordFile);

// The names whose hanging lookup has begun, in the order they began, from `recordFile`.
QStringList slowLookups(const QString& recordFile);
