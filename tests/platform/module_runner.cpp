// platform_module_runner MODULE EXPORT
// Loads MODULE the way the programs load their outside modules and calls EXPORT (int()).
// Prints "answer N", or "load-error CODE" / "export-error CODE" with the system error code.
#include <cstdio>

#include "platform/dynamic_library.h"
#include "platform/system_error.h"

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  platform::ModuleHandle module = platform::loadModule(argv[1]);
  if (!module) {
    std::printf("load-error %u\n", platform::lastSystemError());
    return 1;
  }
  void* symbol = platform::resolveExport(module, argv[2]);
  if (!symbol) {
    std::printf("export-error %u\n", platform::lastSystemError());
    platform::freeModule(module);
    return 1;
  }
  std::printf("answer %d\n", reinterpret_cast<int (*)()>(symbol)());
  platform::freeModule(module);
  return 0;
}
