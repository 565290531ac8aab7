#include "read_image.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "dicom_guard.h"
#include "pixel_limit.h"

namespace {

// Floating-point pixels (Portable Float Map, floating-point TIFF) run from 0 for black to 1 for
// white. They become bytes as zbarimg's reader (ImageMagick) makes them: scaled by 255 and
// rounded, values below 0 giving 0 and above 1 giving 255, NaN giving 0.
//
// The values are held to 0 to 1 first, since OpenCV's conversion saturates only what it can
// round to an int: infinity, NaN and anything above about 8.4 million (2^31 once scaled) come
// out as 0 on x86, as whatever the processor gives elsewhere. The scaling itself is OpenCV's,
// the very call that its Radiance HDR reader makes when asked for 8 bits, so an HDR image gets
// the bytes that reader would give it (but for pixels brighter than that, white here). Colour
// stays colour here; the caller makes it grey from the bytes.
template <typename Float>
void clampToUnit(cv::Mat& image) {
  const int values = image.cols * image.channels();
  for (int row = 0; row < image.rows; ++row) {
    Float* value = image.ptr<Float>(row);
    for (int i = 0; i < values; ++i) {
      // A NaN fails every comparison and becomes 0.
      value[i] = value[i] > 0 ? (value[i] < 1 ? value[i] : Float(1)) : Float(0);
    }
  }
}

void floatPixelsToBytes(cv::Mat& image) {
  if (image.depth() == CV_64F) clampToUnit<double>(image);
  else clampToUnit<float>(image);
  image.convertTo(image, CV_8U, 255);
}

}  // namespace

cv::Mat readGreyscale(const char* path) {
  if (hasDicomSignature(path)) return cv::Mat();
  try {
    cv::Mat image;
    bool narrowedByReader = false;
    {
      const ByteOrFloatPixelsOnly byteOrFloat;
      try {
        image = cv::imread(path, cv::IMREAD_GRAYSCALE | cv::IMREAD_ANYDEPTH);
      } catch (const cv::Exception&) {
        if (!byteOrFloat.refused()) throw;
      }
      narrowedByReader = byteOrFloat.refused();
    }
    if (narrowedByReader) image = cv::imread(path, cv::IMREAD_GRAYSCALE);
    if (image.empty()) return cv::Mat();
    if (image.depth() == CV_32F || image.depth() == CV_64F) floatPixelsToBytes(image);
    if (image.channels() == 3) cv::cvtColor(image, image, cv::COLOR_BGR2GRAY);
    else if (image.channels() == 4) cv::cvtColor(image, image, cv::COLOR_BGRA2GRAY);
    if (!image.empty() && image.type() != CV_8UC1) return cv::Mat();
    return image;
  } catch (...) {
    return cv::Mat();
  }
}

