#include "scan_image.h"

#include <zbar.h>

namespace {

// zbar.h puts its C interface into namespace zbar when compiled as C++.
using zbar::zbar_image_t;

// The pixel buffer belongs to the cv::Mat; zbar must never free it.
void keepPixels(zbar_image_t*) {}

// Detaches the buffer before the image goes, so that nothing in zbar points into the matrix
// once the matrix is gone.
struct ImageDeleter {
  void operator()(zbar_image_t* image) const {
    zbar::zbar_image_set_data(image, nullptr, 0, nullptr);
    zbar::zbar_image_destroy(image);
  }
};
using ZbarImage = std::unique_ptr<zbar_image_t, ImageDeleter>;

}  // namespace

struct SymbolScanner::Handle {
  struct Deleter {
    void operator()(zbar::zbar_image_scanner_t* scanner) const {
      zbar::zbar_image_scanner_destroy(scanner);
    }
  };
  std::unique_ptr<zbar::zbar_image_scanner_t, Deleter> scanner{zbar::zbar_image_scanner_create()};
};

SymbolScanner::SymbolScanner() : scanner_(new Handle) {
  // Symbology none stands for all of them: every decoder the library has is switched on.
  zbar::zbar_image_scanner_set_config(scanner_->scanner.get(), zbar::ZBAR_NONE,
                                      zbar::ZBAR_CFG_ENABLE, 1);
}

SymbolScanner::~SymbolScanner() = default;

std::vector<ScannedSymbol> SymbolScanner::scan(const cv::Mat& image) {
  // zbar walks the buffer as rows laid end to end, one byte per pixel.
  const cv::Mat pixels = image.isContinuous() ? image : image.clone();

  const unsigned width = static_cast<unsigned>(pixels.cols);
  const unsigned height = static_cast<unsigned>(pixels.rows);
  const unsigned long length = static_cast<unsigned long>(width) * height;

  const ZbarImage zimage(zbar::zbar_image_create());
  if (width != 0 && height != 0) zbar::zbar_image_set_size(zimage.get(), width, height);
  zbar::zbar_image_set_format(zimage.get(), zbar_fourcc('Y', '8', '0', '0'));
  if (pixels.data != nullptr && length != 0) {
    zbar::zbar_image_set_data(zimage.get(), pixels.data, length, keepPixels);
  }

  zbar::zbar_scan_image(scanner_->scanner.get(), zimage.get());

  std::vector<ScannedSymbol> found;
  const zbar::zbar_symbol_set_t* symbols = zbar::zbar_image_get_symbols(zimage.get());
  for (const zbar::zbar_symbol_t* symbol =
           symbols ? zbar::zbar_symbol_set_first_symbol(symbols) : nullptr;
       symbol != nullptr; symbol = zbar::zbar_symbol_next(symbol)) {
    ScannedSymbol item;
    item.name = zbar::zbar_get_symbol_name(zbar::zbar_symbol_get_type(symbol));
    const unsigned length = zbar::zbar_symbol_get_data_length(symbol);
    if (length > 0) item.data.assign(zbar::zbar_symbol_get_data(symbol), length);
    item.x = zbar::zbar_symbol_get_loc_x(symbol, 0);
    item.y = zbar::zbar_symbol_get_loc_y(symbol, 0);
    found.push_back(std::move(item));
  }
  return found;
}
