// Lindro: reads one image file, decodes every barcode and 2-D code in it with zbar and writes
// them to standard output as one JSON-like text:
//
//   { "barcode":[{ "name":"QR-Code", "data":"...", "x":10, "y":20 } ], "total":1 }
//
// Symbols after the first start on a new line. Name and data are written as raw bytes, without
// escaping, so the text is not always valid JSON; the caller copes with that. Nothing at all is
// written when no symbol is found. Exit code 0 after a scan, 1 without an image path, -1 when the
// image cannot be read.
//
// Everything goes to standard output and nothing to standard error, whatever the libraries
// print there: the caller reads only the former. Standard output is binary, so that a symbol's
// data reaches the caller byte for byte, and the program's own line breaks are written as the
// system's (CR LF on Windows).

#include <zbar.h>

#include <cstdio>
#include <cstring>
#include <opencv2/core.hpp>
#include <opencv2/core/utils/logger.hpp>
#include <opencv2/imgcodecs.hpp>

#include "pixel_limit.h"
#include "platform/dynamic_library.h"
#include "quiet_stderr.h"
#include "read_image.h"
#include "standard_output.h"

// zbar.h puts its C interface into namespace zbar when compiled as C++.
using namespace zbar;

namespace {

// "读取图像失败！" in code page 936, the encoding the caller's console expects.
const char kReadFailedText[] = "\xB6\xC1\xC8\xA1\xCD\xBC\xCF\xF1\xCA\xA7\xB0\xDC\xA3\xA1";

// The fixed pieces of the scan result; every space is part of the format.
const char kOpening[] = "{ \"barcode\":";
const char kListOpening[] = "[";
const char kSeparator[] = ", ";
const char kItemOpening[] = "{ ";
const char kNameKey[] = "\"name\":";
const char kDataKey[] = "\"data\":";
const char kXKey[] = "\"x\":";
const char kYKey[] = "\"y\":";
const char kQuote[] = "\"";
const char kItemClosing[] = " } ";
const char kListClosing[] = "], ";
const char kTotalKey[] = "\"total\":";
const char kClosing[] = " }";

void writeBytes(const char* bytes, size_t length) {
  if (length > 0) fwrite(bytes, 1, length, stdout);
}

void writeText(const char* text) { writeBytes(text, std::strlen(text)); }

void writeNumber(int value) {
  char digits[16];
  const int length = std::snprintf(digits, sizeof digits, "%d", value);
  if (length > 0) writeBytes(digits, static_cast<size_t>(length));
}

// A line break is flushed at once, so a caller reading line by line sees each symbol as soon as
// it is written.
void writeLineBreak() {
  writeText(kLineBreak);
  std::fflush(stdout);
}

// The pixel buffer belongs to the cv::Mat; zbar must never free it.
void keepPixels(zbar_image_t*) {}

}  // namespace

int main(int argc, char* argv[]) {
  // Lindro loads no module of its own, but its libraries may load one by name later; no DLL is
  // to come from the folder it is started in or from PATH, where another account may put one.
  platform::limitModuleSearchToDefaultFolders();

  // The libraries print on standard error on their own: the image decoders about damaged files,
  // zbar's decoders their assertion warnings on some images, any of them while the process
  // ends. The caller must never see any of it, so standard error goes to the null device
  // before anything else runs and is never put back (the object is deliberately not
  // destroyed, so that the clean-up of the libraries after main stays quiet too).
  static QuietStandardError* const quiet = new QuietStandardError;
  (void)quiet;
  useBinaryStandardOutput();

  if (argc < 2) {
    writeText("argc = ");
    writeNumber(argc);
    writeLineBreak();
    return 1;
  }

  zbar_image_scanner_t* scanner = zbar_image_scanner_create();
  // Symbology none stands for all of them: every decoder the library has is switched on.
  zbar_image_scanner_set_config(scanner, ZBAR_NONE, ZBAR_CFG_ENABLE, 1);

  // OpenCV's own log would go to standard error as well; keep it off from the start.
  cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT);
  limitImagePixels();
  cv::Mat image = readGreyscale(argv[1]);
  if (image.empty()) {
    writeText(kReadFailedText);
    writeLineBreak();
    image.release();
    zbar_image_scanner_destroy(scanner);
    return -1;
  }
  // zbar walks the buffer as rows laid end to end, one byte per pixel.
  if (!image.isContinuous()) image = image.clone();

  const unsigned width = static_cast<unsigned>(image.cols);
  const unsigned height = static_cast<unsigned>(image.rows);
  const unsigned long length = static_cast<unsigned long>(width) * height;

  zbar_image_t* zimage = zbar_image_create();
  if (width != 0 && height != 0) zbar_image_set_size(zimage, width, height);
  zbar_image_set_format(zimage, zbar_fourcc('Y', '8', '0', '0'));
  if (image.data != nullptr && length != 0) zbar_image_set_data(zimage, image.data, length, keepPixels);

  // The result is read from the symbol set left on the image alone: a failed scan leaves none.
  zbar_scan_image(scanner, zimage);

  int count = 0;
  const zbar_symbol_set_t* symbols = zbar_image_get_symbols(zimage);
  for (const zbar_symbol_t* symbol = symbols ? zbar_symbol_set_first_symbol(symbols) : nullptr;
       symbol != nullptr; symbol = zbar_symbol_next(symbol)) {
    if (count == 0) {
      writeText(kOpening);
      writeText(kListOpening);
    } else {
      writeText(kSeparator);
      writeLineBreak();
    }
    writeText(kItemOpening);
    writeText(kNameKey);
    writeText(kQuote);
    writeText(zbar_get_symbol_name(zbar_symbol_get_type(symbol)));
    writeText(kQuote);
    writeText(kSeparator);
    writeText(kDataKey);
    writeText(kQuote);
    writeBytes(zbar_symbol_get_data(symbol), zbar_symbol_get_data_length(symbol));
    writeText(kQuote);
    writeText(kSeparator);
    writeText(kXKey);
    writeNumber(zbar_symbol_get_loc_x(symbol, 0));
    writeText(kSeparator);
    writeText(kYKey);
    writeNumber(zbar_symbol_get_loc_y(symbol, 0));
    writeText(kItemClosing);
    ++count;
  }
  if (count > 0) {
    writeText(kListClosing);
    writeText(kTotalKey);
    writeNumber(count);
    writeText(kClosing);
  }

  // Detach the buffer first, so that nothing in zbar points into the matrix once it is gone.
  zbar_image_set_data(zimage, nullptr, 0, nullptr);
  zbar_image_destroy(zimage);
  image.release();
  zbar_image_scanner_destroy(scanner);
  return 0;
}
