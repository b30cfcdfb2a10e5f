// The application's one table of entry points into the camera library and the network-camera
// library: 95 pointer-sized slots, filled once by loadSdkLibraries and read through g_sdk.
// An empty slot means the name did not resolve; callers check a slot before calling it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "platform/wintypes.h"
#include "quendelnet/quendelnet.h"
#include "sdk/include/quendelvis.h"

// A forward declaration is enough because the table holds only pointers to QLibrary, whose size is
// known without the class definition. Code that calls a method of either library object, as the
// loader does, has to include the QLibrary header itself.
class QLibrary;
// Used here only behind pointers and references, so the header compiles without the string class.
// A caller that leaves reason at its default needs nothing more, while one that passes a folder or
// reads the reason has to include QString.
class QString;

namespace qvapi {

using Handle = HQuendelvis;

// The enumeration and frame records of the camera library's public interface.
using DeviceV2 = ::DeviceV2;
using FrameInfoV2 = ::FrameInfoV2;

using EventCallback = void (*)(unsigned event, void* context);
using TempTintCallback = void (*)(int temperature, int tint, void* context);
using HistogramCallback = void (*)(const float* histY, const float* histR, const float* histG,
                                   const float* histB, void* context);

} // namespace qvapi

// X(name, suffix, type) for the 71 camera-library entry points, in slot order.
#define QV_SDK_ENTRIES(X)                                                                        \
    X(Quendelvis_Open, "_Open", qvapi::Handle (*)(const char16_t*))                              \
    X(Quendelvis_Close, "_Close", HRESULT (*)(qvapi::Handle))                                    \
    X(Quendelvis_EnumV2, "_EnumV2", unsigned (*)(qvapi::DeviceV2*))                              \
    X(Quendelvis_StartPullModeWithCallback, "_StartPullModeWithCallback",                        \
      HRESULT (*)(qvapi::Handle, qvapi::EventCallback, void*))                                   \
    X(Quendelvis_PullImage, "_PullImage", HRESULT (*)(qvapi::Handle, void*, int, unsigned*, unsigned*))    \
    X(Quendelvis_PullImageV2, "_PullImageV2",                                                    \
      HRESULT (*)(qvapi::Handle, void*, int, qvapi::FrameInfoV2*))                               \
    X(Quendelvis_PullStillImage, "_PullStillImage",                                              \
      HRESULT (*)(qvapi::Handle, void*, int, unsigned*, unsigned*))                                      \
    X(Quendelvis_PullStillImageV2, "_PullStillImageV2",                                          \
      HRESULT (*)(qvapi::Handle, void*, int, qvapi::FrameInfoV2*))                               \
    X(Quendelvis_Stop, "_Stop", HRESULT (*)(qvapi::Handle))                                      \
    X(Quendelvis_Snap, "_Snap", HRESULT (*)(qvapi::Handle, unsigned))                            \
    X(Quendelvis_put_Size, "_put_Size", HRESULT (*)(qvapi::Handle, int, int))                    \
    X(Quendelvis_get_Size, "_get_Size", HRESULT (*)(qvapi::Handle, int*, int*))                  \
    X(Quendelvis_put_eSize, "_put_eSize", HRESULT (*)(qvapi::Handle, unsigned))                  \
    X(Quendelvis_get_eSize, "_get_eSize", HRESULT (*)(qvapi::Handle, unsigned*))                 \
    X(Quendelvis_get_ResolutionRatio, "_get_ResolutionRatio",                                    \
      HRESULT (*)(qvapi::Handle, unsigned, int*, int*))                                          \
    X(Quendelvis_get_AutoExpoEnable, "_get_AutoExpoEnable", HRESULT (*)(qvapi::Handle, int*))    \
    X(Quendelvis_put_AutoExpoEnable, "_put_AutoExpoEnable", HRESULT (*)(qvapi::Handle, int))     \
    X(Quendelvis_get_AutoExpoTarget, "_get_AutoExpoTarget",                                      \
      HRESULT (*)(qvapi::Handle, unsigned short*))                                               \
    X(Quendelvis_put_AutoExpoTarget, "_put_AutoExpoTarget",                                      \
      HRESULT (*)(qvapi::Handle, unsigned short))                                                \
    X(Quendelvis_get_ExpoTime, "_get_ExpoTime", HRESULT (*)(qvapi::Handle, unsigned*))           \
    X(Quendelvis_put_ExpoTime, "_put_ExpoTime", HRESULT (*)(qvapi::Handle, unsigned))            \
    X(Quendelvis_get_ExpTimeRange, "_get_ExpTimeRange",                                          \
      HRESULT (*)(qvapi::Handle, unsigned*, unsigned*, unsigned*))                               \
    X(Quendelvis_get_ExpoAGain, "_get_ExpoAGain", HRESULT (*)(qvapi::Handle, unsigned short*))   \
    X(Quendelvis_put_ExpoAGain, "_put_ExpoAGain", HRESULT (*)(qvapi::Handle, unsigned short))    \
    X(Quendelvis_get_ExpoAGainRange, "_get_ExpoAGainRange",                                      \
      HRESULT (*)(qvapi::Handle, unsigned short*, unsigned short*, unsigned short*))             \
    X(Quendelvis_AwbOnce, "_AwbOnce",                                                            \
      HRESULT (*)(qvapi::Handle, qvapi::TempTintCallback, void*))                                \
    X(Quendelvis_put_TempTint, "_put_TempTint", HRESULT (*)(qvapi::Handle, int, int))            \
    X(Quendelvis_get_TempTint, "_get_TempTint", HRESULT (*)(qvapi::Handle, int*, int*))          \
    X(Quendelvis_put_Hue, "_put_Hue", HRESULT (*)(qvapi::Handle, int))                           \
    X(Quendelvis_get_Hue, "_get_Hue", HRESULT (*)(qvapi::Handle, int*))                          \
    X(Quendelvis_put_Saturation, "_put_Saturation", HRESULT (*)(qvapi::Handle, int))             \
    X(Quendelvis_get_Saturation, "_get_Saturation", HRESULT (*)(qvapi::Handle, int*))            \
    X(Quendelvis_put_Brightness, "_put_Brightness", HRESULT (*)(qvapi::Handle, int))             \
    X(Quendelvis_get_Brightness, "_get_Brightness", HRESULT (*)(qvapi::Handle, int*))            \
    X(Quendelvis_get_Contrast, "_get_Contrast", HRESULT (*)(qvapi::Handle, int*))                \
    X(Quendelvis_put_Contrast, "_put_Contrast", HRESULT (*)(qvapi::Handle, int))                 \
    X(Quendelvis_get_Gamma, "_get_Gamma", HRESULT (*)(qvapi::Handle, int*))                      \
    X(Quendelvis_put_Gamma, "_put_Gamma", HRESULT (*)(qvapi::Handle, int))                       \
    X(Quendelvis_get_Chrome, "_get_Chrome", HRESULT (*)(qvapi::Handle, int*))                    \
    X(Quendelvis_put_Chrome, "_put_Chrome", HRESULT (*)(qvapi::Handle, int))                     \
    X(Quendelvis_get_VFlip, "_get_VFlip", HRESULT (*)(qvapi::Handle, int*))                      \
    X(Quendelvis_put_VFlip, "_put_VFlip", HRESULT (*)(qvapi::Handle, int))                       \
    X(Quendelvis_get_HFlip, "_get_HFlip", HRESULT (*)(qvapi::Handle, int*))                      \
    X(Quendelvis_put_HFlip, "_put_HFlip", HRESULT (*)(qvapi::Handle, int))                       \
    X(Quendelvis_put_Speed, "_put_Speed", HRESULT (*)(qvapi::Handle, unsigned short))            \
    X(Quendelvis_get_Speed, "_get_Speed", HRESULT (*)(qvapi::Handle, unsigned short*))           \
    X(Quendelvis_get_FanMaxSpeed, "_get_FanMaxSpeed", HRESULT (*)(qvapi::Handle))                \
    X(Quendelvis_get_MaxSpeed, "_get_MaxSpeed", HRESULT (*)(qvapi::Handle))                      \
    X(Quendelvis_get_MaxBitDepth, "_get_MaxBitDepth", HRESULT (*)(qvapi::Handle))                \
    X(Quendelvis_put_HZ, "_put_HZ", HRESULT (*)(qvapi::Handle, int))                             \
    X(Quendelvis_get_HZ, "_get_HZ", HRESULT (*)(qvapi::Handle, int*))                            \
    X(Quendelvis_put_Mode, "_put_Mode", HRESULT (*)(qvapi::Handle, int))                         \
    X(Quendelvis_get_Mode, "_get_Mode", HRESULT (*)(qvapi::Handle, int*))                        \
    X(Quendelvis_put_AWBAuxRect, "_put_AWBAuxRect", HRESULT (*)(qvapi::Handle, const RECT*))     \
    X(Quendelvis_get_AWBAuxRect, "_get_AWBAuxRect", HRESULT (*)(qvapi::Handle, RECT*))           \
    X(Quendelvis_put_AEAuxRect, "_put_AEAuxRect", HRESULT (*)(qvapi::Handle, const RECT*))       \
    X(Quendelvis_get_AEAuxRect, "_get_AEAuxRect", HRESULT (*)(qvapi::Handle, RECT*))             \
    X(Quendelvis_put_Temperature, "_put_Temperature", HRESULT (*)(qvapi::Handle, short))         \
    X(Quendelvis_get_Temperature, "_get_Temperature", HRESULT (*)(qvapi::Handle, short*))        \
    X(Quendelvis_put_LevelRange, "_put_LevelRange",                                              \
      HRESULT (*)(qvapi::Handle, const unsigned short*, const unsigned short*))                  \
    X(Quendelvis_get_LevelRange, "_get_LevelRange",                                              \
      HRESULT (*)(qvapi::Handle, unsigned short*, unsigned short*))                              \
    X(Quendelvis_LevelRangeAuto, "_LevelRangeAuto", HRESULT (*)(qvapi::Handle))                  \
    X(Quendelvis_GetHistogram, "_GetHistogram",                                                  \
      HRESULT (*)(qvapi::Handle, qvapi::HistogramCallback, void*))                               \
    X(Quendelvis_put_Option, "_put_Option", HRESULT (*)(qvapi::Handle, unsigned, int))           \
    X(Quendelvis_get_Option, "_get_Option", HRESULT (*)(qvapi::Handle, unsigned, int*))          \
    X(Quendelvis_put_Roi, "_put_Roi",                                                            \
      HRESULT (*)(qvapi::Handle, unsigned, unsigned, unsigned, unsigned))                        \
    X(Quendelvis_get_Roi, "_get_Roi",                                                            \
      HRESULT (*)(qvapi::Handle, unsigned*, unsigned*, unsigned*, unsigned*))                    \
    X(Quendelvis_Trigger, "_Trigger", HRESULT (*)(qvapi::Handle, unsigned short))                \
    X(Quendelvis_IoControl, "_IoControl",                                                        \
      HRESULT (*)(qvapi::Handle, unsigned, unsigned, int, int*))                                 \
    X(Quendelvis_get_FrameRate, "_get_FrameRate",                                                \
      HRESULT (*)(qvapi::Handle, unsigned*, unsigned*, unsigned*))                               \
    X(Quendelvis_get_AfParam, "_get_AfParam", HRESULT (*)(qvapi::Handle, void*))

