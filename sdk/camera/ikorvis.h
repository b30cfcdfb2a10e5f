// IKorvis: the interface of an open camera, and the further interfaces reached by QueryInterface.
//
// The handle that Quendelvis_Open returns is an IKorvis*. Every exported function on a handle
// calls one operation of it (sdk/api/dll_exports.cpp). The operations are listed ONCE, in their
// binding slot order, in QV_KORVIS_OPERATIONS below; the interface and any class that wants a
// default for every operation (test doubles) are generated from it.
//
// Slots: 0-2 IUnknown, 3-195 the camera operations, 196 the destructor, 197-200 the model's
// own operations (implemented by the derived camera classes). AddRef and Release count nothing;
// an object lives until Close deletes it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "platform/wintypes.h"
#include "sdk/include/quendelvis.h"
#include "sdk/pipeline/frame_records.h"

namespace platform {
// A forward declaration is enough because the operation tables below only pass platform::Event by
// pointer, in pullax, pullaxstill and GrabFrame. Code that creates an event or waits on one has to
// include platform/event.h itself, since the type is still incomplete after this header.
class Event;
}

// Interface identifiers.
constexpr GUID IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
// The first three parts and the eight bytes are the usual written form of a GUID, so this one
// reads 66B8EAB5-B594-4141-95FC-691A81B445F6. A constexpr at namespace scope has internal linkage,
// which gives each source file its own copy. Identifiers must therefore be compared by their 16
// bytes and not by address. The value is part of the binary interface: change one digit and a
// caller built with the old one no longer asks for the same interface.
constexpr GUID IID_IKorvis = {0x66B8EAB5, 0xB594, 0x4141, {0x95, 0xFC, 0x69, 0x1A, 0x81, 0xB4, 0x45, 0xF6}};
// An identifier and the struct it stands for have to be kept together, because QueryInterface
// hands back an untyped pointer. Slot 3 is put_StillSize in IKorvisStillImage but put_Size in
// IKorvis, and both take two ints. A mismatched pair would compile and then set the wrong size.
constexpr GUID IID_IKorvisStillImage = {0xE978EEA0, 0xA0FF, 0x465F, {0xAB, 0x35, 0x65, 0x90, 0x7B, 0x8C, 0x62, 0xAC}};
// Goes with IKorvisSerialNumber, whose two operations write text into buffers supplied by the
// caller.
constexpr GUID IID_IKorvisSerialNumber = {0xE12D4B13, 0x333F, 0x4EAE, {0xBC, 0x89, 0x04, 0x46, 0xD1, 0xFC, 0x63, 0x4D}};
// Goes with IKorvisInternal. Its put_HistogramCallback takes a mode argument that GetHistogram of
// IKorvis lacks, so the two registrations are not interchangeable.
constexpr GUID IID_IKorvisInternal = {0xF58A8E13, 0x175A, 0x40DB, {0xA2, 0xB2, 0x41, 0xCA, 0x34, 0x07, 0xCB, 0x96}};
// Goes with IKorvisPreset, where records travel as untyped pointers. The compiler checks neither
// the interface pointer nor the record behind it.
constexpr GUID IID_IKorvisPreset = {0x6462E923, 0x5FB3, 0x449B, {0xBA, 0x1B, 0x48, 0xA7, 0x9F, 0xB8, 0x0A, 0x8A}};
// Goes with IKorvisVersion. Four of its five operations fill a text buffer, and get_Revision gives
// a number instead.
constexpr GUID IID_IKorvisVersion = {0xFC69B0C7, 0x6140, 0x4FE7, {0xB3, 0x85, 0x47, 0x3E, 0x5E, 0xA8, 0x78, 0x87}};
// Goes with IKorvisST4, whose two guide operations answer by other rules than slots 163 and 164 of
// IKorvis. Which behaviour a caller gets depends on the interface it asked for.
constexpr GUID IID_IKorvisST4 = {0x29867037, 0x78A9, 0x432F, {0xBF, 0x33, 0xA3, 0xCF, 0xE0, 0xD6, 0xC9, 0xB3}};

// A processed or raw frame handed to and from takeVideoBuffer, takeStillBuffer, giveBackBuffer
// and freeBuffer (56 bytes; its layout is part of the interface).
struct BackBuffer {
    // The record holds only this pointer, so copying a BackBuffer gives a second reference to the
    // same frame, not a second frame. The struct has no destructor either: letting a record go out
    // of scope returns nothing to the camera object, and the holder has to hand it back through
    // giveBackBuffer or freeBuffer.
    void* data;           // 256-byte-aligned frame data owned by the camera object
    // Stored by value, so the frame's description travels with the record. It starts at byte 8 and
    // the next field starts at byte 48, which leaves exactly 40 bytes for FrameInfoV3. A field
    // added to that struct moves everything after it here and stops the build at the checks below.
    FrameInfoV3 info;
    // An index, not a count of bits. It has the same one-byte width as kRawFormatUnknown (12) in
    // sdk/camera/frontbuffer.h, where bytes per pixel are given for indexes 0 to 11 but bits per
    // sample only for 0 to 7. An index such as 9 therefore has a pixel size there but no bit
    // count.
    uint8_t rawFormat;    // raw sample format index of the frame
    // giveBackBuffer and freeBuffer receive nothing but the record, whether it came from
    // takeVideoBuffer or takeStillBuffer. The origin of the data has to travel inside it, so code
    // that copies or rebuilds a record must carry this byte along.
    uint8_t stillPool;    // 1: the data belongs to the still buffer pool
    // Kept apart from rawFormat, because a format index alone does not say whether the data is
    // still raw or already processed. Code that interprets the bytes behind data should look at
    // this flag first.
    uint8_t raw;          // 1: the data is a raw frame
    // 1 while a queued mono frame is stored grey (one sample a pixel) for the pulls; a record
    // handed out by takeVideoBuffer or takeStillBuffer holds the output format and 0 here.
    uint8_t grey;
    // Fills bytes 52 to 55 and brings the record to a multiple of 8, which the alignment of an
    // 8-byte pointer demands. The compiler would otherwise add the same four bytes as unnamed
    // padding. Naming them makes the layout explicit and lets an empty initialiser set them to
    // zero.
    uint8_t reserved[4];
};
// With an 8-byte pointer the sum is 8 for data, 40 for info, 4 for the one-byte fields and 4
// reserved, which makes 56. Both sides of the interface read the same memory, so a change of size
// has to stop the build instead of showing up as misplaced fields at run time.
static_assert(sizeof(BackBuffer) == 56);
// The size check alone would accept two fields that changed places, so the offsets of info and
// rawFormat are pinned as well. The bytes at 49 to 51 are not covered: exchanging stillPool and
// raw passes both checks, so their order has to be kept by hand.
static_assert(offsetof(BackBuffer, info) == 8 && offsetof(BackBuffer, rawFormat) == 48);

