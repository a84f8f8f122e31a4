// Not built yet: registered so the table is whole; answers nothing.
#include "module/handlers.h"

int setTunnel6(void *, void *, void *) { return -1; }
