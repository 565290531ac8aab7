// Loading of the outside modules at run time.
//
// Modules are named by their Windows file name ("Brevik.dll"). On Windows the name is
// given to LoadLibraryA unchanged. On POSIX "Name.dll" is looked for as "libName.so"
// and then under its exact name, each first in the running executable's own folder and
// then through the system's default search: the executable-folder-first order that
// Windows uses.
//
// Threads: any. A handle stays valid until freeModule(); the caller owns it.
#pragma once

#include <cstdint>

namespace platform {

using ModuleHandle = void*;

// Loads the module. Returns null on failure; lastSystemError() then tells why
// (kErrorModNotFound when no file of that name could be loaded on POSIX).
ModuleHandle loadModule(const char* fileName);

// Resolves an exported symbol. Returns null when it is missing; lastSystemError() is then
// kErrorProcNotFound (on POSIX) or the system's code.
void* resolveExport(ModuleHandle module, const char* exportName);

// Frees a module from loadModule(). A null handle is ignored.
void freeModule(ModuleHandle module);

}  // namespace platform