// X(name, type) for the 21 entry points of the network-camera library, in slot order.
#define QV_NET_ENTRIES(X)                                                                        \
    X(Korvnet_Enum, decltype(&::Korvnet_Enum))                                                   \
    X(Korvnet_Init, decltype(&::Korvnet_Init))                                                   \
    X(Korvnet_Fini, decltype(&::Korvnet_Fini))                                                   \
    X(Korvnet_Close, decltype(&::Korvnet_Close))                                                 \
    X(Korvnet_CloseVideo, decltype(&::Korvnet_CloseVideo))                                       \
    X(Korvnet_OpenVideo, decltype(&::Korvnet_OpenVideo))                                         \
    X(Korvnet_WriteVideo, decltype(&::Korvnet_WriteVideo))                                       \
    X(Korvnet_Open, decltype(&::Korvnet_Open))                                                   \
    X(Korvnet_StartPullModeWithCallback, decltype(&::Korvnet_StartPullModeWithCallback))         \
    X(Korvnet_Stop, decltype(&::Korvnet_Stop))                                                   \
    X(Korvnet_get_Para, decltype(&::Korvnet_get_Para))                                           \
    X(Korvnet_put_Para, decltype(&::Korvnet_put_Para))                                           \
    X(Korvnet_get_Device, decltype(&::Korvnet_get_Device))                                       \
    X(Korvnet_get_Size, decltype(&::Korvnet_get_Size))                                           \
    X(Korvnet_get_Resolution, decltype(&::Korvnet_get_Resolution))                               \
    X(Korvnet_PullImage, decltype(&::Korvnet_PullImage))                                         \
    X(Korvnet_PriFlag, decltype(&::Korvnet_PriFlag))                                             \
    X(Korvnet_Record, decltype(&::Korvnet_Record))                                               \
    X(MJPGDecoderOpen, decltype(&::MJPGDecoderOpen))                                             \
    X(MJPGDecoderDecode, decltype(&::MJPGDecoderDecode))                                         \
    X(MJPGDecoderClose, decltype(&::MJPGDecoderClose))

