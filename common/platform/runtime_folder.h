// The user's private runtime folder, where the POSIX backends keep their lock files and
// window sockets.
#pragma once

#include <string>

namespace platform {

// POSIX: $XDG_RUNTIME_DIR when it is set and is a folder owned by the user with no access
// for others; otherwise "/tmp/quillo-companions-<uid>", created with mode 0700 and checked to
// be owned by the user with no access for others. Returns an empty string when no such folder
// can be had. The result is UTF-8 and carries no trailing '/'.
// Windows: not used (the system's named objects serve instead); returns an empty string.
std::string runtimeFolder();

}  // namespace platform
