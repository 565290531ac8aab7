// How the POSIX window layer compares window titles: ignoring case the way the system's
// window lookup does, by simple (one code point to one) Unicode case folding, whatever the
// user's locale.
//
// Threads: any.
#pragma once

#include <string>

namespace platform {

// True when `a` and `b` hold as many code points and each pair is equal, or equal once both
// are upper-cased or both lower-cased by the C library's Unicode tables. A surrogate pair
// counts as one code point and a lone surrogate as itself. Where no UTF-8 locale exists, only
// ASCII letters fold.
bool sameTitleIgnoringCase(const std::u16string& a, const std::u16string& b);

}  // namespace platform
