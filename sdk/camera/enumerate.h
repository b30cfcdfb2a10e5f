// Enumeration of the connected cameras, open by identifier, and the user name stored in a
// camera: the bodies behind the enumeration, open and name exports, also used by the library's
// own code that opens a camera by identifier.
#pragma once

#include <vector>

#include "platform/wintypes.h"
#include "sdk/include/quendelvis.h"

// Which cameras an enumeration lists.
enum class EnumFilter {
    All,           // every camera, filter wheels included
    NoFilterWheel  // cameras only (filter wheels of the USB table left out; GigE never filtered)
};

// The records of every camera in list order: camera-driver devices (model-table order, device
// numbers 0 to 19), generic USB devices (the platform's order), GigE cameras; display names
// shared by several records get " #n".
std::vector<DeviceV2> EnumerateCameras(EnumFilter filter);

// Copies at most 128 records into `out` (when not null) and returns their number.
unsigned CopyRecords(const std::vector<DeviceV2>& records, DeviceV2* out);

// Appends " #n" to every display name shared by more than one record (n counts the records of
// that name in list order, from 1).
void MakeNamesUnique(std::vector<DeviceV2>& records);

// Replaces, in each record, the display name by the name stored in the camera when it reads
// back (GetCameraName S_OK and valid UTF-8).
void ApplyStoredNames(DeviceV2* records, unsigned count);

// Opens by identifier ("$"/"@" prefix, ";" parameters): the GigE open for "~name", else the
// model of the table and its factory. Null when nothing can be opened.
IKorvis* OpenInternal(const char16_t* id);

// Quendelvis_Open without its call line: null or empty opens the first camera, "$" or "@"
// alone the first camera with that prefix, anything else by identifier.
IKorvis* OpenCamera(const char16_t* id);

// The open by enumeration index (null past the list).
IKorvis* OpenCameraByIndex(unsigned index);

// Stores the user name in a camera (the 72-byte record at EEPROM address 0) through a
// temporary device connection; a leading "$" or "@" of the identifier is skipped.
HRESULT PutCameraName(const char16_t* id, const char* name);

// Reads the stored user name of a USB camera into 64 bytes (terminated): S_OK, S_FALSE for an
// empty name, E_UNEXPECTED without a name record, E_NOTIMPL when the record cannot be read,
// the open's failure otherwise. The identifier is taken as given.
HRESULT ReadStoredName(const char16_t* id, char* name);

// Quendelvis_get_Name: for "~name" the GigE camera's own name (E_UNEXPECTED before the GigE
// transport runs, E_INVALIDARG for an unknown camera), else ReadStoredName.
HRESULT GetCameraName(const char16_t* id, char* name);
