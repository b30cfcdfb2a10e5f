// The GigE manager: adapters, discovery, the loop thread of every control channel, the model
// records of GigE cameras, and the transport's entry points (see gige.h).
#include "sdk/gige/gige.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <list>

#include "platform/utf.h"
#include "sdk/core/log.h"

namespace gige {

namespace {

// Finds GigE cameras and keeps them connected, from one loop thread that GigeEnable starts. The
// loop broadcasts discovery requests on each adapter; a valid reply becomes a GCam with its own
// control socket and a model record shared with equal cameras. The loop then services the cameras
// and drops those whose service call fails, and the callback reports cameras added or dropped. The
// entry points reach the manager under g_managerLock, which is taken before the manager's own
// lock_ where both are needed.
std::atomic<ModelStore> g_modelStore{nullptr};
std::atomic<CameraOpener> g_opener{nullptr};

// Model records built from descriptions, with the texts and tables they point at; never freed
// (enumeration records handed out keep pointing at them).
struct OwnedModel {
    // The record points at the name, code and table beside it, so an entry must stay where it is
    // once those pointers are set. A std::list keeps its elements in place as it grows.
    std::u16string name;
    std::string code;
    Resolution table[kMaxResolutions] = {};
    ModelRecord record{};
    // What cameras are given: the record returned by the model store, or this entry's own record
    // when no store is set.
    const ModelRecord* stored = nullptr;
    uint32_t uses = 0;  // cameras that use the record
};
std::mutex g_modelLock;
// Never destroyed: the manager's loop may still run while the process ends.
std::list<OwnedModel>& g_models = *new std::list<OwnedModel>;

// A parameter the camera does not list counts as 0.
int32_t ParamMax(const GInfo& g, uint32_t id) { return g.param(id) ? g.param(id)->max : 0; }
int32_t ParamDef(const GInfo& g, uint32_t id) { return g.param(id) ? g.param(id)->def : 0; }

// Compares the fields after the display name and the name itself.
bool SameModel(const OwnedModel& a, const OwnedModel& b)
{
    const size_t from = offsetof(ModelRecord, flag);
    const size_t to = offsetof(ModelRecord, res) + sizeof(ModelRecord::res);
    // Texts are compared by content, because the record's name pointer is not yet set in a fresh
    // description. Unused table entries are zero on both sides, so comparing the whole array
    // works.
    return a.name == b.name && a.code == b.code &&
           std::memcmp(reinterpret_cast<const char*>(&a.record) + from,
                       reinterpret_cast<const char*>(&b.record) + from, to - from) == 0 &&
           std::memcmp(a.table, b.table, sizeof a.table) == 0 && a.record.defres == b.record.defres &&
           a.record.gainmin == b.record.gainmin && a.record.gainmax == b.record.gainmax &&
           a.record.gaindef == b.record.gaindef;
}

GMngr* g_manager = nullptr;
std::mutex g_managerLock;

}  // namespace

void SetModelStore(ModelStore store) { g_modelStore = store; }
void SetCameraOpener(CameraOpener opener) { g_opener = opener; }

// Turns a camera description into a model record and returns a shared one for equal descriptions.
// Each successful call counts one use, which ReleaseModelRecord has to give back. Null means no
// room, or that the store refused.
const ModelRecord* ModelRecordFor(const GInfo& g)
{
    OwnedModel m;
    m.name = platform::utf8ToUtf16(!g.productName.empty() ? g.productName : g.modelName);
    m.code = g.modelName;
    ModelRecord& r = m.record;
    r.flag = g.flags;
    const GParam* speed = g.param(15);
    const bool bandwidth = (g.flags >> 38) & 1;
    // With bit 38 of the flags set, both speeds are 9 whatever parameter 15 says. Otherwise its
    // maximum and default are used, or 0 if it is absent.
    r.maxspeed = bandwidth ? 9 : speed ? static_cast<uint32_t>(speed->max) : 0;
    r.speed = bandwidth ? 9 : speed ? static_cast<uint8_t>(speed->def) : 0;
    r.preview = static_cast<uint32_t>(std::min(g.res.size(), kMaxResolutions));
    for (uint32_t i = 0; i < r.preview; ++i) {
        const GResolution& e = g.res[i];
        m.table[i] = {e.width, e.height, e.framerate, e.numerator, e.denominator};
        r.res[i] = {e.width, e.height};
    }
    // g.res must not be empty, since front() of an empty vector is undefined.
    r.maxwidth = g.res.front().width;
    r.maxheight = g.res.front().height;
    // Raised to 0 before the cast: a maximum of -1 would otherwise become 4294967295.
    r.maxfanspeed = static_cast<uint32_t>(std::max(ParamMax(g, 4124), 0));
    r.fanspeed = static_cast<uint8_t>(ParamDef(g, 4124));
    r.ioctrol = g.ioCount;
    r.xpixsz = g.pixelX;
    r.ypixsz = g.pixelY;
    if (const GParam* gain = g.param(kCmdGain)) {
        r.gainmin = static_cast<uint16_t>(gain->min);
        r.gainmax = static_cast<uint16_t>(gain->max);
        r.gaindef = static_cast<uint16_t>(gain->def);
    } else {
        r.gainmin = r.gainmax = r.gaindef = 100;  // no analog gain: unity
    }
    r.heatmax = static_cast<uint32_t>(std::max(ParamMax(g, 32), 0));
    r.lightsourcemax = static_cast<uint16_t>(std::max(ParamMax(g, 33), 0));
    r.tectarget = ParamDef(g, 4126);
    r.cg = static_cast<uint8_t>(ParamDef(g, 19));
    r.lownoise = ParamDef(g, 22) != 0;
    r.denoise = ParamDef(g, 53) != 0;
    // The three values count as a set. If one is missing, hdrk is 1 and the other two stay 0.
    if (g.param(54) && g.param(55) && g.param(56)) {
        r.hdrk = static_cast<uint16_t>(ParamDef(g, 54));
        r.hdrb = static_cast<uint16_t>(ParamDef(g, 55));
        r.hdrthreshold = static_cast<uint16_t>(ParamDef(g, 56));
    } else {
        r.hdrk = 1;
    }
    r.defres = g.defaultRes;
    r.curve = static_cast<uint8_t>(g.options & 1);
    r.spareA = g.modelValue32;
    r.spareB = g.modelByte;
    // Indexes 0, 4 and 8 are the diagonal, so this writes the identity matrix.
    for (int i = 0; i < 9; ++i)
        r.matrix[i] = i % 4 == 0 ? 1.0 : 0.0;
    r.wbgain[0] = r.wbgain[1] = r.wbgain[2] = 0;

    std::lock_guard<std::mutex> lock(g_modelLock);
    for (OwnedModel& o : g_models)
        if (SameModel(o, m)) {
            ++o.uses;
            return o.stored;
        }
    OwnedModel* o = nullptr;
    const ModelRecord* replace = nullptr;
    if (g_models.size() < kMaxGigeModels) {
        g_models.push_back(std::move(m));
        o = &g_models.back();
    } else {
        // All records made: one that no camera uses any more takes the new model.
        for (OwnedModel& old : g_models)
            if (old.uses == 0) {
                o = &old;
                break;
            }
        if (!o) {
            if (LogErrorOn())
                LogMessage("%s: no room for another model, %s", "GCam", g.modelName.c_str());
            return nullptr;
        }
        // Passing the store's earlier record lets the store rewrite that one for the new model. If
        // the entry had been using its own record, there is nothing to replace and null is passed.
        replace = o->stored != &o->record ? o->stored : nullptr;
        o->name = std::move(m.name);
        o->code = std::move(m.code);
        std::memcpy(o->table, m.table, sizeof o->table);
        o->record = m.record;
    }
    // Set after the texts have reached their final place, since moving a string can change its
    // c_str() address, and before the store call, which receives these pointers.
    o->record.name = o->name.c_str();
    o->record.code = o->code.c_str();
    o->record.restable = o->table;
    o->stored = &o->record;
    if (ModelStore store = g_modelStore.load()) {
        o->stored = store(o->record, replace);
        if (!o->stored) {
            if (replace)
                o->stored = &o->record;  // the slot stays the manager's own, unused
            else
                g_models.pop_back();
            return nullptr;
        }
    }
    o->uses = 1;
    return o->stored;
}

// Gives back one use. The entry stays in the list at 0 uses, so the same model can return to the
// same record; once the list is full, such an entry may be given to another model. A pointer that
// matches no entry in use changes nothing.
void ReleaseModelRecord(const ModelRecord* record)
{
    if (!record)
        return;
    std::lock_guard<std::mutex> lock(g_modelLock);
    for (OwnedModel& o : g_models)
        if (o.stored == record && o.uses > 0) {
            --o.uses;
            return;
        }
}

// ---------------------------------------------------------------------------------------------
// Manager

GMngr::GMngr(AdapterSource& adapters, platform::Clock& clock, QUENDELVIS_GIGE_CALLBACK callback, void* context)
    : adapterSource_(adapters), clock_(clock), callback_(callback), context_(context)
{
    // Non-blocking, so the read loop that drains it in loop() ends when the counter is empty.
    wakeFd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
}

GMngr::~GMngr()
{
    // The loop has to be over before the cameras are cleared and before wakeFd_ is closed, because
    // it waits on that descriptor.
    stop();
    {
        std::lock_guard<std::mutex> g(lock_);
        cameras_.clear();
    }
    if (wakeFd_ >= 0)
        ::close(wakeFd_);
}

HRESULT GMngr::start()
{
    for (const GAdapterInfo& info : adapterSource_.list()) {
        auto socket = std::make_unique<UdpSocket>();
        // An adapter whose socket cannot be set up is skipped, and the rest still start.
        if (!socket->open(info.address, 0) || !socket->setBroadcast())
            continue;
        if (LogInfoOn())
            LogMessage("%s: %s, mtu = %d, ifindex = %d", "GMngr", AddressText(info.address).c_str(),
                       static_cast<int>(info.mtu), static_cast<int>(info.ifindex));
        adapters_.push_back({info, std::move(socket)});
    }
    if (adapters_.empty())
        return E_NOINTERFACE;
    // Set before the thread begins, or the loop could see false and end at once.
    running_ = true;
    lastBroadcast_ = clock_.nowMs() - 1000;  // the first discovery goes out at once
    thread_ = std::thread([this] { loop(); });
    return S_OK;
}

// Clears the flag first and then wakes the loop, which checks it right after waiting. Do not call
// this from the discovery callback: that runs on the loop thread, which would then be joining
// itself. A second call does no harm.
void GMngr::stop()
{
    running_ = false;
    wake();
    if (thread_.joinable())
        thread_.join();
}

void GMngr::wake()
{
    if (wakeFd_ >= 0) {
        const uint64_t one = 1;
        [[maybe_unused]] ssize_t n = ::write(wakeFd_, &one, sizeof one);
    }
}

void GMngr::copyCameras(std::vector<DeviceV2>& records)
{
    std::lock_guard<std::mutex> g(lock_);
    for (const auto& [name, cam] : cameras_)
        records.push_back(cam->record());
}

// The shared pointer keeps the camera alive for the caller, even if the loop drops it from the map
// meanwhile.
std::shared_ptr<GCam> GMngr::findCamera(const std::string& name)
{
    std::lock_guard<std::mutex> g(lock_);
    auto it = cameras_.find(name);
    return it == cameras_.end() ? nullptr : it->second;
}

void GMngr::broadcast()
{
    const std::vector<uint8_t> request = DiscoveryRequest();
    for (Adapter& a : adapters_)
        a.socket->sendTo(request.data(), request.size(), a.info.broadcast, kDiscoveryPort);
    lastBroadcast_ = clock_.nowMs();
}

void GMngr::loop()
{
    if (LogInfoOn())
        LogMessage("%s: <--", "loop");
    std::vector<int> fds;
    std::vector<uint8_t> readable;
    std::vector<std::shared_ptr<GCam>> cams;
    uint8_t buffer[kMaxDatagram];
    while (running_) {
        // Works on a snapshot, so the lock is not held while cameras are serviced. The copies keep
        // dropped cameras alive and the indexes steady until the turn ends.
        cams.clear();
        {
            std::lock_guard<std::mutex> g(lock_);
            for (const auto& [name, cam] : cameras_)
                cams.push_back(cam);
        }
        fds.clear();
        // The order fixes the indexes used below: 0 is the wake descriptor, then the adapters,
        // then the cameras. With two adapters the first camera is at 3.
        fds.push_back(wakeFd_);
        for (Adapter& a : adapters_)
            fds.push_back(a.socket->fd());
        for (const auto& cam : cams)
            fds.push_back(cam->controlFd());
        const bool any = WaitReadable(fds, 10, readable);
        if (!running_)
            break;
        for (const auto& cam : cams)
            cam->triggerreq();
        const uint64_t now = clock_.nowMs();
        // start() sets the last time 1000 back, and 1000 > 999 sends the first request in the
        // first turn.
        if (now - lastBroadcast_ > 999)
            broadcast();
        bool removed = false;
        for (const auto& cam : cams) {
            if (cam->service(now))
                continue;
            if (LogInfoOn())
                LogMessage("%s: disconnect, ip = %s", "timeout", cam->info().ip.c_str());
            std::lock_guard<std::mutex> g(lock_);
            cameras_.erase(cam->info().name);
            removed = true;
        }
        // Called once per turn however many cameras went, and after lock_ is released, so the
        // callback can list cameras without a deadlock.
        if (removed && callback_)
            callback_(context_);
        if (!any)
            continue;
        if (readable[0]) {
            uint64_t v;
            while (::read(wakeFd_, &v, sizeof v) > 0) {
            }
        }
        for (size_t i = 0; i < adapters_.size(); ++i) {
            if (!readable[1 + i])
                continue;
            // At most 16 datagrams per adapter and turn, so a flood on one cannot hold up the
            // cameras; what is left waits for the next turn.
            for (int k = 0; k < 16; ++k) {
                uint32_t sender = 0;
                uint16_t port = 0;
                const int n = adapters_[i].socket->receiveFrom(buffer, sizeof buffer, sender, port);
                if (n <= 0)
                    break;
                // The third header byte is not checked. The body starts at byte 4 and may be
                // empty.
                if (n > 3 && buffer[0] == 'X' && buffer[1] == 'W' && buffer[3] == 'B')
                    onDiscovery(adapters_[i], buffer + 4, static_cast<size_t>(n) - 4, sender);
            }
        }
        for (size_t i = 0; i < cams.size(); ++i)
            if (readable[1 + adapters_.size() + i])
                cams[i]->readControl();
    }
    if (LogInfoOn())
        LogMessage("%s: -->", "loop");
}

void GMngr::onDiscovery(Adapter& adapter, const uint8_t* body, size_t length, uint32_t sender)
{
    const std::string senderText = AddressText(sender);
    std::string name;
    if (!PeekCameraName(body, length, name))
        return;
    // A camera without a name is listed under its address.
    if (name.empty())
        name = senderText;
    std::shared_ptr<GCam> known;
    {
        std::lock_guard<std::mutex> g(lock_);
        auto it = cameras_.find(name);
        // The limit applies to new names; a listed camera can still be refreshed when the map is
        // full.
        if (it != cameras_.end())
            known = it->second;
        else if (cameras_.size() >= QUENDELVIS_MAX)
            return;
    }
    GInfo info;
    const bool valid = gige_unpack(body, length, senderText.c_str(), info) && gige_fix(info, senderText.c_str());
    if (known) {
        // The first address to use a name keeps it: a reply with the same name from elsewhere is
        // ignored while that camera is listed.
        if (known->info().ip != senderText)
            return;
        // A camera that started again under its name answers from other ports: unless a session
        // is open on the old channel, the new description replaces it.
        const bool moved = valid && (info.controlPort != known->info().controlPort ||
                                     info.streamPort != known->info().streamPort);
        if (!moved || known->session() != 0) {
            known->touch();  // heard again
            return;
        }
        std::lock_guard<std::mutex> g(lock_);
        cameras_.erase(name);
    }
    if (!valid)
        return;
    // A reply speaks for the address it came from only.
    if (info.ip != senderText) {
        if (LogErrorOn())
            LogMessage("%s: ip = %s, sender = %s", "gige_fix", info.ip.c_str(), senderText.c_str());
        return;
    }
    const uint32_t payload = PayloadSizeFor(adapter.info.mtu, info.headerSize());
    uint32_t address = 0;
    ParseAddress(info.ip, address);
    auto control = std::make_unique<UdpSocket>();
    // Bound to the address of the adapter that heard the reply and connected to the camera's
    // control port.
    if (!control->open(adapter.info.address, 0) || !control->connect(address, info.controlPort))
        return;
    const ModelRecord* model = ModelRecordFor(info);
    if (!model)
        return;
    // info is moved from here, so the payload size, address and model had to be worked out before.
    auto cam = std::make_shared<GCam>(adapter.info, payload, std::move(info), std::move(control), [this] { wake(); },
                                      clock_);
    // Done before the camera enters the map, so other threads do not find it without a model.
    cam->setModel(model);
    {
        std::lock_guard<std::mutex> g(lock_);
        cameras_.emplace(name, cam);
    }
    if (callback_)
        callback_(context_);
}

// The lock covers just the reading of the pointer, which may go stale afterwards. GigeStarted
// merely tests it for null; work on the manager goes through CopyCameras and FindCamera.
GMngr* GMngr::Instance()
{
    std::lock_guard<std::mutex> g(g_managerLock);
    return g_manager;
}

// Both hold the global lock while they use the manager: a start that found no adapter is
// replaced by the next one.
void GMngr::CopyCameras(std::vector<DeviceV2>& records)
{
    std::lock_guard<std::mutex> g(g_managerLock);
    if (g_manager)
        g_manager->copyCameras(records);
}

std::shared_ptr<GCam> GMngr::FindCamera(const char* name)
{
    std::lock_guard<std::mutex> g(g_managerLock);
    return g_manager && name ? g_manager->findCamera(name) : nullptr;
}

}  // namespace gige

