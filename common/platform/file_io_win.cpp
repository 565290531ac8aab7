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

std::FILE* openFile(const std::u16string& path, const char* mode) {
  if (path.empty() || !mode) return nullptr;
  std::wstring wideMode;
  for (const char* c = mode; *c; ++c)
    wideMode.push_back(static_cast<wchar_t>(static_cast<unsigned char>(*c)));
  // _wfopen_s would open without any sharing: while another program held the file, every
  // open would fail.
  return ::_wfsopen(wide(path), wideMode.c_str(), _SH_DENYNO);
}

int renameFile(const std::u16string& from, const std::u16string& to) {
  if (from.empty() || to.empty()) return -1;
  // The byte-string rename would read the paths in the ANSI code page, which need not be the
  // one the caller's bytes are in.
  return ::_wrename(wide(from), wide(to));
}

}  // namespace platform
