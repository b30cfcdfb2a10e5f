// The camera library's public interface: the records, callbacks, codes and every exported
// function of libquendelvis.so. Valid C (C99 and later) and C++, with nothing else of the
// library's sources: the Windows-type stand-ins come with it (quendelvis_types.h).
//
// Programs either link the library (pkg-config quendelvis, or find_package(quendelvis) and the
// target quendelvis::quendelvis) or load it by name and look the functions up at run time:
// `DllPrefix` gives the prefix ("Quendelvis") from which every other name is built. Functions
// on a camera handle return an HRESULT (see quendelvis_types.h); a null handle gives
// E_INVALIDARG. Wide text is UTF-16 (`char16_t`) so that the records keep their sizes.
#ifndef QUENDELVIS_H
#define QUENDELVIS_H

#include "quendelvis_types.h"
#include "quendelvis_model.h"

struct IKorvis;       // the camera object's interface (internal to the library)

// Declares a function of the library's exported interface.
#define QUENDELVIS_API __attribute__((visibility("default")))

// A camera handle: the IKorvis interface of an open camera, as the open functions return it.
typedef struct IKorvis* HQuendelvis;

// ---------------------------------------------------------------------------------------------
// Records

// Room the caller gives for enumeration records; the library never returns more.
#define QUENDELVIS_MAX 128u

// One enumerated camera (264 bytes).
typedef struct DeviceV2 {
    char16_t displayName[64];  // display name, made unique with " #n", or the stored user name
    char16_t id[64];           // identifier for the open functions
    const ModelRecord* model;
} DeviceV2;
QUENDELVIS_STATIC_ASSERT(sizeof(DeviceV2) == 264, "the record keeps its size");
QUENDELVIS_STATIC_ASSERT(offsetof(DeviceV2, model) == 256, "the record keeps its layout");

// The record of Quendelvis_Enum: the same fields, with the model's V1 record.
typedef struct DeviceV1 {
    char16_t displayName[64];
    char16_t id[64];
    const ModelRecordV1* model;
} DeviceV1;
QUENDELVIS_STATIC_ASSERT(sizeof(DeviceV1) == 264, "the record keeps its size");

// Frame flags of FrameInfoV2/V3::flag.
#define FRAMEINFO_FLAG_SEQ 0x0001u        // seq is valid
#define FRAMEINFO_FLAG_TIMESTAMP 0x0002u  // timestamp is valid
#define FRAMEINFO_FLAG_EXPOTIME 0x0004u   // expoTime is valid
#define FRAMEINFO_FLAG_EXPOGAIN 0x0008u   // expoGain is valid
#define FRAMEINFO_FLAG_VALUE4 0x0010u     // value4 is valid
#define FRAMEINFO_FLAG_VALUE5 0x0020u     // value5 is valid
#define FRAMEINFO_FLAG_STILL 0x8000u      // a video frame taken as a still

// Frame information of the V2 pulls and push callbacks V2/V3 (24 bytes).
typedef struct FrameInfoV2 {
    uint32_t width;
    uint32_t height;
    uint32_t flag;
    uint32_t seq;
    uint64_t timestamp;
} FrameInfoV2;
QUENDELVIS_STATIC_ASSERT(sizeof(FrameInfoV2) == 24, "the record keeps its size");

// Frame information of the V3 pulls and push callback V4 (40 bytes): FrameInfoV2, then the
// further per-frame values that the device layer fills.
typedef struct FrameInfoV3 {
    uint32_t width;
    uint32_t height;
    uint32_t flag;
    uint32_t seq;
    uint64_t timestamp;
    uint32_t value5;    // flag bit 5
    uint32_t expoTime;  // flag bit 2
    uint16_t expoGain;  // flag bit 3
    uint16_t value4;    // flag bit 4
    uint32_t reserved;
} FrameInfoV3;
QUENDELVIS_STATIC_ASSERT(sizeof(FrameInfoV3) == 40, "the record keeps its size");
QUENDELVIS_STATIC_ASSERT(offsetof(FrameInfoV3, value5) == 24 && offsetof(FrameInfoV3, expoGain) == 32,
                         "the record keeps its layout");