// Grab statistics returned by value from get_GrabStatistics (32 bytes). The device fills it;
// on USB cameras the first 16 bytes are the camera's four grab counters.
struct GrabStatistics {
    // Both views lie over the same 16 bytes: four 32-bit counters or two 64-bit ones. No field
    // tells which view was filled, so the reader has to know the kind of camera beforehand. The
    // union is anonymous and its members are reached as stats.usb.grabOk or stats.net.lost. The
    // 64-bit members give the whole struct 8-byte alignment on the usual 64-bit platforms.
    union {
        struct {
            // Begins at byte 0, with the other three counters at bytes 4, 8 and 12. Their order is
            // the order in which the camera supplies them, so rearranging these declarations would
            // attach the values to the wrong names without any error from the compiler.
            uint32_t grabOk;
            uint32_t grabRetry;
            uint32_t grabError;
            uint32_t sequenceGap;
        } usb;
        // Uses 64-bit counters. A 32-bit packet count would run over after 4,294,967,295 packets,
        // while the USB view has to keep the width of the camera's own counters.
        struct {
            // Covers the same bytes as grabOk and grabRetry together. On a little-endian machine a
            // received count of 5 would look like grabOk 5 and grabRetry 0 in the other view,
            // which seems plausible but is wrong.
            uint64_t received;  // packets received
            // Covers the bytes of grabError and sequenceGap, so a loss count read through the USB
            // view would pass for grab errors.
            uint64_t lost;      // packets lost
        } net;
    };
    // From here on, at byte 16, the fields lie outside the union. They have one meaning and one
    // position whichever view the first half uses.
    uint32_t total;
    uint32_t discarded;
    uint32_t acknowledged;
    // Names the last four bytes. The fields before it end at byte 28, and 8-byte alignment would
    // round the struct up to 32 anyway.
    uint32_t reserved;
};
// The sum is 16 bytes of union and four 32-bit fields, 32 in all. The struct is returned by value,
// and on the common 64-bit calling conventions a result of this size is written to memory that the
// caller provides. If the two sides disagreed about the size, the callee would write past that
// space, or the caller would read fields that nobody set.
static_assert(sizeof(GrabStatistics) == 32);

