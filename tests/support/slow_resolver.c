/* Preloaded with LD_PRELOAD into a test or a program under test: every lookup of a name under
 * ".slow.test" hangs, as on a laptop behind a captive network whose resolver never answers.
 * Every other name goes to the real getaddrinfo.
 *
 * A hanging lookup sleeps for a minute (or until the process ends), then fails with
 * EAI_AGAIN. Before it sleeps it appends the name and a line break to the file named by
 * SLOW_RESOLVER_RECORD, when that is set, so that a test can wait until a lookup is really
 * under way instead of guessing.
 *
 * Linux only: into a test or program there, or into Wine's processes, whose name lookups call
 * the host's getaddrinfo (see slow_resolver.h). */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <time.h>
#include <unistd.h>

/* Looked up by the tests to tell whether the shim is in the process. */
__attribute__((visibility("default"))) const int qc_slow_resolver_active = 1;

static const char kDomain[] = ".slow.test";
static const unsigned kHangSeconds = 60;

typedef int (*GetAddrInfoFn)(const char*, const char*, const struct addrinfo*,
                             struct addrinfo**);

static int hangs(const char* node) {
  if (!node) return 0;
  size_t length = strlen(node);
  if (length > 0 && node[length - 1] == '.') --length; /* the absolute form "a.slow.test." */
  const size_t domain = sizeof kDomain - 1;
  return length > domain && strncasecmp(node + length - domain, kDomain, domain) == 0;
}

static void record(const char* node) {
  const char* path = getenv("SLOW_RESOLVER_RECORD");
  if (!path || !*path) return;
  const int file = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (file < 0) return;
  /* One write, so that lookups in several threads never mix their lines. */
  char line[512];
  const size_t length = strnlen(node, sizeof line - 2);
  memcpy(line, node, length);
  line[length] = '\n';
  ssize_t ignored = write(file, line, length + 1);
  (void)ignored;
  close(file);
}

__attribute__((visibility("default"))) int getaddrinfo(const char* node, const char* service,
                                                        const struct addrinfo* hints,
                                                        struct addrinfo** result) {
  if (hangs(node)) {
    record(node);
    struct timespec left = {kHangSeconds, 0};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
    return EAI_AGAIN;
  }
  const GetAddrInfoFn real = (GetAddrInfoFn)dlsym(RTLD_NEXT, "getaddrinfo");
  return real ? real(node, service, hints, result) : EAI_SYSTEM;
}
