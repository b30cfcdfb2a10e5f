/*
 * Builds a list of attached cameras and turns an identifier from that list back into an open
 * camera object. Enumeration probes driver device names, generic USB interface paths and the GigE
 * manager in turn, collecting everything in one vector of records. The id text links the two
 * halves: its first character tells the opening code which source it came from, and the product id
 * inside it selects the model table entry whose factory builds the camera. The model table must be
 * initialised before either half reads it. Stored camera names take a separate path, over USB or
 * GigE according to the same id.
 */
#include "sdk/camera/enumerate.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include "platform/usb/usb_backend.h"
#include "platform/utf.h"
#include "sdk/camera/ikorvis.h"
#include "sdk/core/implcfg.h"
#include "sdk/core/log.h"
#include "sdk/device/cusb.h"
#include "sdk/device/model.h"
#include "sdk/gige/gige.h"

namespace {

bool Empty(const char16_t* text) { return !text || text[0] == 0; }

std::string Utf8(const char16_t* text) { return platform::utf16ToUtf8(text); }

// Copies text into a 64-character record field, cut at 63 characters and terminated.
void SetField(char16_t (&field)[64], const std::u16string& text)
{
    const size_t n = std::min<size_t>(text.size(), 63);
    std::memcpy(field, text.data(), n * sizeof(char16_t));
    field[n] = 0;
}

// The record keeps a pointer to the model, not a copy, so the model must outlive every record made
// from it. That is why callers pass table rows and not temporaries.
DeviceV2 MakeRecord(const ModelRecord& model, const std::string& id)
{
    DeviceV2 r{};
    SetField(r.displayName, std::u16string(model.name, platform::utf16Length(model.name, 63)));
    SetField(r.id, platform::utf8ToUtf16(id));
    r.model = &model;
    return r;
}

// The vendor and product ids of a USB interface path ("\\?\usb#vid_....&pid_....", either case
// of its prefix); false unless both are non-zero.
bool ParseUsbPath(const std::string& path, unsigned short& vid, unsigned short& pid)
{
    // Both outputs start at zero, so a path that matches neither pattern leaves no stale ids.
    // Literal characters in a sscanf format are case-sensitive, hence one attempt for each
    // spelling; %4hx itself takes hex digits of either case.
    vid = pid = 0;
    if (std::sscanf(path.c_str(), "\\\\?\\usb#vid_%4hx&pid_%4hx", &vid, &pid) != 2 &&
        std::sscanf(path.c_str(), "\\\\?\\USB#VID_%4hx&PID_%4hx", &vid, &pid) != 2)
        return false;
    return vid != 0 && pid != 0;
}

// Puts the mode prefix, if there is one, in front of the first record's id, so that OpenInternal
// parses it just as if the caller had typed both. Returns null when nothing is attached.
IKorvis* OpenFirst(char16_t prefix)
{
    std::vector<DeviceV2> records = EnumerateCameras(EnumFilter::All);
    if (records.empty())
        return nullptr;
    std::u16string id;
    if (prefix)
        id.push_back(prefix);
    id += records[0].id;
    return OpenInternal(id.c_str());
}

}  // namespace

void MakeNamesUnique(std::vector<DeviceV2>& records)
{
    if (records.size() < 2)
        return;
    // Comparisons use this snapshot, because the loop below rewrites displayName as it goes.
    // Without it, renaming the first duplicate would hide it from the later ones.
    std::vector<std::u16string> names;
    names.reserve(records.size());
    for (const DeviceV2& r : records)
        names.emplace_back(r.displayName, platform::utf16Length(r.displayName, 64));
    for (size_t i = 0; i < records.size(); ++i) {
        unsigned total = 0, earlier = 0;
        for (size_t j = 0; j < records.size(); ++j) {
            if (names[j] != names[i])
                continue;
            ++total;
            if (j < i)
                ++earlier;
        }
        // Names that occur once stay as they are. For "A", "B", "A" the result is "A #1", "B", "A
        // #2".
        if (total > 1)
            SetField(records[i].displayName, names[i] + u" #" + platform::utf8ToUtf16(std::to_string(earlier + 1)));
    }
}

