// The camera library's model records as a program sees them: the feature flags (FLAG_*), a
// model's resolution rows and the ModelRecord every enumeration record points at (plus the
// older ModelRecordV1). The layout of these records is part of the library's interface.
// Valid C (C99 and later) and C++.
#ifndef QUENDELVIS_MODEL_H
#define QUENDELVIS_MODEL_H

#include "quendelvis_types.h"

// Feature flags of ModelRecord::flag.
#define FLAG_SENSOR0 (UINT64_C(1) << 0)
#define FLAG_SENSOR1 (UINT64_C(1) << 1)
#define FLAG_SENSOR2 (UINT64_C(1) << 2)
#define FLAG_ROI (UINT64_C(1) << 3)
#define FLAG_MONO (UINT64_C(1) << 4)
#define FLAG_BINSKIP (UINT64_C(1) << 5)
#define FLAG_USB30 (UINT64_C(1) << 6)
#define FLAG_TEC (UINT64_C(1) << 7)
#define FLAG_USB20 (UINT64_C(1) << 8)
#define FLAG_ST4 (UINT64_C(1) << 9)
#define FLAG_GETTEMPERATURE (UINT64_C(1) << 10)
#define FLAG_HIGH_FULLWELL (UINT64_C(1) << 11)
#define FLAG_RAW10 (UINT64_C(1) << 12)
#define FLAG_RAW12 (UINT64_C(1) << 13)
#define FLAG_RAW14 (UINT64_C(1) << 14)
#define FLAG_RAW16 (UINT64_C(1) << 15)
#define FLAG_FAN (UINT64_C(1) << 16)
#define FLAG_TEC_ONOFF (UINT64_C(1) << 17)
#define FLAG_ISP (UINT64_C(1) << 18)
#define FLAG_TRIGGER_SOFTWARE (UINT64_C(1) << 19)
#define FLAG_TRIGGER_EXTERNAL (UINT64_C(1) << 20)
#define FLAG_TRIGGER_SINGLE (UINT64_C(1) << 21)
#define FLAG_BLACKLEVEL (UINT64_C(1) << 22)
#define FLAG_EVENT_HARDWARE (UINT64_C(1) << 23)
#define FLAG_NOCPUPOLICY (UINT64_C(1) << 24)
#define FLAG_DDR (UINT64_C(1) << 25)
#define FLAG_CG (UINT64_C(1) << 26)
#define FLAG_FMT5 (UINT64_C(1) << 27)
#define FLAG_FMT6 (UINT64_C(1) << 28)
#define FLAG_FMT7 (UINT64_C(1) << 29)
#define FLAG_FMT8 (UINT64_C(1) << 30)
#define FLAG_RAW8 (UINT64_C(1) << 31)
#define FLAG_FMT9 (UINT64_C(1) << 32)
#define FLAG_FMT10 (UINT64_C(1) << 33)
#define FLAG_FMT11 (UINT64_C(1) << 34)
#define FLAG_HDR (UINT64_C(1) << 35)
#define FLAG_SENSOR12 (UINT64_C(1) << 36)
#define FLAG_FOCUS (UINT64_C(1) << 37)
#define FLAG_BANDWIDTH (UINT64_C(1) << 38)
#define FLAG_HEAT (UINT64_C(1) << 39)
#define FLAG_LOW_NOISE (UINT64_C(1) << 40)
#define FLAG_LEVELRANGE_HARDWARE (UINT64_C(1) << 41)
#define FLAG_HEARTBEAT (UINT64_C(1) << 42)
#define FLAG_LIGHTSOURCE (UINT64_C(1) << 43)
#define FLAG_FILTERWHEEL (UINT64_C(1) << 44)
#define FLAG_GIGE (UINT64_C(1) << 45)
#define FLAG_TRANSPORT_B (UINT64_C(1) << 46)
#define FLAG_TRANSPORT_C (UINT64_C(1) << 47)
#define FLAG_TRANSPORT_D (UINT64_C(1) << 48)

#define FLAG_SENSOR_ANY (FLAG_SENSOR0 | FLAG_SENSOR1 | FLAG_SENSOR2)
#define FLAG_BITDEPTH_MASK UINT64_C(0x20000F000)  // RAW10..RAW16 and FMT10

// Resolution rows a model can have.
#define MODEL_MAX_RESOLUTIONS ((size_t)16)

// One row of a model's resolution table.
typedef struct Resolution {
    uint32_t width;
    uint32_t height;
    uint32_t framerate;  // default frames per second; 0 reads as 25
    uint32_t numerator;  // sensor pixels per output pixel, per axis
    uint32_t denominator;
} Resolution;
QUENDELVIS_STATIC_ASSERT(sizeof(Resolution) == 20, "Resolution is 20 bytes");

typedef struct ResolutionSize {
    uint32_t width;
    uint32_t height;
} ResolutionSize;

typedef struct ModelRecord {
    const char16_t* name;  // display name; null marks a free slot
    uint64_t flag;
    uint32_t maxspeed;
    uint32_t preview;      // number of resolutions
    uint32_t still;        // number of still resolutions (the first rows); 0 = none
    uint32_t maxfanspeed;
    uint32_t ioctrol;      // number of camera IO lines
    float xpixsz;
    float ypixsz;
    ResolutionSize res[MODEL_MAX_RESOLUTIONS];
    uint32_t spareB;
    uint16_t pid[3];       // product ids under vendor 0x0547; 0 = none
    const char* code;      // model code, e.g. "AsterA"
    const Resolution* restable;
    void* extra;
    uint32_t maxwidth;
    uint32_t maxheight;
    uint32_t defres;
    uint32_t spareA;
    uint8_t curve;
    uint8_t fmtsel;
    uint8_t lownoise;
    uint8_t highfullwell;
    uint8_t denoise;
    uint8_t cg;
    uint8_t speed;
    uint16_t sharpening;
    uint8_t fanspeed;
    uint16_t hdrk;
    uint16_t hdrb;
    uint16_t hdrthreshold;
    int32_t tectarget;
    double matrix[9];
    int32_t wbgain[3];
    uint16_t gainmin;
    uint16_t gainmax;
    uint16_t gaindef;
    uint32_t heatmax;
    uint16_t lightsourcemax;
    // Read by the camera core; zero (none / default) for every USB row.
    const Resolution* realtable;  // real sensor sizes of the resolution rows, or null
    uint32_t aeInterval;          // frames with an older exposure before AE evaluates anyway
    uint8_t tonemap;              // tone-mapping permission
    uint8_t highbit;              // high-bit default
} ModelRecord;
QUENDELVIS_STATIC_ASSERT(sizeof(ModelRecord) == 368, "ModelRecord is 368 bytes");
QUENDELVIS_STATIC_ASSERT(offsetof(ModelRecord, res) == 44 && offsetof(ModelRecord, pid) == 176 &&
                             offsetof(ModelRecord, code) == 184 && offsetof(ModelRecord, matrix) == 248 &&
                             offsetof(ModelRecord, realtable) == 352,
                         "ModelRecord keeps its layout");

// The older enumeration record.
typedef struct ModelRecordV1 {
    const char16_t* name;
    uint32_t flag;  // low half of ModelRecord::flag
    uint32_t maxspeed;
    uint32_t preview;
    uint32_t still;
    ResolutionSize res[MODEL_MAX_RESOLUTIONS];
} ModelRecordV1;
QUENDELVIS_STATIC_ASSERT(sizeof(ModelRecordV1) == 152 && offsetof(ModelRecordV1, res) == 24,
                         "ModelRecordV1 keeps its layout");

#endif /* QUENDELVIS_MODEL_H */
