// The console barcode scanner; lindro_main.h says what it does.
#include "lindro_main.h"

int main(int argc, char* argv[]) { return lindroMain(argc, argv); }
