/*
 * Emulates network cameras inside the process: it builds a device list from a text setting, gives
 * out handles for opened devices and renders frames on a thread per streaming session. Calls look
 * their handle up in a shared table and go on with a counted reference, so a session outlives a
 * close made meanwhile. For each frame the thread waits until it is due, renders with the device's
 * current parameters, writes the recording, publishes the picture for pulling, adjusts exposure
 * and white balance, and then may raise the image event. Parameters belong to the device and
 * survive a close, while the frame size is fixed at open.
 */
#include "quendelnet/netcam/netlib.h"

#include "quendelnet/frame_layout.h"
#include "quendelnet/netcam/scene.h"
#include "quendelnet/video/video_writer.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace qn::netlib {

namespace {

using Clock = std::chrono::steady_clock;

// ---- Models of emulated cameras -------------------------------------------------------------

struct ParaRange {
    // The range is inclusive at both ends, and def becomes the current value when the device is
    // made.
    int code, min, max, def;
};

struct Size {
    int w, h;
};

// The first entry of sizes must be the largest, because makeDevice takes the maximum width and
// height from it.
struct Model {
    const char* code;
    const char* name;
    uint32_t flags;
    std::vector<Size> sizes;
    std::vector<ParaRange> paras;  // the window (32 .. 35) and resolution (39) ranges are filled in
};

// Highest parameter code that may index Device::v, which has one slot more so that a code is used
// as the index directly.
constexpr int kMaxCode = 130;
constexpr int kRefExposure = 20000;  // microseconds at which exposureGain is 1 (gain 100)
// Automatic exposure stops here although 1000000 can be set by hand, which keeps an automatically
// exposed stream at about 5 frames a second or more.
constexpr int kAeMaxExposure = 200000;
// At this temperature and the tint below, the colour factors in renderParams are exactly 1.
constexpr int kNeutralTemp = 6503;
constexpr int kNeutralTint = 1000;

const std::vector<ParaRange> kExposureParas = {
    {KORVNET_PARA_EXPOTIME, 100, 1000000, kRefExposure}, {KORVNET_PARA_GAIN, 100, 1600, 100},
    {KORVNET_PARA_AETARGET, 16, 220, 120},               {KORVNET_PARA_CONTRAST, -100, 100, 0},
    {KORVNET_PARA_BRIGHTNESS, -64, 64, 0},               {KORVNET_PARA_GAMMA, 20, 180, 100},
    {KORVNET_PARA_AE, 0, 1, 1},                          {KORVNET_PARA_BINSKIP, 0, 1, 0},
    {KORVNET_PARA_POWERFREQ, 0, 2, 1},                   {KORVNET_PARA_LOWLIGHT, 0, 1, 0},
    {KORVNET_PARA_SHARPNESS, 0, 500, 0},                 {KORVNET_PARA_DENOISE, 0, 100, 0},
};

// Takes a by value, so the shared exposure table passed in stays as it is.
std::vector<ParaRange> join(std::vector<ParaRange> a, const std::vector<ParaRange>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

const std::vector<Model>& models()
{
    // Built once, at the first call. Devices keep pointers into this list, so it must not change
    // afterwards.
    static const std::vector<Model> list = {
        // Colour, red/green/blue gains and a white-balance window; flips 36/37.
        {"NetC", "Virtual NetCam C", KORVNET_FLAG_WBGAIN | KORVNET_FLAG_WBROI | KORVNET_FLAG_FLICKER_AE,
         {{1280, 960}, {640, 480}, {320, 240}},
         join(kExposureParas, {{KORVNET_PARA_TEMP, 2000, 15000, kNeutralTemp},
                               {KORVNET_PARA_TINT, 200, 2500, kNeutralTint},
                               {KORVNET_PARA_HUE, -180, 180, 0},
                               {KORVNET_PARA_SATURATION, 0, 255, 128},
                               {KORVNET_PARA_WBMODE, 0, 2, 0},
                               {KORVNET_PARA_RGAIN, -127, 127, 0},
                               {KORVNET_PARA_GGAIN, -127, 127, 0},
                               {KORVNET_PARA_BGAIN, -127, 127, 0},
                               {KORVNET_PARA_WBLEFT, 0, 0, 0},
                               {KORVNET_PARA_WBTOP, 0, 0, 0},
                               {KORVNET_PARA_WBWIDTH, 0, 0, 0},
                               {KORVNET_PARA_WBHEIGHT, 0, 0, 0},
                               {KORVNET_PARA_VFLIP, 0, 1, 0},
                               {KORVNET_PARA_HFLIP, 0, 1, 0},
                               {KORVNET_PARA_RESOLUTION, 0, 0, 0}})},
        // Monochrome sensor; no flip descriptors, so flips go through codes 129 and 130.
        {"NetM", "Virtual NetCam M", KORVNET_FLAG_MONO, {{1024, 768}, {512, 384}},
         join(kExposureParas, {{KORVNET_PARA_RESOLUTION, 0, 0, 0}})},
        // Colour with temperature and tint only.
        {"NetT", "Virtual NetCam T", 0, {{800, 600}, {400, 300}},
         join(kExposureParas, {{KORVNET_PARA_TEMP, 2000, 15000, kNeutralTemp},
                               {KORVNET_PARA_TINT, 200, 2500, kNeutralTint},
                               {KORVNET_PARA_HUE, -180, 180, 0},
                               {KORVNET_PARA_SATURATION, 0, 255, 128},
                               {KORVNET_PARA_WBMODE, 0, 1, 0},
                               {KORVNET_PARA_VFLIP, 0, 1, 0},
                               {KORVNET_PARA_HFLIP, 0, 1, 0},
                               {KORVNET_PARA_RESOLUTION, 0, 0, 0}})},
    };
    return list;
}

// ---- Devices and sessions ----------------------------------------------------------------------

struct Device {
    // Filled in by makeDevice and not written again, which is why getDevice and the parameter
    // checks can read it without a lock of its own.
    KorvnetDevice rec {};
    const Model* model = nullptr;
    mutable std::mutex m;               // guards v
    std::array<int, kMaxCode + 1> v {};  // current value by code
    // Atomic because setPresent writes it under the library mutex while the frame thread reads it
    // without that mutex.
    std::atomic<bool> present {true};
    bool open = false;                  // guarded by the library mutex

    // Descriptors start at code 1, so code c sits in slot c - 1. Codes beyond the slots count as
    // absent, and the callers treat those they know separately.
    bool has(int code) const { return code >= 1 && code <= KORVNET_PARA_SLOTS && rec.para[code - 1].absent == 0; }
    bool colour() const { return !(rec.flags & KORVNET_FLAG_MONO); }
    Size size(int index) const
    {
        const auto& s = model->sizes;
        // An index outside the list is pulled to the nearest size instead of reading past the end.
        return s[size_t(std::clamp(index, 0, int(s.size()) - 1))];
    }
};

class Session;

// State shared by the whole library, guarded by m except for coalesce, which frame threads read
// without it. A session's key is its own address, which is also the value of the handle given to
// the caller. Sessions hold raw pointers into devices, so sessions have to be closed before
// devices is replaced.
struct Library {
    std::mutex m;
    KorvnetEventCallback callback = nullptr;
    void* context = nullptr;
    std::atomic<bool> coalesce {true};
    bool built = false;
    std::vector<std::unique_ptr<Device>> devices;
    std::map<const void*, std::shared_ptr<Session>> sessions;
};

// Never destroyed: frame threads of cameras the caller left open may run until the process ends.
Library& lib()
{
    static Library* l = new Library;
    return *l;
}

// Copies the callback and its context under the lock and calls after releasing it. The mutex is
// not recursive, so a callback that used a library function such as pullImage would otherwise
// deadlock.
void emit(unsigned event, unsigned param)
{
    KorvnetEventCallback cb;
    void* ctx;
    {
        std::lock_guard lock(lib().m);
        cb = lib().callback;
        ctx = lib().context;
    }
    if (cb)
        cb(event, param, ctx);
}

// Cuts the text to n - 1 bytes and zeroes the rest, so the field is terminated and carries no
// leftover bytes. n must be at least 1, or n - 1 wraps round.
void copyText(char* dst, size_t n, const std::string& s)
{
    std::memset(dst, 0, n);
    std::memcpy(dst, s.data(), std::min(n - 1, s.size()));
}

// Turns a model into a device: identity texts carry the number, then descriptors and starting
// values are filled in. The first NetC camera, for example, gets the id vnet-NetC-1 and the serial
// VN000001.
std::unique_ptr<Device> makeDevice(const Model& model, int number)
{
    auto d = std::make_unique<Device>();
    d->model = &model;
    KorvnetDevice& r = d->rec;
    copyText(r.id, sizeof r.id, "vnet-" + std::string(model.code) + "-" + std::to_string(number));
    copyText(r.name, sizeof r.name, std::string(model.name) + " " + std::to_string(number));
    copyText(r.model, sizeof r.model, model.code);
    copyText(r.address, sizeof r.address, "virtual:" + std::to_string(number));
    char serial[32];
    std::snprintf(serial, sizeof serial, "VN%06d", number);
    copyText(r.serial, sizeof r.serial, serial);
    copyText(r.firmware, sizeof r.firmware, "1.0.0");
    r.flags = model.flags | KORVNET_FLAG_VIRTUAL;
    r.resolutionCount = int(model.sizes.size());
    r.maxWidth = model.sizes[0].w;
    r.maxHeight = model.sizes[0].h;
    // Marks each slot absent first; the loop below then opens just those the model lists.
    for (KorvnetParaDesc& p : r.para)
        p = {1, 0, 0, 0};
    // The entry is copied because the size-dependent ranges are worked out on it, and the model's
    // table is shared by its devices. For 1280 x 960 the default window is left 320, top 240,
    // width 640, height 480, the middle half in each direction.
    for (ParaRange s : model.paras) {
        switch (s.code) {
        case KORVNET_PARA_WBLEFT: s = {s.code, 0, r.maxWidth - 1, r.maxWidth / 4}; break;
        case KORVNET_PARA_WBTOP: s = {s.code, 0, r.maxHeight - 1, r.maxHeight / 4}; break;
        case KORVNET_PARA_WBWIDTH: s = {s.code, 1, r.maxWidth, r.maxWidth / 2}; break;
        case KORVNET_PARA_WBHEIGHT: s = {s.code, 1, r.maxHeight, r.maxHeight / 2}; break;
        case KORVNET_PARA_RESOLUTION: s = {s.code, 0, r.resolutionCount - 1, 0}; break;
        default: break;
        }
        r.para[s.code - 1] = {0, s.min, s.max, s.def};
        d->v[size_t(s.code)] = s.def;
    }
    // This code has no descriptor in the model tables, so its starting value is set here; a
    // monochrome device begins with 1.
    d->v[KORVNET_PARA_MONO] = d->colour() ? 0 : 1;
    return d;
}

// Compares without regard to case, so "netc" finds NetC. Returns null when no model matches.
const Model* findModel(const std::string& code)
{
    for (const Model& m : models()) {
        std::string a = m.code, b = code;
        // The unsigned char parameter matters: tolower is undefined for negative values, which a
        // plain char can hold.
        for (auto* s : {&a, &b})
            std::transform(s->begin(), s->end(), s->begin(), [](unsigned char c) { return char(std::tolower(c)); });
        if (a == b)
            return &m;
    }
    return nullptr;
}

// "N" gives N cameras taking the models in turn; otherwise a comma-separated list of model
// codes. Unknown entries are skipped with a note on standard error.
std::vector<std::unique_ptr<Device>> buildDevices(const std::string& list)
{
    std::vector<std::unique_ptr<Device>> out;
    if (list.empty())
        return out;
    char* end = nullptr;
    long n = std::strtol(list.c_str(), &end, 10);
    // The whole text must be a number to count as one. "4" gives NetC, NetM, NetT and NetC again;
    // "3,NetC" stops at the comma and is read as a list, where "3" is an unknown model.
    if (end && *end == 0 && end != list.c_str()) {
        // A negative count gives no cameras, and a large one is cut to the maximum.
        n = std::clamp(n, 0L, long(KORVNET_MAX_DEVICES));
        for (long i = 0; i < n; ++i)
            out.push_back(makeDevice(models()[size_t(i) % models().size()], int(i + 1)));
        return out;
    }
    size_t pos = 0;
    // The end position itself is allowed, since substr accepts it: a trailing comma merely yields
    // an empty item, which is ignored.
    while (pos <= list.size() && out.size() < KORVNET_MAX_DEVICES) {
        size_t comma = list.find(',', pos);
        std::string item = list.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
        // A blank item is safe to trim this way: find_first_not_of gives npos and the whole text
        // is erased, then find_last_not_of gives npos, and adding 1 wraps it to 0.
        item.erase(0, item.find_first_not_of(" \t"));
        item.erase(item.find_last_not_of(" \t") + 1);
        if (!item.empty()) {
            // The number comes from the cameras made so far, so skipped entries use none up:
            // "NetC,foo,NetT" gives numbers 1 and 2.
            if (const Model* m = findModel(item))
                out.push_back(makeDevice(*m, int(out.size() + 1)));
            else
                std::fprintf(stderr, "quendelnet: unknown virtual camera model \"%s\" skipped\n", item.c_str());
        }
        if (comma == std::string::npos)
            break;
        pos = comma + 1;
    }
    return out;
}

// The caller must hold the library mutex. The environment variable is read at the first use only,
// and a list set by resetVirtual counts as built, so the variable does not replace it.
void ensureBuilt(Library& l)
{
    if (l.built)
        return;
    l.built = true;
    const char* env = std::getenv("QUENDELNET_VIRTUAL");
    l.devices = buildDevices(env ? env : "");
}

// One opened camera with its frame thread, latest picture and recording. The thread keeps a
// shared_ptr to its session through shared_from_this, so a session must be created by make_shared,
// and it stays alive even when its thread has been detached.
class Session : public std::enable_shared_from_this<Session> {
public:
    Session(Device* dev, Size size)
        : dev_(dev), w_(size.w), h_(size.h), bytes_(bgrFrameBytes(w_, h_)), render_(bytes_), ready_(bytes_),
          scene_(w_, h_)
    {
    }

    Device* device() const { return dev_; }
    int width() const { return w_; }
    int height() const { return h_; }
    uint64_t rendered() const { return rendered_.load(); }

    // Starting a stream that already runs succeeds and changes nothing. A camera off the network
    // gives KORVNET_E_GONE.
    int start()
    {
        std::lock_guard control(control_);
        if (!dev_->present)
            return KORVNET_E_GONE;
        if (thread_.joinable()) {
            if (running_)
                return KORVNET_OK;
            thread_.join();  // the stream ended by itself (the camera went away): start anew
        } else if (running_) {
            return KORVNET_E_STATE;  // stopped from its own callback and still winding down
        }
        {
            std::lock_guard lock(tm_);
            // The previous stop left this set; without the reset the new thread would return at
            // its first wait.
            stopRequested_ = false;
        }
        streamStart_ = Clock::now();
        // Makes the first frame of each stream run the white balance instead of waiting for the
        // eighth.
        awbDue_ = true;
        // Set before the thread exists: set afterwards, it could overwrite the false of a thread
        // that had already ended and leave the session looking as if it ran.
        running_ = true;
        thread_ = std::thread([self = shared_from_this()] {
            self->run();
            self->running_ = false;
        });
        return KORVNET_OK;
    }

    // Ends the stream and any recording. It also succeeds when nothing was started. Unless called
    // on the frame thread itself, it returns after that thread has finished its current frame and
    // callback.
    int stop()
    {
        std::lock_guard control(control_);
        {
            // The flag changes under the mutex of the wait, so the frame thread cannot test it,
            // miss the notification and then sleep on to its due time.
            std::lock_guard lock(tm_);
            stopRequested_ = true;
        }
        cv_.notify_all();
        if (thread_.joinable()) {
            if (thread_.get_id() == std::this_thread::get_id())
                thread_.detach();  // stopped from our own event callback: the thread ends by itself
            else
                thread_.join();
        }
        // Comes after the join so that the last frame is in the file before it is closed. After a
        // detach, recMutex_ keeps the closing and a write apart.
        stopRecording();
        return KORVNET_OK;
    }

    // Copies the latest frame into the caller's buffer, once per frame: a second pull before the
    // next frame gives KORVNET_E_NOFRAME. The buffer's size is not passed, so the caller must
    // provide room for the whole picture in the chosen format.
    int pull(void* buffer, int bits, int* width, int* height)
    {
        if (!buffer || (bits != 24 && bits != 32))
            return KORVNET_E_ARG;
        std::lock_guard lock(fm_);
        // Cleared even when no new frame is found, so that the next frame raises an image event
        // again.
        outstanding_ = false;
        if (!hasFrame_ || readyNumber_ == pulledNumber_)
            return KORVNET_E_NOFRAME;
        auto* out = static_cast<uint8_t*>(buffer);
        if (bits == 24) {
            std::memcpy(out, ready_.data(), bytes_);
        } else {
            // The source rows follow bgrStride, while the 32-bit rows are packed at four bytes a
            // pixel, so each side needs its own row offset.
            const int stride = bgrStride(w_);
            for (int y = 0; y < h_; ++y) {
                const uint8_t* s = ready_.data() + size_t(stride) * size_t(y);
                uint8_t* d = out + size_t(w_) * 4 * size_t(y);
                for (int x = 0; x < w_; ++x) {
                    d[4 * x] = s[3 * x];
                    d[4 * x + 1] = s[3 * x + 1];
                    d[4 * x + 2] = s[3 * x + 2];
                    d[4 * x + 3] = 255;
                }
            }
        }
        pulledNumber_ = readyNumber_;
        if (width)
            *width = w_;
        if (height)
            *height = h_;
        return KORVNET_OK;
    }

    // Starts recording into path, or stops with a null path. The recording that ends reports
    // its failure (a full disk): KORVNET_E_IO from the stop, and the error event if none was
    // raised while it ran.
    int record(const char* path)
    {
        // The old recording is closed before the new file is opened, so a failed open leaves no
        // recording running. When a new one begins, the old one's failure shows only through the
        // error event, not in the result.
        const int ended = stopRecording();
        if (!path)
            return ended;
        VideoParams p;
        p.width = w_;
        p.height = h_;
        // A nominal rate taken from the present interval: 1280 x 960 at 20000 microseconds needs
        // 30720 for readout, which gives 32. The rate is not updated if the exposure changes
        // later, but each frame is written with its own time.
        p.fps = std::max(1, int(1000000 / std::max<int64_t>(1, intervalMicros())));
        std::string error;
        auto writer = VideoWriter::open(p, path, &error);
        if (!writer) {
            std::fprintf(stderr, "quendelnet: recording not started: %s\n", error.c_str());
            return KORVNET_E_IO;
        }
        // Taken only now, so that opening the file does not hold up the frame thread.
        std::lock_guard lock(recMutex_);
        recorder_ = std::move(writer);
        recordFailed_ = false;
        return KORVNET_OK;
    }

    int stopRecording()
    {
        bool ok = true, reported = false;
        std::string error;
        {
            std::lock_guard lock(recMutex_);
            if (!recorder_)
                return KORVNET_OK;
            // close must stand first: the other way round, an earlier write failure would skip it.
            ok = recorder_->close() && !recordFailed_;
            // The text is copied before the writer that owns it is destroyed.
            error = recorder_->error();
            reported = recordFailed_;
            recorder_.reset();
            recordFailed_ = false;
        }
        // The lock is released by now, so a callback for the event below can itself call record.
        if (ok)
            return KORVNET_OK;
        if (!reported) {
            std::fprintf(stderr, "quendelnet: recording failed: %s\n", error.c_str());
            emit(KORVNET_EVENT_ERROR, unsigned(KORVNET_E_IO));
        }
        return KORVNET_E_IO;
    }

    void wakeForRemoval() { cv_.notify_all(); }
    void requestWhiteBalance() { awbDue_ = true; }

private:
    // Time from one frame to the next: the longer of readout and exposure. At 640 x 480 the
    // readout is 7680 microseconds, so an exposure of 20000 decides; 320 x 240 would give 1920 and
    // is raised to 2000.
    int64_t intervalMicros() const
    {
        int expo;
        {
            std::lock_guard lock(dev_->m);
            expo = dev_->v[KORVNET_PARA_EXPOTIME];
        }
        // The sensor reads out about 40 pixels a microsecond; a frame is never shorter.
        const int64_t readout = std::max<int64_t>(2000, int64_t(w_) * h_ / 40);
        return std::max<int64_t>(readout, expo);
    }

    // Takes one consistent set of values under the device lock, so a putPara during rendering
    // shows from the next frame on.
    RenderParams renderParams() const
    {
        RenderParams p;
        std::lock_guard lock(dev_->m);
        const auto& v = dev_->v;
        // 40000 microseconds at gain 200 give 2 times 2, a factor of 4.
        p.exposureGain = double(v[KORVNET_PARA_EXPOTIME]) / kRefExposure * v[KORVNET_PARA_GAIN] / 100.0;
        if (dev_->colour()) {
            double kr = 1, kg = 1, kb = 1;
            if (dev_->has(KORVNET_PARA_TEMP)) {
                // Red and blue move in opposite directions: a temperature of 13006 gives red 0.5
                // and blue 2. The descriptor minimums keep the temperature and tint divisors above
                // zero.
                kr = double(kNeutralTemp) / v[KORVNET_PARA_TEMP];
                kb = double(v[KORVNET_PARA_TEMP]) / kNeutralTemp;
            }
            if (dev_->has(KORVNET_PARA_TINT))
                kg = double(kNeutralTint) / v[KORVNET_PARA_TINT];
            // One check stands for all three gains, because the model tables list them together. A
            // gain of 64 multiplies its channel by 1.25.
            if (dev_->has(KORVNET_PARA_RGAIN)) {
                kr *= 1.0 + v[KORVNET_PARA_RGAIN] / 256.0;
                kg *= 1.0 + v[KORVNET_PARA_GGAIN] / 256.0;
                kb *= 1.0 + v[KORVNET_PARA_BGAIN] / 256.0;
            }
            p.red = kr, p.green = kg, p.blue = kb;
            p.saturation = dev_->has(KORVNET_PARA_SATURATION) ? v[KORVNET_PARA_SATURATION] : 128;
            p.mono = v[KORVNET_PARA_MONO] != 0;
        } else {
            p.mono = true;
        }
        p.contrast = v[KORVNET_PARA_CONTRAST];
        p.brightness = v[KORVNET_PARA_BRIGHTNESS];
        p.gamma = v[KORVNET_PARA_GAMMA];
        // Read without asking for a descriptor: a model that lists no flips starts with 0 here and
        // can still be flipped through the alternative codes.
        p.vflip = v[KORVNET_PARA_VFLIP] != 0;
        p.hflip = v[KORVNET_PARA_HFLIP] != 0;
        return p;
    }

    // Automatic exposure: move the exposure time (then the gain) towards the target brightness.
    void autoExposure(int mean)
    {
        bool expoChanged = false, gainChanged = false;
        {
            std::lock_guard lock(dev_->m);
            auto& v = dev_->v;
            if (!v[KORVNET_PARA_AE])
                return;
            const int target = v[KORVNET_PARA_AETARGET];
            // A dead band of 4 levels keeps the exposure from hunting around the target.
            if (std::abs(mean - target) <= 4)
                return;
            // One step at most halves or doubles, and a black picture counts as mean 1 to avoid
            // dividing by zero. With target 120, a mean of 60 turns 20000 microseconds into 40000.
            const double ratio = std::clamp(double(target) / std::max(mean, 1), 0.5, 2.0);
            const auto& d = dev_->rec.para;
            const int maxExpo = std::min(kAeMaxExposure, d[KORVNET_PARA_EXPOTIME - 1].max);
            int expo = std::clamp(int(v[KORVNET_PARA_EXPOTIME] * ratio), d[KORVNET_PARA_EXPOTIME - 1].min, maxExpo);
            int gain = v[KORVNET_PARA_GAIN];
            // Gain rises only once the exposure is at its limit, and comes down before the
            // exposure does. At 200000 microseconds, gain 400 and ratio 0.5, the gain falls to 200
            // and the exposure keeps its old value.
            if (expo == maxExpo && ratio > 1)
                gain = std::clamp(int(gain * ratio), d[KORVNET_PARA_GAIN - 1].min, d[KORVNET_PARA_GAIN - 1].max);
            else if (ratio < 1 && gain > d[KORVNET_PARA_GAIN - 1].min)
                gain = std::max(d[KORVNET_PARA_GAIN - 1].min, int(gain * ratio)), expo = v[KORVNET_PARA_EXPOTIME];
            expoChanged = expo != v[KORVNET_PARA_EXPOTIME];
            gainChanged = gain != v[KORVNET_PARA_GAIN];
            v[KORVNET_PARA_EXPOTIME] = expo;
            v[KORVNET_PARA_GAIN] = gain;
        }
        // Events are raised after the device lock is released, because a callback is likely to
        // read the new value with getPara, which takes that lock.
        if (expoChanged)
            emit(KORVNET_EVENT_PARA, KORVNET_PARA_EXPOTIME);
        if (gainChanged)
            emit(KORVNET_EVENT_PARA, KORVNET_PARA_GAIN);
    }

    // Automatic white balance over the whole picture (mode 1) or the window (mode 2).
    void whiteBalance()
    {
        int mode, left = 0, top = 0, width = w_, height = h_;
        {
            std::lock_guard lock(dev_->m);
            mode = dev_->has(KORVNET_PARA_WBMODE) ? dev_->v[KORVNET_PARA_WBMODE] : 0;
            if (mode == 2) {
                left = dev_->v[KORVNET_PARA_WBLEFT], top = dev_->v[KORVNET_PARA_WBTOP];
                width = dev_->v[KORVNET_PARA_WBWIDTH], height = dev_->v[KORVNET_PARA_WBHEIGHT];
            }
        }
        if (mode == 0 || !dev_->colour())
            return;
        // Measured without the device lock, so parameter calls are not held up. The temperature,
        // tint and gains are read afresh under the lock further down.
        const auto mean = scene_.meanColour(left, top, left + width, top + height);
        // Means are ordered blue, green, red, and raised to at least 1 because they serve as
        // divisors.
        const double b = std::max(mean[0], 1.0), g = std::max(mean[1], 1.0), r = std::max(mean[2], 1.0);
        // Three places suffice: one branch below sets three codes, the other two.
        std::array<int, 3> changed {};
        size_t changes = 0;
        {
            std::lock_guard lock(dev_->m);
            auto& v = dev_->v;
            // Clamps to the descriptor's range and notes the code only if the value really
            // changed, so a settled balance raises no events.
            auto set = [&](int code, int value) {
                const KorvnetParaDesc& d = dev_->rec.para[code - 1];
                value = std::clamp(value, d.min, d.max);
                if (v[size_t(code)] != value) {
                    v[size_t(code)] = value;
                    changed[changes++] = code;
                }
            };
            // With gains, green is the reference and the user's temperature and tint are kept. At
            // neutral settings, green 120 and red 100 give (1.2 - 1) * 256, rounded to 51, which
            // renderParams turns back into about 1.2. Without gains, temperature and tint are
            // solved instead: red 144, blue 100 and green 132 give 7804 and 1100, which bring all
            // three channels to about 120.
            if (dev_->has(KORVNET_PARA_RGAIN)) {
                const double kr = double(kNeutralTemp) / v[KORVNET_PARA_TEMP];
                const double kb = double(v[KORVNET_PARA_TEMP]) / kNeutralTemp;
                const double kg = double(kNeutralTint) / v[KORVNET_PARA_TINT];
                set(KORVNET_PARA_RGAIN, int(std::lround((g * kg / (r * kr) - 1.0) * 256.0)));
                set(KORVNET_PARA_GGAIN, 0);
                set(KORVNET_PARA_BGAIN, int(std::lround((g * kg / (b * kb) - 1.0) * 256.0)));
            } else {
                set(KORVNET_PARA_TEMP, int(std::lround(kNeutralTemp * std::sqrt(r / b))));
                set(KORVNET_PARA_TINT, int(std::lround(kNeutralTint * g / std::sqrt(r * b))));
            }
        }
        for (size_t i = 0; i < changes; ++i)
            emit(KORVNET_EVENT_PARA, unsigned(changed[i]));
    }

    // Body of the frame thread. It returns when a stop is requested or the camera leaves the
    // network.
    void run()
    {
        auto next = Clock::now();
        for (;;) {
            // Worked out anew for each frame, so a changed exposure alters the rate at once.
            // Adding it to the previous due time, not to the present, keeps rendering time from
            // slowing the stream.
            const auto interval = std::chrono::microseconds(intervalMicros());
            next += interval;
            const auto now = Clock::now();
            if (next < now - interval)
                next = now;  // after a stall, go on from now rather than catching up in a burst
            {
                std::unique_lock lock(tm_);
                cv_.wait_until(lock, next, [this] { return stopRequested_ || !dev_->present; });
                // Tested before presence, so a requested stop ends quietly even if the camera has
                // gone as well.
                if (stopRequested_)
                    return;
            }
            if (!dev_->present) {
                running_ = false;  // before the event: a start made on it must begin a new stream
                emit(KORVNET_EVENT_ERROR, unsigned(KORVNET_E_GONE));
                return;
            }
            // Frame numbers go on across stops and starts, so a pull never mistakes a new frame
            // for the one it already has.
            const uint64_t n = frameCounter_++;
            // render_ belongs to this thread until the swap, so a pull is not blocked while the
            // picture is drawn.
            const int mean = scene_.render(renderParams(), uint32_t(n), render_.data());
            rendered_.fetch_add(1);
            const int64_t ms =
                std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - streamStart_).count();
            bool recordFailedNow = false;
            std::string recordError;
            {
                std::lock_guard lock(recMutex_);
                // Must come before the swap below, after which render_ holds an older picture.
                // Once a write has failed, later frames are not tried. The time counts from the
                // stream's start, not the recording's.
                if (recorder_ && !recordFailed_ && !recorder_->write(render_.data(), ms)) {
                    recordFailed_ = recordFailedNow = true;
                    recordError = recorder_->error();
                }
            }
            if (recordFailedNow) {  // the stream goes on; the file keeps the frames written so far
                std::fprintf(stderr, "quendelnet: recording failed: %s\n", recordError.c_str());
                emit(KORVNET_EVENT_ERROR, unsigned(KORVNET_E_IO));
            }
            {
                std::lock_guard lock(fm_);
                // Swapping exchanges the storage without copying pixels, so fm_ is held only
                // briefly.
                render_.swap(ready_);
                readyNumber_ = n;
                hasFrame_ = true;
            }
            // Runs on frames 3, 7, 11 and so on, and acts on the frames that follow.
            if (n % 4 == 3)
                autoExposure(mean);
            // The exchange stands first so that a pending request is used up even on a frame that
            // is due anyway; in the other order it would cause a second run on the next frame.
            if (awbDue_.exchange(false) || n % 8 == 7)
                whiteBalance();
            // Raised last, so a pull from the callback finds this frame. With coalescing on, no
            // further image event follows until a pull clears the flag, however many frames are
            // rendered.
            if (!lib().coalesce || !outstanding_.exchange(true))
                emit(KORVNET_EVENT_IMAGE, unsigned(n));
        }
    }

    // Members are initialised in the order declared here, so the sizes and bytes_ must stay ahead
    // of the buffers and the scene built from them.
    Device* dev_;
    const int w_, h_;
    const size_t bytes_;
    std::mutex control_;  // start, stop
    std::thread thread_;
    std::mutex tm_;
    std::condition_variable cv_;
    bool stopRequested_ = false;
    Clock::time_point streamStart_ {};

    std::mutex fm_;  // the ready frame
    std::vector<uint8_t> render_, ready_;
    // Frame numbers begin at 0, so the pulled number starts at a value that cannot match the first
    // frame.
    uint64_t readyNumber_ = 0, pulledNumber_ = UINT64_MAX;
    bool hasFrame_ = false;
    std::atomic<bool> outstanding_ {false};
    std::atomic<bool> awbDue_ {true};
    std::atomic<bool> running_ {false};
    std::atomic<uint64_t> rendered_ {0};
    uint64_t frameCounter_ = 0;  // frame thread only

    std::mutex recMutex_;
    std::unique_ptr<VideoWriter> recorder_;
    bool recordFailed_ = false;  // the error event was raised for the running recording
    Scene scene_;
};

// Turns a handle into a counted reference, or null if it is not in the table. The handle is only
// compared as a key, not followed, so one that has been closed leads to an error code and not to
// freed memory.
std::shared_ptr<Session> find(HKorvnet h)
{
    if (!h)
        return nullptr;
    std::lock_guard lock(lib().m);
    auto it = lib().sessions.find(h);
    return it == lib().sessions.end() ? nullptr : it->second;
}

// The caller must hold the library mutex. Only the id decides; other fields of the record are
// ignored. Lengths are compared first, so vnet-NetC-1 does not match vnet-NetC-10, and strnlen
// copes with an id that has no terminator.
Device* findDevice(Library& l, const KorvnetDevice* record)
{
    const size_t n = strnlen(record->id, sizeof record->id);
    for (auto& d : l.devices)
        if (strnlen(d->rec.id, sizeof d->rec.id) == n && std::memcmp(d->rec.id, record->id, n) == 0)
            return d.get();
    return nullptr;
}

void closeSession(const std::shared_ptr<Session>& s)
{
    // Runs without the library mutex: the frame thread may be in emit waiting for it, and joining
    // that thread while holding it would deadlock. The device is marked free only afterwards.
    s->stop();
    std::lock_guard lock(lib().m);
    s->device()->open = false;
}

}  // namespace

