// Not built yet: registered so the table is whole; answers nothing.
#include "module/handlers.h"

int setIPv6RadvdCfg(void *, void *, void *) { return -1; }
