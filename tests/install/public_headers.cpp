// The public headers, alone, in C++11 (the build compiles this file; nothing runs it).
#include <quendelvis.h>
#include <quendelnet.h>

static_assert(sizeof(DeviceV2) == 264, "DeviceV2 is 264 bytes in C++");
static_assert(E_ACCESSDENIED == static_cast<HRESULT>(0x80070005u), "access denied keeps its value");

int qvPublicHeadersCxx(unsigned event);
int qvPublicHeadersCxx(unsigned event)
{
    static DeviceV2 records[QUENDELVIS_MAX];
    switch (event) {
    case EVENT_IMAGE:
        return records[0].model != nullptr ? 1 : 0;
    default:
        return FAILED(E_ACCESSDENIED) ? 1 : 0;
    }
}
