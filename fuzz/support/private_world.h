// A private world for one fuzzing process: a fresh temporary folder that stands in for the
// user's home, data, config, cache and runtime folders, so that nothing a target runs touches
// the real ones. Removed with everything in it when the process ends normally.
//
// Threads: call enterPrivateWorld() once, from LLVMFuzzerInitialize, before anything reads
// the environment.
#pragma once

#include <cstddef>
#include <string>

namespace fuzz {

// Makes the folder (below $TMPDIR, else /tmp) and points HOME, XDG_DATA_HOME,
// XDG_CONFIG_HOME, XDG_CACHE_HOME and XDG_RUNTIME_DIR into it. Aborts when it cannot, since a
// target must never fall back to the real folders.
void enterPrivateWorld();

// The root of the private world (no trailing '/'); empty before enterPrivateWorld().
const std::string& worldRoot();

// Writes `size` bytes to `path`, replacing the file. Aborts when that fails: a target that
// silently reads an old file would fuzz nothing.
void writeFile(const std::string& path, const void* data, std::size_t size);

// Removes everything inside `folder`, and the folder itself when `removeFolder` is set.
void removeTree(const std::string& folder, bool removeFolder);

}  // namespace fuzz
