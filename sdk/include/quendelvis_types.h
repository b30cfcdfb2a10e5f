/* The Windows-type stand-ins of the camera library's interface: fixed-width integer types,
 * RECT, the result codes (HRESULT) and SUCCEEDED / FAILED. Valid C (C99 and later) and C++.
 *
 * Wide text is UTF-16 (char16_t; in C from <uchar.h>) so that records keep their sizes.
 * Result codes keep their Windows numeric values: a failure is negative. */
#ifndef QUENDELVIS_TYPES_H
#define QUENDELVIS_TYPES_H

#ifdef __cplusplus
#include <cstddef>
#include <cstdint>
#else
#include <stddef.h>
#include <stdint.h>
#include <uchar.h>
#endif

/* Compile-time checks of the record layouts, in either language. */
#if defined(__cplusplus)
#define QUENDELVIS_STATIC_ASSERT(cond, text) static_assert(cond, text)
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
#define QUENDELVIS_STATIC_ASSERT(cond, text) _Static_assert(cond, text)
#else
/* C99: an array type of negative size fails; each check gets a name of its own. */
#define QUENDELVIS_ASSERT_JOIN2(a, b) a##b
#define QUENDELVIS_ASSERT_JOIN(a, b) QUENDELVIS_ASSERT_JOIN2(a, b)
#ifdef __COUNTER__
#define QUENDELVIS_ASSERT_ID __COUNTER__
#else
#define QUENDELVIS_ASSERT_ID __LINE__
#endif
#define QUENDELVIS_STATIC_ASSERT(cond, text) \
    typedef char QUENDELVIS_ASSERT_JOIN(quendelvis_static_assert_, QUENDELVIS_ASSERT_ID)[(cond) ? 1 : -1]
#endif

typedef int32_t HRESULT;
typedef int32_t BOOL;
typedef int32_t LONG;
typedef uint32_t ULONG;
typedef uint32_t DWORD;
typedef uint16_t WORD;
typedef uint8_t BYTE;
typedef uint16_t USHORT;
typedef uint32_t UINT;
typedef int32_t INT;
typedef int64_t LONGLONG;
typedef uint64_t ULONGLONG;
typedef char16_t WCHAR;
typedef const char16_t* LPCWSTR;
typedef char16_t* LPWSTR;
typedef void* HWND; /* window handle of the message poster */
typedef uintptr_t WPARAM;
typedef intptr_t LPARAM;
typedef void* HANDLE;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

typedef struct RECT {
    int32_t left;
    int32_t top;
    int32_t right;
    int32_t bottom;
} RECT;
QUENDELVIS_STATIC_ASSERT(sizeof(RECT) == 16, "RECT is 16 bytes");

/* Result codes. */
#define QUENDELVIS_HRESULT(x) ((HRESULT)(x))
#ifdef __cplusplus
constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT E_NOTIMPL = QUENDELVIS_HRESULT(0x80004001u);
constexpr HRESULT E_NOINTERFACE = QUENDELVIS_HRESULT(0x80004002u);
constexpr HRESULT E_POINTER = QUENDELVIS_HRESULT(0x80004003u);
constexpr HRESULT E_ABORT = QUENDELVIS_HRESULT(0x80004004u);
constexpr HRESULT E_FAIL = QUENDELVIS_HRESULT(0x80004005u);
constexpr HRESULT E_PENDING = QUENDELVIS_HRESULT(0x8000000Au);
constexpr HRESULT E_UNEXPECTED = QUENDELVIS_HRESULT(0x8000FFFFu);
constexpr HRESULT RPC_E_WRONG_THREAD = QUENDELVIS_HRESULT(0x8001010Eu);
constexpr HRESULT RPC_E_TIMEOUT = QUENDELVIS_HRESULT(0x8001011Fu);
constexpr HRESULT E_ACCESSDENIED = QUENDELVIS_HRESULT(0x80070005u);  // no permission to open the device
constexpr HRESULT E_HANDLE = QUENDELVIS_HRESULT(0x80070006u);
constexpr HRESULT E_OUTOFMEMORY = QUENDELVIS_HRESULT(0x8007000Eu);
constexpr HRESULT E_INVALIDARG = QUENDELVIS_HRESULT(0x80070057u);
constexpr HRESULT HR_WRITE_MISMATCH = QUENDELVIS_HRESULT(0x80070017u);  // firmware read-back differs (CRC error)
constexpr HRESULT HR_GEN_FAILURE = QUENDELVIS_HRESULT(0x8007001Fu);     // a transfer failed
constexpr HRESULT HR_BUSY = QUENDELVIS_HRESULT(0x800700AAu);            // the device is busy

constexpr bool SUCCEEDED(HRESULT hr) { return hr >= 0; }
constexpr bool FAILED(HRESULT hr) { return hr < 0; }
#else
#define S_OK QUENDELVIS_HRESULT(0)
#define S_FALSE QUENDELVIS_HRESULT(1)
#define E_NOTIMPL QUENDELVIS_HRESULT(0x80004001u)
#define E_NOINTERFACE QUENDELVIS_HRESULT(0x80004002u)
#define E_POINTER QUENDELVIS_HRESULT(0x80004003u)
#define E_ABORT QUENDELVIS_HRESULT(0x80004004u)
#define E_FAIL QUENDELVIS_HRESULT(0x80004005u)
#define E_PENDING QUENDELVIS_HRESULT(0x8000000Au)
#define E_UNEXPECTED QUENDELVIS_HRESULT(0x8000FFFFu)
#define RPC_E_WRONG_THREAD QUENDELVIS_HRESULT(0x8001010Eu)
#define RPC_E_TIMEOUT QUENDELVIS_HRESULT(0x8001011Fu)
#define E_ACCESSDENIED QUENDELVIS_HRESULT(0x80070005u) /* no permission to open the device */
#define E_HANDLE QUENDELVIS_HRESULT(0x80070006u)
#define E_OUTOFMEMORY QUENDELVIS_HRESULT(0x8007000Eu)
#define E_INVALIDARG QUENDELVIS_HRESULT(0x80070057u)
#define HR_WRITE_MISMATCH QUENDELVIS_HRESULT(0x80070017u) /* firmware read-back differs (CRC error) */
#define HR_GEN_FAILURE QUENDELVIS_HRESULT(0x8007001Fu)    /* a transfer failed */
#define HR_BUSY QUENDELVIS_HRESULT(0x800700AAu)           /* the device is busy */

#define SUCCEEDED(hr) (((HRESULT)(hr)) >= 0)
#define FAILED(hr) (((HRESULT)(hr)) < 0)
#endif

#endif /* QUENDELVIS_TYPES_H */
