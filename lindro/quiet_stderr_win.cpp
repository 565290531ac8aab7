#include "quiet_stderr.h"

#include <fcntl.h>
#include <io.h>

#include <cstdio>

QuietStandardError::QuietStandardError() {
  std::fflush(stderr);
  // A program started without a console has no standard error to silence.
  const int original = _fileno(stderr);
  if (original < 0) return;
  const int null = _open("NUL", _O_WRONLY);
  if (null < 0) return;
  saved_ = _dup(original);
  if (saved_ >= 0 && _dup2(null, original) != 0) {
    _close(saved_);
    saved_ = -1;
  }
  _close(null);
}

QuietStandardError::~QuietStandardError() {
  if (saved_ < 0) return;
  std::fflush(stderr);
  _dup2(saved_, _fileno(stderr));
  _close(saved_);
}