// May be called again; it then just replaces the callback and context, and open cameras stay open.
int init(KorvnetEventCallback callback, void* context)
{
    std::lock_guard lock(lib().m);
    ensureBuilt(lib());
    lib().callback = callback;
    lib().context = context;
    return KORVNET_OK;
}

void fini()
{
    std::map<const void*, std::shared_ptr<Session>> sessions;
    {
        std::lock_guard lock(lib().m);
        // Emptying the table in one step makes the handles invalid at once and lets the closing
        // below run without the mutex.
        sessions.swap(lib().sessions);
    }
    for (auto& [key, s] : sessions)
        closeSession(s);
    std::lock_guard lock(lib().m);
    // Cleared after the sessions are closed, so a recording that fails while being closed can
    // still report it.
    lib().callback = nullptr;
    lib().context = nullptr;
}

// Flag 0, whether image events are coalesced, is the only one accepted. Returns the previous
// setting as 0 or 1.
int priFlag(int flag, int value)
{
    std::lock_guard lock(lib().m);
    if (flag != 0)
        return KORVNET_E_ARG;
    const int old = lib().coalesce ? 1 : 0;
    lib().coalesce = value != 0;
    return old;
}

// Returns the number of records written, not the number of cameras there are. Cameras off the
// network are left out, open ones are still listed, and a capacity of zero or less gives 0.
int enumerate(KorvnetDevice* records, int capacity)
{
    if (!records)
        return KORVNET_E_ARG;
    capacity = std::min(capacity, KORVNET_MAX_DEVICES);
    std::lock_guard lock(lib().m);
    ensureBuilt(lib());
    int n = 0;
    for (auto& d : lib().devices) {
        if (n >= capacity)
            break;
        if (d->present)
            records[n++] = d->rec;
    }
    return n;
}

