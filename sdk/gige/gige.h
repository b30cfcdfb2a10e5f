// The GigE transport as the rest of the library sees it: the process-wide manager GMngr
// (adapters, discovery, the loop thread that runs every control channel), the control channel
// GCam of one camera (request queue, retries, session, value cache, its stream engine), the
// start and end of the transport, and the hooks through which the layers above store a
// camera's model record and open a camera handle (this layer sits below them).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/wintypes.h"
#include "sdk/gige/gige_engine.h"
#include "sdk/gige/gige_net.h"
#include "sdk/gige/gige_packet.h"
#include "sdk/include/quendelvis.h"
#include "sdk/include/quendelvis_model.h"

struct IKorvis;

namespace gige {

// The waiter of one request.
struct GRes {
    std::mutex lock;
    std::condition_variable done;
    bool completed = false;
    bool gaveUp = false;  // the loop gave the request up (no answer to its sends)
    std::chrono::steady_clock::time_point sent{};  // when the loop first sent it (unset: not yet)
};

class GMngr;

// The control channel of one camera.
class GCam {
public:
    using FrameFn = GEng::FrameFn;
    using EventFn = std::function<void(uint32_t code, uint32_t value)>;

    // `control` is connected to the camera's control port; `wake` wakes the loop that
    // services the channel.
    GCam(const GAdapterInfo& adapter, uint32_t payloadSize, GInfo info, std::unique_ptr<DatagramPort> control,
         std::function<void()> wake, platform::Clock& clock = platform::systemClock());
    ~GCam();
    GCam(const GCam&) = delete;
    GCam& operator=(const GCam&) = delete;

    const GInfo& info() const { return info_; }
    const DeviceV2& record() const { return record_; }
    const ModelRecord* model() const { return model_; }
    void setModel(const ModelRecord* model);
    uint32_t headerSize() const { return info_.headerSize(); }
    // The packet payload size of the camera's streams: chosen from the adapter's MTU, and the
    // standard size once a stream found that large packets do not arrive.
    uint32_t payloadSize() const { return payloadSize_.load(); }
    // The receive buffer a stream socket asks for (the kernel may give less).
    void setStreamBuffer(int bytes) { streamBuffer_ = bytes; }
    // The transport's warning about the camera's stream (empty when none), e.g. a receive
    // buffer smaller than the stream needs, with the setting that raises it.
    std::string warning();
    uint8_t session() const { return session_; }

    // Requests (any thread).
    HRESULT put(std::shared_ptr<GCmd> cmd, bool wait);
    HRESULT putParam(uint32_t command, uint32_t value, uint16_t timeout = 90, bool wait = false);
    HRESULT putArgs(uint32_t command, uint32_t a0, uint32_t a1 = 0, uint32_t a2 = 0, uint32_t a3 = 0,
                    bool wait = false);
    // A block write: one put up to 1024 bytes, else puts of 1024-byte blocks with (index,
    // count); with wait, each block must be answered (a lost block fails the write).
    HRESULT putBlock(uint32_t command, const void* data, size_t count, bool wait = false, uint16_t timeout = 90);
    HRESULT query(uint32_t command, const uint32_t args[4], std::vector<uint8_t>& out, uint16_t timeout = 90);
    HRESULT queryValue(uint32_t command, uint32_t arg0, uint32_t* value);
    HRESULT getParam(uint32_t command, int32_t* value);
    // Opens the session: 0, 0x800700AA when open already or the camera is busy, or the
    // request's failure.
    HRESULT open();
    // Ends the session (stream, close request, close marker).
    void close();

    // Streaming.
    void setCallbacks(FrameFn frame, EventFn event);
    bool hasCallbacks();
    HRESULT stop();
    HRESULT neweng(uint8_t resolution, bool bits16, const RECT& region);
    HRESULT deleng();
    std::shared_ptr<GEng> engine();
    bool streaming();

    // Loop side (the manager's loop thread, or a test).
    void triggerreq();
    void onDatagram(const uint8_t* data, size_t length);
    void readControl();  // reads what the control port has
    // Retries and give-ups of the in-flight request; false when the camera fell silent.
    bool service(uint64_t nowMs);
    int controlFd() const { return control_ ? control_->fd() : -1; }
    uint64_t lastHeard() const { return lastHeard_; }
    void touch() { lastHeard_ = clock_.nowMs(); }
    uint32_t queued();

    // The process-wide session counter (1..255, never 0).
    static uint8_t NextSession();

private:
    // Waits for the answer of a request with a waiter: RPC_E_TIMEOUT when none came.
    HRESULT await(GCmd& c);
    void req();
    void res(const uint8_t* data, size_t length);
    void cacheValue(const uint8_t* data, size_t length);
    bool idempotent();
    void event(uint32_t code, uint32_t value);

    void checkReceiveBuffer(int granted, uint64_t frameBytes, uint32_t frameRate);

