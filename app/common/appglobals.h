// Start-up constants, branding texts and the process-wide values set once by main.
#pragma once

struct SdkFunctionTable;

// Branding: each returns the same constant string on every call.
const char* appName();
const char* companyName();
const char* companyDomain();
const char* appVersion();
const char* appBuild();
const char* sdkLibName();
const char* netSdkLibName();
const char* modelNameVanta7A();
const char* modelNameVanta7B();
const char* modelNameVanta7X();

// Build-time switch of the processing toolbar (live stitching, live depth fusion).
constexpr bool liveProcessingEnabled = true;

extern int g_languageCount;
extern int g_zoomCount;
extern const int g_zoomPercents[13];
extern int g_screenDpi;
extern int g_toolIconSize;
extern int g_panelRowHeight;
extern SdkFunctionTable* g_sdk;

// Where main places the window before maximising it: centred for 1000 x 800 on a desktop of
// that size (integer division truncating toward zero, so a narrow desktop gives a negative x).
struct WindowOrigin {
    int x;
    int y;
};
WindowOrigin initialWindowOrigin(int desktopWidth, int desktopHeight);

// n x g_screenDpi / 96, rounded to the nearest integer (halves away from zero).
int scaleByDpi(int n);
// The same multiply-and-divide with rounding for any operands; -1 when c is 0 or the result
// does not fit 32 bits.
int mulDivRound(int a, int b, int c);