std::vector<DeviceV2> EnumerateCameras(EnumFilter filter)
{
    ModelTableInit();
    std::vector<DeviceV2> records;
    auto wanted = [&](const ModelRecord& m) {
        return filter == EnumFilter::All || !(m.flag & FLAG_FILTERWHEEL);
    };

    // 1. Camera-driver devices "korvis-<n>-<pid>", n 0 to 19, for every product id of the table.
    char name[32];
    // The USB rows (GigE models fill later slots at run time, while this may run).
    for (size_t i = 0; i < MODEL_TABLE_SIZE && ModelList[i]; ++i) {
        const ModelRecord& model = ModelTable[i].model;
        for (uint16_t pid : model.pid) {
            if (!pid)
                continue;
            for (unsigned n = 0; n < 20; ++n) {
                std::snprintf(name, sizeof name, "korvis-%u-%04x", n, pid);
                // The stored id drops the "korvis-" prefix: n = 3 and pid 0x1a2b probe
                // "korvis-3-1a2b" and store "3-1a2b", the form that OpenInternal scans with
                // "%u-%4hx".
                if (platform::usb::UsbDriverDeviceExists(name) && wanted(model))
                    records.push_back(MakeRecord(model, name + std::strlen("korvis-")));
            }
        }
    }

    // 2. Generic USB devices of the camera interface class; the identifier is the path without
    //    its class suffix.
    const std::string suffix = std::string("#") + platform::usb::USB_INTERFACE_CLASS;
    for (const std::string& path : platform::usb::UsbListInterfacePaths()) {
        unsigned short vid = 0, pid = 0;
        if (!ParseUsbPath(path, vid, pid) || vid != QV_USB_VENDOR)
            continue;
        const ModelRecord* model = ModelFindByIds(vid, pid);
        // The path must end in exactly the expected class suffix. Cutting at the last '#' leaves
        // an id that still begins with a backslash, which sends OpenInternal to its path branch.
        const size_t hash = path.rfind('#');
        if (!model || hash == std::string::npos || path.compare(hash, std::string::npos, suffix) != 0)
            continue;
        if (wanted(*model))
            records.push_back(MakeRecord(*model, path.substr(0, hash)));
    }

    // 3. GigE cameras, once the transport runs.
    gige::GMngr::CopyCameras(records);

    // Runs last, so that equal names are numbered across all three sources and not within each
    // one.
    MakeNamesUnique(records);
    return records;
}

// Returns the capped count even when out is null. Otherwise out must have room for that many
// records, at most QUENDELVIS_MAX.
unsigned CopyRecords(const std::vector<DeviceV2>& records, DeviceV2* out)
{
    const size_t count = std::min<size_t>(records.size(), QUENDELVIS_MAX);
    if (out && count)
        std::memcpy(out, records.data(), count * sizeof(DeviceV2));
    return static_cast<unsigned>(count);
}

void ApplyStoredNames(DeviceV2* records, unsigned count)
{
    for (unsigned i = 0; records && i < count; ++i) {
        char name[QUENDELVIS_NAME_SIZE] = {};
        // A failed lookup or an empty stored name leaves the display name from enumeration in
        // place.
        if (GetCameraName(records[i].id, name) != S_OK)
            continue;
        std::u16string wide;
        if (platform::utf8ToUtf16(name, wide) && !wide.empty())
            SetField(records[i].displayName, wide);
    }
}

