#include "debuglog/log_folder.h"

namespace debuglog {

std::string executableFolder(const std::string& executablePath, char separator,
                             std::size_t maxBytes) {
  std::string folder;
  const std::size_t lastSeparator = executablePath.rfind(separator);
  if (lastSeparator != std::string::npos) {
    folder = executablePath.substr(0, lastSeparator + 1);
  } else {
    const std::size_t lastColon = executablePath.rfind(':');
    if (lastColon == std::string::npos) return std::string();
    folder = executablePath.substr(0, lastColon + 1);
    folder += separator;
  }
  if (folder.size() > maxBytes) return std::string();
  return folder;
}

}  // namespace debuglog
