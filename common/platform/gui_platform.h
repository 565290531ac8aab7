// Choosing the GUI framework's display platform for programs that never show a window.
#pragma once

namespace platform {

// Parvel and Fennox never show a window, so they must start whatever the environment says of
// displays: with none at all (a service session, a test run), and with one that is named but
// gone (a DISPLAY left from an ended remote session, a WAYLAND_DISPLAY whose server has quit),
// where Qt would otherwise abort. POSIX: without QT_QPA_PLATFORM this selects Qt's "offscreen"
// platform, which needs no display; an explicit QT_QPA_PLATFORM is tried first and "offscreen"
// after it (Qt tries the platforms of a ';'-separated list in turn). Windows: does nothing.
// Call from the main thread before the application object exists.
void chooseHeadlessPlatformIfNeeded();

}  // namespace platform
