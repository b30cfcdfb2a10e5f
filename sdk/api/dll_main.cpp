// Load-time start-up of libquendelvis.so (filled by the start-up code).
#include "platform/wintypes.h"

QV_EXPORT const char* DllPrefix() { return "Quendelvis"; }
