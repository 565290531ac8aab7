// Where the module that contains this code was loaded from, so that a module can find the
// settings file that lies beside it whatever the host's working folder is.
#pragma once

#include <QString>

namespace modules {

// Absolute folder of the shared library (or program) that this function was linked into, with
// forward slashes and no trailing slash. Empty when the system cannot tell.
// POSIX: dladdr. Windows: GetModuleHandleExW(FROM_ADDRESS) and GetModuleFileNameW.
// Threads: any.
QString moduleFolder();

// Keeps the module that contains this code mapped until the process ends, even after the
// host frees it. Objects of this module outlive the host's unload in Qt's hands (a completion
// receiver deleted later by its thread's event loop, a completion event still queued), and
// their clean-up runs code of this module.
// POSIX: dlopen(RTLD_NOLOAD | RTLD_NODELETE). Windows: GetModuleHandleExW(PIN).
// Threads: any; repeated calls are harmless.
void pinModule();

}  // namespace modules