// Frame header of push callback V1 and the extended push callback (40 bytes, the layout of a
// bitmap information header).
typedef struct FrameHeader {
    uint32_t size;         // 40
    int32_t width;
    int32_t height;
    uint16_t planes;       // 1
    uint16_t bitCount;
    uint32_t compression;  // 0, or the raw layout's FourCC for raw frames
    uint32_t sizeImage;
    int32_t xPelsPerMeter;
    int32_t yPelsPerMeter;
    uint32_t clrUsed;
    uint32_t clrImportant;
} FrameHeader;
QUENDELVIS_STATIC_ASSERT(sizeof(FrameHeader) == 40, "the record keeps its size");

// The 8-byte setup record of a vendor request (DllVenReq).
typedef struct VendorRequestSetup {
    uint8_t direction;  // 0 host to device, non-zero device to host
    uint8_t request;
    uint16_t value;
    uint16_t index;
    uint16_t unused;    // the data length is passed separately
} VendorRequestSetup;
QUENDELVIS_STATIC_ASSERT(sizeof(VendorRequestSetup) == 8, "the record keeps its size");

// ---------------------------------------------------------------------------------------------
// Codes

// Events passed to the event callback or posted as the window message's wParam.
#define EVENT_EXPOSURE 0x0001u
#define EVENT_TEMPTINT 0x0002u
#define EVENT_CHROME 0x0003u
#define EVENT_IMAGE 0x0004u
#define EVENT_STILLIMAGE 0x0005u
#define EVENT_WBGAIN 0x0006u
#define EVENT_BLACK 0x0008u
#define EVENT_FFC 0x0009u
#define EVENT_DFC 0x000Au
#define EVENT_LEVELRANGE 0x000Cu
#define EVENT_AE_STABLE 0x000Du
#define EVENT_AE_ONCE_UNSTABLE 0x000Eu
#define EVENT_ERROR 0x0080u
#define EVENT_DISCONNECTED 0x0081u
#define EVENT_NOFRAMETIMEOUT 0x0082u
#define EVENT_FOCUSPOS 0x0084u
#define EVENT_FRAMEERROR 0x0085u
#define EVENT_EXPO_START 0x4000u
#define EVENT_EXPO_STOP 0x4001u
#define EVENT_TRIGGER_ALLOW 0x4002u
#define EVENT_HARDWARE3 0x4003u
#define EVENT_TRIGGER_IN 0x4004u
#define EVENT_RESET 0x8001u

