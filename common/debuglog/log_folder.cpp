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

std::string executableFolder(const std::string& executablePath, char separator,
                             std::size_t maxBytes) {
  std::size_t lastSeparator = std::string::npos;
  std::size_t lastColon = std::string::npos;
  for (std::size_t i = 0; i < executablePath.size(); ++i) {
    const char c = executablePath[i];
    if (isLeadByte(static_cast<unsigned char>(c)) && i + 1 < executablePath.size()) {
      ++i;
    } else if (c == separator) {
      lastSeparator = i;
    } else if (c == ':') {
      lastColon = i;
    }
  }

  std::string folder;
  if (lastSeparator != std::string::npos) {
    folder = executablePath.substr(0, lastSeparator + 1);
  } else if (lastColon != std::string::npos) {
    folder = executablePath.substr(0, lastColon + 1);
    folder += separator;
  } else {
    return std::string();
  }
  if (folder.size() > maxBytes) return std::string();
  return folder;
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
