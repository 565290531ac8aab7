#include "dicom_guard.h"

#include <cstdio>
#include <cstring>

bool hasDicomSignature(const char* path) {
  std::FILE* file = std::fopen(path, "rb");
  if (!file) return false;
  unsigned char head[132];
  const std::size_t got = std::fread(head, 1, sizeof head, file);
  std::fclose(file);
  return got == sizeof head && std::memcmp(head + 128, "DICM", 4) == 0;
}
