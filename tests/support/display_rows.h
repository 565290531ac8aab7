// Environments that name no display, or one that is gone, for the programs that never show a
// window and so must start whatever the environment says of displays.
#pragma once

#include <QProcessEnvironment>
#include <QString>

// Adds the columns "display", "waylandDisplay" and "forcedPlatform" and one row per such
// environment. Windows has no such environments: there it adds the one row "desktop", the
// environment unchanged. Call from a test's _data() function.
void addGoneDisplayRows();

// The system environment with the current row's display variables in place of the real ones.
// A Wayland display is looked for in `runtimeDir`, where nothing listens. Call from the test
// function of a table made by addGoneDisplayRows().
QProcessEnvironment environmentOfDisplayRow(const QString& runtimeDir);
