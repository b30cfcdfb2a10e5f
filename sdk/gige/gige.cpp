// The GigE transport's entry points over an empty camera list (see gige.h).
#include "sdk/gige/gige.h"

#include <atomic>
#include <mutex>

#include "sdk/core/log.h"

namespace {

// The process-wide manager. It exists from the first GigeEnable until GigeFini; with no
// network adapter to discover on it has no loop thread and never learns a camera.
struct Manager {
    std::mutex lock;
    std::vector<std::shared_ptr<GigeCameraInfo>> cameras;
    QUENDELVIS_GIGE_CALLBACK callback = nullptr;
    void* context = nullptr;
    std::atomic<bool> running{false};
};

// Plain pointer, no static destructor: GigeFini runs from the library's unload, after the
// static objects of the library may already be gone.
std::mutex g_managerLock;
Manager* g_manager = nullptr;

}  // namespace

HRESULT GigeEnable(QUENDELVIS_GIGE_CALLBACK callback, void* context)
{
    std::lock_guard<std::mutex> guard(g_managerLock);
    if (!g_manager) {
        g_manager = new Manager();
        g_manager->callback = callback;
        g_manager->context = context;
        if (LogInfoOn())
            LogMessage("%s", "init");
    }
    // No network adapter is offered to the transport: nothing to discover on.
    return E_NOINTERFACE;
}

void GigeFini()
{
    Manager* manager = nullptr;
    {
        std::lock_guard<std::mutex> guard(g_managerLock);
        manager = g_manager;
        g_manager = nullptr;
    }
    if (manager) {
        manager->running = false;  // no loop thread runs without an adapter: nothing to wake or join
        delete manager;
    }
}

bool GigeStarted()
{
    std::lock_guard<std::mutex> guard(g_managerLock);
    return g_manager != nullptr;
}

void GMngr::CopyCameras(std::vector<DeviceV2>& records)
{
    std::lock_guard<std::mutex> guard(g_managerLock);
    if (!g_manager)
        return;
    std::lock_guard<std::mutex> cameras(g_manager->lock);
    for (const auto& camera : g_manager->cameras)
        records.push_back(camera->record);
}

std::shared_ptr<GigeCameraInfo> GMngr::FindCamera(const char* name)
{
    if (!name)
        return nullptr;
    std::lock_guard<std::mutex> guard(g_managerLock);
    if (!g_manager)
        return nullptr;
    std::lock_guard<std::mutex> cameras(g_manager->lock);
    for (const auto& camera : g_manager->cameras)
        if (camera->name == name)
            return camera;
    return nullptr;
}

IKorvis* ImplGam::Create(const char16_t* id, const char16_t* params)
{
    if (!id || id[0] != u'~')
        return nullptr;
    // No camera is ever known to the manager of this transport, so there is nothing to open.
    return nullptr;
}
