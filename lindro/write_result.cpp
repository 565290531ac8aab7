#include "write_result.h"

#include <cstdio>
#include <cstring>

#include "standard_output.h"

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

void writeLineBreak() {
  writeText(kLineBreak);
  std::fflush(stdout);
}

void writeSymbol(const ScannedSymbol& symbol) {
  writeText(kItemOpening);
  writeText(kNameKey);
  writeText(kQuote);
  writeBytes(symbol.name.data(), symbol.name.size());
  writeText(kQuote);
  writeText(kSeparator);
  writeText(kDataKey);
  writeText(kQuote);
  writeBytes(symbol.data.data(), symbol.data.size());
  writeText(kQuote);
  writeText(kSeparator);
  writeText(kXKey);
  writeNumber(symbol.x);
  writeText(kSeparator);
  writeText(kYKey);
  writeNumber(symbol.y);
  writeText(kItemClosing);
}

}  // namespace

void writeScanResult(const std::vector<ScannedSymbol>& symbols) {
  if (symbols.empty()) return;
  writeText(kOpening);
  writeText(kListOpening);
  for (std::size_t i = 0; i < symbols.size(); ++i) {
    if (i > 0) {
      writeText(kSeparator);
      writeLineBreak();
    }
    writeSymbol(symbols[i]);
  }
  writeText(kListClosing);
  writeText(kTotalKey);
  writeNumber(static_cast<int>(symbols.size()));
  writeText(kClosing);
}

void writeReadFailure() {
  writeText(kReadFailedText);
  writeLineBreak();
}

void writeMissingImagePath(int argc) {
  writeText("argc = ");
  writeNumber(argc);
  writeLineBreak();
}
