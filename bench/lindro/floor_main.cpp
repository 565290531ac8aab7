// The start-up floor for Lindro: a program that loads exactly the libraries Lindro loads and
// does nothing else. Whatever Lindro needs beyond this program's time and memory is its own work.
#include <zbar.h>

#include <opencv2/core.hpp>
#include <opencv2/core/utils/logger.hpp>
#include <opencv2/imgcodecs.hpp>

namespace {
// One symbol of each library, held through volatile pointers so that neither the compiler nor
// the linker's --as-needed can drop a library; none of them is ever called.
cv::Mat (*volatile keepImgcodecs)(const cv::String&, int) = &cv::imread;
cv::utils::logging::LogLevel (*volatile keepCore)(cv::utils::logging::LogLevel) = &cv::utils::logging::setLogLevel;
zbar::zbar_image_scanner_t* (*volatile keepZbar)() = &zbar::zbar_image_scanner_create;
}  // namespace

int main() {
  return (keepImgcodecs != nullptr && keepCore != nullptr && keepZbar != nullptr) ? 0 : 1;
}
