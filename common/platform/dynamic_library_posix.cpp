#include "platform/dynamic_library.h"

#include <dlfcn.h>
#include <strings.h>

#include <string>
#include <vector>

#include "platform/process_info.h"
#include "platform/system_error.h"
#include "platform/text_codec.h"

namespace platform {

namespace {

std::string executableFolder() {
  const std::string path = utf16ToUtf8(executablePath());
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// "Name.dll" is built here as "libName.so"; the exact name comes second.
std::vector<std::string> candidateNames(const std::string& fileName) {
  std::vector<std::string> names;
  static const char kDll[] = ".dll";
  const size_t suffix = sizeof(kDll) - 1;
  if (fileName.size() > suffix &&
      ::strcasecmp(fileName.c_str() + fileName.size() - suffix, kDll) == 0) {
    names.push_back("lib" + fileName.substr(0, fileName.size() - suffix) + ".so");
  }
  names.push_back(fileName);
  return names;
}

}  // namespace

ModuleHandle loadModule(const char* fileName) {
  if (!fileName || !*fileName) {
    setLastSystemError(kErrorInvalidParameter);
    return nullptr;
  }
  const std::string name = fileName;
  if (name.find('/') != std::string::npos) {
    if (void* module = ::dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL)) return module;
    setLastSystemError(kErrorModNotFound);
    return nullptr;
  }
  const std::string folder = executableFolder();
  for (const std::string& candidate : candidateNames(name)) {
    if (!folder.empty()) {
      const std::string beside = folder + "/" + candidate;
      if (void* module = ::dlopen(beside.c_str(), RTLD_NOW | RTLD_LOCAL)) return module;
    }
    if (void* module = ::dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL)) return module;
  }
  setLastSystemError(kErrorModNotFound);
  return nullptr;
}

void* resolveExport(ModuleHandle module, const char* exportName) {
  if (!module || !exportName) {
    setLastSystemError(module ? kErrorInvalidParameter : kErrorInvalidHandle);
    return nullptr;
  }
  ::dlerror();
  void* symbol = ::dlsym(module, exportName);
  if (!symbol) setLastSystemError(kErrorProcNotFound);
  return symbol;
}

void freeModule(ModuleHandle module) {
  if (module) ::dlclose(module);
}

void keepCurrentFolderOutOfModuleSearch() {}

void limitModuleSearchToDefaultFolders() {}

}  // namespace platform