// The camera operations of slots 3 to 195, in slot order: X(result type, name, (parameters)).
// P marks the operations every camera class answers itself (the USB cameras in sdk/models): the
// camera object has no body of its own for them, and test doubles give them with
// QV_KORVIS_PER_CAMERA_DEFAULTS. The serial-number and version tables below mark theirs likewise.
// Result codes follow the HRESULT convention unless the comment says otherwise.
#define QV_KORVIS_OPERATIONS(X, P)                                                                               \
    X(HRESULT, put_Size, (int width, int height))                                           /*   3 */            \
    X(HRESULT, get_Size, (int* width, int* height))                                         /*   4 */            \
    X(HRESULT, put_eSize, (unsigned index))                                                 /*   5 */            \
    X(HRESULT, get_eSize, (unsigned* index))                                                /*   6 */            \
    X(HRESULT, LevelRangeAuto, ())                                                          /*   7 */            \
    X(HRESULT, GetHistogram, (QUENDELVIS_HISTOGRAM_CALLBACK callback, void* context))       /*   8 */            \
    X(HRESULT, put_ExpoCallback, (QUENDELVIS_EXPOSURE_CALLBACK callback, void* context))    /*   9 */            \
    X(HRESULT, get_AutoExpoEnable, (int* enable))                                           /*  10 */            \
    X(HRESULT, put_AutoExpoEnable, (int enable))                                            /*  11 */            \
    X(HRESULT, get_AutoExpoTarget, (unsigned short* target))                                /*  12 */            \
    X(HRESULT, put_AutoExpoTarget, (unsigned short target))                                 /*  13 */            \
    X(HRESULT, AwbInit, (QUENDELVIS_WHITEBALANCE_CALLBACK callback, void* context))         /*  14 */            \
    X(HRESULT, put_AuxRect, (const RECT* rect))                                             /*  15 */            \
    X(HRESULT, get_AuxRect, (RECT* rect))                                                   /*  16 */            \
    X(HRESULT, put_AuxRectShow, (int show))                                                 /*  17 */            \
    X(HRESULT, get_AuxRectShow, (int* show))                                                /*  18 */            \
    X(HRESULT, put_VignetEnable, (int enable))                                              /*  19 */            \
    X(HRESULT, get_VignetEnable, (int* enable))                                             /*  20 */            \
    X(HRESULT, put_VignetAmount, (double amount))                                           /*  21 */            \
    X(HRESULT, get_VignetAmount, (double* amount))                                          /*  22 */            \
    X(HRESULT, put_VignetMidPoint, (double midPoint))                                       /*  23 */            \
    X(HRESULT, get_VignetMidPoint, (double* midPoint))                                      /*  24 */            \
    X(HRESULT, put_WhiteBalanceGain, (const int gain[3]))                                   /*  25 */            \
    X(HRESULT, get_WhiteBalanceGain, (int gain[3]))                                         /*  26 */            \
    X(HRESULT, put_Hue, (int hue))                                                          /*  27 */            \
    X(HRESULT, get_Hue, (int* hue))                                                         /*  28 */            \
    X(HRESULT, put_Saturation, (int saturation))                                            /*  29 */            \
    X(HRESULT, get_Saturation, (int* saturation))                                           /*  30 */            \
    X(HRESULT, put_Brightness, (int brightness))                                            /*  31 */            \
    X(HRESULT, get_Brightness, (int* brightness))                                           /*  32 */            \
    P(HRESULT, get_ExpoTime, (unsigned* time))                                              /*  33 */            \
    P(HRESULT, put_ExpoTime, (unsigned time))                                               /*  34 */            \
    P(HRESULT, get_ExpoAGain, (unsigned short* gain))                                       /*  35 */            \
    P(HRESULT, put_ExpoAGain, (unsigned short gain))                                        /*  36 */            \
    X(HRESULT, put_LevelRange, (const unsigned short low[4], const unsigned short high[4])) /*  37 */            \
    X(HRESULT, get_LevelRange, (unsigned short low[4], unsigned short high[4]))             /*  38 */            \
    X(HRESULT, get_Contrast, (int* contrast))                                               /*  39 */            \
    X(HRESULT, put_Contrast, (int contrast))                                                /*  40 */            \
    X(HRESULT, get_Gamma, (int* gamma))                                                     /*  41 */            \
    X(HRESULT, put_Gamma, (int gamma))                                                      /*  42 */            \
    X(HRESULT, get_Chrome, (int* chrome))                                                   /*  43 */            \
    X(HRESULT, put_Chrome, (int chrome))                                                    /*  44 */            \
    X(HRESULT, get_VFlip, (int* flip))                                                      /*  45 */            \
    X(HRESULT, put_VFlip, (int flip))                                                       /*  46 */            \
    X(HRESULT, get_HFlip, (int* flip))                                                      /*  47 */            \
    X(HRESULT, put_HFlip, (int flip))                                                       /*  48 */            \
    X(HRESULT, put_Speed, (unsigned short speed))                                           /*  49 */            \
    X(HRESULT, get_Speed, (unsigned short* speed))                                          /*  50 */            \
    X(HRESULT, get_MaxSpeed, ())                                  /*  51: the maximum itself */                  \
    X(HRESULT, put_HZ, (int hz))                                                            /*  52 */            \
    X(HRESULT, get_HZ, (int* hz))                                                           /*  53 */            \
    X(HRESULT, put_Mode, (int skip))                                                        /*  54 */            \
    X(HRESULT, get_Mode, (int* skip))                                                       /*  55 */            \
    X(HRESULT, put_ChromeCallback, (QUENDELVIS_CHROME_CALLBACK callback, void* context))    /*  56 */            \
    X(HRESULT, get_ExpTimeRange, (unsigned* minTime, unsigned* maxTime, unsigned* defTime)) /*  57 */            \
    X(HRESULT, get_ExpoAGainRange,                                                                               \
      (unsigned short* minGain, unsigned short* maxGain, unsigned short* defGain))          /*  58 */            \
    X(HRESULT, get_ResolutionNumber, ())                          /*  59: the count itself */                    \
    X(HRESULT, get_Resolution, (unsigned index, int* width, int* height))                   /*  60 */            \
    X(HRESULT, put_TempTint, (int temperature, int tint))                                   /*  61 */            \
    X(HRESULT, get_TempTint, (int* temperature, int* tint))                                 /*  62 */            \
    X(HRESULT, put_VignetAmountInt, (int amount))                                           /*  63 */            \
    X(HRESULT, get_VignetAmountInt, (int* amount))                                          /*  64 */            \
    X(HRESULT, put_VignetMidPointInt, (int midPoint))                                       /*  65 */            \
    X(HRESULT, get_VignetMidPointInt, (int* midPoint))                                      /*  66 */            \
    X(HRESULT, AwbOnce, (QUENDELVIS_TEMPTINT_CALLBACK callback, void* context))             /*  67 */            \
    X(HRESULT, put_AWBAuxRect, (const RECT* rect))                                          /*  68 */            \
    X(HRESULT, get_AWBAuxRect, (RECT* rect))                                                /*  69 */            \
    X(HRESULT, put_AEAuxRect, (const RECT* rect))                                           /*  70 */            \
    X(HRESULT, get_AEAuxRect, (RECT* rect))                                                 /*  71 */            \
    X(HRESULT, get_MonoMode, ())                                  /*  72: S_OK mono, S_FALSE colour */           \
    X(HRESULT, put_MaxAutoExpoTimeAGain, (unsigned maxTime, unsigned short maxGain))        /*  73 */            \
    X(HRESULT, get_RealExpoTime, (unsigned* time))                                          /*  74 */            \
    X(HRESULT, get_MaxBitDepth, ())                               /*  75: the depth itself */                    \
    X(HRESULT, get_BitDepth, (int* bitDepth))                                               /*  76 */            \
    X(HRESULT, put_BitDepth, (int bitDepth))                                                /*  77 */            \
    X(HRESULT, get_Temperature, (short* temperature))                                       /*  78 */            \
    X(HRESULT, put_Temperature, (short temperature))                                        /*  79 */            \
    X(HRESULT, put_Roi, (unsigned x, unsigned y, unsigned width, unsigned height))          /*  80 */            \
    X(HRESULT, get_Roi, (unsigned* x, unsigned* y, unsigned* width, unsigned* height))      /*  81 */            \
    X(HRESULT, get_Fan, (int* speed))                                                       /*  82 */            \
    X(HRESULT, put_Fan, (int speed))                                                        /*  83 */            \
    X(HRESULT, get_Tec, (int* on))                                                          /*  84 */            \
    X(HRESULT, put_Tec, (int on))                                                           /*  85 */            \
    X(HRESULT, get_ResolutionRatio, (unsigned index, int* numerator, int* denominator))     /*  86 */            \
    X(HRESULT, get_TecTarget, (int* target))                                                /*  87 */            \
    X(HRESULT, put_TecTarget, (int target))                                                 /*  88 */            \
    X(HRESULT, get_Field, (unsigned field, void* value, void* extra))                       /*  89 */            \
    X(HRESULT, get_PixelSize, (unsigned index, float* x, float* y))                         /*  90 */            \
    X(HRESULT, get_FanMaxSpeed, ())                               /*  91: the maximum itself */                  \
    X(HRESULT, get_FrameRate, (unsigned* frames, unsigned* milliseconds, unsigned* total))  /*  92 */            \
    X(HRESULT, put_Option, (unsigned code, int value))                                      /*  93 */            \
    X(HRESULT, get_Option, (unsigned code, int* value))                                     /*  94 */            \
    X(HRESULT, put_Linear, (const unsigned char* table8, const unsigned short* table16))    /*  95 */            \
    X(HRESULT, put_Curve, (const unsigned char* table8, const unsigned short* table16))     /*  96 */            \
    X(HRESULT, put_ColorMatrix, (const double matrix[9]))                                   /*  97 */            \
    X(HRESULT, put_InitWBGain, (const unsigned short gain[3]))                              /*  98 */            \
    X(HRESULT, put_BlackBalance, (const unsigned short level[3]))                           /*  99 */            \
    X(HRESULT, get_BlackBalance, (unsigned short level[3]))                                 /* 100 */            \
    X(HRESULT, AbbOnce, (QUENDELVIS_BLACKBALANCE_CALLBACK callback, void* context))         /* 101 */            \
    X(HRESULT, put_ABBAuxRect, (const RECT* rect))                                          /* 102 */            \
    X(HRESULT, get_ABBAuxRect, (RECT* rect))                                                /* 103 */            \
    X(HRESULT, get_PixelFormat, (int* format))                                              /* 104 */            \
    X(HRESULT, put_PixelFormat, (int format))                                               /* 105 */            \
    X(HRESULT, FfcOnce, ())                                                                 /* 106 */            \
    X(HRESULT, get_Ffc, (int* status))                                                      /* 107 */            \
    X(HRESULT, put_Ffc, (int status))                                                       /* 108 */            \
    X(HRESULT, IoControl, (unsigned line, unsigned code, int value, int* out))              /* 109 */            \
    X(HRESULT, DfcOnce, ())                                                                 /* 110 */            \
    X(HRESULT, get_Dfc, (int* status))                                                      /* 111 */            \
    X(HRESULT, put_Dfc, (int status))                                                       /* 112 */            \
    X(HRESULT, put_RealTime, (int mode))                                                    /* 113 */            \
    X(HRESULT, get_RealTime, (int* mode))                                                   /* 114 */            \
    X(HRESULT, Flush, ())                                         /* 115: frames discarded or failure */        \
    X(HRESULT, put_Negative, (int negative))                                                /* 116 */            \
    X(HRESULT, get_Negative, (int* negative))                                               /* 117 */            \
    X(HRESULT, put_LEDState, (unsigned short index, unsigned short state, unsigned short period)) /* 118 */      \
    X(HRESULT, read_EEPROM, (unsigned address, unsigned char* buffer, unsigned length))     /* 119 */            \
    X(HRESULT, write_EEPROM, (unsigned address, const unsigned char* data, unsigned length)) /* 120 */           \
    X(HRESULT, read_UART, (unsigned char* buffer, unsigned length))                         /* 121 */            \
    X(HRESULT, write_UART, (const unsigned char* data, unsigned length))                    /* 122 */            \
    X(HRESULT, DfcExport, (const char16_t* path))                                           /* 123 */            \
    X(HRESULT, DfcImport, (const char16_t* path))                                           /* 124 */            \
    X(HRESULT, FfcExport, (const char16_t* path))                                           /* 125 */            \
    X(HRESULT, FfcImport, (const char16_t* path))                                           /* 126 */            \
    X(HRESULT, read_Pipe, (unsigned pipe, void* buffer, unsigned length))                   /* 127 */            \
    X(HRESULT, write_Pipe, (unsigned pipe, const void* data, unsigned length))              /* 128 */            \
    X(HRESULT, feed_Pipe, (unsigned pipe))                                                  /* 129 */            \
    X(HRESULT, get_MaxAutoExpoTimeAGain, (unsigned* maxTime, unsigned short* maxGain))      /* 130 */            \
    X(HRESULT, put_MinAutoExpoTimeAGain, (unsigned minTime, unsigned short minGain))        /* 131 */            \
    X(HRESULT, get_MinAutoExpoTimeAGain, (unsigned* minTime, unsigned short* minGain))      /* 132 */            \
    X(HRESULT, get_AfParam, (void* param))                                                  /* 133 */            \
    X(HRESULT, get_FinalSize, (int* width, int* height))                                    /* 134 */            \
    X(HRESULT, put_LevelRangeV2, (unsigned short mode, const RECT* rect, const unsigned short low[4],          \
                                  const unsigned short high[4]))                            /* 135 */            \
    X(HRESULT, get_LevelRangeV2, (unsigned short* mode, RECT* rect, unsigned short low[4],                      \
                                  unsigned short high[4]))                                  /* 136 */            \
    X(HRESULT, get_RawFormat, (unsigned* fourcc, unsigned* bits))                           /* 137 */            \
    X(HRESULT, Trigger, (unsigned short count))                                             /* 138 */            \
    X(HRESULT, get_ModelFlags, (uint64_t* flags))                                           /* 139 */            \
    X(HRESULT, put_RoiN, (const unsigned* xs, const unsigned* ys, const unsigned* widths,                       \
                          const unsigned* heights, unsigned count))                         /* 140 */            \
    X(HRESULT, put_AutoExpoRange, (unsigned maxTime, unsigned minTime, unsigned short maxGain,                  \
                                   unsigned short minGain))                                 /* 141 */            \
    X(HRESULT, get_AutoExpoRange, (unsigned* maxTime, unsigned* minTime, unsigned short* maxGain,               \
                                   unsigned short* minGain))                                /* 142 */            \
    X(HRESULT, Start, (QUENDELVIS_DATA_CALLBACK pushV1, QUENDELVIS_DATA_CALLBACK_V2 pushV2,                     \
                       QUENDELVIS_DATA_CALLBACK_V4 pushV4, QUENDELVIS_DATA_CALLBACK_EX pushEx,                  \
                       QUENDELVIS_BUFFER_PROVIDER bufferProvider, void* pushContext,                            \
                       QUENDELVIS_EVENT_CALLBACK eventCallback, void* eventContext, HWND hwnd,                  \
                       UINT message, int startPaused))                                      /* 143 */            \
    X(HRESULT, Stop, ())                                                                    /* 144 */            \
    X(HRESULT, Close, ())                                         /* 145: deletes the object */                 \
    X(HRESULT, Snap, (unsigned resolution, unsigned count, uint8_t raw, uint64_t reserved)) /* 146 */            \
    X(HRESULT, Pause, (int pause, uint8_t pauseDevice))                                     /* 147 */            \
    X(HRESULT, PullImageWithRowPitchV2, (void* buffer, int bits, int rowPitch, FrameInfoV2* info)) /* 148 */     \
    X(HRESULT, PullStillImageWithRowPitchV2, (void* buffer, int bits, int rowPitch, FrameInfoV2* info)) /* 149 */\
    X(HRESULT, pullax, (void* buffer, unsigned length, platform::Event* extraWait, uint64_t* timestamp)) /* 150 */\
    X(HRESULT, pullaxstill, (void* buffer, unsigned unused, platform::Event* abort))        /* 151 */            \
    X(HRESULT, takeVideoBuffer, (BackBuffer* record))                                       /* 152 */            \
    X(HRESULT, takeStillBuffer, (BackBuffer* record))                                       /* 153 */            \
    X(HRESULT, giveBackBuffer, (BackBuffer* record))                                        /* 154 */            \
    X(HRESULT, freeBuffer, (BackBuffer* record))                                            /* 155 */            \
    X(HRESULT, put_RoiMode, (int mode, unsigned a, unsigned b))                             /* 156 */            \
    X(HRESULT, get_RoiMode, (int* mode, unsigned* a, unsigned* b))                          /* 157 */            \
    X(void, get_ModelColorMatrix, (double matrix[9]))                                       /* 158 */            \
    X(void, get_ModelDefaults, (int32_t values[3]))                                         /* 159 */            \
    X(HRESULT, put_FrameCallback, (QUENDELVIS_FRAME_CALLBACK callback, void* context))      /* 160 */            \
    P(HRESULT, put_ImageCallback, (QUENDELVIS_IMAGE_CALLBACK callback, void* context))      /* 161 */            \
    P(HRESULT, put_Demosaic, (QUENDELVIS_DEMOSAIC_CALLBACK callback, void* context))        /* 162 */            \
    X(HRESULT, ST4PlusGuide, (unsigned direction, unsigned duration))                       /* 163 */            \
    X(HRESULT, ST4PlusGuideState, ())                                                       /* 164 */            \
    X(HRESULT, put_FrameRateLimitOff, (uint8_t off))                                        /* 165 */            \
    P(HRESULT, get_WaitTimeouts, (unsigned* first, unsigned* second, unsigned* third))      /* 166 */            \
    X(HRESULT, FlashWrite, (const void* data, unsigned length, unsigned address))           /* 167 */            \
    X(HRESULT, FlashBusy, ())                                                               /* 168 */            \
    X(HRESULT, FlashMode, (unsigned mode))                                                  /* 169 */            \
    X(HRESULT, FlashDone, ())                                                               /* 170 */            \
    X(HRESULT, FlashRead, (void* buffer, unsigned length, unsigned address)) /* 171: bytes read */              \
    X(HRESULT, FlashErase, (unsigned block))                                                /* 172 */            \
    X(HRESULT, VenReq, (const VendorRequestSetup* setup, void* buffer, unsigned length,                         \
                        unsigned* transferred))                                             /* 173 */            \
    X(HRESULT, Reboot, ())                                                                  /* 174 */            \
    X(HRESULT, get_HostSharpening, ())                            /* 175: the flag itself */                    \
    X(HRESULT, FlashImage, (int kind, const void* image, QUENDELVIS_PROGRESS_CALLBACK progress,                 \
                            void* context))                                                 /* 176 */            \
    X(HRESULT, get_FrameStatistics, (unsigned* frames, unsigned* milliseconds, unsigned* totalGrabbed,          \
                                     unsigned* delivered, unsigned* totalDelivered))        /* 177 */            \
    X(HRESULT, get_HostFeatureA, ())                              /* 178: the flag itself */                    \
    X(GrabStatistics, get_GrabStatistics, ())                                               /* 179 */            \
    X(HRESULT, get_VidPid, (unsigned short* vid, unsigned short* pid))                      /* 180 */            \
    X(HRESULT, set_Name, (const char* name))                                                /* 181 */            \
    X(HRESULT, query_Name, (char name[QUENDELVIS_NAME_SIZE]))                               /* 182 */            \
    X(HRESULT, DumpCfg, (const char* where))                                                /* 183 */            \
    X(HRESULT, PullImageV3, (void* buffer, int bits, int rowPitch, FrameInfoV3* info))      /* 184 */            \
    X(HRESULT, PullStillImageV3, (void* buffer, int bits, int rowPitch, FrameInfoV3* info)) /* 185 */            \
    X(const ModelRecord*, query_Model, ())                                                  /* 186 */            \
    X(HRESULT, get_DeviceFeatureB, ())                            /* 187: the flag itself */                    \
    X(HRESULT, put_CfgFlag, (int flag))                                                     /* 188 */            \
    X(HRESULT, rwc_Flash, (unsigned action, unsigned address, unsigned length, void* buffer)) /* 189 */         \
    X(HRESULT, TriggerSync, (unsigned timeout, void* buffer, int bits, int rowPitch, FrameInfoV3* info)) /* 190 */\
    X(HRESULT, get_GigeSession, (void* session))                                            /* 191 */            \
    X(HRESULT, get_GigeAddress, (void* address))                                            /* 192 */            \
    X(HRESULT, WrAdOffset, (unsigned short offset))                                         /* 193 */            \
    X(HRESULT, GigeWrite, (unsigned type, unsigned count, const void* data))                /* 194 */            \
    X(HRESULT, GigeRead, (unsigned type, unsigned count, void* buffer))                     /* 195 */

