// A stand-in network-camera library with the 21 entry points and no cameras. When
// FAKE_NET_LOG names a file, Korvnet_Init, Korvnet_PriFlag and Korvnet_Fini append a line to it.
#include <cstdio>
#include <cstdlib>

#define QUENDELNET_BUILD
#include "quendelnet/quendelnet.h"

namespace {
// Answers a network-camera library's calls as if no camera existed. Start and stop calls pass
// through note(), so a test can read their order from the log. Enumeration finds nothing, opening
// returns a null handle, and most calls that take a handle return KORVNET_E_HANDLE.
void note(const char* what)
{
    // The file is opened in append mode and closed for each line, so lines of earlier calls stay
    // and each one is written out at once. Without the variable, or when the file cannot be
    // opened, the call goes unlogged.
    if (const char* path = std::getenv("FAKE_NET_LOG")) {
        if (FILE* f = std::fopen(path, "a")) {
            std::fputs(what, f);
            std::fputc('\n', f);
            std::fclose(f);
        }
    }
}
} // namespace

extern "C" {
int Korvnet_Init(KorvnetEventCallback, void*) { note("init"); return 0; }
void Korvnet_Fini(void) { note("fini"); }
// Only the pair 0, 1 is logged with its numbers; other arguments leave a bare "priflag", so a
// wrong call shows in the log.
int Korvnet_PriFlag(int flag, int value) { note(flag == 0 && value == 1 ? "priflag 0 1" : "priflag"); return 1; }
int Korvnet_Enum(KorvnetDevice*, int) { return 0; }
HKorvnet Korvnet_Open(const KorvnetDevice*) { return nullptr; }
void Korvnet_Close(HKorvnet) {}
int Korvnet_StartPullModeWithCallback(HKorvnet, void*) { return KORVNET_E_HANDLE; }
int Korvnet_Stop(HKorvnet) { return KORVNET_E_HANDLE; }
int Korvnet_get_Para(HKorvnet, int, int*) { return KORVNET_E_HANDLE; }
int Korvnet_put_Para(HKorvnet, int, int) { return KORVNET_E_HANDLE; }
int Korvnet_get_Device(HKorvnet, KorvnetDevice*) { return KORVNET_E_HANDLE; }
int Korvnet_get_Size(HKorvnet, int*, int*) { return KORVNET_E_HANDLE; }
int Korvnet_get_Resolution(const KorvnetDevice*, KorvnetResolution*) { return 0; }
int Korvnet_PullImage(HKorvnet, void*, int, int*, int*) { return KORVNET_E_HANDLE; }
int Korvnet_Record(HKorvnet, const char*) { return KORVNET_E_HANDLE; }
HKorvnetVideo Korvnet_OpenVideo(int, int, int, int, int, const char*, int) { return nullptr; }
int Korvnet_WriteVideo(HKorvnetVideo, const void*, int64_t) { return KORVNET_E_HANDLE; }
int Korvnet_CloseVideo(HKorvnetVideo) { return KORVNET_E_HANDLE; }
HMjpgDecoder MJPGDecoderOpen(uint32_t, int, int) { return nullptr; }
int MJPGDecoderDecode(HMjpgDecoder, const void*, int, void*) { return KORVNET_E_ARG; }
void MJPGDecoderClose(HMjpgDecoder) {}
}
