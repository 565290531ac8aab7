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

int renameCp936(const char* from, const char* to) {
  if (!from || !to) return -1;
  return renameWithoutReplacing(utf16ToUtf8(cp936ToUtf16(from)).c_str(),
                                utf16ToUtf8(cp936ToUtf16(to)).c_str());
}

}  // namespace platform
