// The GigE transport as the rest of the library sees it: start and end of the transport, the
// list of GigE cameras for enumeration, and the open of a GigE camera by name.
//
// This build carries the transport's entry points over an empty camera list: the manager is
// created by GigeEnable and finds no network adapter to discover cameras on, so enumeration
// adds nothing and opens by "~name" give null. The discovery, control channel and stream engine
// replace the bodies behind these same declarations.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/wintypes.h"
#include "sdk/include/quendelvis.h"

struct IKorvis;

// Starts the transport (once per process; DllGigeEnable guards repeated calls): creates the
// process-wide manager and writes the information line "init". Returns E_NOINTERFACE when no
// network adapter was found (the manager then exists without a loop thread), else S_OK. The
// notification calls `callback` with `context` when the camera list changes (when not null).
HRESULT GigeEnable(QUENDELVIS_GIGE_CALLBACK callback, void* context);

// Ends the transport at library unload: clears the running flag, wakes the loop thread and
// waits for it. Safe to call when the transport was never started, and more than once.
void GigeFini();

// True once GigeEnable has created the manager.
bool GigeStarted();

// One GigE camera known to the manager.
struct GigeCameraInfo {
    std::string name;  // 8-bit camera name (the identifier is "~" + name)
    DeviceV2 record;   // its enumeration record
};

// The process-wide GigE manager.
class GMngr {
public:
    // Appends, under the manager's lock, the record of every GigE camera it knows, in its own
    // order; does nothing when the manager does not exist.
    static void CopyCameras(std::vector<DeviceV2>& records);

    // The camera of that name (8-bit), or null.
    static std::shared_ptr<GigeCameraInfo> FindCamera(const char* name);
};

// The GigE camera object.
class ImplGam {
public:
    // Opens the GigE camera of an identifier beginning with "~" with the open parameters
    // (both wide); null when the manager does not exist or knows no camera of that name.
    static IKorvis* Create(const char16_t* id, const char16_t* params);
};