// The model's own operations, slots 197 to 200 (after the destructor, slot 196).
#define QV_KORVIS_MODEL_OPERATIONS(X)                                                                            \
    X(HRESULT, StartCamera, (unsigned previewIndex))                                        /* 197 */            \
    X(HRESULT, StopCamera, ())                                                              /* 198 */            \
    X(HRESULT, StillCapture, (unsigned stillIndex, int on, int raw))                        /* 199 */            \
    X(GrabResult, GrabFrame, (void* frame, void* rawCopy, int outputBits, platform::Event* abort, int width,    \
                              int height, int realWidth, int realHeight, unsigned stillIndex)) /* 200 */

// The interfaces below derive from this without virtual inheritance, so an object that implements
// several of them contains several IUnknown parts, each at its own address. A plain conversion of
// such an object to IUnknown* is ambiguous and has to go through one chosen interface. A single
// override of each of the three functions still serves all the parts.
struct IUnknown {
    // The out parameter is untyped, so an implementation must convert the object to the requested
    // interface before it stores the address. With several bases, the IKorvisPreset part lies at
    // another address than the IKorvis part. Storing the bare object pointer for both would make
    // the caller use the wrong function table. The caller, in turn, must cast the result to
    // exactly the interface that belongs to the identifier it passed.
    virtual HRESULT QueryInterface(const GUID& iid, void** out) = 0;  // 0
    // Because nothing is counted, holding an extra reference does not keep the camera alive.
    // Pointers obtained from QueryInterface refer to parts of the same object and become invalid
    // together with the IKorvis pointer once Close has run.
    virtual ULONG AddRef() = 0;                                       // 1
    // Giving up the last pointer here frees nothing. A caller used to ordinary COM lifetimes would
    // leave the camera open, so every opened handle still needs its Close.
    virtual ULONG Release() = 0;                                      // 2

protected:
    // Protected, so that deleting through this type does not compile. It is deliberately not
    // virtual: a virtual destructor would take up room in the function table right after Release,
    // and the first operation of each derived interface would no longer be slot 3.
    ~IUnknown() = default;  // never deleted through this interface
};

