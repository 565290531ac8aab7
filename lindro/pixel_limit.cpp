#include "pixel_limit.h"

#include <atomic>
#include <opencv2/core.hpp>

namespace {

// Atomic because OpenCV may make matrices on threads of its own.
std::atomic<bool> byteOrFloatOnly{false};
std::atomic<bool> depthRefused{false};

// Only decides; OpenCV's standard allocator does the work and, having made a buffer, frees it
// too (each buffer records the allocator that made it).
class PixelLimitAllocator : public cv::MatAllocator {
 public:
  cv::UMatData* allocate(int dims, const int* sizes, int type, void* data, size_t* step,
                         cv::AccessFlag flags, cv::UMatUsageFlags usage) const override {
    if (data == nullptr) {
      std::uint64_t elements = 1;
      for (int i = 0; i < dims; ++i) {
        const std::uint64_t size = sizes[i] > 0 ? static_cast<std::uint64_t>(sizes[i]) : 0;
        // Checked before multiplying, so that no product can wrap around.
        if (size != 0 && elements > kMaxImagePixels / size) tooLarge();
        elements *= size;
      }
      if (elements > kMaxImagePixels) tooLarge();
      if (byteOrFloatOnly.load()) {
        const int depth = CV_MAT_DEPTH(type);
        if (depth != CV_8U && depth != CV_32F && depth != CV_64F) {
          depthRefused.store(true);
          CV_Error(cv::Error::StsUnsupportedFormat, "pixels neither bytes nor floating point");
        }
      }
    }
    return standard()->allocate(dims, sizes, type, data, step, flags, usage);
  }

  bool allocate(cv::UMatData* data, cv::AccessFlag flags, cv::UMatUsageFlags usage) const override {
    return standard()->allocate(data, flags, usage);
  }

  void deallocate(cv::UMatData* data) const override { standard()->deallocate(data); }

 private:
  static cv::MatAllocator* standard() { return cv::Mat::getStdAllocator(); }

  [[noreturn]] static void tooLarge() {
    CV_Error(cv::Error::StsNoMem, "image larger than Lindro reads");
  }
};

}  // namespace

void limitImagePixels() {
  // Never destroyed: matrices may still be released during the process's static clean-up.
  static PixelLimitAllocator* const allocator = new PixelLimitAllocator;
  cv::Mat::setDefaultAllocator(allocator);
}

ByteOrFloatPixelsOnly::ByteOrFloatPixelsOnly() {
  depthRefused.store(false);
  byteOrFloatOnly.store(true);
}

ByteOrFloatPixelsOnly::~ByteOrFloatPixelsOnly() { byteOrFloatOnly.store(false); }

bool ByteOrFloatPixelsOnly::refused() const { return depthRefused.load(); }
