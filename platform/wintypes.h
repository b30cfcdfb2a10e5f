// Fixed-width stand-ins for the Windows types that the library's interface and its stored
// records use. Wide text is UTF-16 (char16_t) so records keep their sizes; result codes keep
// their Windows numeric values. Calling conventions do not exist here.
#pragma once

#include <cstdint>

using HRESULT = int32_t;
using BOOL = int32_t;
using LONG = int32_t;
using ULONG = uint32_t;
using DWORD = uint32_t;
using WORD = uint16_t;
using BYTE = uint8_t;
using USHORT = uint16_t;
using UINT = uint32_t;
using INT = int32_t;
using LONGLONG = int64_t;
using ULONGLONG = uint64_t;
using WCHAR = char16_t;
using LPCWSTR = const char16_t*;
using LPWSTR = char16_t*;
using HWND = void*;          // window handle of the message poster (platform/winmsg.h)
using WPARAM = uintptr_t;
using LPARAM = intptr_t;
using HANDLE = void*;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

struct RECT {
    int32_t left;
    int32_t top;
    int32_t right;
    int32_t bottom;
};
static_assert(sizeof(RECT) == 16);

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

constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT E_NOTIMPL = QV_HR(0x80004001u);
constexpr HRESULT E_NOINTERFACE = QV_HR(0x80004002u);
constexpr HRESULT E_POINTER = QV_HR(0x80004003u);
constexpr HRESULT E_ABORT = QV_HR(0x80004004u);
constexpr HRESULT E_FAIL = QV_HR(0x80004005u);
constexpr HRESULT E_PENDING = QV_HR(0x8000000Au);
constexpr HRESULT E_UNEXPECTED = QV_HR(0x8000FFFFu);
constexpr HRESULT RPC_E_WRONG_THREAD = QV_HR(0x8001010Eu);
constexpr HRESULT RPC_E_TIMEOUT = QV_HR(0x8001011Fu);
constexpr HRESULT E_ACCESSDENIED = QV_HR(0x80070005u);
constexpr HRESULT E_HANDLE = QV_HR(0x80070006u);
constexpr HRESULT E_OUTOFMEMORY = QV_HR(0x8007000Eu);
constexpr HRESULT E_INVALIDARG = QV_HR(0x80070057u);
constexpr HRESULT HR_WRITE_MISMATCH = QV_HR(0x80070017u);  // firmware read-back differs (CRC error)
constexpr HRESULT HR_GEN_FAILURE = QV_HR(0x8007001Fu);     // a transfer failed
constexpr HRESULT HR_BUSY = QV_HR(0x800700AAu);            // the device is busy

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

constexpr bool SUCCEEDED(HRESULT hr) { return hr >= 0; }
constexpr bool FAILED(HRESULT hr) { return hr < 0; }

// Export marker of the shared libraries (built with hidden visibility).
#define QV_EXPORT extern "C" __attribute__((visibility("default")))