// Turns one table entry into one pure virtual declaration. X(HRESULT, put_Size, (int width, int
// height)) becomes virtual HRESULT put_Size(int width, int height) = 0; with the parentheses of
// the third argument serving as those of the parameter list. They also hold the list together:
// without them the comma between width and height would split it into two macro arguments. The
// semicolon belongs to the macro because the tables put nothing between their entries.
#define QV_KORVIS_PURE(ret, name, params) virtual ret name params = 0;

// Declaration order decides the slot order, so the sequence of base, camera operations, destructor
// and model operations is itself part of the interface. The base takes slots 0 to 2, which makes
// the first table entry slot 3. Inserting an entry before put_Option, for example, would shift it
// from 93 to 94, and a caller built earlier would reach the new operation when it meant
// put_Option. The slot numbers in the table are comments, so the compiler does not check them.
struct IKorvis : IUnknown {
    // The same macro is passed for X and P because the interface needs a declaration for both
    // kinds; the distinction matters only to expansions that supply bodies. Leaving the P entries
    // out here would remove get_ExpoTime to put_ExpoAGain, slots 33 to 36, and put_LevelRange
    // would slide from 37 to 33.
    QV_KORVIS_OPERATIONS(QV_KORVIS_PURE, QV_KORVIS_PURE)
    virtual ~IKorvis() = default;  // 196
    // These must stay behind the destructor, since its position between the two tables is part of
    // the slot order. All four are pure, so a class that leaves one without a body cannot be
    // instantiated. QV_KORVIS_PER_CAMERA_DEFAULTS does not cover them: a test double writes them
    // itself or expands QV_KORVIS_MODEL_OPERATIONS with QV_KORVIS_DEFAULT.
    QV_KORVIS_MODEL_OPERATIONS(QV_KORVIS_PURE)
};

