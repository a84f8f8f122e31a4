// Not built yet: registered so the table is whole; answers nothing.
#include "module/handlers.h"

int setDhcpv6sCfg(void *, void *, void *) { return -1; }