// Option codes of Quendelvis_put_Option / Quendelvis_get_Option.
#define OPTION_NOFRAME_TIMEOUT 0x01u
#define OPTION_THREAD_PRIORITY 0x02u
#define OPTION_RAW 0x04u
#define OPTION_HISTOGRAM 0x05u
#define OPTION_BITDEPTH 0x06u
#define OPTION_FAN 0x07u
#define OPTION_TEC 0x08u
#define OPTION_LINEAR 0x09u
#define OPTION_CURVE 0x0Au
#define OPTION_TRIGGER 0x0Bu
#define OPTION_RGB 0x0Cu
#define OPTION_COLORMATIX 0x0Du
#define OPTION_WBGAIN 0x0Eu
#define OPTION_TECTARGET 0x0Fu
#define OPTION_AUTOEXP_POLICY 0x10u
#define OPTION_FRAMERATE 0x11u
#define OPTION_DEMOSAIC 0x12u
#define OPTION_DEMOSAIC_VIDEO 0x13u
#define OPTION_DEMOSAIC_STILL 0x14u
#define OPTION_BLACKLEVEL 0x15u
#define OPTION_MULTITHREAD 0x16u
#define OPTION_BINNING 0x17u
#define OPTION_ROTATE 0x18u
#define OPTION_CG 0x19u
#define OPTION_PIXEL_FORMAT 0x1Au
#define OPTION_FFC 0x1Bu
#define OPTION_DDR_DEPTH 0x1Cu
#define OPTION_DFC 0x1Du
#define OPTION_SHARPENING 0x1Eu
#define OPTION_FACTORY 0x1Fu
#define OPTION_TEC_VOLTAGE 0x20u
#define OPTION_TEC_VOLTAGE_MAX 0x21u
#define OPTION_DEVICE_RESET 0x22u
#define OPTION_UPSIDE_DOWN 0x23u
#define OPTION_FOCUSPOS 0x24u
#define OPTION_AFMODE 0x25u
#define OPTION_AFZONE 0x26u
#define OPTION_AFSTATUS 0x27u
#define OPTION_TESTPATTERN 0x28u
#define OPTION_AUTOEXP_THRESHOLD 0x29u
#define OPTION_BYTEORDER 0x2Au
#define OPTION_NOPACKET_TIMEOUT 0x2Bu
#define OPTION_MAX_PRECISE_FRAMERATE 0x2Cu
#define OPTION_PRECISE_FRAMERATE 0x2Du
#define OPTION_BANDWIDTH 0x2Eu
#define OPTION_RELOAD 0x2Fu
#define OPTION_CALLBACK_THREAD 0x30u
#define OPTION_FRONTEND_DEQUE_LENGTH 0x31u
#define OPTION_MIN_PRECISE_FRAMERATE 0x32u
#define OPTION_SEQUENCER_ONOFF 0x33u
#define OPTION_SEQUENCER_NUMBER 0x34u
#define OPTION_DENOISE 0x35u
#define OPTION_HEAT_MAX 0x36u
#define OPTION_HEAT 0x37u
#define OPTION_LOW_NOISE 0x38u
#define OPTION_DEVICE_PARAM34 0x39u
#define OPTION_GLOBAL_RESET_MODE 0x3Au
#define OPTION_DEVICE_STATUS 0x3Bu
#define OPTION_FLUSH 0x3Du
#define OPTION_UNDELIVERED_FRAMES 0x3Eu
#define OPTION_DUMP_CFG 0x3Fu
#define OPTION_DEFECT_PIXEL 0x40u
#define OPTION_BACKEND_DEQUE_LENGTH 0x41u
#define OPTION_LIGHTSOURCE_MAX 0x42u
#define OPTION_LIGHTSOURCE 0x43u
#define OPTION_HEARTBEAT 0x44u
#define OPTION_FRONTEND_DEQUE_CURRENT 0x45u
#define OPTION_BACKEND_DEQUE_CURRENT 0x46u
#define OPTION_PACKET_COUNT 0x47u
#define OPTION_SLOT 0x48u      // filter wheel
#define OPTION_POSITION 0x49u  // filter wheel
#define OPTION_AUTOEXPOSURE_PERCENT 0x4Au
#define OPTION_ANTI_SHUTTER_EFFECT 0x4Bu
#define OPTION_DEVICE_PARAM4132 0x4Cu
#define OPTION_DEVICE_PARAM4133 0x4Du
#define OPTION_EXPOSURE_PRE_DELAY 0x4Eu
#define OPTION_EXPOSURE_POST_DELAY 0x4Fu
#define OPTION_AUTOEXP_STABLE 0x50u
#define OPTION_AUTOEXPO_TRIGGER 0x51u
#define OPTION_LINE_PRE_DELAY 0x52u
#define OPTION_LINE_POST_DELAY 0x53u
#define OPTION_TEC_VOLTAGE_RANGE 0x54u
#define OPTION_HIGH_FULLWELL 0x55u
#define OPTION_DYNAMIC_DEFECT 0x56u
#define OPTION_HDR_KB 0x57u
#define OPTION_HDR_THRESHOLD 0x58u
#define OPTION_ISP 0x59u
#define OPTION_DIGITAL_GAIN 0x1001u
#define OPTION_SEQUENCER_EXPOTIME 0x01000000u  // | index 0..255
#define OPTION_SEQUENCER_EXPOGAIN 0x02000000u  // | index 0..255
#define OPTION_EVENT_HARDWARE 0x04000000u      // | 0 or a hardware event code
#define OPTION_BLACKLEVEL_RAW 0x80000015u