// ---------------------------------------------------------------------------------------------
// Entry points

HRESULT GigeEnable(QUENDELVIS_GIGE_CALLBACK callback, void* context)
{
    std::lock_guard<std::mutex> guard(gige::g_managerLock);
    // While a manager with adapters exists, a second call keeps the first callback and context.
    if (gige::g_manager && gige::g_manager->adapterCount() > 0)
        return S_FALSE;
    // A start that found no adapter is replaced: adapters may have come up since.
    delete gige::g_manager;
    gige::g_manager = new gige::GMngr(gige::SystemAdapters(), platform::systemClock(), callback, context);
    if (LogInfoOn())
        LogMessage("%s", "init");
    // If no adapter is found, the manager stays in place without a thread, so GigeStarted is true
    // and the next call replaces it.
    return gige::g_manager->start();
}

void GigeFini()
{
    gige::GMngr* manager = nullptr;
    {
        std::lock_guard<std::mutex> guard(gige::g_managerLock);
        // Taken out under the lock but stopped outside it. The loop thread may be in a callback
        // that is waiting for this lock, and joining it while holding the lock would deadlock.
        std::swap(manager, gige::g_manager);
    }
    if (manager) {
        manager->stop();
        delete manager;
    }
}

bool GigeStarted() { return gige::GMngr::Instance() != nullptr; }

