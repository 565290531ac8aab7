/* A library that leaves a mark when it is loaded: a line in the file that QC_MARKER_FILE names,
 * whatever the loader does with it afterwards. Named as a provider's module in an OpenSSL
 * configuration, it shows whether a process read that configuration; copied under the name of
 * a library's plugin into a folder that another account could write, whether a process loads it
 * from there. */
#include <stdio.h>
#include <stdlib.h>

static void leaveMark(void) {
  const char* path = getenv("QC_MARKER_FILE");
  FILE* file;
  if (path == NULL || path[0] == '\0') return;
  file = fopen(path, "a");
  if (file == NULL) return;
  fputs("loaded\n", file);
  fclose(file);
}

#if defined(_WIN32)
#include <windows.h>

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
  (void)instance;
  (void)reserved;
  if (reason == DLL_PROCESS_ATTACH) leaveMark();
  return TRUE;
}
#else
__attribute__((constructor)) static void markOnLoad(void) { leaveMark(); }
#endif
