// Choosing a display platform before the GUI application object exists.
#pragma once

// Parvel never shows a window, so it must also start where there is no display at all (a
// service session, a test run). When no platform is asked for (QT_QPA_PLATFORM) and no display
// server is named (DISPLAY, WAYLAND_DISPLAY), this selects Qt's "offscreen" platform.
// Call before constructing QApplication. Does nothing on Windows.
void chooseHeadlessPlatformIfNeeded();
