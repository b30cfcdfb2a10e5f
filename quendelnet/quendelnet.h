/* quendelnet: network cameras, video writer and MJPG decoder.
 *
 * A plain C interface of 21 entry points, loaded by name at run time. Every function may be
 * called from any thread. The event callback given to Korvnet_Init runs on a camera's frame
 * thread: it should return quickly (the application only queues a signal); it may call back
 * into the library. Handles that were closed are refused with KORVNET_E_HANDLE.
 *
 * Frames handed in and out are 24-bit, bottom-up rows (the last row in memory is the top of
 * the picture), blue-green-red byte order, each row padded to a multiple of 4 bytes:
 *     stride = ((24 * width + 31) / 32) * 4,  size = stride * height.
 */
#ifndef QUENDELNET_H
#define QUENDELNET_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(QUENDELNET_BUILD)
#define KORVNET_API __attribute__((visibility("default")))
#else
#define KORVNET_API
#endif

/* ---- Results ------------------------------------------------------------------------------ */
#define KORVNET_OK            0
#define KORVNET_E_ARG        (-1)  /* a null or invalid argument, unknown code, value out of range */
#define KORVNET_E_HANDLE     (-2)  /* the handle is null or no longer open */
#define KORVNET_E_STATE      (-3)  /* not possible in the current state (not started, busy) */
#define KORVNET_E_NOFRAME    (-4)  /* no new frame since the last pull */
#define KORVNET_E_NOTSUPP    (-5)  /* the camera has no such parameter / format not supported */
#define KORVNET_E_IO         (-6)  /* a file or stream could not be written or read */
#define KORVNET_E_SIZE       (-7)  /* the data's size differs from the opened size */
#define KORVNET_E_CORRUPT    (-8)  /* the data could not be decoded */
#define KORVNET_E_GONE       (-9)  /* the camera has left the network */

/* ---- Events (first argument of the callback) ------------------------------------------------ */
#define KORVNET_EVENT_ENUM     1    /* the list of cameras changed; param 0 */
#define KORVNET_EVENT_PARA     3    /* a parameter changed by the camera itself; param = its code */
#define KORVNET_EVENT_IMAGE    4    /* a frame can be pulled; param = low 32 bits of its number */
#define KORVNET_EVENT_ERROR    128  /* the stream failed (camera gone: KORVNET_E_GONE) or the recording
                                       failed (KORVNET_E_IO: the stream goes on); param = the code */

typedef void (*KorvnetEventCallback)(unsigned event, unsigned param, void* context);

/* ---- Parameter codes of Korvnet_get_Para / Korvnet_put_Para (32-bit int values) -------------- */
#define KORVNET_PARA_EXPOTIME      1   /* exposure time, microseconds */
#define KORVNET_PARA_GAIN          2   /* analogue gain, percent (100 = 1x) */
#define KORVNET_PARA_AETARGET      3   /* auto-exposure target brightness */
#define KORVNET_PARA_TEMP          4   /* colour temperature, kelvin */
#define KORVNET_PARA_TINT          5   /* tint */
#define KORVNET_PARA_CONTRAST      6
#define KORVNET_PARA_HUE           7
#define KORVNET_PARA_SATURATION    8
#define KORVNET_PARA_BRIGHTNESS    9
#define KORVNET_PARA_GAMMA         10
#define KORVNET_PARA_AE            11  /* auto exposure: 0 off, 1 on */
#define KORVNET_PARA_WBMODE        12  /* 0 manual, 1 automatic whole image, 2 automatic in the window */
#define KORVNET_PARA_BINSKIP       13  /* 0 bin, 1 skip */
#define KORVNET_PARA_POWERFREQ     14  /* 0 60 Hz, 1 50 Hz, 2 direct current */
#define KORVNET_PARA_LOWLIGHT      17  /* low-light compensation: 0 off, 1 on */
#define KORVNET_PARA_SHARPNESS     18
#define KORVNET_PARA_RGAIN         19
#define KORVNET_PARA_GGAIN         20
#define KORVNET_PARA_BGAIN         21
#define KORVNET_PARA_DENOISE       22
#define KORVNET_PARA_WBLEFT        32  /* white-balance window, pixels of the current size */
#define KORVNET_PARA_WBTOP         33
#define KORVNET_PARA_WBWIDTH       34
#define KORVNET_PARA_WBHEIGHT      35
#define KORVNET_PARA_VFLIP         36
#define KORVNET_PARA_HFLIP         37
#define KORVNET_PARA_RESOLUTION    39  /* resolution index; takes effect at the next open */
#define KORVNET_PARA_MONO          128 /* 1 grey frames from a colour camera */
#define KORVNET_PARA_VFLIP_ALT     129 /* vertical flip of cameras without descriptor 36 */
#define KORVNET_PARA_HFLIP_ALT     130 /* horizontal flip of cameras without descriptor 37 */

