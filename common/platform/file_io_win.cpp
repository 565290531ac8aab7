#include "platform/file_io.h"

#include <cstdio>
#include <string>

namespace platform {

std::FILE* openFile(const std::u16string& path, const char* mode) {
  if (path.empty() || !mode) return nullptr;
  std::wstring wideMode;
  for (const char* c = mode; *c; ++c) wideMode.push_back(static_cast<wchar_t>(static_cast<unsigned char>(*c)));
  std::FILE* file = nullptr;
  if (_wfopen_s(&file, reinterpret_cast<const wchar_t*>(path.c_str()), wideMode.c_str()) != 0) return nullptr;
  return file;
}

// The runtime library takes byte-string paths in the ANSI code page, which is 936 on the
// systems this is made for.
int renameCp936(const char* from, const char* to) {
  if (!from || !to) return -1;
  return std::rename(from, to);
}

}  // namespace platform
