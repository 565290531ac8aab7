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

}  // namespace platform
