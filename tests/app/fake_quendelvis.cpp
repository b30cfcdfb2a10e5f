// Stand-in camera libraries for the start-up tests, selected by FAKE_VIS_KIND at compile time:
//   0: answers DllPrefix with "Quendelvis", enumerates no camera;
//   1: has no DllPrefix;
//   2: answers a 120-character prefix and exports only its "_Open" and "_get_AfParam" names.
#include <cstdint>

#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))

#if FAKE_VIS_KIND == 0
FAKE_EXPORT const char* DllPrefix() { return "Quendelvis"; }
FAKE_EXPORT unsigned Quendelvis_EnumV2(void*) { return 0; }
FAKE_EXPORT void* Quendelvis_Open(const char16_t*) { return nullptr; }
FAKE_EXPORT int32_t DllputPrivateFlag(uint32_t, uint32_t) { return 0; }
#elif FAKE_VIS_KIND == 1
FAKE_EXPORT unsigned Quendelvis_EnumV2(void*) { return 0; }
#elif FAKE_VIS_KIND == 2
#define LONG_PREFIX \
    "Aaaaaaaaaabbbbbbbbbbccccccccccddddddddddeeeeeeeeeeffffffffffgggggggggghhhhhhhhhhiiiiiiiiiijjjjjjjjjjkkkkkkkkkkllllllllll"
FAKE_EXPORT const char* DllPrefix() { return LONG_PREFIX; }
// The names below are LONG_PREFIX followed by the suffix.
FAKE_EXPORT void* Aaaaaaaaaabbbbbbbbbbccccccccccddddddddddeeeeeeeeeeffffffffffgggggggggghhhhhhhhhhiiiiiiiiiijjjjjjjjjjkkkkkkkkkkllllllllll_Open(const char16_t*) { return nullptr; }
FAKE_EXPORT int32_t Aaaaaaaaaabbbbbbbbbbccccccccccddddddddddeeeeeeeeeeffffffffffgggggggggghhhhhhhhhhiiiiiiiiiijjjjjjjjjjkkkkkkkkkkllllllllll_get_AfParam(void*, void*) { return 0; }
#endif
