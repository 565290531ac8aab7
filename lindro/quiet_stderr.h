// Keeps the libraries' own complaints off standard error.
//
// The libraries behind cv::imread (libpng, libjpeg and others) print warnings and errors about
// damaged files straight to standard error, whatever OpenCV's log level says, and zbar's
// decoders print assertion warnings there on some images. The caller of this program reads only
// standard output, where the program reports unreadable files itself.
#pragma once

// While an object of this class lives, everything the process writes to standard error (through
// the C stream, the C++ streams or the descriptor itself) goes to the null device; the
// destructor puts the original standard error back. When the redirection cannot be set up,
// standard error stays as it was and nothing else changes. An object that is never destroyed
// keeps standard error quiet until the process ends. Not thread-safe: meant for a
// single-threaded program.
class QuietStandardError {
 public:
  QuietStandardError();
  ~QuietStandardError();
  QuietStandardError(const QuietStandardError&) = delete;
  QuietStandardError& operator=(const QuietStandardError&) = delete;

 private:
  int saved_ = -1;  // duplicate of the original standard error, or -1 when nothing was changed
};
