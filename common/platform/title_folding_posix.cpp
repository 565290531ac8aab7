#include "platform/title_folding_posix.h"

#include <clocale>
#include <cwctype>
#include <locale.h>

#include <vector>

namespace platform {

namespace {

// Simple case folding by the Unicode tables of the C library, independent of the user's locale.
locale_t foldingLocale() {
  static const locale_t locale = [] {
    for (const char* name : {"C.UTF-8", "C.utf8", "en_US.UTF-8"}) {
      locale_t made = ::newlocale(LC_CTYPE_MASK, name, static_cast<locale_t>(nullptr));
      if (made) return made;
    }
    return static_cast<locale_t>(nullptr);
  }();
  return locale;
}

std::vector<char32_t> codePoints(const std::u16string& text) {
  std::vector<char32_t> points;
  points.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char32_t unit = text[i];
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      points.push_back(0x10000 + ((unit - 0xD800) << 10) + (text[i + 1] - 0xDC00));
      ++i;
    } else {
      points.push_back(unit);
    }
  }
  return points;
}

bool samePointIgnoringCase(char32_t a, char32_t b) {
  if (a == b) return true;
  const locale_t locale = foldingLocale();
  if (!locale) {
    auto lower = [](char32_t c) { return (c >= 'A' && c <= 'Z') ? c + 32 : c; };
    return lower(a) == lower(b);
  }
  const wint_t wa = static_cast<wint_t>(a);
  const wint_t wb = static_cast<wint_t>(b);
  return ::towupper_l(wa, locale) == ::towupper_l(wb, locale) ||
         ::towlower_l(wa, locale) == ::towlower_l(wb, locale);
}

}  // namespace

bool sameTitleIgnoringCase(const std::u16string& a, const std::u16string& b) {
  const std::vector<char32_t> pa = codePoints(a);
  const std::vector<char32_t> pb = codePoints(b);
  if (pa.size() != pb.size()) return false;
  for (std::size_t i = 0; i < pa.size(); ++i) {
    if (!samePointIgnoringCase(pa[i], pb[i])) return false;
  }
  return true;
}

}  // namespace platform
