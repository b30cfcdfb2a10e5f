// The option table of the camera object: one row per plain option code (put_Option /
// get_Option), with the model-flag gate, the stopped-only and restart rules and the row's
// setter and getter. The rows live in baseimpl_option_table.cpp; the two drivers that walk a
// row in baseimpl_options.cpp.
#pragma once

#include <cstdint>

#include "sdk/camera/baseimpl.h"

struct BaseImpl::OptionRow {
    // Rules of a row (bit set).
    enum : uint8_t {
        kStoppedOnly = 1,  // E_UNEXPECTED while started, after the row's checks
        kRestart = 2,      // the change runs between stop_step and start_step of a started camera
        kOwnLog = 4,       // the setter logs its own line (or none)
        kSetGateOnly = 8,  // the getter reads without the gate
        kGetGateOnly = 16, // the setter applies its own rule in place of the gate
        kNoPointer = 32,   // the getter tests the pointer itself (or needs none)
    };
    using Check = HRESULT (*)(BaseImpl&, int value);
    using Set = HRESULT (*)(BaseImpl&, int value);
    using Get = HRESULT (*)(BaseImpl&, int* value);

    unsigned code = 0;
    const char* name = nullptr;      // for the setter's log line "%s: NAME = %d"
    uint64_t flags = 0;              // model flags of which any one grants the option; 0: no flag gate
    bool (*can)(const BaseImpl&) = nullptr;  // a further capability of the device or the camera
    uint8_t rules = 0;
    // Range and unchanged tests of stopped-only and restart rows: S_OK goes on, any other
    // result is returned as it stands.
    Check check = nullptr;
    Set set = nullptr;               // null: the setter answers `noSet`
    Get get = nullptr;               // null: the getter answers `noGet`
    HRESULT noSet = E_NOTIMPL;
    HRESULT noGet = E_NOTIMPL;
};