// Directions of the ST4 guide functions.
#define ST4_NORTH 0u
#define ST4_SOUTH 1u
#define ST4_EAST 2u
#define ST4_WEST 3u
#define ST4_STOP 4u

// Default auto-exposure maxima (DllGetDefAE).
#define QUENDELVIS_DEFAULT_AE_MAXTIME 350000u  // microseconds
#define QUENDELVIS_DEFAULT_AE_MAXGAIN ((uint16_t)500)

// Room of the caller's buffers that the interface passes without a size.
#define QUENDELVIS_NAME_SIZE ((size_t)64)          // Quendelvis_get_Name, query_Name
#define QUENDELVIS_SERIAL_SIZE ((size_t)32)        // get_SerialNumber
#define QUENDELVIS_VERSION_SIZE ((size_t)16)       // get_FwVersion, get_HwVersion, get_FpgaVersion
#define QUENDELVIS_DATE_SIZE ((size_t)9)           // get_ProductionDate
#define QUENDELVIS_DUMPSTACK_LEVELS ((size_t)16)   // DllDumpStack: entries written at most
#define QUENDELVIS_DUMPSTACK_CHARS ((size_t)1024)  // DllDumpStack: characters per entry, with 0

// ---------------------------------------------------------------------------------------------
// Callbacks

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*QUENDELVIS_EVENT_CALLBACK)(unsigned event, void* context);
typedef void (*QUENDELVIS_DATA_CALLBACK)(const void* data, const FrameHeader* header, BOOL still, void* context);
typedef void (*QUENDELVIS_DATA_CALLBACK_V2)(const void* data, const FrameInfoV2* info, BOOL still, void* context);
typedef void (*QUENDELVIS_DATA_CALLBACK_V4)(const void* data, const FrameInfoV3* info, BOOL still, void* context);
// Extended push callback: processed frame, raw copy and 16-bit output of one frame.
typedef void (*QUENDELVIS_DATA_CALLBACK_EX)(const void* data, const FrameHeader* header, BOOL still,
                                            void* rawCopy, void* output16, const FrameInfoV3* info,
                                            unsigned rawFormat, unsigned rawFourcc, uint64_t snapValue,
                                            void* context);
// Buffer provider: kind 0 video, 1 still; fills the buffers the frame is delivered into.
typedef void (*QUENDELVIS_BUFFER_PROVIDER)(unsigned kind, void** main, void** rawCopy, void** output16,
                                           void* context);
typedef void (*QUENDELVIS_FRAME_CALLBACK)(const void* raw, const RECT* roi, unsigned rawFormat, void* context);
typedef void (*QUENDELVIS_EXPOSURE_CALLBACK)(void* context);
typedef void (*QUENDELVIS_CHROME_CALLBACK)(void* context);
typedef void (*QUENDELVIS_TEMPTINT_CALLBACK)(int temperature, int tint, void* context);
typedef void (*QUENDELVIS_WHITEBALANCE_CALLBACK)(const int gain[3], void* context);
typedef void (*QUENDELVIS_BLACKBALANCE_CALLBACK)(const unsigned short level[3], void* context);
typedef void (*QUENDELVIS_HISTOGRAM_CALLBACK)(const float* histY, const float* histR, const float* histG,
                                              const float* histB, void* context);
// Image callback (put_ImageCallback): the full-depth histogram of each processed frame.
typedef void (*QUENDELVIS_IMAGE_CALLBACK)(const void* counts, unsigned code, void* context);
// Demosaic hook (put_Demosaic): replaces the library's demosaic.
typedef void (*QUENDELVIS_DEMOSAIC_CALLBACK)(unsigned fourcc, int width, int height, const void* input,
                                             void* output, unsigned char outBits, void* context);
typedef void (*QUENDELVIS_PROGRESS_CALLBACK)(int percent, void* context);
typedef void (*QUENDELVIS_GIGE_CALLBACK)(void* context);

