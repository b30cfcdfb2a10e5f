// The camera library's model record and construction constants for an emulated USB camera. The
// emulator keeps its own description of its models; tests that drive the library's device
// classes directly over an emulated camera hand them the library's record, as the library does.
#pragma once

#include "sdk/device/model.h"
#include "sdk/device/model_params.h"
#include "virtual/virtual_usb.h"

inline ModelRecord* LibraryModel(const qv::virt::VirtualCamera* cam)
{
    ModelTableInit();
    return cam ? ModelFindByIds(QV_USB_VENDOR, cam->productId()) : nullptr;
}

inline const UsbModelParams* LibraryParams(const qv::virt::VirtualCamera* cam)
{
    const ModelRecord* m = LibraryModel(cam);
    return m ? FindUsbModelParams(m->code) : nullptr;
}
