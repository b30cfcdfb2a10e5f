// Fixed-width stand-ins for the Windows types that the library's interface and its stored
// records use: those of the public interface (sdk/include/quendelvis_types.h: integer types,
// RECT, result codes) and the library's own (GUID, Win32 error numbers). Wide text is UTF-16
// (char16_t) so records keep their sizes; result codes keep their Windows numeric values.
// Calling conventions do not exist here.
#pragma once

#include <cstdint>

// The types, RECT and the result codes are those of the public interface.
#include "sdk/include/quendelvis_types.h"

struct GUID {
    uint32_t Data1;
    uint16_t Data2;
    uint16_t Data3;
    uint8_t Data4[8];
};
static_assert(sizeof(GUID) == 16);

inline bool operator==(const GUID& a, const GUID& b)
{
    if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3)
        return false;
    for (int i = 0; i < 8; ++i)
        if (a.Data4[i] != b.Data4[i])
            return false;
    return true;
}

#define QV_HR(x) static_cast<HRESULT>(static_cast<uint32_t>(x))

// Win32 error numbers that the device layer reports and maps.
constexpr uint32_t ERROR_SUCCESS = 0;
constexpr uint32_t ERROR_FILE_NOT_FOUND = 2;
constexpr uint32_t ERROR_ACCESS_DENIED = 5;
constexpr uint32_t ERROR_INVALID_HANDLE = 6;
constexpr uint32_t ERROR_NOT_ENOUGH_MEMORY = 8;
constexpr uint32_t ERROR_CRC = 23;
constexpr uint32_t ERROR_GEN_FAILURE = 31;
constexpr uint32_t ERROR_INVALID_PARAMETER = 87;
constexpr uint32_t ERROR_SEM_TIMEOUT = 121;
constexpr uint32_t ERROR_BUSY = 170;
constexpr uint32_t ERROR_OPERATION_ABORTED = 995;
constexpr uint32_t ERROR_IO_INCOMPLETE = 996;
constexpr uint32_t ERROR_IO_PENDING = 997;
constexpr uint32_t ERROR_NOACCESS = 998;
constexpr uint32_t ERROR_DEVICE_NOT_CONNECTED = 1167;

// HRESULT_FROM_WIN32.
constexpr HRESULT HresultFromWin32(uint32_t err)
{
    return err == 0 ? S_OK : static_cast<HRESULT>((err & 0xFFFFu) | 0x80070000u);
}

// Export marker of the shared libraries (built with hidden visibility).
#define QV_EXPORT extern "C" __attribute__((visibility("default")))