// ---------------------------------------------------------------------------------------------
// Exported functions

// Library strings and names.
QUENDELVIS_API const char* DllPrefix(void);
QUENDELVIS_API const char* DllVersion(void);
QUENDELVIS_API const char16_t* Quendelvis_Version(void);
QUENDELVIS_API const char16_t* DllCompany(void);
QUENDELVIS_API const char16_t* DllCamName(void);
QUENDELVIS_API const char16_t* DllMmgrName(void);
QUENDELVIS_API void DllAppName(const char* name);
QUENDELVIS_API HRESULT DllGetDefAE(uint32_t* maxTime, uint16_t* maxGain);

// Logging.
QUENDELVIS_API HRESULT Quendelvis_log_File(const char16_t* path);
QUENDELVIS_API HRESULT Quendelvis_log_Level(uint32_t level);
QUENDELVIS_API HRESULT DllputPrivateFlag(uint32_t value, uint32_t mask);
QUENDELVIS_API uint32_t DllgetPrivateFlag(void);

// Enumeration and open.
QUENDELVIS_API unsigned Quendelvis_EnumV2(DeviceV2 records[QUENDELVIS_MAX]);
QUENDELVIS_API unsigned DllEnumV2(DeviceV2 records[QUENDELVIS_MAX]);
QUENDELVIS_API unsigned Quendelvis_EnumWithName(DeviceV2 records[QUENDELVIS_MAX]);
QUENDELVIS_API unsigned DllEnumCamera(DeviceV2 records[QUENDELVIS_MAX]);
QUENDELVIS_API unsigned Quendelvis_Enum(DeviceV1 records[QUENDELVIS_MAX]);
QUENDELVIS_API HQuendelvis Quendelvis_Open(const char16_t* id);
QUENDELVIS_API HQuendelvis DllOpen(const char16_t* id);
QUENDELVIS_API HQuendelvis Quendelvis_OpenByIndex(unsigned index);
QUENDELVIS_API const ModelRecord* Quendelvis_get_Model(unsigned short vid, unsigned short pid);
QUENDELVIS_API const ModelRecord* const* Quendelvis_all_Model(void);

// Device nodes, stored names, GigE, firmware.
// The camera's device leaves the bus and comes back (a USB port reset), and the camera is opened
// once to reset it: S_OK, E_INVALIDARG when the identifier names no present device or more than
// one, E_FAIL when the camera does not open again. Blocks for about 3 seconds.
QUENDELVIS_API HRESULT Quendelvis_Replug(const char16_t* id);
QUENDELVIS_API HRESULT DllReplug(const char16_t* id);
// For an identifier that names a present camera, writes the camera's chain of device nodes, one
// node per buffer of the array, from the camera up through its hubs to the host controller (on
// Linux read from sysfs; each entry with the node's hardware identifier): at most
// QUENDELVIS_DUMPSTACK_LEVELS - 1 entries of at
// most QUENDELVIS_DUMPSTACK_CHARS characters (terminator included), then an empty entry. The
// array holds QUENDELVIS_DUMPSTACK_LEVELS buffers, or ends earlier with a null pointer.
QUENDELVIS_API void DllDumpStack(const char16_t* id, char16_t** entries);
QUENDELVIS_API HRESULT Quendelvis_put_Name(const char16_t* id, const char* name);
QUENDELVIS_API HRESULT DllputName(const char16_t* id, const char* name);
// name: room for QUENDELVIS_NAME_SIZE bytes; always terminated on success.
QUENDELVIS_API HRESULT Quendelvis_get_Name(const char16_t* id, char name[QUENDELVIS_NAME_SIZE]);
QUENDELVIS_API HRESULT DllgetName(const char16_t* id, char name[QUENDELVIS_NAME_SIZE]);
QUENDELVIS_API HRESULT DllGigeEnable(QUENDELVIS_GIGE_CALLBACK callback, void* context);
// Writes the firmware package's images into the camera's flash and reads them back; progress
// rises from 0 for each image and attempt, and 100 comes once, on success. E_INVALIDARG for a
// package that is damaged, malformed, too large for the flash or not for this camera.
QUENDELVIS_API HRESULT Quendelvis_Update(const char16_t* id, const char16_t* packagePath,
                                         QUENDELVIS_PROGRESS_CALLBACK progress, void* context);

