#include "debuglog/log_folder.h"

namespace debuglog {

namespace {

// Code page 936 is a double-byte set: a lead byte 0x81-0xFE takes the next byte with it, and
// that trail byte may be 0x5C, the backslash. Searching the bytes alone would cut such a
// character in half.
bool isLeadByte(unsigned char byte) { return byte >= 0x81 && byte <= 0xFE; }

}  // namespace

bool endsWithSeparator(const char* folder, std::size_t length, char separator) {
  std::size_t last = 0;  // start of the last character
  for (std::size_t i = 0; i < length; ++i) {
    last = i;
    if (isLeadByte(static_cast<unsigned char>(folder[i])) && i + 1 < length) ++i;
  }
  return length != 0 && last == length - 1 && folder[last] == separator;
}

namespace {

// The text up to and including the last separator of `path`, or up to its last colon with the
// separator added; empty when it has neither. `isLead` tells a character that takes the next
// one with it, so that the next one is never taken for a separator or a colon.
template <typename Char, typename IsLead>
std::basic_string<Char> folderOf(const std::basic_string<Char>& path, Char separator,
                                 IsLead isLead) {
  std::size_t lastSeparator = std::basic_string<Char>::npos;
  std::size_t lastColon = std::basic_string<Char>::npos;
  for (std::size_t i = 0; i < path.size(); ++i) {
    const Char c = path[i];
    if (isLead(c) && i + 1 < path.size()) {
      ++i;
    } else if (c == separator) {
      lastSeparator = i;
    } else if (c == Char(':')) {
      lastColon = i;
    }
  }
  if (lastSeparator != std::basic_string<Char>::npos) return path.substr(0, lastSeparator + 1);
  if (lastColon != std::basic_string<Char>::npos) return path.substr(0, lastColon + 1) + separator;
  return std::basic_string<Char>();
}

}  // namespace

std::string executableFolder(const std::string& executablePath, char separator,
                             std::size_t maxBytes) {
  const std::string folder = folderOf(executablePath, separator, [](char c) {
    return isLeadByte(static_cast<unsigned char>(c));
  });
  if (folder.size() > maxBytes) return std::string();
  return folder;
}

std::u16string exactExecutableFolder(const std::u16string& executablePath, char16_t separator) {
  // UTF-16 has no character of two units whose second one could be a separator or a colon.
  return folderOf(executablePath, separator, [](char16_t) { return false; });
}

std::string rotatedLogName(const char* logFolder, std::uint64_t seconds, std::size_t maxBytes) {
  if (!logFolder) return std::string();
  std::string name(logFolder);
  name += kLogFileName;
  name += '.';
  name += std::to_string(seconds);
  if (name.size() > maxBytes) return std::string();
  return name;
}

}  // namespace debuglog