// Returns null for an unknown id, a camera off the network or one that is already open; a device
// has one session at a time.
HKorvnet open(const KorvnetDevice* record)
{
    if (!record)
        return nullptr;
    std::shared_ptr<Session> s;
    {
        std::lock_guard lock(lib().m);
        ensureBuilt(lib());
        Device* d = findDevice(lib(), record);
        if (!d || !d->present || d->open)
            return nullptr;
        int index;
        {
            // The device lock is taken inside the library lock. No code may take them in the
            // opposite order, which is why events are raised after the device lock is released.
            std::lock_guard dl(d->m);
            index = d->v[KORVNET_PARA_RESOLUTION];
        }
        // The resolution is read only here: putting index 1 on a NetC opened at 1280 x 960 leaves
        // that session alone, and the next open gives 640 x 480.
        s = std::make_shared<Session>(d, d->size(index));
        d->open = true;
        lib().sessions.emplace(s.get(), s);
    }
    return reinterpret_cast<HKorvnet>(s.get());
}

void close(HKorvnet camera)
{
    std::shared_ptr<Session> s;
    {
        std::lock_guard lock(lib().m);
        auto it = lib().sessions.find(camera);
        if (it == lib().sessions.end())
            return;
        s = it->second;
        // Taken out of the table before the stream is stopped, so a second close of the same
        // handle finds nothing and returns.
        lib().sessions.erase(it);
    }
    closeSession(s);
}