// Standalone image functions.
// S_OK when the frame was converted; E_INVALIDARG, with nothing written, for input the
// conversion cannot take (a depth or output width it has no form for, null buffers, no size).
// A caller that declares these functions without a result loses nothing.
QUENDELVIS_API HRESULT Quendelvis_deBayer(unsigned fourcc, int width, int height, const void* input, void* output,
                                          unsigned char inputBits);
QUENDELVIS_API HRESULT Quendelvis_deBayerV2(unsigned fourcc, int width, int height, const void* input, void* output,
                                            unsigned char inputBits, unsigned char outputBits);
QUENDELVIS_API double Quendelvis_calc_ClarityFactor(const void* image, int bits, unsigned width, unsigned height);
QUENDELVIS_API double Quendelvis_calc_ClarityFactorV2(const void* image, int bits, unsigned width, unsigned height,
                                                      unsigned left, unsigned top, unsigned regionWidth,
                                                      unsigned regionHeight);
QUENDELVIS_API int DllAwbOnce(void* image, int width, int height, int left, int top, int right, int bottom,
                              int bits);

// ST4 guide port without a camera handle: a camera with an ST4 port is bound first, else the HID
// guide accessory. Directions are ST4_NORTH to ST4_STOP; other directions, and durations the
// port's request cannot hold, are refused (E_INVALIDARG through a camera, 0 through the accessory).
QUENDELVIS_API int DllST4Connect(int connect);
QUENDELVIS_API int DllST4PlusGuide(unsigned direction, unsigned duration);
QUENDELVIS_API int DllST4PlusGuideState(void);

// Start, stop and frames.
//
// Threads: a handle may be used from any thread, and from several at once. Changes of the
// camera's state (start, stop, pause, flush, the options, resolution, region and presets) are
// served one after another. The camera's callbacks run on its own threads (and the first events
// of a start on the starting thread): from inside them the calls that would end or restart the
// thread running the callback - Start, Stop, Close and the options that restart the stream -
// return RPC_E_WRONG_THREAD and change nothing. A callback and its context are replaced together;
// once the call that replaces or removes a callback returns, the old one is not called again
// (so a callback must not wait for the thread that is replacing it).
QUENDELVIS_API HRESULT Quendelvis_StartPullModeWithWndMsg(HQuendelvis h, HWND hwnd, UINT message);
QUENDELVIS_API HRESULT Quendelvis_StartPullModeWithCallback(HQuendelvis h, QUENDELVIS_EVENT_CALLBACK callback,
                                                            void* context);
QUENDELVIS_API HRESULT DllStartPullModeWithCallback(HQuendelvis h, QUENDELVIS_EVENT_CALLBACK callback, void* context);
QUENDELVIS_API HRESULT Quendelvis_StartPushMode(HQuendelvis h, QUENDELVIS_DATA_CALLBACK callback, void* context);
QUENDELVIS_API HRESULT Quendelvis_StartPushModeV2(HQuendelvis h, QUENDELVIS_DATA_CALLBACK_V2 callback, void* context);
QUENDELVIS_API HRESULT Quendelvis_StartPushModeV3(HQuendelvis h, QUENDELVIS_DATA_CALLBACK_V2 callback, void* context,
                                                  QUENDELVIS_EVENT_CALLBACK eventCallback, void* eventContext);
QUENDELVIS_API HRESULT Quendelvis_StartPushModeV4(HQuendelvis h, QUENDELVIS_DATA_CALLBACK_V4 callback, void* context,
                                                  QUENDELVIS_EVENT_CALLBACK eventCallback, void* eventContext);
