// A module that loads but exports none of the entry points the programs look for.
extern "C" __attribute__((visibility("default"))) int fakeModuleUnrelatedExport() { return 42; }
