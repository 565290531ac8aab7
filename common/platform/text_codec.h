// Conversions between the text encodings the programs meet:
//   UTF-16 (the framework's and the Windows API's strings), UTF-8, code page 936 (GBK, the
//   debug log's paths and fixed messages) and the local 8-bit code page (the system's ANSI
//   code page; on POSIX the charset of the current locale, nl_langinfo(CODESET)).
// Windows: WideCharToMultiByte / MultiByteToWideChar with flags 0. POSIX: iconv.
//
// Characters that the target cannot represent are replaced by '?' (as the Windows API does
// without a default-character override); undecodable input bytes become U+FFFD.
// Threads: any.
#pragma once

#include <string>

namespace platform {

std::string utf16ToCp936(const std::u16string& text);
std::u16string cp936ToUtf16(const std::string& bytes);

std::string utf16ToLocal8Bit(const std::u16string& text);
std::u16string local8BitToUtf16(const std::string& bytes);

std::string utf16ToUtf8(const std::u16string& text);
std::u16string utf8ToUtf16(const std::string& bytes);

}  // namespace platform