// Further interfaces, reached by QueryInterface with their identifier.

#define QV_KORVIS_STILLIMAGE_OPERATIONS(X)                                                                       \
    X(HRESULT, put_StillSize, (int width, int height))                                      /* 3 */              \
    X(HRESULT, get_StillSize, (int* width, int* height))                                    /* 4 */              \
    X(HRESULT, put_eStillSize, (unsigned index))                                            /* 5 */              \
    X(HRESULT, get_eStillSize, (unsigned* index))                                           /* 6 */              \
    X(HRESULT, get_StillResolutionNumber, ())                     /* 7: the count itself */                      \
    X(HRESULT, get_StillResolution, (unsigned index, int* width, int* height))              /* 8 */

// The array size in get_SerialNumber is a promise to the reader only. C++ turns the parameter into
// a plain char*, so the compiler accepts a shorter buffer, and providing QUENDELVIS_SERIAL_SIZE
// characters is up to the caller. get_ModelName states no size at all. Only the serial number is
// marked P, so a test double with the per-camera defaults still needs get_ModelName from somewhere
// else.
#define QV_KORVIS_SERIALNUMBER_OPERATIONS(X, P)                                                                  \
    P(HRESULT, get_SerialNumber, (char serial[QUENDELVIS_SERIAL_SIZE]))                     /* 3 */              \
    X(HRESULT, get_ModelName, (char* name))                                                 /* 4 */

