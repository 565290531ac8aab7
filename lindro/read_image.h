// How Lindro reads an image: what it refuses before any decoder sees the file, and how every
// readable image becomes one byte of grey per pixel for zbar.
#pragma once

#include <opencv2/core.hpp>

// The image at `path` as CV_8UC1, or an empty matrix when it cannot be read (which includes a
// file with the DICOM signature and an image over kMaxImagePixels, once limitImagePixels() has
// been called). Never throws.
//
// cv::imread reports some failures by throwing (an image whose header asks for more pixels than
// the reader or limitImagePixels() allows, or memory running out). Those are images that
// cannot be read, like any other, and get the same empty matrix; the failure text on standard
// output is Lindro's only report.
//
// The image is read at its own depth, so that floating-point pixels arrive as they are in the
// file: asked for 8 bits, the readers convert them without scaling (0 to 1 become the bytes 0 and
// 1, Portable Float Map) or scale them by 255 (Radiance HDR), and nothing after the read can
// tell which. Images of any other depth (16 bits per sample) are read asked for 8 bits instead,
// so that each reader narrows them its own way (libtiff rounds colour samples where libpng cuts
// them, for one). The read at their own depth stops for them right after the header, before a
// pixel is decoded, so that a large 16-bit image costs one decoding, not two.
//
// Not every reader honours the greyscale flag: OpenCV's Radiance HDR reader and its reader of
// colour PFM files hand back three channels whatever they are asked. zbar reads one byte per
// pixel, so such an image is turned into greyscale here, as the other readers do while loading.
cv::Mat readGreyscale(const char* path);
