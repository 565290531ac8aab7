// How Lindro scans an image: zbar, with every decoder the library has switched on, over one
// byte of grey per pixel.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

// One symbol as zbar reports it.
struct ScannedSymbol {
  std::string name;  // zbar's name of the symbology ("QR-Code", "EAN-13", ...)
  std::string data;  // the decoded bytes, exactly as zbar hands them over (not always text)
  int x = 0;         // the first point of the symbol's outline
  int y = 0;
};

// A zbar image scanner, made once and used for any number of images. Not thread-safe.
class SymbolScanner {
 public:
  SymbolScanner();
  ~SymbolScanner();
  SymbolScanner(const SymbolScanner&) = delete;
  SymbolScanner& operator=(const SymbolScanner&) = delete;

  // Every symbol zbar finds in `image` (CV_8UC1, as readGreyscale() makes it), in zbar's
  // order. Empty when there is none, when the image is empty and when the scan fails: the
  // symbols are read from what the scan leaves on the image alone, and a failed scan leaves
  // none. The matrix is only read; it need not be continuous.
  std::vector<ScannedSymbol> scan(const cv::Mat& image);

 private:
  struct Handle;
  std::unique_ptr<Handle> scanner_;
};