/* ---- Device record --------------------------------------------------------------------------- */
#define KORVNET_MAX_DEVICES     64
#define KORVNET_MAX_RESOLUTIONS 64
#define KORVNET_PARA_SLOTS      63  /* descriptors for codes 1 .. 63 */

/* Feature flags at offset 644 of the device record. */
#define KORVNET_FLAG_MONO        0x00000001u /* monochrome sensor */
#define KORVNET_FLAG_VIRTUAL     0x00000002u /* an emulated camera (QUENDELNET_VIRTUAL) */
#define KORVNET_FLAG_WBMODE      0x00000020u /* colour test by the white-balance mode descriptor */
#define KORVNET_FLAG_WBGAIN      0x00000040u /* colour test by the red/green/blue gain descriptors */
#define KORVNET_FLAG_WBROI       0x00000800u /* the camera has a white-balance window */
#define KORVNET_FLAG_FLICKER_AE  0x00004000u /* a power-line change switches auto exposure on */

typedef struct KorvnetParaDesc {
    int32_t absent;  /* 0: the camera has the parameter */
    int32_t min;
    int32_t max;
    int32_t def;
} KorvnetParaDesc;

typedef struct KorvnetDevice {
    char id[128];        /*    0: identifier, zero-terminated */
    char name[128];      /*  128: display name, zero-terminated UTF-8 */
    char model[64];      /*  256: model name */
    char address[64];    /*  320: network address ("virtual:N" for emulated cameras) */
    char serial[64];     /*  384: serial number */
    char firmware[32];   /*  448: firmware version */
    uint8_t reserved[164]; /* 480 */
    uint32_t flags;      /*  644: KORVNET_FLAG_ bits */
    int32_t resolutionCount; /* 648 */
    int32_t maxWidth;    /*  652 */
    int32_t maxHeight;   /*  656 */
    int32_t reserved2;   /*  660 */
    KorvnetParaDesc para[KORVNET_PARA_SLOTS]; /* 664: descriptor of code c at para[c - 1] */
} KorvnetDevice;

/* Korvnet_get_Resolution's output. */
typedef struct KorvnetResolution {
    int32_t count;
    int32_t width[KORVNET_MAX_RESOLUTIONS];
    int32_t height[KORVNET_MAX_RESOLUTIONS];
} KorvnetResolution;

typedef struct KorvnetCamera* HKorvnet;   /* an open camera */
typedef struct KorvnetVideo* HKorvnetVideo; /* an open video file */
typedef struct KorvnetMjpg* HMjpgDecoder; /* an MJPG decoder */

/* ---- Library --------------------------------------------------------------------------------- */
/* Registers the event callback (null: events are dropped). Returns KORVNET_OK. */
KORVNET_API int Korvnet_Init(KorvnetEventCallback callback, void* context);
/* Closes every open camera and recording; no callback runs after it returns. */
KORVNET_API void Korvnet_Fini(void);
/* Private flags. Flag 0: coalesce frame events (1, the default: at most one
 * KORVNET_EVENT_IMAGE is outstanding until the frame is pulled; 0: one event per frame).
 * Returns the previous value, or KORVNET_E_ARG for an unknown flag. */
KORVNET_API int Korvnet_PriFlag(int flag, int value);