IKorvis* GigeOpen(const char16_t* id, const char16_t* params)
{
    // Needs "~" followed by at least one character; the rest is the camera's name in the map.
    if (!id || id[0] != u'~' || id[1] == 0)
        return nullptr;
    std::shared_ptr<gige::GCam> cam = gige::GMngr::FindCamera(platform::utf16ToUtf8(id + 1).c_str());
    gige::CameraOpener opener = gige::g_opener.load();
    if (!cam || !opener)
        return nullptr;
    return opener(cam, params);
}

HRESULT GigeCameraName(const char16_t* id, char* name)
{
    if (!id || !name)
        return E_INVALIDARG;
    if (!GigeStarted())
        return E_UNEXPECTED;
    // Accepts the name with or without the leading "~", unlike GigeOpen.
    std::shared_ptr<gige::GCam> cam = gige::GMngr::FindCamera(platform::utf16ToUtf8(id[0] == u'~' ? id + 1 : id).c_str());
    if (!cam)
        return E_INVALIDARG;
    const std::string& user = cam->info().userName;
    // Longer names are cut so the terminator fits; the caller's buffer needs QUENDELVIS_NAME_SIZE
    // bytes.
    const size_t n = std::min<size_t>(user.size(), QUENDELVIS_NAME_SIZE - 1);
    std::memcpy(name, user.data(), n);
    name[n] = 0;
    return S_OK;
}