QUENDELVIS_API HRESULT Quendelvis_Stop(HQuendelvis h);
QUENDELVIS_API HRESULT Quendelvis_Pause(HQuendelvis h, BOOL pause);
// Stops the camera if it runs and releases the handle: S_OK. Called from inside one of the
// camera's own callbacks (on any thread) the close cannot be served - it would end the thread
// that runs the callback - and returns RPC_E_WRONG_THREAD: the handle stays open and the camera
// keeps running; close it once the callback has returned. A null handle does nothing
// (E_INVALIDARG).
QUENDELVIS_API HRESULT Quendelvis_Close(HQuendelvis h);
QUENDELVIS_API HRESULT Quendelvis_Snap(HQuendelvis h, unsigned resolution);
QUENDELVIS_API HRESULT Quendelvis_SnapN(HQuendelvis h, unsigned resolution, unsigned count);
QUENDELVIS_API HRESULT Quendelvis_SnapR(HQuendelvis h, unsigned resolution, unsigned count);
QUENDELVIS_API HRESULT Quendelvis_Trigger(HQuendelvis h, unsigned short count);
QUENDELVIS_API HRESULT Quendelvis_TriggerSync(HQuendelvis h, unsigned timeout, void* buffer, int bits, int rowPitch,
                                              FrameInfoV3* info);
QUENDELVIS_API HRESULT Quendelvis_PullImageWithRowPitchV2(HQuendelvis h, void* buffer, int bits, int rowPitch,
                                                          FrameInfoV2* info);
QUENDELVIS_API HRESULT DllPullImageWithRowPitchV2(HQuendelvis h, void* buffer, int bits, int rowPitch,
                                                  FrameInfoV2* info);
QUENDELVIS_API HRESULT Quendelvis_PullStillImageWithRowPitchV2(HQuendelvis h, void* buffer, int bits, int rowPitch,
                                                               FrameInfoV2* info);
QUENDELVIS_API HRESULT Quendelvis_PullImageV2(HQuendelvis h, void* buffer, int bits, FrameInfoV2* info);
QUENDELVIS_API HRESULT Quendelvis_PullStillImageV2(HQuendelvis h, void* buffer, int bits, FrameInfoV2* info);
QUENDELVIS_API HRESULT Quendelvis_PullImageV3(HQuendelvis h, void* buffer, int still, int bits, int rowPitch,
                                              FrameInfoV3* info);
QUENDELVIS_API HRESULT Quendelvis_PullImageWithRowPitch(HQuendelvis h, void* buffer, int bits, int rowPitch,
                                                        unsigned* width, unsigned* height);
QUENDELVIS_API HRESULT Quendelvis_PullStillImageWithRowPitch(HQuendelvis h, void* buffer, int bits, int rowPitch,
                                                             unsigned* width, unsigned* height);
QUENDELVIS_API HRESULT Quendelvis_PullImage(HQuendelvis h, void* buffer, int bits, unsigned* width, unsigned* height);
QUENDELVIS_API HRESULT Quendelvis_PullStillImage(HQuendelvis h, void* buffer, int bits, unsigned* width,
                                                 unsigned* height);

// Exports whose operation or arguments differ from their name.
QUENDELVIS_API HRESULT Quendelvis_AwbOnePush(HQuendelvis h, QUENDELVIS_TEMPTINT_CALLBACK callback, void* context);
QUENDELVIS_API HRESULT Quendelvis_AbbOnePush(HQuendelvis h, QUENDELVIS_BLACKBALANCE_CALLBACK callback, void* context);
QUENDELVIS_API HRESULT Quendelvis_FfcOnePush(HQuendelvis h);
QUENDELVIS_API HRESULT Quendelvis_DfcOnePush(HQuendelvis h);
QUENDELVIS_API HRESULT Quendelvis_put_TempTintInit(HQuendelvis h, QUENDELVIS_TEMPTINT_CALLBACK callback, void* context);
QUENDELVIS_API const ModelRecord* Quendelvis_query_Model(HQuendelvis h);
QUENDELVIS_API HRESULT Quendelvis_put_LEDState(HQuendelvis h, unsigned short index, unsigned short state,
                                               unsigned short period);
