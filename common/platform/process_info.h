// Facts about the running process and the other processes of the machine.
//
// Threads: any. Nothing here keeps state.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// Full path of the running executable as UTF-16 (GetModuleFileNameW; /proc/self/exe on
// Linux). Empty on failure.
std::u16string executablePath();

// The folder separator of the system's paths: '\\' on Windows, '/' on POSIX.
char16_t nativePathSeparator();

std::uint32_t currentProcessId();
std::uint32_t currentThreadId();

// Executable file names (no folder) of the processes running now, as UTF-16. Processes
// whose name cannot be read are left out. Returns false when the list cannot be taken at
// all (the snapshot cannot be created or walked); names is then empty.
bool runningProcessNames(std::vector<std::u16string>& names);

// Ends the process at once with `exitCode`, from any thread, whatever the other threads are
// doing: no exit handler, no static destructor and no module's clean-up runs, and open C
// streams are not flushed (the caller flushes what it needs first).
// Windows: TerminateProcess(GetCurrentProcess()). ExitProcess, which std::_Exit comes to there,
// would first stop the other threads wherever they are and then run every DLL's
// DLL_PROCESS_DETACH, the static destructors of MinGW DLLs among them. POSIX: std::_Exit.
[[noreturn]] void endProcessNow(int exitCode);

}  // namespace platform