int start(HKorvnet camera)
{
    auto s = find(camera);
    return s ? s->start() : KORVNET_E_HANDLE;
}

int stop(HKorvnet camera)
{
    auto s = find(camera);
    return s ? s->stop() : KORVNET_E_HANDLE;
}

int getPara(HKorvnet camera, int code, int* value)
{
    auto s = find(camera);
    if (!s)
        return KORVNET_E_HANDLE;
    if (!value)
        return KORVNET_E_ARG;
    Device* d = s->device();
    std::lock_guard lock(d->m);
    switch (code) {
    case KORVNET_PARA_MONO: *value = d->v[KORVNET_PARA_MONO]; return KORVNET_OK;
    // The alternative flip codes share the values of the normal ones but need no descriptor, so
    // they work on NetM, where the normal codes give KORVNET_E_NOTSUPP.
    case KORVNET_PARA_VFLIP_ALT: *value = d->v[KORVNET_PARA_VFLIP]; return KORVNET_OK;
    case KORVNET_PARA_HFLIP_ALT: *value = d->v[KORVNET_PARA_HFLIP]; return KORVNET_OK;
    default:
        if (!d->has(code))
            return KORVNET_E_NOTSUPP;
        *value = d->v[size_t(code)];
        return KORVNET_OK;
    }
}

