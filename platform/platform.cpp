// Translation unit that keeps the platform library non-empty while its parts land.
#include "platform/wintypes.h"
