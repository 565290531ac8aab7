// What a fuzz target that runs Qt code of the programs needs around it.
//
// Threads: main thread, from LLVMFuzzerInitialize and the target function.
#pragma once

#include <QString>
#include <cstdint>

namespace fuzz {

// Creates the process's QApplication once, on Qt's offscreen platform (as the programs do
// before any of this code runs), and drops every Qt debug and warning message, which would
// only slow the run down.
// `applicationName` is the name the program would have from its executable; it decides the
// per-user folders that QStandardPaths gives.
void startQtApplication(const char* applicationName);

// Points the debug log at `folder` (which must exist) and rotates it once it passes
// `maxFileSize` bytes, so that a long run keeps only a little of it.
void redirectDebugLog(const QString& folder, std::uint32_t maxFileSize);

}  // namespace fuzz