// Checks the value and stores it in the device, where the frame thread picks it up. Values out of
// range are refused, not clamped, and no parameter event is raised for a change made here.
int putPara(HKorvnet camera, int code, int value)
{
    auto s = find(camera);
    if (!s)
        return KORVNET_E_HANDLE;
    Device* d = s->device();
    int target = code;
    {
        std::lock_guard lock(d->m);
        switch (code) {
        case KORVNET_PARA_MONO:
            if (value != 0 && value != 1)
                return KORVNET_E_ARG;
            // A monochrome camera accepts 1, which it already has, but cannot be switched to
            // colour.
            if (!d->colour() && value == 0)
                return KORVNET_E_NOTSUPP;
            break;
        case KORVNET_PARA_VFLIP_ALT:
        case KORVNET_PARA_HFLIP_ALT:
            if (value != 0 && value != 1)
                return KORVNET_E_ARG;
            target = code == KORVNET_PARA_VFLIP_ALT ? KORVNET_PARA_VFLIP : KORVNET_PARA_HFLIP;
            break;
        default: {
            if (!d->has(code))
                return KORVNET_E_NOTSUPP;
            const KorvnetParaDesc& desc = d->rec.para[code - 1];
            // The descriptor's limits follow the largest size, so for the window they are replaced
            // by those of the open session: at 640 x 480 the left edge may be at most 639.
            int lo = desc.min, hi = desc.max;
            // The white-balance window lies inside the current frame.
            if (code == KORVNET_PARA_WBLEFT || code == KORVNET_PARA_WBWIDTH)
                hi = code == KORVNET_PARA_WBLEFT ? s->width() - 1 : s->width();
            if (code == KORVNET_PARA_WBTOP || code == KORVNET_PARA_WBHEIGHT)
                hi = code == KORVNET_PARA_WBTOP ? s->height() - 1 : s->height();
            if (value < lo || value > hi)
                return KORVNET_E_ARG;
        }
        }
        d->v[size_t(target)] = value;
    }
    // These values feed the white balance, so it is run on the next frame instead of up to eight
    // frames later. In mode 0 the request has no effect.
    if (code == KORVNET_PARA_WBMODE || (code >= KORVNET_PARA_WBLEFT && code <= KORVNET_PARA_WBHEIGHT) ||
        code == KORVNET_PARA_TEMP || code == KORVNET_PARA_TINT)
        s->requestWhiteBalance();
    return KORVNET_OK;
}

