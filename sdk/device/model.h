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
#include "sdk/include/quendelvis_model.h"

struct IKorvis;   // camera handle interface (sdk/camera/ikorvis.h)
class Implcfg;    // per-camera settings store (sdk/core/implcfg.h)
struct ModelRecord;

// Model-flag sets the library tests together (the flags themselves: sdk/include).
// Bit 23 also grants the autofocus mode, zone and status options.
constexpr uint64_t FLAG_AUTOFOCUS = FLAG_EVENT_HARDWARE;
constexpr uint64_t FLAG_TRIGGER_ANY = FLAG_TRIGGER_SOFTWARE | FLAG_TRIGGER_EXTERNAL;  // self-triggering models
constexpr uint64_t FLAG_TRANSPORT_ANY = FLAG_GIGE | FLAG_TRANSPORT_B | FLAG_TRANSPORT_C | FLAG_TRANSPORT_D;
// The USB vendor id of every camera of the table.
constexpr uint16_t QV_USB_VENDOR = 0x0547;
constexpr size_t MODEL_TABLE_SIZE = 1024;

// Factory of a model's camera handle: (identifier, settings store, the entry's record).
// The handle owns the settings store from then on; null when the camera cannot be made.
using ModelFactory = IKorvis* (*)(const char16_t* id, Implcfg* cfg, ModelRecord* model);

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
// Writes a record over a slot that ModelRegisterExtra filled and nobody uses any more (a GigE
// model whose cameras have all gone). Returns the slot's record, or null when `old` is not
// such a slot or `rec.name` is null.
ModelRecord* ModelReplaceExtra(const ModelRecord* old, const ModelRecord& rec);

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
