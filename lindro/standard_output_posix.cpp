#include "standard_output.h"

void useBinaryStandardOutput() {}

const char kLineBreak[] = "\n";
