// Not built yet: registered so the table is whole; answers nothing.
#include "module/handlers.h"

int getIPv6StaInfo(void *, void *, void *) { return -1; }
