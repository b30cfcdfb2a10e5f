// The exports that need no camera handle: library strings, application name, default
// auto-exposure limits, enumeration and open, device re-plug, the device-node chain, stored names, the
// GigE switch, the firmware-update entry, standalone image functions and the guide port.
#include <algorithm>
#include <atomic>
#include <mutex>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/usb/usb_backend.h"
#include "platform/utf.h"
#include "sdk/camera/enumerate.h"
#include "sdk/camera/firmware_update.h"
#include "sdk/camera/replug.h"
#include "sdk/camera/st4_port.h"
#include "sdk/camera/ikorvis.h"
#include "sdk/core/library_names.h"
#include "sdk/core/log.h"
#include "sdk/pipeline/pipeline.h"
#include "sdk/pipeline/pl_colour.h"
#include "sdk/camera/mono_convert.h"
#include "sdk/include/quendelvis.h"
#include "sdk/device/device_nodes.h"
#include "sdk/device/format.h"
#include "sdk/device/model.h"
#include "sdk/gige/gige.h"

namespace {

constexpr uint32_t FourCC(char a, char b, char c, char d)
{
    return uint32_t(uint8_t(a)) | uint32_t(uint8_t(b)) << 8 | uint32_t(uint8_t(c)) << 16 | uint32_t(uint8_t(d)) << 24;
}

bool Empty(const char16_t* text) { return !text || text[0] == 0; }

std::string Utf8(const char16_t* text) { return platform::utf16ToUtf8(text); }

// ---- Device nodes, stored names -------------------------------------------------------------

HRESULT Replug(const char16_t* id)
{
    if (LogInfoOn())
        LogApiCall("Korvis_Replug", "%s", Utf8(id).c_str());
    return ReplugCamera(id);
}

HRESULT PutName(const char16_t* id, const char* name)
{
    if (LogInfoOn())
        LogApiCall("Korvis_put_Name", "%s, %s", Utf8(id).c_str(), name ? name : "");
    return PutCameraName(id, name);
}

std::atomic<unsigned> g_gigeCalls{0};
std::mutex g_gigeLock;
bool g_gigeRunning = false;

}  // namespace

// ---- Library strings and names --------------------------------------------------------------

extern "C" QUENDELVIS_API const char* DllPrefix() { return qvlib::kPrefix; }
extern "C" QUENDELVIS_API const char* DllVersion() { return qvlib::kVersion; }
extern "C" QUENDELVIS_API const char16_t* Quendelvis_Version() { return qvlib::kVersionWide; }
extern "C" QUENDELVIS_API const char16_t* DllCompany() { return qvlib::kCompany; }
extern "C" QUENDELVIS_API const char16_t* DllCamName() { return qvlib::kProduct; }
extern "C" QUENDELVIS_API const char16_t* DllMmgrName() { return qvlib::kProduct; }

// The settings store uses the application name in its registry path.
extern "C" QUENDELVIS_API void DllAppName(const char* name) { qvlib::SetAppName(name); }

extern "C" QUENDELVIS_API HRESULT DllGetDefAE(uint32_t* maxTime, uint16_t* maxGain)
{
    if (maxTime)
        *maxTime = QUENDELVIS_DEFAULT_AE_MAXTIME;
    if (maxGain)
        *maxGain = QUENDELVIS_DEFAULT_AE_MAXGAIN;
    return S_OK;
}

extern "C" QUENDELVIS_API HRESULT Quendelvis_get_ProcessMode(HQuendelvis, unsigned* mode)
{
    if (mode)
        *mode = 0;
    return S_OK;
}

extern "C" QUENDELVIS_API HRESULT Quendelvis_put_ProcessMode(HQuendelvis, unsigned) { return S_OK; }

// ---- Enumeration and open -------------------------------------------------------------------

extern "C" QUENDELVIS_API unsigned Quendelvis_EnumV2(DeviceV2* records)
{
    return CopyRecords(EnumerateCameras(EnumFilter::All), records);
}

extern "C" QUENDELVIS_API unsigned DllEnumV2(DeviceV2* records)
{
    return CopyRecords(EnumerateCameras(EnumFilter::All), records);
}

extern "C" QUENDELVIS_API unsigned DllEnumCamera(DeviceV2* records)
{
    return CopyRecords(EnumerateCameras(EnumFilter::NoFilterWheel), records);
}

// The name stored in each camera replaces its display name when it reads back.
extern "C" QUENDELVIS_API unsigned Quendelvis_EnumWithName(DeviceV2* records)
{
    const unsigned count = CopyRecords(EnumerateCameras(EnumFilter::NoFilterWheel), records);
    ApplyStoredNames(records, count);
    return count;
}

