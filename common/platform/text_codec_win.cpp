#include "platform/text_codec.h"

#include <windows.h>

namespace platform {

namespace {

// Flags 0 and no default-character override: the system puts '?' for what the code page
// lacks and U+FFFD for undecodable bytes.
std::string fromUtf16(UINT codePage, const std::u16string& text) {
  if (text.empty()) return std::string();
  const wchar_t* wide = reinterpret_cast<const wchar_t*>(text.data());
  const int length = static_cast<int>(text.size());
  const int needed = ::WideCharToMultiByte(codePage, 0, wide, length, nullptr, 0, nullptr, nullptr);
  if (needed <= 0) return std::string();
  std::string bytes(static_cast<size_t>(needed), '\0');
  const int written =
      ::WideCharToMultiByte(codePage, 0, wide, length, &bytes[0], needed, nullptr, nullptr);
  bytes.resize(written > 0 ? static_cast<size_t>(written) : 0);
  return bytes;
}

std::u16string toUtf16(UINT codePage, const std::string& bytes) {
  if (bytes.empty()) return std::u16string();
  const int length = static_cast<int>(bytes.size());
  const int needed = ::MultiByteToWideChar(codePage, 0, bytes.data(), length, nullptr, 0);
  if (needed <= 0) return std::u16string();
  std::u16string text(static_cast<size_t>(needed), u'\0');
  const int written = ::MultiByteToWideChar(codePage, 0, bytes.data(), length,
                                            reinterpret_cast<wchar_t*>(&text[0]), needed);
  text.resize(written > 0 ? static_cast<size_t>(written) : 0);
  return text;
}

const UINT kCodePage936 = 936;

}  // namespace

std::string utf16ToCp936(const std::u16string& text) { return fromUtf16(kCodePage936, text); }
std::u16string cp936ToUtf16(const std::string& bytes) { return toUtf16(kCodePage936, bytes); }

std::string utf16ToLocal8Bit(const std::u16string& text) { return fromUtf16(CP_ACP, text); }
std::u16string local8BitToUtf16(const std::string& bytes) { return toUtf16(CP_ACP, bytes); }

std::string utf16ToUtf8(const std::u16string& text) { return fromUtf16(CP_UTF8, text); }
std::u16string utf8ToUtf16(const std::string& bytes) { return toUtf16(CP_UTF8, bytes); }

}  // namespace platform