int getDevice(HKorvnet camera, KorvnetDevice* record)
{
    auto s = find(camera);
    if (!s)
        return KORVNET_E_HANDLE;
    if (!record)
        return KORVNET_E_ARG;
    *record = s->device()->rec;
    return KORVNET_OK;
}

int getSize(HKorvnet camera, int* width, int* height)
{
    auto s = find(camera);
    if (!s)
        return KORVNET_E_HANDLE;
    if (!width || !height)
        return KORVNET_E_ARG;
    *width = s->width();
    *height = s->height();
    return KORVNET_OK;
}

// Works from the record alone, so the camera need not be open or present. With a null out it just
// returns the number of sizes.
int getResolution(const KorvnetDevice* record, KorvnetResolution* out)
{
    if (!record)
        return KORVNET_E_ARG;
    std::lock_guard lock(lib().m);
    ensureBuilt(lib());
    Device* d = findDevice(lib(), record);
    if (!d)
        return KORVNET_E_ARG;
    const auto& sizes = d->model->sizes;
    const int n = int(std::min<size_t>(sizes.size(), KORVNET_MAX_RESOLUTIONS));
    if (out) {
        std::memset(out, 0, sizeof *out);
        out->count = n;
        for (int i = 0; i < n; ++i) {
            out->width[i] = sizes[size_t(i)].w;
            out->height[i] = sizes[size_t(i)].h;
        }
    }
    return n;
}

