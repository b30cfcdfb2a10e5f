/*
 * Holds the program's identity strings and shared display settings, with the rounded integer
 * scaling that adapts pixel sizes to the screen.
 */
#include "app/common/appglobals.h"

#include <cstdint>
#include <cstdlib>
#include <limits>

const char* appName() { return "Ocutrix"; }
const char* companyName() { return "Quendel"; }
const char* companyDomain() { return "quendel.example"; }
const char* appVersion() { return "2.1"; }
const char* appBuild() { return "22328.20230326"; }
const char* sdkLibName() { return "quendelvis"; }
const char* netSdkLibName() { return "quendelnet"; }
const char* modelNameVanta7A() { return "VANTA7A"; }
const char* modelNameVanta7B() { return "VANTA7B"; }
const char* modelNameVanta7X() { return "VANTA7C"; }

int g_languageCount = 0;
int g_zoomCount = 0;
const int g_zoomPercents[13] = {10, 15, 20, 25, 33, 50, 67, 75, 100, 150, 200, 300, 400};
int g_screenDpi = 96;
int g_toolIconSize = 22;
int g_panelRowHeight = 48;
SdkFunctionTable* g_sdk = nullptr;

// Rounds a * b / c to nearest, halves away from zero: 5 * -1 / 2 gives -3. Returns -1 for a zero
// divisor or an overflowing result, but -1 can also be a genuine result.
int mulDivRound(int a, int b, int c)
{
    if (c == 0)
        return -1;
    const int64_t num = static_cast<int64_t>(a) * b;
    const bool negative = (num < 0) != (c < 0);
    const int64_t an = std::llabs(num);
    const int64_t ac = std::llabs(static_cast<int64_t>(c));
    // Adding half the divisor rounds correctly only for non-negative values, hence the separate
    // sign.
    const int64_t q = (an + ac / 2) / ac;
    const int64_t r = negative ? -q : q;
    if (r > std::numeric_limits<int>::max() || r < std::numeric_limits<int>::min())
        return -1;
    return static_cast<int>(r);
}

int scaleByDpi(int n) { return mulDivRound(n, g_screenDpi, 96); }

WindowOrigin initialWindowOrigin(int desktopWidth, int desktopHeight)
{
    // A desktop smaller than 1000 x 800 gives negative coordinates: width 800 gives -100.
    return {(desktopWidth - 1000) / 2, (desktopHeight - 800) / 2};
}
