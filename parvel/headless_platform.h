// Choosing a display platform before the GUI application object exists.
#pragma once

// Parvel never shows a window, so it must start whatever the environment says of displays: with
// none at all (a service session, a test run), and with one that is named but gone (a DISPLAY
// left from an ended remote session, a WAYLAND_DISPLAY whose server has quit), where the
// framework would otherwise abort. Without QT_QPA_PLATFORM this selects Qt's "offscreen"
// platform, which needs no display; an explicit QT_QPA_PLATFORM is tried first and "offscreen"
// only when it cannot be set up. Call before constructing QApplication. Does nothing on
// Windows.
void chooseHeadlessPlatformIfNeeded();