// The fields are generated from the same two lists that produce the loader's rows, so a new entry
// in a list gets its field and its lookup together. The loader writes through offsetof, which
// needs a plain layout: keep the members public and add no virtual functions or base classes. It
// also stores the address of the table in g_sdk without copying it, so the table must stay alive
// for as long as anyone reads through that pointer. With 8-byte pointers the network slots start
// at offset 16, the camera slots at 184, and DllputPrivateFlag lies at 752.
struct SdkFunctionTable {
    // Null until the loader runs. It is assigned before load() is tried, so a pointer that is not
    // null does not prove that the library loaded; the result of the loader or the single slots
    // tell that. The camera entry points, DllPrefix and DllputPrivateFlag are all resolved through
    // this object. The table has no destructor that deletes it, and the addresses in the slots are
    // usable only while the library stays loaded.
    QLibrary* sdkLibrary = nullptr;
    // Created only after the camera library has loaded and its DllPrefix was found, so on a fresh
    // table it remains null when either of those steps fails. Once it is set, the camera slots
    // have already been looked up, whether or not this second library then loads.
    QLibrary* netSdkLibrary = nullptr;
// The alias turns a whole function pointer type into one type name that can stand before the
// field. Written out directly, a type such as HRESULT (*)(qvapi::Handle) would need the field name
// inside its parentheses, which a macro taking type and name separately cannot place. The commas
// within a parameter list do no harm, as the parentheses keep the type a single macro argument.
// The leading :: in the list is needed too: field and function share a name, and the type has to
// be taken from the global function.
#define QV_NET_SLOT(name, type) std::type_identity_t<type> name = nullptr;
    // These slots precede the camera slots although they are filled after them; the order has no
    // effect on loading, since each row carries its own offset. Every slot starts as null, and a
    // name that does not resolve is stored as null as well, so one comparison with nullptr covers
    // both a load that never got this far and an export that the library lacks.
    QV_NET_ENTRIES(QV_NET_SLOT)
#undef QV_NET_SLOT
#define QV_SDK_SLOT(name, suffix, type) std::type_identity_t<type> name = nullptr;
    QV_SDK_ENTRIES(QV_SDK_SLOT)
#undef QV_SDK_SLOT
    HRESULT (*DllputPrivateFlag)(uint32_t value, uint32_t mask) = nullptr;
};
// The sum is 2 library pointers + 21 network slots + 71 camera slots + DllputPrivateFlag = 95, or
// 760 bytes with 8-byte pointers. It also proves that there is no padding and that function
// pointers are as large as object pointers. Adding an entry to a list stops the build here until
// the number is raised; kSdkSuffixCount has to follow for a camera entry, and the count of 21
// beside kNetSlots for a network entry. Only the total is checked, so exchanging two entries goes
// unnoticed here, and does no harm because fields are found by name.
static_assert(sizeof(SdkFunctionTable) == 95 * sizeof(void*), "95 pointer-sized slots");

