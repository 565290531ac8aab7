// What Lindro writes on standard output, and nothing else: the scan result, and the two texts
// of a run that has no result.
//
// The scan result is one JSON-like text:
//
//   { "barcode":[{ "name":"QR-Code", "data":"...", "x":10, "y":20 } ], "total":1 }
//
// Symbols after the first start on a new line. Name and data are written as raw bytes, without
// escaping, so the text is not always valid JSON; the caller copes with that. Every line break
// is kLineBreak and is flushed at once, so that a caller reading line by line sees each line as
// soon as it is complete. Call useBinaryStandardOutput() before the first of these.
#pragma once

#include <vector>

#include "scan_image.h"

// The scan result of `symbols`; nothing at all when there is none.
void writeScanResult(const std::vector<ScannedSymbol>& symbols);

// The text for an image that cannot be read, and a line break.
void writeReadFailure();

// The text for a start without an image path ("argc = 1"), and a line break.
void writeMissingImagePath(int argc);