int pullImage(HKorvnet camera, void* buffer, int bits, int* width, int* height)
{
    auto s = find(camera);
    return s ? s->pull(buffer, bits, width, height) : KORVNET_E_HANDLE;
}

int record(HKorvnet camera, const char* path)
{
    auto s = find(camera);
    return s ? s->record(path) : KORVNET_E_HANDLE;
}

// fini comes first because sessions point into the device list that is replaced here. Coalescing
// goes back to on, and the callback has to be set again with init.
int resetVirtual(const std::string& list)
{
    fini();
    std::lock_guard lock(lib().m);
    lib().built = true;
    lib().devices = buildDevices(list);
    lib().coalesce = true;
    return int(lib().devices.size());
}

bool setPresent(int index, bool present)
{
    {
        std::lock_guard lock(lib().m);
        ensureBuilt(lib());
        if (index < 0 || size_t(index) >= lib().devices.size())
            return false;
        Device* d = lib().devices[size_t(index)].get();
        // No change means no event, yet the call still succeeds; false is returned only for a bad
        // index.
        if (d->present == present)
            return true;
        // Changed before the wake-up, so the waiting frame thread sees the new state. The session
        // stays open, and once the camera is back the same handle can be started again.
        d->present = present;
        for (auto& [key, s] : lib().sessions)
            if (s->device() == d)
                s->wakeForRemoval();
    }
    // Outside the block, because emit takes the library mutex itself.
    emit(KORVNET_EVENT_ENUM, 0);
    return true;
}

// The count runs on across stops and starts of the same handle. An unknown handle gives 0, just
// like a camera that has rendered nothing yet.
uint64_t framesRendered(HKorvnet camera)
{
    auto s = find(camera);
    return s ? s->rendered() : 0;
}

}  // namespace qn::netlib
