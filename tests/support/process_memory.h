// Resident-memory figures of a process, read from /proc (Linux only), and the count of its
// descriptors or handles, for the tests and benchmarks that check that they stay flat.
#pragma once

#include <QtGlobal>

// A "Vm…" field of /proc/<pid>/status in KiB (pid 0: this process), e.g. "VmRSS" or "VmHWM".
// Returns -1 when it cannot be read.
long procStatusKiB(qint64 pid, const char* field);

// The processor time (user + system) a process has used so far, in seconds, from
// /proc/<pid>/stat; -1 when it cannot be read.
double procCpuSeconds(qint64 pid);

// The kernel objects a process holds open: on Linux its file descriptors (the entries of
// /proc/<pid>/fd, sockets and pipes included), on Windows its handles (GetProcessHandleCount).
// -1 when they cannot be counted.
int openHandleCount(qint64 pid);

// Resets this process's peak-resident mark (VmHWM) so that it covers only what follows.
// Returns false when the kernel does not allow it.
bool resetPeakResident();
