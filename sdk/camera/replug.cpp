// Re-plug of a camera's device: finding the device nodes of an identifier, the leave and return
// through the USB layer, and the reset on the camera opened again.
#include "sdk/camera/replug.h"

#include <cstdio>
#include <cstring>
#include <strings.h>

#include "platform/usb/usb_backend.h"
#include "platform/usb/usb_clock.h"
#include "platform/utf.h"
#include "sdk/camera/enumerate.h"
#include "sdk/camera/ikorvis.h"
#include "sdk/core/log.h"
#include "sdk/device/model.h"

namespace {

constexpr unsigned kDriverNumbers = 20;  // the camera driver's device numbers 0 to 19

bool IsUsbPath(const std::string& id, unsigned short* vid, unsigned short* pid)
{
    *vid = *pid = 0;
    if (std::sscanf(id.c_str(), "\\\\?\\usb#vid_%4hx&pid_%4hx", vid, pid) != 2 &&
        std::sscanf(id.c_str(), "\\\\?\\USB#VID_%4hx&PID_%4hx", vid, pid) != 2)
        return false;
    return *vid != 0 && *pid != 0;
}

// "N-pid" with N decimal and pid 1 to 4 hex digits, the whole text.
bool IsNumberForm(const std::string& id, unsigned short* pid)
{
    unsigned number = 0;
    int used = 0;
    if (std::sscanf(id.c_str(), "%u-%4hx%n", &number, pid, &used) != 2 || size_t(used) != id.size())
        return false;
    return id[0] >= '0' && id[0] <= '9';
}

}  // namespace

HRESULT FindDeviceNodes(const char16_t* id, std::vector<std::string>& nodes)
{
    nodes.clear();
    if (!id || !id[0])
        return E_INVALIDARG;
    std::string text = platform::utf16ToUtf8(id);
    unsigned short vid = 0, pid = 0;
    if (IsUsbPath(text, &vid, &pid)) {
        // The path of enumeration, with or without the interface class at its end.
        for (const std::string& path : platform::usb::UsbListInterfacePaths()) {
            if (strncasecmp(path.c_str(), text.c_str(), text.size()) == 0 &&
                (path.size() == text.size() || path[text.size()] == '#')) {
                nodes.push_back(path);
                break;
            }
        }
    } else {
        if (std::string("!@#$%&*").find(text[0]) != std::string::npos)
            text.erase(0, 1);
        if (text.empty() || !IsNumberForm(text, &pid))
            return E_INVALIDARG;
        for (unsigned n = 0; n < kDriverNumbers; ++n) {
            char name[32];
            std::snprintf(name, sizeof name, "korvis-%u-%04x", n, pid);
            if (platform::usb::UsbDriverDeviceExists(name))
                nodes.push_back(std::string("\\\\.\\") + name);
        }
        for (const std::string& path : platform::usb::UsbListInterfacePaths()) {
            unsigned short v = 0, p = 0;
            if (IsUsbPath(path, &v, &p) && v == QV_USB_VENDOR && p == pid)
                nodes.push_back(path);
        }
    }
    return nodes.empty() ? E_INVALIDARG : S_OK;
}

HRESULT ReplugCamera(const char16_t* id)
{
    if (!id || !id[0])
        return E_INVALIDARG;
    std::vector<std::string> nodes;
    HRESULT hr = FindDeviceNodes(id, nodes);
    if (FAILED(hr))
        return hr;
    if (nodes.size() > 1)
        return E_INVALIDARG;
    const std::string text = platform::utf16ToUtf8(id);
    const bool usbPath = strcasestr(text.c_str(), "\\\\?\\usb#vid") != nullptr;
    if (!usbPath)
        platform::usb::UsbSleep(200);

    const uint32_t e = platform::usb::UsbReplug(nodes[0]);
    if (LogInfoOn())
        LogMessage("%s: replug = %u", "replug", e);
    if (e == ERROR_ACCESS_DENIED)
        return E_ACCESSDENIED;
    if (e != 0)
        return HresultFromWin32(e);
    // The device needs time to come back before it answers.
    platform::usb::UsbSleep(1200);
    platform::usb::UsbSleep(usbPath ? 1800 : 2000);

    const std::u16string again = std::u16string(id) + u";updatefw=";
    IKorvis* cam = OpenCamera(again.c_str());
    if (!cam)
        return E_FAIL;  // the device came back but the camera does not open
    int status = 0;
    if (SUCCEEDED(cam->get_Option(OPTION_DEVICE_STATUS, &status)) && status < 0) {
        if (LogErrorOn())
            LogMessage("%s: reopen failed, hr = 0x%08x", "replug", unsigned(status));
        cam->Close();
        return E_FAIL;  // the camera object exists, but its device did not open
    }
    if (LogInfoOn())
        LogMessage("%s: device reset", text.c_str());
    hr = cam->put_Option(OPTION_DEVICE_RESET, 1);
    if (LogInfoOn())
        LogMessage("%s: device reset, hr = 0x%08x", text.c_str(), unsigned(hr));
    cam->Close();
    return S_OK;
}
