#include "private_world.h"

#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace fuzz {

namespace {

std::string gRoot;

void fail(const char* what) {
  std::fprintf(stderr, "private world: %s\n", what);
  std::abort();
}

int removeEntry(const char* path, const struct stat*, int, struct FTW*) {
  ::remove(path);
  return 0;
}

void removeWorld() {
  if (!gRoot.empty()) removeTree(gRoot, true);
}

void makeFolder(const std::string& path) {
  if (::mkdir(path.c_str(), 0700) != 0) fail("cannot make a folder");
}

}  // namespace

void enterPrivateWorld() {
  if (!gRoot.empty()) return;
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/qc-fuzz-XXXXXX";
  if (!::mkdtemp(&pattern[0])) fail("cannot make the temporary folder");
  gRoot = pattern;
  std::atexit(removeWorld);

  const struct {
    const char* variable;
    const char* folder;
  } places[] = {{"HOME", "/home"},
                {"XDG_DATA_HOME", "/data"},
                {"XDG_CONFIG_HOME", "/config"},
                {"XDG_CACHE_HOME", "/cache"},
                {"XDG_RUNTIME_DIR", "/runtime"}};
  for (const auto& place : places) {
    const std::string path = gRoot + place.folder;
    makeFolder(path);
    if (::setenv(place.variable, path.c_str(), 1) != 0) fail("cannot set the environment");
  }
}

const std::string& worldRoot() { return gRoot; }

void writeFile(const std::string& path, const void* data, std::size_t size) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) fail("cannot open a file for writing");
  const char* at = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t written = ::write(fd, at, size);
    if (written <= 0) fail("cannot write a file");
    at += written;
    size -= static_cast<std::size_t>(written);
  }
  ::close(fd);
}

void removeTree(const std::string& folder, bool removeFolder) {
  ::nftw(folder.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
  if (!removeFolder) ::mkdir(folder.c_str(), 0700);
}

}  // namespace fuzz
