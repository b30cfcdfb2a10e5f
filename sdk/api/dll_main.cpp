// Load-time start-up and unload of libquendelvis.so: the start-up sequence runs before dlopen
// (or the program's start) returns, so no export runs before it; the unload steps run at
// dlclose or process exit; no thread the library or libusb started outlives them.
#include "platform/usb/usb_backend.h"
#include "platform/wintypes.h"
#include "sdk/core/log.h"
#include "sdk/core/startup.h"
#include "sdk/gige/gige.h"
#include "sdk/kernels/simd_path.h"

namespace {

__attribute__((constructor)) void libraryLoaded()
{
    InitDll();
    // The kernels' vector path, from the features start-up detected: chosen once, here.
    ChooseKernelPaths();
}

__attribute__((destructor)) void libraryUnloading()
{
    // The CPU-usage thread leaves its loop and is joined, then the policy lock goes.
    FiniDll();
    // The GigE manager's loop thread ends before the code is unmapped.
    if (GigeStarted()) {
        if (LogInfoOn()) {
            LogMessage("%s", "gige_fini");
            LogMessage("%s", "fini");
        }
        GigeFini();
    }
    // libusb's device-monitor thread is stopped and joined: libusb goes with this library.
    if (!platform::usb::ShutdownLibusbBackend() && LogInfoOn())
        LogMessage("%s", "usb devices still open at unload");
}

}  // namespace
