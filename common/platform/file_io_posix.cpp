#include "platform/file_io.h"

#include <cstdio>
#include <cstring>

#include "platform/rename_posix.h"
#include "platform/text_codec.h"

namespace platform {

std::FILE* openFile(const std::u16string& path, const char* mode) {
  if (path.empty() || !mode) return nullptr;
  // "e" (close on exec) keeps the file out of programs that this process starts.
  std::string fullMode = mode;
  if (std::strchr(mode, 'e') == nullptr) fullMode += 'e';
  return std::fopen(utf16ToUtf8(path).c_str(), fullMode.c_str());
}

int renameFile(const std::u16string& from, const std::u16string& to) {
  if (from.empty() || to.empty()) return -1;
  return renameWithoutReplacing(utf16ToUtf8(from).c_str(), utf16ToUtf8(to).c_str());
}

}  // namespace platform
