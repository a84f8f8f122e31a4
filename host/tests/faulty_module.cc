// A module whose handlers die: what the host reports when a handler crashes, aborts or trips a
// sanitizer. Built without instrumentation, so the sanitized host catches only what its runtime
// sees by itself: a double free and the faults.
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>

#include "platform/platform.h"

namespace {

int doubleFree(void *, void *, void *) {
  puts("about to free twice\tthe buffer");
  char *volatile buffer = static_cast<char *>(malloc(8));
  free(buffer);
  free(buffer);
  return 0;
}

int crash(void *, void *, void *) {
  puts("about to crash");
  fprintf(stderr, "on stderr too\n");
  raise(SIGSEGV);
  return 0;
}

int aborting(void *, void *, void *) {
  printf("about to abort");
  abort();
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int module_init(void) {
  qumo_hook_register("getDoubleFree", doubleFree);
  qumo_hook_register("getCrash", crash);
  qumo_hook_register("getAbort", aborting);
  return 0;
}
