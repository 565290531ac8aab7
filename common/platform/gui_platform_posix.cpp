#include "platform/gui_platform.h"

#include <cstdlib>
#include <string>

namespace platform {

namespace {

constexpr char kVariable[] = "QT_QPA_PLATFORM";
constexpr char kHeadless[] = "offscreen";

bool isBlank(const std::string& text) {
  return text.find_first_not_of(" \t\n\v\f\r") == std::string::npos;
}

bool listsHeadless(const std::string& list) {
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = list.find(';', start);
    if (list.compare(start, end == std::string::npos ? std::string::npos : end - start,
                     kHeadless) == 0)
      return true;
    if (end == std::string::npos) return false;
    start = end + 1;
  }
}

}  // namespace

void chooseHeadlessPlatformIfNeeded() {
  const char* value = std::getenv(kVariable);
  const std::string forced = value ? value : "";
  if (isBlank(forced))
    ::setenv(kVariable, kHeadless, 1);
  else if (!listsHeadless(forced))
    ::setenv(kVariable, (forced + ';' + kHeadless).c_str(), 1);
}

}  // namespace platform
