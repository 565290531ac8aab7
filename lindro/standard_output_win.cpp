#include "standard_output.h"

#include <fcntl.h>
#include <io.h>

#include <cstdio>

void useBinaryStandardOutput() {
  // A program started without standard output has nothing to switch.
  const int descriptor = _fileno(stdout);
  if (descriptor >= 0) _setmode(descriptor, _O_BINARY);
}

const char kLineBreak[] = "\r\n";
