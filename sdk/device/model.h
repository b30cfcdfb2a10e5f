// The model table: the catalogue of USB cameras (and the filter wheel) the library knows.
//
// `ModelRecord` crosses from the library to the application (every enumeration record points
// at one), so its layout is part of the library's interface: fields stay in this order.
// The table is filled once at load (see model_table.cpp) and never changes afterwards for the
// 40 USB rows; readers need no lock.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/wintypes.h"

struct IKorvis;   // camera handle interface (sdk/api/ikorvis.h)
class Implcfg;    // per-camera settings store (sdk/api/implcfg.h)
struct ModelRecord;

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

// Bit 23 also grants the autofocus mode, zone and status options.
constexpr uint64_t FLAG_AUTOFOCUS = FLAG_EVENT_HARDWARE;

constexpr uint64_t FLAG_TRIGGER_ANY = FLAG_TRIGGER_SOFTWARE | FLAG_TRIGGER_EXTERNAL;  // self-triggering models
constexpr uint64_t FLAG_TRANSPORT_ANY = FLAG_GIGE | FLAG_TRANSPORT_B | FLAG_TRANSPORT_C | FLAG_TRANSPORT_D;
constexpr uint64_t FLAG_SENSOR_ANY = FLAG_SENSOR0 | FLAG_SENSOR1 | FLAG_SENSOR2;
constexpr uint64_t FLAG_BITDEPTH_MASK = 0x20000F000ull;  // RAW10..RAW16 and FMT10

// The USB vendor id of every camera of the table.
constexpr uint16_t QV_USB_VENDOR = 0x0547;
constexpr size_t MODEL_TABLE_SIZE = 1024;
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

// Factory of a model's camera handle: (identifier, settings store, the entry's record).
// The handle owns the settings store from then on; null when the camera cannot be made.
using ModelFactory = IKorvis* (*)(const char16_t* id, Implcfg* cfg, ModelRecord* model);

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

struct ModelTableEntry {
    ModelFactory factory;  // null for records added at run time by the network transport
    ModelRecord model;
    ModelRecordV1 legacy;
};

// The table (1024 slots, 40 filled at load) and the null-terminated list of the filled rows.
extern ModelTableEntry ModelTable[MODEL_TABLE_SIZE];
extern ModelRecord* ModelList[MODEL_TABLE_SIZE];

// Makes sure the table is filled (it is filled by a load-time initialiser; calling this is
// cheap and safe from any thread).
void ModelTableInit();

// Applies the implied-flag rule: bit 25 sets 24, bit 35 sets 26, bit 1 or 2 sets 36.
uint64_t ModelImpliedFlags(uint64_t flag);

// Fills `res` from `restable`, applies the implied flags and fills `legacy` from `model`.
void ModelDerive(ModelTableEntry& entry);

// Registers a record in the first free slot (not entered in ModelList: used by the network
// transport). Returns the slot's record, or null when the table is full or `rec.name` is null.
ModelRecord* ModelRegisterExtra(const ModelRecord& rec, ModelFactory factory = nullptr);

// Lookup by USB ids: the first slot listing the product id; null for vendor != 0x0547 or a 0 id.
ModelRecord* ModelFindByIds(uint16_t vid, uint16_t pid);
ModelTableEntry* ModelEntryByIds(uint16_t vid, uint16_t pid);
// The entry that holds a record, or null.
ModelTableEntry* ModelEntryOf(const ModelRecord* rec);
// The first USB row whose model code equals `code`, or null.
ModelTableEntry* ModelEntryByCode(const char* code);

// Model factories are bound at run time by the model classes: the table rows start with the
// factory the row names once it has been set here (null until then).
void ModelSetFactory(const char* code, ModelFactory factory);
