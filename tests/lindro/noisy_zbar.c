/* Loaded into Lindro with LD_PRELOAD: zbar_scan_image writes to standard error around the real
 * scan, through the C stream and the descriptor, as zbar's decoders do with their assertion
 * warnings on some images; and the library writes once more while the process ends. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

typedef struct zbar_image_scanner_s zbar_image_scanner_t;
typedef struct zbar_image_s zbar_image_t;

static void complain(const char* text) {
  fprintf(stderr, "WARNING: decoder/databar.c:1248: %s\n", text);
  fflush(stderr);
  ssize_t ignored = write(STDERR_FILENO, "raw noise\n", 10);
  (void)ignored;
}

int zbar_scan_image(zbar_image_scanner_t* scanner, zbar_image_t* image) {
  int (*real)(zbar_image_scanner_t*, zbar_image_t*) =
      (int (*)(zbar_image_scanner_t*, zbar_image_t*))dlsym(RTLD_NEXT, "zbar_scan_image");
  complain("before the scan");
  const int found = real ? real(scanner, image) : -1;
  complain("after the scan");
  return found;
}

__attribute__((destructor)) static void atExit(void) { complain("while the process ends"); }