// Each slot has exactly the type of the public declaration it is resolved from, so a call
// through the table is a call of the function's own type.
#define QV_SDK_TYPE_CHECK(name, suffix, type)                                                    \
    static_assert(std::is_same_v<type, decltype(&::name)>, #name " slot type");
// Makes one compile-time check per camera entry. The first becomes a comparison of qvapi::Handle
// (*)(const char16_t*) with the type of ::Quendelvis_Open, and a mismatch stops the build with
// "Quendelvis_Open slot type". The functions are named only inside decltype, so the checks do not
// make the program link against the library. Network entries need no such check, as their types
// are taken from the declarations in the first place. The suffix is not compared with anything: a
// misspelt one compiles and shows up only as an empty slot at run time, so keep it in step with
// the name.
QV_SDK_ENTRIES(QV_SDK_TYPE_CHECK)
#undef QV_SDK_TYPE_CHECK
static_assert(std::is_same_v<decltype(SdkFunctionTable::DllputPrivateFlag), decltype(&::DllputPrivateFlag)>);

// Number of camera-library suffixes and the suffix of slot i (0 = "_Open").
constexpr int kSdkSuffixCount = 71;
// Valid indexes run from 0 to 70, where 70 gives "_get_AfParam"; anything outside, negative values
// included, returns null. The text is a string literal that lives as long as the program and must
// not be freed. It comes from a constant array, so the function works before any library is
// loaded. The suffix alone is not the export name: the loader puts the text returned by the
// library's DllPrefix in front of it.
const char* sdkSuffix(int index);

// Loads both libraries from the program's folder into table and publishes the table in g_sdk.
// True when both loaded and the prefix query answered; otherwise reason (when given) tells why.
bool loadSdkLibraries(SdkFunctionTable* table, QString* reason = nullptr);
// The same from a given folder.
bool loadSdkLibrariesFrom(SdkFunctionTable* table, const QString& folder, QString* reason);
