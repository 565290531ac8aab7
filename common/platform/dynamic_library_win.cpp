#include "platform/dynamic_library.h"

#include <windows.h>

namespace platform {

ModuleHandle loadModule(const char* fileName) {
  return reinterpret_cast<ModuleHandle>(::LoadLibraryA(fileName));
}

void* resolveExport(ModuleHandle module, const char* exportName) {
  // GetProcAddress would take a null module for the program itself; here null means no module.
  if (!module) {
    ::SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return reinterpret_cast<void*>(::GetProcAddress(static_cast<HMODULE>(module), exportName));
}

void freeModule(ModuleHandle module) {
  if (module) ::FreeLibrary(static_cast<HMODULE>(module));
}

void keepCurrentFolderOutOfModuleSearch() { ::SetDllDirectoryW(L""); }

void limitModuleSearchToDefaultFolders() {
  using SetDefaultDllDirectoriesFn = BOOL(WINAPI*)(DWORD);
  const HMODULE kernel32 = ::GetModuleHandleW(L"kernel32.dll");
  if (!kernel32) return;
  const auto setDefault = reinterpret_cast<SetDefaultDllDirectoriesFn>(
      reinterpret_cast<void*>(::GetProcAddress(kernel32, "SetDefaultDllDirectories")));
  if (setDefault) setDefault(LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
}

}  // namespace platform
