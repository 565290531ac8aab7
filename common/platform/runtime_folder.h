// The folder that holds the POSIX stand-ins of the system's named objects: the lock files of
// named mutexes and the sockets of registered windows.
//
// On Windows a named object means the same object to every process of the user's session,
// whatever each process's environment says. The folder therefore derives from the user alone:
// two processes of one user, one started from a desktop session and one from a service or
// cron with another XDG_RUNTIME_DIR (or none), still meet in it.
#pragma once

#include <string>

namespace platform {

// The environment variable that points every program of a test run or sandbox at a folder of
// its own, so that they neither meet the user's real programs nor each other. Nothing else
// sets it; it is deliberately not XDG_RUNTIME_DIR, which differs between the sessions of one
// user.
constexpr const char kNamedObjectsFolderVariable[] = "QUILLO_NAMED_OBJECTS_DIR";

// POSIX: "/tmp/quillo-companions-<uid>" for the effective user, or the absolute path in
// $QUILLO_NAMED_OBJECTS_DIR when that is set and not empty. The folder is created with mode
// 0700 when missing and is only taken when it is a real folder (not a symbolic link) owned by
// the user with no access for others. Returns an empty string when no such folder can be had;
// an override that is unusable (relative, someone else's, open to others) gives an empty
// string too, never the shared default. The result is UTF-8 without a trailing '/'.
// Threads: any.
// Windows: not used (the system's named objects serve instead); returns an empty string.
std::string runtimeFolder();

}  // namespace platform