extern "C" QUENDELVIS_API unsigned Quendelvis_Enum(DeviceV1* records)
{
    DeviceV2 v2[QUENDELVIS_MAX];
    const unsigned count = CopyRecords(EnumerateCameras(EnumFilter::All), records ? v2 : nullptr);
    for (unsigned i = 0; records && i < count; ++i) {
        std::memcpy(records[i].displayName, v2[i].displayName, sizeof v2[i].displayName);
        std::memcpy(records[i].id, v2[i].id, sizeof v2[i].id);
        // GigE models are kept in the table's free slots and have their older record too; a
        // record outside the table gets null rather than whatever the caller's buffer held.
        ModelTableEntry* entry = ModelEntryOf(v2[i].model);
        records[i].model = entry ? &entry->legacy : nullptr;
    }
    return count;
}

static HQuendelvis Open(const char16_t* id)
{
    if (LogInfoOn())
        LogApiCall("Korvis_Open", "%s", Utf8(id).c_str());
    return OpenCamera(id);
}

extern "C" QUENDELVIS_API HQuendelvis Quendelvis_Open(const char16_t* id) { return Open(id); }
extern "C" QUENDELVIS_API HQuendelvis DllOpen(const char16_t* id) { return Open(id); }

extern "C" QUENDELVIS_API HQuendelvis Quendelvis_OpenByIndex(unsigned index)
{
    if (LogInfoOn())
        LogApiCall("Korvis_OpenByIndex", "%u", index);
    return OpenCameraByIndex(index);
}

extern "C" QUENDELVIS_API const ModelRecord* Quendelvis_get_Model(unsigned short vid, unsigned short pid)
{
    ModelTableInit();
    return ModelFindByIds(vid, pid);
}

extern "C" QUENDELVIS_API const ModelRecord* const* Quendelvis_all_Model()
{
    ModelTableInit();
    return ModelList;
}

// ---- Device nodes, stored names, GigE, firmware ---------------------------------------------

extern "C" QUENDELVIS_API HRESULT Quendelvis_Replug(const char16_t* id) { return Replug(id); }
extern "C" QUENDELVIS_API HRESULT DllReplug(const char16_t* id) { return Replug(id); }

// Writes the chain of device nodes of the camera an identifier names (the first of its device
// nodes, as the re-plug finds them), from the camera's node upwards, one node per entry: at most
// QUENDELVIS_DUMPSTACK_LEVELS - 1 entries of at most QUENDELVIS_DUMPSTACK_CHARS characters each,
// terminator included (a longer one is cut), then an empty entry. A null pointer in the array
// ends it early. An identifier of no present device writes nothing.
extern "C" QUENDELVIS_API void DllDumpStack(const char16_t* id, char16_t** entries)
{
    if (Empty(id) || !entries)
        return;
    std::vector<std::string> nodes;
    if (FAILED(FindDeviceNodes(id, nodes)) || nodes.empty())
        return;
    std::vector<platform::usb::UsbDeviceNode> chain;
    if (platform::usb::UsbDeviceNodeChain(nodes[0], QUENDELVIS_DUMPSTACK_LEVELS - 1, chain) != 0)
        return;
    size_t i = 0;
    for (; i < chain.size() && i + 1 < QUENDELVIS_DUMPSTACK_LEVELS && entries[i]; ++i) {
        const std::u16string text = DeviceNodeEntry(chain[i]);
        const size_t n = std::min(text.size(), QUENDELVIS_DUMPSTACK_CHARS - 1);
        std::copy_n(text.data(), n, entries[i]);
        entries[i][n] = 0;
    }
    if (i < QUENDELVIS_DUMPSTACK_LEVELS && entries[i])
        entries[i][0] = 0;
}

extern "C" QUENDELVIS_API HRESULT Quendelvis_put_Name(const char16_t* id, const char* name) { return PutName(id, name); }
extern "C" QUENDELVIS_API HRESULT DllputName(const char16_t* id, const char* name) { return PutName(id, name); }

// The caller's buffer holds QUENDELVIS_NAME_SIZE bytes: at most 63 characters and the zero.
extern "C" QUENDELVIS_API HRESULT Quendelvis_get_Name(const char16_t* id, char* name) { return GetCameraName(id, name); }

extern "C" QUENDELVIS_API HRESULT DllgetName(const char16_t* id, char* name) { return ReadStoredName(id, name); }