// The two rate operations return their value in the HRESULT, so a caller has to test for a
// negative result and not compare with S_OK. A rate of 30 is a success code that differs from
// S_OK, and a rate of 1 has the same value as S_FALSE. The entry put_HistogramCallback carries no
// number but is slot 5 by its position, and it has to stay between get_ResolutionFrameRate and
// put_ModeTime for the later numbers to hold.
#define QV_KORVIS_INTERNAL_OPERATIONS(X)                                                                         \
    X(HRESULT, get_DefaultFrameRate, ())                          /* 3: the rate itself */                       \
    X(HRESULT, get_ResolutionFrameRate, (unsigned index))         /* 4: the rate itself */                       \
    X(HRESULT, put_HistogramCallback, (QUENDELVIS_HISTOGRAM_CALLBACK callback, void* context, unsigned mode))   \
    X(HRESULT, put_ModeTime, (int triggerMode, unsigned time))                              /* 6 */              \
    X(HRESULT, get_ModeTime, (int triggerMode, unsigned* time))                             /* 7 */              \
    X(HRESULT, put_PipelineFlags, (uint8_t flags))                                          /* 8 */              \
    X(HRESULT, get_PipelineFlags, (uint8_t* flags))                                         /* 9 */

// Presets are 480-byte records (the pipeline's PresetRecord); names are wide text.
#define QV_KORVIS_PRESET_OPERATIONS(X)                                                                           \
    X(HRESULT, get_PresetNumber, ())                              /* 3: the count itself */                      \
    X(HRESULT, get_PresetName, (char16_t name[64]))                                         /* 4 */              \
    X(HRESULT, get_Preset, (int index, void* record))                                       /* 5 */              \
    X(HRESULT, SavePreset, (const char16_t* name))                                          /* 6 */              \
    X(HRESULT, LoadPreset, (int index))                                                     /* 7 */              \
    X(HRESULT, UpdatePreset, (int index))                                                   /* 8 */              \
    X(HRESULT, put_Presets, (const void* records, unsigned count))                          /* 9 */

// The production date has a buffer size of its own, so a buffer measured for the version texts
// should not be reused for it without checking both constants. It is also the only P entry, which
// means QV_KORVIS_PER_CAMERA_DEFAULTS supplies this operation and leaves the other four to the
// camera object.
#define QV_KORVIS_VERSION_OPERATIONS(X, P)                                                                       \
    X(HRESULT, get_FwVersion, (char version[QUENDELVIS_VERSION_SIZE]))                      /* 3 */              \
    X(HRESULT, get_HwVersion, (char version[QUENDELVIS_VERSION_SIZE]))                      /* 4 */              \
    P(HRESULT, get_ProductionDate, (char date[QUENDELVIS_DATE_SIZE]))                       /* 5 */              \
    X(HRESULT, get_FpgaVersion, (char version[QUENDELVIS_VERSION_SIZE]))                    /* 6 */              \
    X(HRESULT, get_Revision, (unsigned short* revision))                                    /* 7 */

// The guide port's ST4PlusGuide and ST4PlusGuideState of this interface differ from the
// IKorvis operations of the same name (no argument checks; the state answers 1 when the device
// answers 0, else 0), so they carry their own C++ names: one class implements both interfaces.
#define QV_KORVIS_ST4_OPERATIONS(X)                                                                              \
    X(HRESULT, ST4Guide, (unsigned direction, unsigned duration)) /* 3: ST4PlusGuide */                          \
    X(HRESULT, ST4GuideState, ())                                 /* 4: ST4PlusGuideState */

// Each of these further interfaces has its own function table, starting again with the three
// IUnknown functions. Its numbering is therefore independent of IKorvis, and an operation appended
// at the end here moves nothing there. The reverse also holds: index 3 means something only
// together with the type of the pointer it is applied to.
struct IKorvisStillImage : IUnknown {
    // The table takes a single macro, as none of its operations is left to the individual camera
    // classes. get_StillResolutionNumber returns the count in its result, so a count of 0 equals
    // S_OK and only a negative value is a failure.
    QV_KORVIS_STILLIMAGE_OPERATIONS(QV_KORVIS_PURE)
protected:
    // Keeps clients from deleting the camera through a secondary interface. This part lies inside
    // a larger object, and without a virtual destructor such a delete would pass a wrong address
    // and skip the destructor of the real class. The way to end the object is Close on its IKorvis
    // part.
    ~IKorvisStillImage() = default;
};