IKorvis* OpenInternal(const char16_t* id)
{
    if (LogInfoOn())
        LogMessage("%s: %s", "OpenInternal", Utf8(id).c_str());
    if (Empty(id))
        return nullptr;
    std::u16string ident(id);
    std::u16string params = u"wb=temptint;ae=true";
    if (ident[0] == u'$') {
        params = u"wb=rgb;ae=false";
        ident.erase(0, 1);
    } else if (ident[0] == u'@') {
        params = u"wb=rgb;ae=true";
        ident.erase(0, 1);
    }
    // The tail keeps its leading semicolon, so it joins the defaults directly: "$3-1a2b;x=1" gives
    // params "wb=rgb;ae=false;x=1" and ident "3-1a2b".
    const size_t semi = ident.find(u';');
    if (semi != std::u16string::npos) {
        params += ident.substr(semi);
        ident.erase(semi);
        if (LogInfoOn())
            LogMessage("%s: id = %s, param = %s", "OpenInternal", Utf8(ident.c_str()).c_str(),
                       Utf8(params.c_str()).c_str());
    }
    if (ident.empty())
        return nullptr;
    if (ident[0] == u'~')
        return GigeOpen(ident.c_str(), params.c_str());

    ModelTableInit();
    const std::string narrow = Utf8(ident.c_str());
    ModelTableEntry* entry = nullptr;
    unsigned short vid = 0, pid = 0;
    if (ident[0] == u'\\') {
        if (ParseUsbPath(narrow, vid, pid) && vid == QV_USB_VENDOR)
            entry = ModelEntryByIds(vid, pid);
    } else {
        // The number only has to be present for the form to match; the product id alone selects
        // the entry. The factory receives the whole ident, number included.
        unsigned number = 0;
        if (std::sscanf(narrow.c_str(), "%u-%4hx", &number, &pid) == 2 && pid != 0)
            entry = ModelEntryByIds(QV_USB_VENDOR, pid);
    }
    if (!entry)
        return nullptr;
    if (LogInfoOn())
        LogMessage("%s: %s, %s", "OpenInternal", Utf8(entry->model.name).c_str(),
                   entry->model.code ? entry->model.code : "");
    if (!entry->factory)
        return nullptr;  // the model's camera class is not part of this build
    // The factory's camera object owns the settings store once it exists; a factory that makes
    // none leaves the store to us.
    auto* cfg = new Implcfg(entry->model.name, params.c_str());
    IKorvis* handle = nullptr;
    try {
        handle = entry->factory(ident.c_str(), cfg, &entry->model);
    } catch (const std::exception& e) {
        // Nothing may cross the exported interface. A construction that throws has released its
        // memory; the settings store went with its camera object once that owned it, so it is
        // not freed here (at worst an allocation failure before that point leaves it behind).
        if (LogErrorOn())
            LogMessage("%s: construction failed, %s", "OpenInternal", e.what());
        return nullptr;
    }
    // No camera object took the settings store, so it is still owned here.
    if (!handle)
        delete cfg;
    return handle;
}

IKorvis* OpenCamera(const char16_t* id)
{
    if (Empty(id))
        return OpenFirst(0);
    // A bare prefix means the first camera in that mode. Reading id[1] is within bounds because
    // id[0] is not the terminator.
    if ((id[0] == u'$' || id[0] == u'@') && id[1] == 0)
        return OpenFirst(id[0]);
    return OpenInternal(id);
}

// The index refers to a fresh enumeration, so it can mean another camera if devices came or went
// since the caller's list was made. The limit matches the cap in CopyRecords.
IKorvis* OpenCameraByIndex(unsigned index)
{
    std::vector<DeviceV2> records = EnumerateCameras(EnumFilter::All);
    if (index >= std::min<size_t>(records.size(), QUENDELVIS_MAX))
        return nullptr;
    return OpenInternal(records[index].id);
}

HRESULT PutCameraName(const char16_t* id, const char* name)
{
    if (!id || !name || std::strlen(name) >= QUENDELVIS_NAME_SIZE)
        return E_INVALIDARG;
    if (id[0] == u'@' || id[0] == u'$')
        ++id;
    CUsb device(id);
    HRESULT hr = device.OpenInternalHandle();
    if (FAILED(hr))
        return hr;
    hr = device.putName(name);
    // Closes the handle whether or not the write succeeded, while hr still carries the result of
    // the write.
    device.CloseInternalHandle();
    return hr;
}

HRESULT ReadStoredName(const char16_t* id, char* name)
{
    if (!id || !name)
        return E_INVALIDARG;
    // Reading into a local buffer leaves the caller's name untouched unless the result is S_OK. On
    // success the full QUENDELVIS_NAME_SIZE bytes are copied, so name must be at least that large.
    char text[QUENDELVIS_NAME_SIZE] = {};
    HRESULT hr = GetStoredName(id, text);
    if (hr == S_OK) {
        text[QUENDELVIS_NAME_SIZE - 1] = 0;
        std::memcpy(name, text, QUENDELVIS_NAME_SIZE);
    }
    return hr;
}

HRESULT GetCameraName(const char16_t* id, char* name)
{
    if (!id || !name)
        return E_INVALIDARG;
    if (id[0] != u'~')
        return ReadStoredName(id, name);
    return GigeCameraName(id, name);
}