// The first call that starts the transport acts; every call after a successful start answers
// S_FALSE and changes nothing. A start that failed (no usable adapter yet) is tried again by the
// next call, so a caller that enabled GigE before its network came up is not locked out.
extern "C" QUENDELVIS_API HRESULT DllGigeEnable(QUENDELVIS_GIGE_CALLBACK callback, void* context)
{
    std::lock_guard<std::mutex> guard(g_gigeLock);
    ++g_gigeCalls;
    if (g_gigeRunning)
        return S_FALSE;
    if (LogInfoOn())
        LogMessage("%s", "gige_init");
    const HRESULT hr = GigeEnable(callback, context);
    g_gigeRunning = hr == S_OK;
    return hr;
}

extern "C" QUENDELVIS_API HRESULT Quendelvis_Update(const char16_t* id, const char16_t* packagePath,
                                                    QUENDELVIS_PROGRESS_CALLBACK progress, void* context)
{
    if (LogInfoOn())
        LogApiCall("Korvis_Update", "%s, %s, %p, %p", Utf8(id).c_str(), Utf8(packagePath).c_str(),
                   reinterpret_cast<const void*>(progress), context);
    if (!id || !packagePath)
        return E_POINTER;
    if (!id[0] || !packagePath[0])
        return E_INVALIDARG;
    return FirmwareUpdate(id, packagePath, progress, context);
}

// ---- Standalone image functions -------------------------------------------------------------

extern "C" QUENDELVIS_API HRESULT Quendelvis_deBayerV2(unsigned fourcc, int width, int height, const void* input,
                                                       void* output, unsigned char inputBits, unsigned char outputBits)
{
    if (!input || !output || width <= 0 || height <= 0)
        return E_INVALIDARG;
    if (fourcc == FourCC('Y', 'U', 'Y', '2') || fourcc == FourCC('Y', 'U', 'Y', 'V')) {
        Yuv422ToRgb24(static_cast<const uint8_t*>(input), static_cast<uint8_t*>(output), uint32_t(width),
                      uint32_t(height));
        return S_OK;
    }
    if (fourcc == FourCC('M', 'O', 'N', 'O') || fourcc == FourCC('Y', 'Y', 'Y', 'Y'))
        return MonoToColour(width, height, input, output, inputBits, outputBits) ? S_OK : E_INVALIDARG;
    return PL_DeBayerRaw(fourcc, width, height, input, output, inputBits, outputBits) == 0 ? S_OK : E_INVALIDARG;
}

extern "C" QUENDELVIS_API HRESULT Quendelvis_deBayer(unsigned fourcc, int width, int height, const void* input,
                                                     void* output, unsigned char inputBits)
{
    return Quendelvis_deBayerV2(fourcc, width, height, input, output, inputBits, 24);
}

extern "C" QUENDELVIS_API double Quendelvis_calc_ClarityFactorV2(const void* image, int bits, unsigned width,
                                                                 unsigned height, unsigned left, unsigned top,
                                                                 unsigned regionWidth, unsigned regionHeight)
{
    return PL_ClarityFactor(image, bits, width, height, left, top, regionWidth, regionHeight);
}

extern "C" QUENDELVIS_API double Quendelvis_calc_ClarityFactor(const void* image, int bits, unsigned width,
                                                               unsigned height)
{
    return Quendelvis_calc_ClarityFactorV2(image, bits, width, height, (width - width / 5) / 2,
                                           (height - height / 5) / 2, width / 5, height / 5);
}

// Grey-world white balance of a caller's bottom-up RGB image (24 or 48 bits a pixel); 0 when the
// image was changed, 1 when nothing was done. Depths outside 8..16 and null buffers are refused.
extern "C" QUENDELVIS_API int DllAwbOnce(void* image, int width, int height, int left, int top, int right,
                                         int bottom, int bits)
{
    const int r = PL_AwbOnceImage(image, width, height, left, top, right, bottom, bits);
    if (LogInfoOn())
        LogMessage("%s: %d x %d, [%d, %d, %d, %d], %d -> %d", "DllAwbOnce", width, height, left, top, right, bottom,
                   bits, r);
    return r;
}

// ---- Guide port without a camera ------------------------------------------------------------

extern "C" QUENDELVIS_API int DllST4Connect(int connect) { return ST4PortConnect(connect); }
extern "C" QUENDELVIS_API int DllST4PlusGuide(unsigned direction, unsigned duration)
{
    return ST4PortGuide(direction, duration);
}
extern "C" QUENDELVIS_API int DllST4PlusGuideState() { return ST4PortState(); }
