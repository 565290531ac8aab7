// platform_mutex_holder NAME
// Takes the named mutex, prints "locked", holds it until a line (or end of input) arrives on
// standard input, then releases it, prints "released" and ends.
#include <cstdio>

#include "platform/named_mutex.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  platform::NamedMutex mutex(argv[1]);
  if (!mutex.lock()) {
    std::printf("failed\n");
    return 1;
  }
  std::printf("locked\n");
  std::fflush(stdout);
  int c;
  while ((c = std::getchar()) != EOF && c != '\n') {
  }
  mutex.unlock();
  std::printf("released\n");
  std::fflush(stdout);
  return 0;
}
