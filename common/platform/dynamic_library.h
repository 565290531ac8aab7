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

// Takes the current folder out of the search for modules named without a path, for the whole
// process: any account may leave a DLL in a folder that a program is started in. The
// program's own folder, the system folders and PATH, where a vendor's module may look for what
// it needs, stay. Call it before the first module is loaded.
// Windows: SetDllDirectoryW(L""). Wine stores the setting but searches the current folder all
// the same. POSIX: nothing; dlopen never looks in the current folder for a plain name.
void keepCurrentFolderOutOfModuleSearch();

// Narrows the search for modules of the whole process to the program's folder and the system
// folders (no current folder, no PATH), for a program that loads nothing of its own but whose
// libraries might.
// Windows: SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_DEFAULT_DIRS), looked up at run time:
// Windows 7 without update KB2533623 lacks it, and keeps its default search there (the
// current folder comes after the system folders since "SafeDllSearchMode"). POSIX: nothing.
void limitModuleSearchToDefaultFolders();

}  // namespace platform