    GAdapterInfo adapter_;
    std::atomic<uint32_t> payloadSize_;
    std::atomic<int> streamBuffer_{0x1000000};
    std::string warning_;
    bool bufferWarned_ = false;
    GInfo info_;
    uint32_t address_ = 0;
    DeviceV2 record_{};
    const ModelRecord* model_ = nullptr;
    std::unique_ptr<DatagramPort> control_;
    std::function<void()> wake_;
    platform::Clock& clock_;

    std::mutex lock_;  // queue, cache, callbacks, engine
    std::map<uint32_t, int32_t> cache_;
    std::deque<std::shared_ptr<GCmd>> queue_;
    std::shared_ptr<GCmd> inflight_;
    std::atomic<uint64_t> lastHeard_{0};
    uint64_t lastSend_ = 0, firstSend_ = 0;
    uint32_t answers_ = 0, answerTotal_ = 0, answerMax_ = 0;
    uint32_t sequence_ = 0, sequenceCounter_ = 0;
    uint32_t retries_ = 0;
    std::shared_ptr<GEng> engine_;
    FrameFn frameFn_;
    EventFn eventFn_;
    std::atomic<uint8_t> session_{0};
    std::vector<uint8_t> sendBuffer_;
};

// Stores a camera's model record where enumeration records may point at it (the model table
// of the layers above); returns the stored record, or null when there is no room. `replace`,
// when set, is a record stored before that no camera uses any more: the new one takes its
// place. Without a store the manager keeps the record itself.
using ModelStore = const ModelRecord* (*)(const ModelRecord& record, const ModelRecord* replace);
void SetModelStore(ModelStore store);
// Opens a handle over a camera's channel with the open parameters; set by the camera layer.
using CameraOpener = IKorvis* (*)(std::shared_ptr<GCam> camera, const char16_t* params);
void SetCameraOpener(CameraOpener opener);

// The model record of a description (display name and resolution table kept by the manager
// for the life of the process; at most kMaxGigeModels distinct ones). Each record counts the
// cameras that use it: a camera releases its record when it goes, and a record no camera uses
// is taken over by the next new model once all are in use, so cameras that came and went
// (a flood of discovery replies) do not keep a real camera out.
constexpr size_t kMaxGigeModels = 64;
const ModelRecord* ModelRecordFor(const GInfo& info);
void ReleaseModelRecord(const ModelRecord* record);

// The process-wide manager.
class GMngr {
public:
    GMngr(AdapterSource& adapters, platform::Clock& clock, QUENDELVIS_GIGE_CALLBACK callback, void* context);
    ~GMngr();
    GMngr(const GMngr&) = delete;
    GMngr& operator=(const GMngr&) = delete;

    // Opens the adapter sockets and starts the loop; E_NOINTERFACE without a usable adapter.
    HRESULT start();
    void stop();
    void wake();

    void copyCameras(std::vector<DeviceV2>& records);
    std::shared_ptr<GCam> findCamera(const std::string& name);
    size_t adapterCount() const { return adapters_.size(); }
    // Sends the discovery request on every adapter now.
    void broadcast();

    // The global manager (null before GigeEnable).
    static GMngr* Instance();
    static void CopyCameras(std::vector<DeviceV2>& records);
    static std::shared_ptr<GCam> FindCamera(const char* name);

private:
    struct Adapter {
        GAdapterInfo info;
        std::unique_ptr<UdpSocket> socket;
    };
    void loop();
    void onDiscovery(Adapter& adapter, const uint8_t* body, size_t length, uint32_t sender);

    AdapterSource& adapterSource_;
    platform::Clock& clock_;
    QUENDELVIS_GIGE_CALLBACK callback_;
    void* context_;
    std::atomic<bool> running_{false};
    std::mutex lock_;
    int wakeFd_ = -1;
    std::vector<Adapter> adapters_;
    std::map<std::string, std::shared_ptr<GCam>> cameras_;
    std::thread thread_;
    uint64_t lastBroadcast_ = 0;
};

}  // namespace gige

// Starts the transport (once per process; DllGigeEnable guards repeated calls): creates the
// process-wide manager over the system's adapters and writes the information line "init".
// Returns E_NOINTERFACE when no usable adapter exists (the manager then exists without a loop
// thread), else S_OK. `callback` is called with `context` when the camera list changes.
HRESULT GigeEnable(QUENDELVIS_GIGE_CALLBACK callback, void* context);

// Ends the transport at library unload: stops and joins the loop thread. Safe without a start.
void GigeFini();

// True once GigeEnable has created the manager.
bool GigeStarted();

// Opens the GigE camera of an identifier "~name" with the open parameters (both wide); null
// when the transport is not running, the camera is unknown, or no opener is set.
IKorvis* GigeOpen(const char16_t* id, const char16_t* params);

// The user name of the camera of a "~name" identifier: E_UNEXPECTED before the transport
// runs, E_INVALIDARG for an unknown camera, else S_OK with at most 63 bytes and a zero.
HRESULT GigeCameraName(const char16_t* id, char* name);
