// Lindro: reads one image file (read_image.h), decodes every barcode and 2-D code in it with
// zbar (scan_image.h) and writes them to standard output (write_result.h). Exit code 0 after a
// scan, 1 without an image path, -1 when the image cannot be read.
//
// Everything goes to standard output and nothing to standard error, whatever the libraries
// print there: the caller reads only the former. Standard output is binary, so that a symbol's
// data reaches the caller byte for byte, and the program's own line breaks are written as the
// system's (CR LF on Windows).
#pragma once

// The whole program, for main() and for whatever runs it inside its own process (the fuzz
// target). May be called again in the same process: the settings it makes for the process
// (standard error, the module search, OpenCV's log and pixel limit) are the same each time.
int lindroMain(int argc, char* argv[]);
