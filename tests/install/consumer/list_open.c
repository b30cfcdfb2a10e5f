/* A C program over the installed camera library: lists the cameras, opens the first and reads
 * its size. Prints "camera <n> <model code> <display name>" per camera, then
 * "opened <model code> <width>x<height>"; exit 0 on success. */
#include <quendelvis.h>
#include <stdio.h>

/* UTF-16 to ASCII for printing (other characters as '?'). */
static void narrow(const char16_t* in, char* out, size_t room)
{
    size_t i = 0;
    for (; i + 1 < room && in[i]; ++i)
        out[i] = in[i] < 0x80 ? (char)in[i] : '?';
    out[i] = 0;
}

int main(void)
{
    static DeviceV2 cameras[QUENDELVIS_MAX];
    char name[64];
    unsigned count = Quendelvis_EnumV2(cameras);
    unsigned i;
    HQuendelvis h;
    int width = 0, height = 0;
    HRESULT hr;

    printf("library %s %s\n", DllPrefix(), DllVersion());
    for (i = 0; i < count; ++i) {
        narrow(cameras[i].displayName, name, sizeof name);
        printf("camera %u %s %s\n", i, cameras[i].model ? cameras[i].model->code : "?", name);
    }
    if (count == 0) {
        fprintf(stderr, "no camera\n");
        return 1;
    }
    h = Quendelvis_Open(cameras[0].id);
    if (!h) {
        fprintf(stderr, "the camera does not open\n");
        return 2;
    }
    hr = Quendelvis_get_Size(h, &width, &height);
    if (FAILED(hr)) {
        fprintf(stderr, "get_Size: 0x%08x\n", (unsigned)hr);
        Quendelvis_Close(h);
        return 3;
    }
    printf("opened %s %dx%d\n", cameras[0].model->code, width, height);
    Quendelvis_Close(h);
    return 0;
}
