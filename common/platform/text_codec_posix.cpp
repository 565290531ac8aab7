#include "platform/text_codec.h"

#include <iconv.h>
#include <langinfo.h>

#include <cerrno>
#include <map>
#include <mutex>

namespace platform {

namespace {

// iconv descriptors are costly to open and must not be used by two threads at once, so the
// process keeps the ones it has used and lends them out under a lock. The cache is never
// destroyed: the debug log converts paths from static destructors, late in process exit, after
// every thread-local and most static objects are gone.
class ConverterCache {
 public:
  static ConverterCache& instance() {
    static ConverterCache* cache = new ConverterCache;
    return *cache;
  }

  // Runs fn(cd) with the converter for the pair, reset to its initial state, while holding the
  // lock; cd is (iconv_t)-1 when the pair is not supported.
  template <typename Fn>
  auto with(const std::string& from, const std::string& to, Fn fn) {
    std::lock_guard<std::mutex> lock(mutex_);
    const std::string key = from + '\n' + to;
    auto it = converters_.find(key);
    if (it == converters_.end()) it = converters_.emplace(key, ::iconv_open(to.c_str(), from.c_str())).first;
    iconv_t cd = it->second;
    if (cd != reinterpret_cast<iconv_t>(-1)) ::iconv(cd, nullptr, nullptr, nullptr, nullptr);
    return fn(cd);
  }

 private:
  std::mutex mutex_;
  std::map<std::string, iconv_t> converters_;
};

const iconv_t kNoConverter = reinterpret_cast<iconv_t>(-1);

const char kUtf16[] = "UTF-16LE";

// Code page 936 is GBK plus a few single bytes (0x80 is the euro sign); glibc knows it as
// CP936, other iconv builds may only know GBK.
const char* cp936Name() {
  static const char* const name = [] {
    iconv_t cd = ::iconv_open("CP936", kUtf16);
    if (cd == kNoConverter) return "GBK";
    ::iconv_close(cd);
    return "CP936";
  }();
  return name;
}

std::string localCharset() {
  const char* name = ::nl_langinfo(CODESET);
  return (name && *name) ? std::string(name) : std::string("ANSI_X3.4-1968");
}

std::string utf16Bytes(const std::u16string& text) {
  std::string bytes;
  bytes.reserve(text.size() * 2);
  for (char16_t unit : text) {
    bytes.push_back(static_cast<char>(unit & 0xFF));
    bytes.push_back(static_cast<char>(unit >> 8));
  }
  return bytes;
}

bool isHighSurrogate(unsigned unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool isLowSurrogate(unsigned unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// Runs `cd` over `input`. When the input at some point cannot be converted, `onFailure` is
// told where and returns how many input bytes to skip; `replacement` goes to the output.
template <typename SkipFn>
std::string convert(iconv_t cd, const std::string& input, const std::string& replacement,
                    SkipFn skipAfterFailure) {
  std::string output;
  output.resize(input.size() * 2 + 16);
  char* in = const_cast<char*>(input.data());
  size_t inLeft = input.size();
  size_t outUsed = 0;
  while (true) {
    char* out = &output[0] + outUsed;
    size_t outLeft = output.size() - outUsed;
    const size_t rc = ::iconv(cd, inLeft ? &in : nullptr, inLeft ? &inLeft : nullptr, &out, &outLeft);
    outUsed = output.size() - outLeft;
    if (rc != static_cast<size_t>(-1)) {
      if (inLeft == 0) break;
      continue;
    }
    if (errno == E2BIG) {
      output.resize(output.size() * 2 + 16);
      continue;
    }
    // EILSEQ (cannot be converted) or EINVAL (cut short at the end of the input).
    const bool truncated = errno == EINVAL;
    output.resize(outUsed);
    output += replacement;
    outUsed = output.size();
    output.resize(outUsed + 16 + inLeft * 2);
    if (truncated) {
      inLeft = 0;
    } else {
      const size_t skip = skipAfterFailure(in, inLeft);
      in += skip;
      inLeft -= skip;
    }
    ::iconv(cd, nullptr, nullptr, nullptr, nullptr);
    if (inLeft == 0) break;
  }
  output.resize(outUsed);
  return output;
}

std::string encodeUtf16(iconv_t cd, const std::u16string& text, const std::string& replacement) {
  if (text.empty()) return std::string();
  if (cd == kNoConverter) return std::string(text.size(), '?');
  // A character the target lacks, or a lone surrogate, is skipped whole: a pair is 4 bytes.
  auto skip = [](const char* at, size_t left) -> size_t {
    const unsigned unit = static_cast<unsigned char>(at[0]) | (left > 1 ? static_cast<unsigned char>(at[1]) << 8 : 0);
    if (isHighSurrogate(unit) && left >= 4) {
      const unsigned next = static_cast<unsigned char>(at[2]) | (static_cast<unsigned char>(at[3]) << 8);
      if (isLowSurrogate(next)) return 4;
    }
    return left >= 2 ? 2 : left;
  };
  return convert(cd, utf16Bytes(text), replacement, skip);
}

std::u16string decodeToUtf16(iconv_t cd, const std::string& bytes) {
  std::u16string text;
  if (bytes.empty()) return text;
  if (cd == kNoConverter) return std::u16string(bytes.size(), u'\uFFFD');
  // One undecodable byte at a time, as the system's decoder does.
  auto skip = [](const char*, size_t) -> size_t { return 1; };
  const std::string utf16 = convert(cd, bytes, std::string("\xFD\xFF", 2), skip);
  text.reserve(utf16.size() / 2);
  for (size_t i = 0; i + 1 < utf16.size(); i += 2) {
    text.push_back(static_cast<char16_t>(static_cast<unsigned char>(utf16[i]) |
                                         (static_cast<unsigned char>(utf16[i + 1]) << 8)));
  }
  return text;
}

}  // namespace

std::string utf16ToCp936(const std::u16string& text) {
  return ConverterCache::instance().with(kUtf16, cp936Name(),
                                         [&](iconv_t cd) { return encodeUtf16(cd, text, "?"); });
}

std::u16string cp936ToUtf16(const std::string& bytes) {
  return ConverterCache::instance().with(cp936Name(), kUtf16,
                                         [&](iconv_t cd) { return decodeToUtf16(cd, bytes); });
}

std::string utf16ToLocal8Bit(const std::u16string& text) {
  return ConverterCache::instance().with(kUtf16, localCharset(),
                                         [&](iconv_t cd) { return encodeUtf16(cd, text, "?"); });
}

std::u16string local8BitToUtf16(const std::string& bytes) {
  return ConverterCache::instance().with(localCharset(), kUtf16,
                                         [&](iconv_t cd) { return decodeToUtf16(cd, bytes); });
}

std::string utf16ToUtf8(const std::u16string& text) {
  // UTF-8 holds every character; only a lone surrogate fails, and becomes U+FFFD.
  return ConverterCache::instance().with(
      kUtf16, "UTF-8", [&](iconv_t cd) { return encodeUtf16(cd, text, "\xEF\xBF\xBD"); });
}

std::u16string utf8ToUtf16(const std::string& bytes) {
  return ConverterCache::instance().with("UTF-8", kUtf16,
                                         [&](iconv_t cd) { return decodeToUtf16(cd, bytes); });
}

}  // namespace platform
