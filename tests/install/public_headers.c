/* The public headers, alone, in strict C99 (the build compiles this file; nothing runs it). */
#include <quendelvis.h>
#include <quendelnet.h>

QUENDELVIS_STATIC_ASSERT(sizeof(DeviceV2) == 264, "DeviceV2 is 264 bytes in C");
QUENDELVIS_STATIC_ASSERT(E_ACCESSDENIED == (HRESULT)0x80070005u, "access denied keeps its value");

/* Constants that C uses where only constant expressions are allowed. */
static DeviceV2 records[QUENDELVIS_MAX];
static const uint64_t wanted = FLAG_MONO | FLAG_ROI;

int qv_public_headers_c(unsigned event);
int qv_public_headers_c(unsigned event)
{
    switch (event) {
    case EVENT_IMAGE:
        return (int)(records[0].model != NULL) + (int)(wanted & 1u);
    case EVENT_DISCONNECTED:
        return FAILED(E_ACCESSDENIED) ? 1 : 0;
    default:
        return 0;
    }
}