struct IKorvisSerialNumber : IUnknown {
    // Both kinds of entry are declared pure, so get_SerialNumber is a real slot here even though
    // its body comes from the individual camera class.
    QV_KORVIS_SERIALNUMBER_OPERATIONS(QV_KORVIS_PURE, QV_KORVIS_PURE)
protected:
    ~IKorvisSerialNumber() = default;
};

// Flags and mode times are set and read in pairs with matching types. The trigger mode is an
// argument of both put_ModeTime and get_ModeTime, so a time has to be read back with the same mode
// it was set for.
struct IKorvisInternal : IUnknown {
    QV_KORVIS_INTERNAL_OPERATIONS(QV_KORVIS_PURE)
protected:
    ~IKorvisInternal() = default;
};

// Records are passed as void*, which keeps the pipeline's record type out of this header but
// leaves every size to the caller. One record needs 480 bytes, so put_Presets with a count of 3
// refers to 1440 bytes in a row. The count is in records, not bytes. A name buffer of 64 char16_t
// units takes 128 bytes.
struct IKorvisPreset : IUnknown {
    QV_KORVIS_PRESET_OPERATIONS(QV_KORVIS_PURE)
protected:
    ~IKorvisPreset() = default;
};

struct IKorvisVersion : IUnknown {
    // Passing the pure macro for P as well keeps get_ProductionDate at slot 5. If it were skipped,
    // get_FpgaVersion would move from 6 to 5, and its text would arrive where a date was expected.
    QV_KORVIS_VERSION_OPERATIONS(QV_KORVIS_PURE, QV_KORVIS_PURE)
protected:
    ~IKorvisVersion() = default;
};

// ST4PlusGuide has the same parameters in both places, so one shared name would give one override
// that fills slot 163 of IKorvis and slot 3 here, and the two behaviours could not differ. Binary
// callers see only the slot, so the changed names cost them nothing. The state is also turned
// round: a device answer of 0 gives 1 and an answer of 5 gives 0. Both are success codes, so the
// caller must look at the value and not just test for failure.
struct IKorvisST4 : IUnknown {
    QV_KORVIS_ST4_OPERATIONS(QV_KORVIS_PURE)
protected:
    ~IKorvisST4() = default;
};

// The camera object's notification operations, called by the pipeline and the balance code
// (not reachable by QueryInterface).
struct KorvisImplCallback {
    // Carries neither time nor gain. A receiver that needs them has to ask the camera for the
    // current values, which may already be newer than those that caused the call.
    virtual void OnExposure() = 0;
    // The order is the same as in put_TempTint. Both values are ints, so exchanging them compiles
    // without complaint.
    virtual void OnTempTint(int temperature, int tint) = 0;
    // The array parameter is really a pointer, and nothing here says how long the three gains
    // behind it stay valid. A receiver that needs them after it returns should copy them. The
    // element type matches put_WhiteBalanceGain, so the values can be passed on without
    // conversion.
    virtual void OnWhiteBalance(const int gain[3]) = 0;
    virtual void OnChrome() = 0;
    // The levels are unsigned short, as in put_BlackBalance, and not int like the white balance
    // gains. An array meant for one of the two notifications cannot be passed to the other.
    virtual void OnBlackBalance(const unsigned short level[3]) = 0;
    // Has no result argument, so the call by itself does not tell a receiver how the operation
    // ended. Separate functions for this and OnDfcDone spare the receiver from working out which
    // of the two has finished.
    virtual void OnFfcDone() = 0;
    virtual void OnDfcDone() = 0;

protected:
    // The pipeline only borrows this pointer. With the destructor protected, code that holds a
    // KorvisImplCallback* cannot delete the camera object through it.
    ~KorvisImplCallback() = default;
};

// Default answer of an operation that is not implemented: E_NOTIMPL for results, a zero value
// for records and pointers, nothing for void.
template <typename R>
inline R KorvisNotImplemented()
{
    // HRESULT is tested first because it is an integer type, and R{} would give 0, which is S_OK:
    // an operation without a body would then report success. The choice must be made with if
    // constexpr, since E_NOTIMPL does not convert to GrabStatistics and an ordinary if would have
    // to compile every branch. So put_Size gives E_NOTIMPL, query_Model a null pointer and
    // get_GrabStatistics all zeros, while get_ModelColorMatrix matches no branch and returns with
    // the caller's matrix untouched.
    if constexpr (std::is_same_v<R, HRESULT>)
        return E_NOTIMPL;
    else if constexpr (!std::is_void_v<R>)
        return R{};
}

// Expands nothing: for a table's operations that an expansion leaves out.
#define QV_KORVIS_SKIP(ret, name, params)

// Overrides every operation of a table with the default answer (for test doubles):
// QV_KORVIS_OPERATIONS(QV_KORVIS_DEFAULT, QV_KORVIS_DEFAULT).
#define QV_KORVIS_DEFAULT(ret, name, params)                                      \
    _Pragma("GCC diagnostic push") _Pragma("GCC diagnostic ignored \"-Wunused-parameter\"") \
        ret name params override { return KorvisNotImplemented<ret>(); }              \
    _Pragma("GCC diagnostic pop")

// The default answer for every operation a camera class answers itself (the P entries above),
// for camera objects that are test doubles.
#define QV_KORVIS_PER_CAMERA_DEFAULTS                                   \
    QV_KORVIS_OPERATIONS(QV_KORVIS_SKIP, QV_KORVIS_DEFAULT)             \
    QV_KORVIS_SERIALNUMBER_OPERATIONS(QV_KORVIS_SKIP, QV_KORVIS_DEFAULT) \
    QV_KORVIS_VERSION_OPERATIONS(QV_KORVIS_SKIP, QV_KORVIS_DEFAULT)
