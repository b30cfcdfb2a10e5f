// The camera library's model records as a program sees them: the feature flags (FLAG_*), a
// model's resolution rows and the ModelRecord every enumeration record points at (plus the
// older ModelRecordV1). The layout of these records is part of the library's interface.
#pragma once

#include <cstddef>
#include <cstdint>

// Feature flags of ModelRecord::flag.
constexpr uint64_t FLAG_SENSOR0 = 1ull << 0;
constexpr uint64_t FLAG_SENSOR1 = 1ull << 1;
constexpr uint64_t FLAG_SENSOR2 = 1ull << 2;
constexpr uint64_t FLAG_ROI = 1ull << 3;
constexpr uint64_t FLAG_MONO = 1ull << 4;
constexpr uint64_t FLAG_BINSKIP = 1ull << 5;
constexpr uint64_t FLAG_USB30 = 1ull << 6;
constexpr uint64_t FLAG_TEC = 1ull << 7;
constexpr uint64_t FLAG_USB20 = 1ull << 8;
constexpr uint64_t FLAG_ST4 = 1ull << 9;
constexpr uint64_t FLAG_GETTEMPERATURE = 1ull << 10;
constexpr uint64_t FLAG_HIGH_FULLWELL = 1ull << 11;
constexpr uint64_t FLAG_RAW10 = 1ull << 12;
constexpr uint64_t FLAG_RAW12 = 1ull << 13;
constexpr uint64_t FLAG_RAW14 = 1ull << 14;
constexpr uint64_t FLAG_RAW16 = 1ull << 15;
constexpr uint64_t FLAG_FAN = 1ull << 16;
constexpr uint64_t FLAG_TEC_ONOFF = 1ull << 17;
constexpr uint64_t FLAG_ISP = 1ull << 18;
constexpr uint64_t FLAG_TRIGGER_SOFTWARE = 1ull << 19;
constexpr uint64_t FLAG_TRIGGER_EXTERNAL = 1ull << 20;
constexpr uint64_t FLAG_TRIGGER_SINGLE = 1ull << 21;
constexpr uint64_t FLAG_BLACKLEVEL = 1ull << 22;
constexpr uint64_t FLAG_EVENT_HARDWARE = 1ull << 23;
constexpr uint64_t FLAG_NOCPUPOLICY = 1ull << 24;
constexpr uint64_t FLAG_DDR = 1ull << 25;
constexpr uint64_t FLAG_CG = 1ull << 26;
constexpr uint64_t FLAG_FMT5 = 1ull << 27;
constexpr uint64_t FLAG_FMT6 = 1ull << 28;
constexpr uint64_t FLAG_FMT7 = 1ull << 29;
constexpr uint64_t FLAG_FMT8 = 1ull << 30;
constexpr uint64_t FLAG_RAW8 = 1ull << 31;
constexpr uint64_t FLAG_FMT9 = 1ull << 32;
constexpr uint64_t FLAG_FMT10 = 1ull << 33;
constexpr uint64_t FLAG_FMT11 = 1ull << 34;
constexpr uint64_t FLAG_HDR = 1ull << 35;
constexpr uint64_t FLAG_SENSOR12 = 1ull << 36;
constexpr uint64_t FLAG_FOCUS = 1ull << 37;
constexpr uint64_t FLAG_BANDWIDTH = 1ull << 38;
constexpr uint64_t FLAG_HEAT = 1ull << 39;
constexpr uint64_t FLAG_LOW_NOISE = 1ull << 40;
constexpr uint64_t FLAG_LEVELRANGE_HARDWARE = 1ull << 41;
constexpr uint64_t FLAG_HEARTBEAT = 1ull << 42;
constexpr uint64_t FLAG_LIGHTSOURCE = 1ull << 43;
constexpr uint64_t FLAG_FILTERWHEEL = 1ull << 44;
constexpr uint64_t FLAG_GIGE = 1ull << 45;
constexpr uint64_t FLAG_TRANSPORT_B = 1ull << 46;
constexpr uint64_t FLAG_TRANSPORT_C = 1ull << 47;
constexpr uint64_t FLAG_TRANSPORT_D = 1ull << 48;

constexpr uint64_t FLAG_SENSOR_ANY = FLAG_SENSOR0 | FLAG_SENSOR1 | FLAG_SENSOR2;
constexpr uint64_t FLAG_BITDEPTH_MASK = 0x20000F000ull;  // RAW10..RAW16 and FMT10

// Resolution rows a model can have.
constexpr size_t MODEL_MAX_RESOLUTIONS = 16;

// One row of a model's resolution table.
struct Resolution {
    uint32_t width;
    uint32_t height;
    uint32_t framerate;  // default frames per second; 0 reads as 25
    uint32_t numerator;  // sensor pixels per output pixel, per axis
    uint32_t denominator;
};
static_assert(sizeof(Resolution) == 20);

struct ResolutionSize {
    uint32_t width;
    uint32_t height;
};

struct ModelRecord {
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
};

// The older enumeration record.
struct ModelRecordV1 {
    const char16_t* name;
    uint32_t flag;  // low half of ModelRecord::flag
    uint32_t maxspeed;
    uint32_t preview;
    uint32_t still;
    ResolutionSize res[MODEL_MAX_RESOLUTIONS];
};