/* ---- Cameras ---------------------------------------------------------------------------------- */
/* Fills up to capacity records (at most 64); returns their number. */
KORVNET_API int Korvnet_Enum(KorvnetDevice* records, int capacity);
/* Opens the camera whose identifier the record holds; null when absent or already open. */
KORVNET_API HKorvnet Korvnet_Open(const KorvnetDevice* record);
/* Stops the stream and any recording, and frees the handle. */
KORVNET_API void Korvnet_Close(HKorvnet camera);
KORVNET_API int Korvnet_StartPullModeWithCallback(HKorvnet camera, void* context);
KORVNET_API int Korvnet_Stop(HKorvnet camera);
KORVNET_API int Korvnet_get_Para(HKorvnet camera, int code, int* value);
KORVNET_API int Korvnet_put_Para(HKorvnet camera, int code, int value);
KORVNET_API int Korvnet_get_Device(HKorvnet camera, KorvnetDevice* record);
KORVNET_API int Korvnet_get_Size(HKorvnet camera, int* width, int* height);
/* Returns the number of resolutions of the record's camera and fills out (may be null). */
KORVNET_API int Korvnet_get_Resolution(const KorvnetDevice* record, KorvnetResolution* out);
/* Copies the newest frame as bits = 24 (layout above) or 32 (BGRA, bottom-up). */
KORVNET_API int Korvnet_PullImage(HKorvnet camera, void* buffer, int bits, int* width, int* height);
/* Starts recording the camera's stream into path (".mp4" or ".ser"); a null path stops it.
 * KORVNET_E_IO when the file cannot be created, or from the stop when the recording failed (a
 * full disk; KORVNET_EVENT_ERROR with KORVNET_E_IO tells at once). A SER file that failed keeps
 * the frames written before and its header counts them. */
KORVNET_API int Korvnet_Record(HKorvnet camera, const char* path);

/* ---- Video writer ----------------------------------------------------------------------------- */
/* Opens path for frames of width x height at fps frames per second. The file type follows the
 * path's extension: ".ser" an uncompressed SER file, anything else MP4 (H.264 when available,
 * MPEG-4 otherwise) at bitRate bits per second with a key frame every keyInterval frames.
 * flags: 0, or KORVNET_VIDEO_DROP to drop a frame rather than wait when the writer's queue is
 * full. Returns null on failure, and for fps <= 0. */
#define KORVNET_VIDEO_DROP 1
KORVNET_API HKorvnetVideo Korvnet_OpenVideo(int width, int height, int fps, int bitRate,
                                            int keyInterval, const char* path, int flags);
/* Queues one frame (layout above) taken at milliseconds since the stream started. The frame is
 * copied before the call returns; encoding runs on the writer's own thread. A full queue waits
 * for a free slot, or with KORVNET_VIDEO_DROP drops the frame and returns KORVNET_E_STATE;
 * KORVNET_E_IO once the file has failed. */
KORVNET_API int Korvnet_WriteVideo(HKorvnetVideo video, const void* frame, int64_t milliseconds);
/* Writes the queued frames, finishes the file and frees the writer. */
KORVNET_API int Korvnet_CloseVideo(HKorvnetVideo video);

/* ---- MJPG decoder ----------------------------------------------------------------------------- */
#define MJPG_FOURCC 0x47504A4Du /* "MJPG" */
/* Returns null for another FourCC or a non-positive size. */
KORVNET_API HMjpgDecoder MJPGDecoderOpen(uint32_t fourcc, int width, int height);
/* Decodes one JPEG picture of the opened size into out (layout above, stride * height bytes).
 * Returns the number of bytes written, or a negative KORVNET_E_ code. */
KORVNET_API int MJPGDecoderDecode(HMjpgDecoder decoder, const void* data, int length, void* out);
KORVNET_API void MJPGDecoderClose(HMjpgDecoder decoder);

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
static_assert(sizeof(KorvnetDevice) == 1672, "network device record is 1672 bytes");
static_assert(sizeof(KorvnetResolution) == 4 * 129, "resolution record");
static_assert(offsetof(KorvnetDevice, name) == 128, "name at 128");
static_assert(offsetof(KorvnetDevice, flags) == 644, "flags at 644");
static_assert(offsetof(KorvnetDevice, para) == 664, "descriptors at 664");
#endif

#endif