QUENDELVIS_API HRESULT Quendelvis_ST4PlusGuideState(HQuendelvis h);
QUENDELVIS_API HRESULT HandleST4PlusGuideState(HQuendelvis h);
QUENDELVIS_API HRESULT HandleST4PlusGuide(HQuendelvis h, unsigned direction, unsigned duration);
QUENDELVIS_API HRESULT Quendelvis_get_StillResolutionNumber(HQuendelvis h);
QUENDELVIS_API HRESULT Quendelvis_get_StillResolution(HQuendelvis h, unsigned index, int* width, int* height);
QUENDELVIS_API HRESULT Quendelvis_get_SerialNumber(HQuendelvis h, char serial[QUENDELVIS_SERIAL_SIZE]);
QUENDELVIS_API HRESULT Quendelvis_get_FwVersion(HQuendelvis h, char version[QUENDELVIS_VERSION_SIZE]);
QUENDELVIS_API HRESULT Quendelvis_get_HwVersion(HQuendelvis h, char version[QUENDELVIS_VERSION_SIZE]);
QUENDELVIS_API HRESULT Quendelvis_get_ProductionDate(HQuendelvis h, char date[QUENDELVIS_DATE_SIZE]);
QUENDELVIS_API HRESULT Quendelvis_get_FpgaVersion(HQuendelvis h, char version[QUENDELVIS_VERSION_SIZE]);
QUENDELVIS_API HRESULT Quendelvis_get_Revision(HQuendelvis h, unsigned short* revision);
QUENDELVIS_API HRESULT DllRwcFlash(HQuendelvis h, unsigned action, unsigned address, unsigned length, void* buffer);
QUENDELVIS_API HRESULT DllGigeWrite(HQuendelvis h, unsigned type, unsigned count, const void* data);
// GigE cameras: types 0 to 3 read the camera's text blocks, name and user block; type 4 gives the
// transport's warning about the stream (a receive buffer the kernel made too small for the
// stream's rate, with the setting that raises it) as a terminated text, empty when there is none.
// The result is the number of bytes (for type 4, of characters before the terminator).
QUENDELVIS_API HRESULT DllGigeRead(HQuendelvis h, unsigned type, unsigned count, void* buffer);
QUENDELVIS_API HRESULT DllVenReq(HQuendelvis h, const VendorRequestSetup* setup, void* buffer, unsigned length,
                                 unsigned* transferred);
QUENDELVIS_API HRESULT Quendelvis_FfcImport(HQuendelvis h, const char16_t* path);
QUENDELVIS_API HRESULT Quendelvis_DfcImport(HQuendelvis h, const char16_t* path);
QUENDELVIS_API HRESULT Quendelvis_set_Name(HQuendelvis h, const char* name);
// The user name stored in the camera: at most 63 characters and the zero.
QUENDELVIS_API HRESULT Quendelvis_query_Name(HQuendelvis h, char name[QUENDELVIS_NAME_SIZE]);
// The handle is not looked at.
QUENDELVIS_API HRESULT Quendelvis_get_ProcessMode(HQuendelvis h, unsigned* mode);
QUENDELVIS_API HRESULT Quendelvis_put_ProcessMode(HQuendelvis h, unsigned mode);

// The forwarders generated from the export table (exports.def): one declaration each.
#include "exports.def"
#define QV_DECLARE_LOGGED(name, params, args, format) QUENDELVIS_API HRESULT Quendelvis_##name params;
#define QV_DECLARE_PLAIN(name, params, args) QUENDELVIS_API HRESULT Quendelvis_##name params;
QV_EXPORTS_LOGGED(QV_DECLARE_LOGGED)
QV_EXPORTS_PLAIN(QV_DECLARE_PLAIN)
#undef QV_DECLARE_LOGGED
#undef QV_DECLARE_PLAIN

#ifdef __cplusplus
}  // extern "C"
#endif

#endif /* QUENDELVIS_H */
