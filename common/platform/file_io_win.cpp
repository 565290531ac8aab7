#include "platform/file_io.h"

#include <share.h>
#include <stdio.h>

#include <cstdio>
#include <string>

namespace platform {

namespace {

const wchar_t* wide(const std::u16string& text) {
  return reinterpret_cast<const wchar_t*>(text.c_str());
}

}  // namespace

bool appendToFile(const std::u16string& path, const char* data, std::size_t length,
                  std::int64_t* size) {
  if (path.empty() || (!data && length > 0)) return false;
  // _wfopen_s would open without any sharing: while another program held the file, every
  // open would fail.
  std::FILE* file = ::_wfsopen(wide(path), L"ab", _SH_DENYNO);
  if (!file) return false;
  if (length > 0) std::fwrite(data, 1, length, file);
  // Written out first: the runtime places an append stream at the end of the file only when it
  // flushes, and would tell the buffered bytes' length as the position.
  std::fflush(file);
  const long end = std::ftell(file);
  std::fclose(file);
  if (size) *size = end;
  return true;
}

int renameFile(const std::u16string& from, const std::u16string& to) {
  if (from.empty() || to.empty()) return -1;
  // The byte-string rename would read the paths in the ANSI code page, which need not be the
  // one the caller's bytes are in.
  return ::_wrename(wide(from), wide(to));
}

}  // namespace platform
