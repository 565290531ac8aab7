// The largest image Lindro reads.
//
// OpenCV refuses an image whose header claims more than 2^30 pixels, a limit it takes from the
// environment when its library is loaded, too early for the program to change. Below it, a
// file of a few hundred bytes that claims 16384 x 16384 pixels costs a quarter of a gigabyte
// and tens of seconds of decoding and scanning before anything is printed. Label scans and
// photos stay far below 2^26 pixels (8192 x 8192), so a larger image counts as one that cannot
// be read.
#pragma once

#include <cstdint>

constexpr std::uint64_t kMaxImagePixels = std::uint64_t(1) << 26;

// From now on, for the whole process, every matrix OpenCV makes without a buffer of its own
// (as cv::imread does for the image, before it decodes a pixel) is refused with a cv::Exception
// when it would hold more than kMaxImagePixels elements, whatever their type; the rest goes to
// OpenCV's standard allocator. Call once, from the main thread, before the first image is read.
void limitImagePixels();

// While one of these lives (after limitImagePixels()), such a matrix is refused in the same way
// when its elements are neither bytes (CV_8U) nor floating point, and refused() turns true.
// cv::imread asked for the image's own depth then stops at a 16-bit image once its header is
// read, before a pixel is decoded. One at a time, on the main thread.
class ByteOrFloatPixelsOnly {
 public:
  ByteOrFloatPixelsOnly();
  ~ByteOrFloatPixelsOnly();
  ByteOrFloatPixelsOnly(const ByteOrFloatPixelsOnly&) = delete;
  ByteOrFloatPixelsOnly& operator=(const ByteOrFloatPixelsOnly&) = delete;

  bool refused() const;
};
