// The emulated UVC cameras: Video4Linux2 answers, extension units with the models' register
// files, and the synthetic scene in YUYV and MJPG.
#include "virtual/uvc/virtual_uvc.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <linux/usb/video.h>
#include <linux/uvcvideo.h>
#include <linux/videodev2.h>
#include <set>
#include <utility>
#include <turbojpeg.h>

namespace qv::vuvc {

using Clock = std::chrono::steady_clock;

namespace {

struct ModelRow {
    const char* name;
    uint16_t vendor, product;
    char model;
    int recordLength;  // exposure record on control selector 13 (0: registers)
};
constexpr ModelRow kModels[] = {
    {"GavraA", 0xaa47, 0x921b, 'A', 4}, {"GavraB", 0xaa47, 0x1301, 'B', 3}, {"GavraC", 0xaa47, 0x210a, 'C', 6},
    {"GavraD", 0xaa47, 0x210c, 'D', 3}, {"GavraE", 0x0a47, 0x310a, 'E', 0}, {"GavraF", 0x0a47, 0x510a, 'F', 0},
    {"GavraG", 0xaa47, 0x510b, 'G', 6}, {"GavraH", 0xaa47, 0x830a, 'H', 5}, {"GavraJ", 0xaa47, 0x12aa, 'J', 4},
};

// A standard control: id, range, default and its present value.
struct Control {
    uint32_t id;
    int32_t min, max, step, def, value;
    const char* name;
    uint32_t type;
    // A control of a standard unit that the kernel offers as no Video4Linux2 control: reached
    // only through a mapping (UVCIOC_CTRL_MAP) to an id of the program's choice.
    bool unmapped = false;
};

// The unmapped controls of the vendor cameras, by an id of their own that no call can name.
constexpr uint32_t kRollId = 0x7F000001, kMultiplierId = 0x7F000002, kMultiplierLimitId = 0x7F000003;
// The entity GUIDs of the UVC camera terminal and processing unit, as UVCIOC_CTRL_MAP names them.
constexpr uint8_t kCameraGuid[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
constexpr uint8_t kProcessingGuid[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1};
constexpr uint32_t kControlIdMask = 0x0FFFFFFF;

// The kind-6 products of vendor 0547.
bool isKindSix(uint16_t vendor, uint16_t product)
{
    return vendor == 0x0547 && product >= 0xab01 && product <= 0xab0f && product != 0xab06;
}

// A register channel of the vendor cameras of kinds 5 and 6: its range, whether the amplifier's
// white-balance component tells its default (otherwise only the multiplier limit does), and its
// value.
struct Channel {
    int min, max, def;
    bool component;
    int value;
};

std::vector<Control> standardControls()
{
    return {
        {V4L2_CID_BRIGHTNESS, -64, 64, 1, 0, 0, "Brightness", V4L2_CTRL_TYPE_INTEGER},
        {V4L2_CID_CONTRAST, 0, 64, 1, 32, 32, "Contrast", V4L2_CTRL_TYPE_INTEGER},
        {V4L2_CID_SATURATION, 0, 128, 1, 64, 64, "Saturation", V4L2_CTRL_TYPE_INTEGER},
        {V4L2_CID_HUE, -40, 40, 1, 0, 0, "Hue", V4L2_CTRL_TYPE_INTEGER},
        {V4L2_CID_GAMMA, 72, 500, 1, 100, 100, "Gamma", V4L2_CTRL_TYPE_INTEGER},
        {V4L2_CID_GAIN, 0, 100, 1, 0, 0, "Gain", V4L2_CTRL_TYPE_INTEGER},
        {V4L2_CID_SHARPNESS, 0, 6, 1, 3, 3, "Sharpness", V4L2_CTRL_TYPE_INTEGER},
        {V4L2_CID_BACKLIGHT_COMPENSATION, 0, 2, 1, 1, 1, "Backlight Compensation", V4L2_CTRL_TYPE_INTEGER},
        {V4L2_CID_POWER_LINE_FREQUENCY, 0, 2, 1, 1, 1, "Power Line Frequency", V4L2_CTRL_TYPE_MENU},
        {V4L2_CID_AUTO_WHITE_BALANCE, 0, 1, 1, 1, 1, "White Balance, Automatic", V4L2_CTRL_TYPE_BOOLEAN},
        {V4L2_CID_WHITE_BALANCE_TEMPERATURE, 2800, 6500, 10, 4600, 4600, "White Balance Temperature", V4L2_CTRL_TYPE_INTEGER},
        {V4L2_CID_EXPOSURE_AUTO, 0, 3, 1, 3, 3, "Auto Exposure", V4L2_CTRL_TYPE_MENU},
        {V4L2_CID_EXPOSURE_ABSOLUTE, 1, 5000, 1, 100, 100, "Exposure Time, Absolute", V4L2_CTRL_TYPE_INTEGER},
    };
}

constexpr uint32_t kFourccs[] = {V4L2_PIX_FMT_MJPEG, V4L2_PIX_FMT_YUYV};

// The frame intervals of a size, slowest first (the camera's default is the first).
std::vector<std::pair<uint32_t, uint32_t>> intervalsOf(int w, int h)
{
    if (int64_t(w) * h > 640 * 480)
        return {{1, 5}, {1, 10}};
    return {{1, 15}, {1, 30}};
}

}  // namespace

struct Buffer {
    std::vector<uint8_t> data;
    bool queued = false;
    uint32_t bytesUsed = 0;
};

struct Camera {
    std::string node;
    std::string name;
    uint16_t vendor = 0, product = 0;
    char model = 0;  // 0: no extension units
    int recordLength = 0;
    std::vector<std::pair<int, int>> sizes{{640, 480}, {320, 240}, {1280, 720}};
    bool gone = false;
    bool streaming = false;
    bool opened = false;
    int fd = -1;
    uint32_t fourcc = V4L2_PIX_FMT_YUYV;
    int width = 640, height = 480;
    std::vector<Buffer> buffers;
    std::vector<Control> controls = standardControls();
    // Extension units: the control unit's state and the register file.
    uint8_t autoExposure = 0;
    uint16_t aeTarget = 48;
    int16_t aeWindow[4] = {0, 0, 0, 0};
    uint8_t wbMode = 0;
    int16_t wbGains[3] = {128, 64, 128};
    uint8_t record[6] = {};
    uint8_t initialRecord[6] = {};
    std::map<uint16_t, int> registers;
    uint16_t address8 = 0, address16 = 0;
    int corrupt = 0;
    int intervalMs = 33;
    // A kind-4 camera: the amplifier's gamma selects a register channel and its hue carries the
    // channel's value.
    bool tunnel = false;
    std::map<int, int> channels;
    // The vendor cameras of kinds 5 and 6: the roll's register channels (the one selected, or
    // -1), whether the last selection was kind 5's through the gamma, the program's mappings of
    // unmapped controls, and the trace of tunnel requests.
    int vendorKind = 0;
    std::map<int, Channel> vendorChannels;
    std::set<int> refused;
    int selected = -1;
    bool gammaSelects = false;
    std::map<uint32_t, uint32_t> aliases;
    bool standardUnitMapping = true;
    std::vector<VirtualUvcBus::Call> calls;
    bool accessDenied = false;
    int streamError = 0;
    int padding = 0, nextPadding = 0;  // bytes after each uncompressed row
    std::pair<uint32_t, uint32_t> timePerFrame{1, 15};
    uint64_t sequence = 0;
    Clock::time_point nextFrame{};
    std::mutex mutex;
    std::condition_variable wake;
    tjhandle jpeg = nullptr;
    std::vector<uint8_t> rgb;  // scene scratch of the current size

    ~Camera()
    {
        if (jpeg)
            tjDestroy(jpeg);
    }
    // A control by the id a program names it with: an unmapped one only through its mapping.
    Control* control(uint32_t id)
    {
        const auto alias = aliases.find(id);
        const uint32_t own = alias == aliases.end() ? id : alias->second;
        Control* c = find(own);
        return c && (!c->unmapped || alias != aliases.end()) ? c : nullptr;
    }
    Control* find(uint32_t id)
    {
        for (Control& c : controls)
            if (c.id == id)
                return &c;
        return nullptr;
    }
    int bytesPerLine() const { return fourcc == V4L2_PIX_FMT_YUYV ? width * 2 + padding : 0; }
    size_t bufferBytes() const
    {
        // An MJPG buffer holds the largest picture the encoder can make of the size.
        return fourcc == V4L2_PIX_FMT_YUYV ? size_t(bytesPerLine()) * height : size_t(width) * height * 3 + 4096;
    }
    // A vendor camera of kind 5 or 6: the amplifier's brightness is the exposure (in the camera's
    // own unit) and the focus the white-balance gains (kind 5: red in the low byte, blue in the
    // next; kind 6: red, with green in the contrast and blue in the sharpness); the roll selects a
    // register channel, the zoom carries its value and the hue, digital multiplier and white-
    // balance component its range.
    void makeVendor(int k)
    {
        vendorKind = k;
        fourcc = V4L2_PIX_FMT_MJPEG;
        std::erase_if(controls, [](const Control& c) {
            return c.id == V4L2_CID_EXPOSURE_AUTO || c.id == V4L2_CID_EXPOSURE_ABSOLUTE ||
                   c.id == V4L2_CID_AUTO_WHITE_BALANCE || c.id == V4L2_CID_WHITE_BALANCE_TEMPERATURE;
        });
        auto range = [&](uint32_t id, int mn, int mx, int df) {
            Control* c = find(id);
            c->min = mn, c->max = mx, c->def = c->value = df;
        };
        range(V4L2_CID_BRIGHTNESS, 1, 2000, 100);
        range(V4L2_CID_HUE, -32768, 32767, 0);
        if (k == 6) {
            range(V4L2_CID_CONTRAST, 0, 255, 64);
            range(V4L2_CID_SHARPNESS, 0, 255, 128);
        } else {
            range(V4L2_CID_GAMMA, 0, 500, 100);  // its values also select kind 5's second tunnel
        }
        const int focusMax = k == 5 ? 0xFFFF : 255, focusDef = k == 5 ? 0x8080 : 128;
        constexpr uint32_t I = V4L2_CTRL_TYPE_INTEGER;
        controls.push_back({V4L2_CID_ZOOM_ABSOLUTE, 0, 65535, 1, 0, 0, "Zoom, Absolute", I});
        controls.push_back({V4L2_CID_FOCUS_ABSOLUTE, 0, focusMax, 1, focusDef, focusDef, "Focus, Absolute", I});
        controls.push_back({V4L2_CID_BLUE_BALANCE, 0, 65535, 1, 0, 0, "Blue Balance", I});
        controls.push_back({V4L2_CID_RED_BALANCE, 0, 65535, 1, 0, 0, "Red Balance", I});
        controls.push_back({kRollId, 0, 255, 1, 0, 0, "Roll, Absolute", I, true});
        controls.push_back({kMultiplierId, 0, 65535, 1, 0, 0, "Digital Multiplier", I, true});
        controls.push_back({kMultiplierLimitId, 0, 65535, 1, 0, 0, "Digital Multiplier Limit", I, true});
        // The firmware's channels: flips (2 mirror, 3 flip), exposure target (4), denoise (5, its
        // default told only by the multiplier limit), the white-balance window (6 left, 7 width,
        // 8 top, 10 height), white-balance mode (16: 0 manual, 1 whole picture, 2 window), auto
        // exposure (19); kind 6 also sharpness, saturation, gamma, contrast and brightness (22 to
        // 26), the power-line frequency (27: 1 50 Hz, 0 60 Hz, 2 off) and the colour mode (32).
        vendorChannels = {{2, {0, 1, 0, true, 0}},        {3, {0, 1, 0, true, 0}},      {4, {16, 235, 120, true, 120}},
                          {5, {0, 7, 3, false, 3}},       {6, {0, 4095, 0, true, 0}},   {7, {0, 4095, 0, true, 0}},
                          {8, {0, 4095, 0, true, 0}},     {10, {0, 4095, 0, true, 0}},  {16, {0, 2, 1, true, 1}},
                          {19, {0, 1, 1, true, 1}}};
        if (k == 6)
            vendorChannels.insert({{22, {0, 7, 3, true, 3}},     {23, {0, 255, 128, true, 128}},
                                   {24, {0, 63, 32, true, 32}},  {25, {0, 255, 128, true, 128}},
                                   {26, {0, 255, 128, true, 128}}, {27, {0, 2, 1, true, 1}},
                                   {32, {0, 1, 0, true, 0}}});
    }
    // The tunnel's part of a control call: true when it answered it (*result), false when the
    // control behaves as an ordinary one.
    bool vendorControl(bool set, v4l2_control* v, int* result)
    {
        const auto alias = aliases.find(v->id);
        const uint32_t id = alias == aliases.end() ? v->id : alias->second;
        auto note = [&](const char* what) {
            std::string text(what);
            if (set)
                text.append(1, ' ').append(std::to_string(v->value));
            else
                text.append(1, '?');
            // The trace keeps the newest requests when nobody reads it (a camera left running).
            if (calls.size() >= 4096)
                calls.erase(calls.begin(), calls.begin() + 2048);
            calls.push_back({std::move(text), Clock::now()});
        };
        auto it = vendorChannels.find(selected);
        Channel* ch = it == vendorChannels.end() ? nullptr : &it->second;
        auto answer = [&](int r) { return *result = r, true; };
        switch (id) {
        case kRollId:
            note("roll");
            if (!set)
                return v->value = selected, answer(0);
            if (!vendorChannels.count(v->value) || refused.count(v->value))
                return answer(-EPIPE);  // the camera stalls a channel it does not have
            selected = v->value;
            gammaSelects = false;
            return answer(0);
        case V4L2_CID_ZOOM_ABSOLUTE:
            note("zoom");
            if (!ch)
                return answer(-EPIPE);
            if (set)
                ch->value = v->value;
            else
                v->value = ch->value;
            return answer(0);
        case kMultiplierId:
        case kMultiplierLimitId:
        case V4L2_CID_BLUE_BALANCE:
            note(id == kMultiplierId ? "multiplier" : id == kMultiplierLimitId ? "limit" : "component");
            if (set || !ch || (id == V4L2_CID_BLUE_BALANCE && !ch->component))
                return answer(-EPIPE);
            v->value = id == kMultiplierId ? ch->max : ch->def;
            return answer(0);
        case V4L2_CID_HUE:
            note("hue");
            if (vendorKind == 5 && gammaSelects) {
                // Kind 5's second tunnel: the gamma selected a channel, the hue carries it.
                if (set)
                    channels[ctrl(V4L2_CID_GAMMA)] = v->value;
                else
                    v->value = channel(ctrl(V4L2_CID_GAMMA), 0);
                return answer(0);
            }
            if (set || !ch)
                return answer(-EPIPE);
            v->value = ch->min;
            return answer(0);
        case V4L2_CID_GAMMA:
            note("gamma");
            if (set && vendorKind == 5)
                gammaSelects = true;
            return false;
        case V4L2_CID_FOCUS_ABSOLUTE: note("focus"); return false;
        case V4L2_CID_BRIGHTNESS: note("brightness"); return false;
        case V4L2_CID_CONTRAST: note("contrast"); return false;
        case V4L2_CID_SHARPNESS: note("sharpness"); return false;
        case V4L2_CID_SATURATION: note("saturation"); return false;
        case V4L2_CID_GAIN: note("gain"); return false;
        case V4L2_CID_BACKLIGHT_COMPENSATION: note("backlight"); return false;
        default: return false;
        }
    }
    int mapControl(const uvc_xu_control_mapping* m)
    {
        const bool camera = std::memcmp(m->entity, kCameraGuid, 16) == 0;
        const bool processing = std::memcmp(m->entity, kProcessingGuid, 16) == 0;
        uint32_t own = 0;
        if (camera && m->selector == UVC_CT_ROLL_ABSOLUTE_CONTROL)
            own = kRollId;
        else if (processing && m->selector == UVC_PU_DIGITAL_MULTIPLIER_CONTROL)
            own = kMultiplierId;
        else if (processing && m->selector == UVC_PU_DIGITAL_MULTIPLIER_LIMIT_CONTROL)
            own = kMultiplierLimitId;
        // The camera's extension units have no controls to map here.
        if (!standardUnitMapping || !own || !find(own))
            return -ENOENT;
        if (m->id & ~kControlIdMask)
            return -EINVAL;
        if (control(m->id))
            return -EEXIST;
        aliases[m->id] = own;
        return 0;
    }
    int channel(int n, int def)
    {
        auto it = channels.find(n);
        return it == channels.end() ? def : it->second;
    }
    void makeTunnel()
    {
        tunnel = true;
        for (Control& c : controls)
            if (c.id == V4L2_CID_GAMMA || c.id == V4L2_CID_HUE)
                c.min = 0, c.max = 65535, c.def = c.value = 0;
    }
    int ctrl(uint32_t id)
    {
        const Control* c = control(id);
        return c ? c->value : 0;
    }
    void setModel(char m, int recordLen)
    {
        model = m;
        recordLength = recordLen;
        fourcc = V4L2_PIX_FMT_MJPEG;
        // The records and registers of an exposure of 10 ms at unity gain.
        static const std::map<char, std::vector<uint8_t>> records = {
            {'A', {0x22, 0x03, 0xF3, 0x00}},       {'J', {0x1C, 0x0C, 0x6E, 0x02}},
            {'B', {0x00, 0x2A, 0x30}},             {'D', {0x00, 0x2A, 0x30}},
            {'C', {0xB0, 0x02, 0x00, 0x65, 0x04, 0x00}}, {'G', {0xE4, 0x0C, 0x00, 0x94, 0x11, 0x00}},
            {'H', {0x73, 0x0C, 0xC6, 0x11, 0x00}},
        };
        if (auto it = records.find(m); it != records.end())
            std::copy(it->second.begin(), it->second.end(), record);
        std::memcpy(initialRecord, record, sizeof record);
        switch (m) {
        case 'A': registers[0x350B] = 0x10; break;
        case 'B':
        case 'D': registers[0x3E08] = 3; registers[0x3E09] = 32; break;
        case 'E':
        case 'F': registers[0x300C] = 1000; registers[0x3012] = 3826; break;
        case 'G': sizes.emplace_back(1920, 1080); break;
        default: break;
        }
    }
    // The exposure of a model's record, in the record's own unit (lines or counter steps).
    double recordExposure(const uint8_t* b) const
    {
        switch (model) {
        case 'A':
        case 'J': return b[2] + 256.0 * b[3];
        case 'B':
        case 'D': return (b[0] & 0x0F) * 4096.0 + b[1] * 16 + b[2] / 16;
        case 'C': return (b[3] + 256.0 * b[4] + 65536.0 * (b[5] & 3)) - (b[0] + 256.0 * b[1] + 65536.0 * (b[2] & 3));
        case 'G': return (b[3] + 256.0 * b[4] + 65536.0 * (b[5] & 15)) - (b[0] + 256.0 * b[1] + 65536.0 * (b[2] & 15));
        case 'H': return (b[2] + 256.0 * b[3] + 65536.0 * (b[4] & 15)) - (b[0] + 256.0 * b[1]);
        default: return 0;
        }
    }
    // The exposure the sensor was given relative to 10 ms, from the model's record or register.
    double exposureFactor()
    {
        if (model == 'E' || model == 'F')
            return registers[0x3012] / 3826.0;
        if (model) {
            const double base = recordExposure(initialRecord);
            return base > 0 ? recordExposure(record) / base : 1.0;
        }
        if (tunnel)
            return channel(12, 16) / 16.0 * (1.0 + channel(14, 0) / 16.0);
        if (vendorKind)
            return ctrl(V4L2_CID_BRIGHTNESS) / 100.0 * (1.0 + ctrl(V4L2_CID_GAIN) / 25.0);
        return ctrl(V4L2_CID_EXPOSURE_ABSOLUTE) / 100.0 * (1.0 + ctrl(V4L2_CID_GAIN) / 25.0);
    }

    // Automatic exposure, as the camera runs it: on a model camera while its control unit's switch
    // is on, on a plain camera while the exposure menu is automatic or aperture priority (the
    // modes in which the camera owns the exposure time). Kinds 4 to 6 keep theirs in channels.
    bool regulatesExposure()
    {
        if (model)
            return autoExposure != 0;
        return !tunnel && !vendorKind && exposureMenuOwns();
    }
    // The exposure menu leaves the exposure time to the camera (automatic or aperture priority).
    bool exposureMenuOwns()
    {
        const int mode = ctrl(V4L2_CID_EXPOSURE_AUTO);
        return mode == V4L2_EXPOSURE_AUTO || mode == V4L2_EXPOSURE_APERTURE_PRIORITY;
    }
    // The exposure a model camera's regulation chose, relative to 10 ms, written where the model
    // keeps it (record or register), so that the program reads back what the camera runs at.
    void setExposureFactor(double f)
    {
        if (model == 'E' || model == 'F') {
            registers[0x3012] = int(std::clamp(std::lround(f * 3826.0), 1L, 0xFFFFL));
            return;
        }
        const double base = recordExposure(initialRecord);
        if (base <= 0)
            return;
        uint8_t* b = record;
        switch (model) {
        case 'A':
        case 'J': {
            const int margin = model == 'J' ? 22 : 4;
            const long lines = std::clamp(std::lround(f * base), 1L, long(0xFFFF - margin));
            const long frame = std::max<long>(initialRecord[0] | initialRecord[1] << 8, lines + margin);
            b[0] = uint8_t(frame), b[1] = uint8_t(frame >> 8), b[2] = uint8_t(lines), b[3] = uint8_t(lines >> 8);
            break;
        }
        case 'B':
        case 'D': {
            const long v = std::clamp(std::lround(f * base), 1L, 0xFFFFFL);
            // The value is the low nibble of the first byte, the second byte and the high nibble
            // of the third.
            b[0] = uint8_t((b[0] & 0xF0) | ((v >> 12) & 0x0F));
            b[1] = uint8_t(v >> 4);
            b[2] = uint8_t((v & 0x0F) << 4);
            break;
        }
        case 'C':
        case 'G':
        case 'H': {
            // The start counter stays; the end counter moves.
            const long start = model == 'H' ? b[0] | b[1] << 8 : b[0] | b[1] << 8 | (b[2] & (model == 'C' ? 3 : 15)) << 16;
            const long limit = model == 'C' ? 0x3FFFF : 0xFFFFF;
            const long end = std::clamp(start + std::lround(f * base), start + 1, limit);
            const int at = model == 'H' ? 2 : 3;
            b[at] = uint8_t(end), b[at + 1] = uint8_t(end >> 8);
            b[at + 2] = uint8_t((b[at + 2] & ~(model == 'C' ? 3 : 15)) | (end >> 16));
            break;
        }
        default: break;
        }
    }
    // One step of the regulation after a frame: the picture's mean level in the metering area
    // (a model camera's auto-exposure window, the whole picture while it has none; the middle of
    // the picture on a plain camera) is brought toward the target (twice a model camera's
    // auto-exposure target; 100 on a plain camera, the level of its 10 ms picture), at most a
    // halving or doubling a frame, within 4 %. The exposure stays between 0.2 and 160 ms on a
    // model camera and in its control's range on a plain one.
    void regulate()
    {
        if (!regulatesExposure() || rgb.size() < size_t(width) * height * 3 || width <= 0 || height <= 0)
            return;
        int x0 = width / 4, y0 = height / 4, x1 = width * 3 / 4, y1 = height * 3 / 4;
        if (model) {
            int lw = 0, lh = 0;
            for (const auto& s : sizes)
                if (int64_t(s.first) * s.second > int64_t(lw) * lh)
                    lw = s.first, lh = s.second;
            if (aeWindow[2] > 0 && aeWindow[3] > 0 && lw > 0 && lh > 0) {
                x0 = std::clamp(aeWindow[0] * width / lw, 0, width - 1);
                y0 = std::clamp(aeWindow[1] * height / lh, 0, height - 1);
                x1 = std::clamp((aeWindow[0] + aeWindow[2]) * width / lw, x0 + 1, width);
                y1 = std::clamp((aeWindow[1] + aeWindow[3]) * height / lh, y0 + 1, height);
            } else {
                x0 = y0 = 0, x1 = width, y1 = height;
            }
        }
        uint64_t sum = 0, n = 0;
        for (int y = y0; y < y1; y += 4) {
            const uint8_t* row = rgb.data() + size_t(y) * width * 3;
            for (int x = x0; x < x1; x += 4, ++n)
                sum += row[3 * x] + row[3 * x + 1] + row[3 * x + 2];
        }
        if (n == 0)
            return;
        const double level = double(sum) / (3.0 * n);
        const double target = model ? std::clamp(2.0 * aeTarget, 8.0, 250.0) : 100.0;
        if (std::abs(level - target) <= 0.04 * target)
            return;
        const double step = std::clamp(target / std::max(level, 1.0), 0.5, 2.0);
        if (model) {
            setExposureFactor(std::clamp(exposureFactor() * step, 0.02, 16.0));
            return;
        }
        Control* e = find(V4L2_CID_EXPOSURE_ABSOLUTE);
        if (e)
            e->value = int(std::clamp<long>(std::lround(e->value * step), e->min, e->max));
    }

    // The scene: a grey card on moving colour bars, lit by exposure, balanced by the gains.
    void renderRgb()
    {
        rgb.resize(size_t(width) * height * 3);
        const double e = std::clamp(exposureFactor(), 0.02, 16.0);
        double r = 1, g = 1, b = 1;
        if (model) {
            r = wbGains[0] / 128.0;
            g = wbGains[1] / 64.0;
            b = wbGains[2] / 128.0;
        } else if (tunnel) {
            r = channel(69, 18) / 18.0;
            b = channel(71, 20) / 20.0;
        } else if (vendorKind == 5) {
            r = (ctrl(V4L2_CID_FOCUS_ABSOLUTE) & 0xFF) / 128.0;
            b = ((ctrl(V4L2_CID_FOCUS_ABSOLUTE) >> 8) & 0xFF) / 128.0;
        } else if (vendorKind == 6) {
            r = ctrl(V4L2_CID_FOCUS_ABSOLUTE) / 128.0;
            g = ctrl(V4L2_CID_CONTRAST) / 64.0;
            b = ctrl(V4L2_CID_SHARPNESS) / 128.0;
        } else if (!ctrl(V4L2_CID_AUTO_WHITE_BALANCE)) {
            // The scene is lit at 4600 K: a higher setting balances for bluer light and warms it.
            const double k = (ctrl(V4L2_CID_WHITE_BALANCE_TEMPERATURE) - 4600) / 3700.0;
            r = 1 + k;
            b = 1 - k;
        }
        // On the vendor cameras the brightness is the exposure, and kind 6's contrast a gain.
        const double contrast = vendorKind == 6 ? 1.0 : ctrl(V4L2_CID_CONTRAST) / 32.0;
        const double offset = vendorKind ? 0.0 : ctrl(V4L2_CID_BRIGHTNESS);
        static constexpr uint8_t bars[8][3] = {{200, 200, 200}, {200, 200, 40}, {40, 200, 200}, {40, 200, 40},
                                               {200, 40, 200},  {200, 40, 40},  {40, 40, 200},  {20, 20, 20}};
        uint8_t lut[3][256];
        const double gains[3] = {r * e, g * e, b * e};
        for (int c = 0; c < 3; ++c)
            for (int v = 0; v < 256; ++v)
                lut[c][v] = uint8_t(std::clamp((v * gains[c] * 0.5 - 64) * contrast + 64 + offset, 0.0, 255.0));
        const int shift = int(sequence * 8 % uint64_t(std::max(width, 1)));
        const int barWidth = std::max(1, width / 8);
        for (int y = 0; y < height; ++y) {
            uint8_t* row = rgb.data() + size_t(y) * width * 3;
            const bool cardRows = y >= height / 4 && y < height * 3 / 4;
            for (int x = 0; x < width; ++x) {
                const uint8_t* s = (cardRows && x >= width / 4 && x < width * 3 / 4)
                                       ? bars[0]
                                       : bars[((x + shift) / barWidth) % 8];
                row[3 * x] = lut[0][s[0]];
                row[3 * x + 1] = lut[1][s[1]];
                row[3 * x + 2] = lut[2][s[2]];
            }
        }
    }

    uint32_t fill(uint8_t* out, size_t capacity)
    {
        renderRgb();
        if (fourcc == V4L2_PIX_FMT_YUYV) {
            const size_t stride = size_t(bytesPerLine());
            for (int y = 0; y < height; ++y) {
                const uint8_t* s = rgb.data() + size_t(y) * width * 3;
                uint8_t* d = out + y * stride;
                // The padding holds what a reader that ignores it would take for picture.
                std::memset(d + size_t(width) * 2, 0xFF, stride - size_t(width) * 2);
                for (int x = 0; x + 1 < width; x += 2, s += 6, d += 4) {
                    auto Y = [](const uint8_t* p) { return uint8_t(std::clamp((66 * p[0] + 129 * p[1] + 25 * p[2] + 128) / 256 + 16, 0, 255)); };
                    const int r = (s[0] + s[3]) / 2, g = (s[1] + s[4]) / 2, b = (s[2] + s[5]) / 2;
                    d[0] = Y(s);
                    d[1] = uint8_t(std::clamp((-38 * r - 74 * g + 112 * b + 128) / 256 + 128, 0, 255));
                    d[2] = Y(s + 3);
                    d[3] = uint8_t(std::clamp((112 * r - 94 * g - 18 * b + 128) / 256 + 128, 0, 255));
                }
            }
            return uint32_t(stride * height);
        }
        if (!jpeg)
            jpeg = tjInitCompress();
        unsigned char* dst = out;
        unsigned long size = capacity;
        if (!jpeg || tjCompress2(jpeg, rgb.data(), width, 0, height, TJPF_RGB, &dst, &size, TJSAMP_422, 85,
                                 TJFLAG_NOREALLOC) != 0)
            return 0;
        return uint32_t(size);
    }

    int xu(uvc_xu_control_query* q)
    {
        if (!model || !q->data)
            return -ENOENT;
        const bool set = q->query == UVC_SET_CUR;
        if (!set && q->query != UVC_GET_CUR)
            return -EINVAL;
        auto io = [&](void* state, uint16_t len) -> int {
            if (q->size != len)
                return -EINVAL;
            if (set)
                std::memcpy(state, q->data, len);
            else
                std::memcpy(q->data, state, len);
            return 0;
        };
        if (q->unit == 3) {
            switch (q->selector) {
            case 6: return io(&autoExposure, 1);
            case 7: return io(&aeTarget, 2);
            case 8: return io(aeWindow, 8);
            case 9: return io(&wbMode, 1);
            case 10: return io(wbGains, 6);
            case 13: return recordLength ? io(record, uint16_t(recordLength)) : -ENOENT;
            default: return -ENOENT;
            }
        }
        if (q->unit == 4) {
            uint8_t v[2] = {};
            switch (q->selector) {
            case 2:
            case 4: {
                if (!set)
                    return -EIO;
                uint16_t a = 0;
                const int r = io(&a, 2);
                (q->selector == 2 ? address8 : address16) = a;
                return r;
            }
            case 3: {
                v[0] = uint8_t(registers[address8]);
                const int r = io(v, 1);
                if (set)
                    registers[address8] = (registers[address8] & 0xFF00) | v[0];
                return r;
            }
            case 5: {
                const int cur = registers[address16];
                v[0] = uint8_t(cur);
                v[1] = uint8_t(cur >> 8);
                const int r = io(v, 2);
                if (set)
                    registers[address16] = v[0] | (v[1] << 8);
                return r;
            }
            default: return -ENOENT;
            }
        }
        return -ENOENT;
    }

    bool offers(int w, int h) const
    {
        return std::find(sizes.begin(), sizes.end(), std::make_pair(w, h)) != sizes.end();
    }

    int handle(unsigned long request, void* arg)
    {
        switch (request) {
        case VIDIOC_QUERYCAP: {
            auto* c = static_cast<v4l2_capability*>(arg);
            *c = {};
            std::snprintf(reinterpret_cast<char*>(c->driver), sizeof c->driver, "uvcvideo");
            std::snprintf(reinterpret_cast<char*>(c->card), sizeof c->card, "%s", name.c_str());
            std::snprintf(reinterpret_cast<char*>(c->bus_info), sizeof c->bus_info, "virtual:%s", node.c_str());
            c->device_caps = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING;
            c->capabilities = c->device_caps | V4L2_CAP_DEVICE_CAPS;
            return 0;
        }
        case VIDIOC_ENUM_FMT: {
            auto* f = static_cast<v4l2_fmtdesc*>(arg);
            if (f->type != V4L2_BUF_TYPE_VIDEO_CAPTURE || f->index >= std::size(kFourccs))
                return -EINVAL;
            f->pixelformat = kFourccs[f->index];
            f->flags = f->pixelformat == V4L2_PIX_FMT_MJPEG ? V4L2_FMT_FLAG_COMPRESSED : 0;
            return 0;
        }
        case VIDIOC_ENUM_FRAMESIZES: {
            auto* f = static_cast<v4l2_frmsizeenum*>(arg);
            if (std::find(std::begin(kFourccs), std::end(kFourccs), f->pixel_format) == std::end(kFourccs) ||
                f->index >= sizes.size())
                return -EINVAL;
            f->type = V4L2_FRMSIZE_TYPE_DISCRETE;
            f->discrete.width = uint32_t(sizes[f->index].first);
            f->discrete.height = uint32_t(sizes[f->index].second);
            return 0;
        }
        case VIDIOC_G_FMT:
        case VIDIOC_S_FMT:
        case VIDIOC_TRY_FMT: {
            auto* f = static_cast<v4l2_format*>(arg);
            if (f->type != V4L2_BUF_TYPE_VIDEO_CAPTURE)
                return -EINVAL;
            if (request != VIDIOC_G_FMT) {
                if (streaming || !buffers.empty())
                    return request == VIDIOC_S_FMT ? -EBUSY : 0;
                uint32_t fc = f->fmt.pix.pixelformat;
                if (std::find(std::begin(kFourccs), std::end(kFourccs), fc) == std::end(kFourccs))
                    fc = V4L2_PIX_FMT_YUYV;
                int w = int(f->fmt.pix.width), h = int(f->fmt.pix.height);
                if (!offers(w, h))
                    w = sizes[0].first, h = sizes[0].second;
                if (request == VIDIOC_S_FMT) {
                    fourcc = fc;
                    width = w;
                    height = h;
                    padding = nextPadding;
                    timePerFrame = intervalsOf(w, h).front();
                }
            }
            f->fmt.pix = {};
            f->fmt.pix.width = uint32_t(width);
            f->fmt.pix.height = uint32_t(height);
            f->fmt.pix.pixelformat = fourcc;
            f->fmt.pix.field = V4L2_FIELD_NONE;
            f->fmt.pix.bytesperline = uint32_t(bytesPerLine());
            f->fmt.pix.sizeimage = uint32_t(bufferBytes());
            return 0;
        }
        case VIDIOC_REQBUFS: {
            auto* r = static_cast<v4l2_requestbuffers*>(arg);
            if (r->memory != V4L2_MEMORY_MMAP || r->type != V4L2_BUF_TYPE_VIDEO_CAPTURE)
                return -EINVAL;
            if (streaming)
                return -EBUSY;
            buffers.clear();
            r->count = std::min<uint32_t>(r->count, 8);
            buffers.resize(r->count);
            for (Buffer& b : buffers)
                b.data.resize(bufferBytes());
            return 0;
        }
        case VIDIOC_QUERYBUF:
        case VIDIOC_QBUF: {
            auto* b = static_cast<v4l2_buffer*>(arg);
            if (b->index >= buffers.size() || b->memory != V4L2_MEMORY_MMAP)
                return -EINVAL;
            if (request == VIDIOC_QBUF) {
                buffers[b->index].queued = true;
                wake.notify_all();
            }
            b->length = uint32_t(buffers[b->index].data.size());
            b->m.offset = b->index << 24;
            return 0;
        }
        case VIDIOC_DQBUF: {
            auto* b = static_cast<v4l2_buffer*>(arg);
            if (!streaming)
                return -EINVAL;
            auto it = std::find_if(buffers.begin(), buffers.end(), [](const Buffer& x) { return x.queued; });
            if (it == buffers.end() || Clock::now() < nextFrame)
                return -EAGAIN;
            it->queued = false;
            nextFrame = std::max(nextFrame + std::chrono::milliseconds(intervalMs), Clock::now());
            uint32_t used = fill(it->data.data(), it->data.size());
            regulate();
            if (corrupt > 0) {
                --corrupt;
                if (fourcc == V4L2_PIX_FMT_MJPEG) {
                    // A picture cut short with its middle overwritten, as a lost packet leaves it.
                    used /= 2;
                    std::fill(it->data.begin() + used / 2, it->data.begin() + used, uint8_t(0x5A));
                } else {
                    used /= 3;
                }
            }
            b->index = uint32_t(it - buffers.begin());
            b->bytesused = used;
            b->sequence = uint32_t(sequence++);
            b->flags = V4L2_BUF_FLAG_MAPPED | V4L2_BUF_FLAG_DONE;
            b->field = V4L2_FIELD_NONE;
            return 0;
        }
        case VIDIOC_STREAMON:
            if (buffers.empty())
                return -EINVAL;
            streaming = true;
            return 0;
        case VIDIOC_STREAMOFF:
            streaming = false;
            for (Buffer& b : buffers)
                b.queued = false;
            wake.notify_all();
            return 0;
        case VIDIOC_QUERYCTRL: {
            auto* q = static_cast<v4l2_queryctrl*>(arg);
            const Control* c = control(q->id);
            if (!c)
                return -EINVAL;
            q->type = c->type;
            std::snprintf(reinterpret_cast<char*>(q->name), sizeof q->name, "%s", c->name);
            q->minimum = c->min;
            q->maximum = c->max;
            q->step = c->step;
            q->default_value = c->def;
            q->flags = 0;
            return 0;
        }
        case VIDIOC_G_CTRL:
        case VIDIOC_S_CTRL: {
            auto* v = static_cast<v4l2_control*>(arg);
            Control* c = control(v->id);
            if (!c)
                return -EINVAL;
            int answered = 0;
            if (vendorKind && vendorControl(request == VIDIOC_S_CTRL, v, &answered))
                return answered;
            if (tunnel && v->id == V4L2_CID_HUE) {
                if (request == VIDIOC_G_CTRL)
                    v->value = channel(ctrl(V4L2_CID_GAMMA), 0);
                else
                    channels[ctrl(V4L2_CID_GAMMA)] = v->value;
                return 0;
            }
            if (request == VIDIOC_G_CTRL) {
                v->value = c->value;
                return 0;
            }
            if (v->value < c->min || v->value > c->max)
                return -ERANGE;
            if ((v->id == V4L2_CID_EXPOSURE_ABSOLUTE && exposureMenuOwns()) ||
                (v->id == V4L2_CID_WHITE_BALANCE_TEMPERATURE && ctrl(V4L2_CID_AUTO_WHITE_BALANCE)))
                return -EACCES;  // the automatic control owns it
            c->value = v->value;
            return 0;
        }
        case UVCIOC_CTRL_QUERY: return xu(static_cast<uvc_xu_control_query*>(arg));
        case UVCIOC_CTRL_MAP: return mapControl(static_cast<uvc_xu_control_mapping*>(arg));
        case VIDIOC_ENUM_FRAMEINTERVALS: {
            auto* f = static_cast<v4l2_frmivalenum*>(arg);
            if (std::find(std::begin(kFourccs), std::end(kFourccs), f->pixel_format) == std::end(kFourccs) ||
                !offers(int(f->width), int(f->height)))
                return -EINVAL;
            const auto list = intervalsOf(int(f->width), int(f->height));
            if (f->index >= list.size())
                return -EINVAL;
            f->type = V4L2_FRMIVAL_TYPE_DISCRETE;
            f->discrete.numerator = list[f->index].first;
            f->discrete.denominator = list[f->index].second;
            return 0;
        }
        case VIDIOC_G_PARM:
        case VIDIOC_S_PARM: {
            auto* p = static_cast<v4l2_streamparm*>(arg);
            if (p->type != V4L2_BUF_TYPE_VIDEO_CAPTURE)
                return -EINVAL;
            if (request == VIDIOC_S_PARM) {
                if (streaming)
                    return -EBUSY;
                const v4l2_fract want = p->parm.capture.timeperframe;
                if (want.numerator == 0 || want.denominator == 0)
                    return -EINVAL;
                // The listed interval nearest the one asked for.
                const double asked = double(want.numerator) / want.denominator;
                auto best = intervalsOf(width, height).front();
                for (const auto& i : intervalsOf(width, height))
                    if (std::abs(double(i.first) / i.second - asked) < std::abs(double(best.first) / best.second - asked))
                        best = i;
                timePerFrame = best;
            }
            p->parm.capture = {};
            p->parm.capture.capability = V4L2_CAP_TIMEPERFRAME;
            p->parm.capture.timeperframe = {timePerFrame.first, timePerFrame.second};
            p->parm.capture.readbuffers = 0;
            return 0;
        }
        default: return -ENOTTY;
        }
    }
};

VirtualUvcBus::VirtualUvcBus() = default;
VirtualUvcBus::~VirtualUvcBus() = default;

std::string VirtualUvcBus::plug(const std::string& entry)
{
    auto cam = std::make_shared<Camera>();
    bool known = false;
    for (const ModelRow& m : kModels)
        if (entry == m.name) {
            cam->vendor = m.vendor;
            cam->product = m.product;
            cam->name = std::string("Virtual ") + m.name;
            cam->setModel(m.model, m.recordLength);
            known = true;
        }
    if (!known && entry == "Uvc") {
        cam->vendor = 0x0c45;
        cam->product = 0x6366;
        cam->name = "Virtual UVC Camera";
        known = true;
    }
    unsigned v = 0, p = 0;
    char tail = 0;
    if (!known && std::sscanf(entry.c_str(), "%4x:%4x%c", &v, &p, &tail) == 2) {
        cam->vendor = uint16_t(v);
        cam->product = uint16_t(p);
        cam->name = "Virtual UVC " + entry;
        if (v == 0x5001 && p == 0x0547)
            cam->makeTunnel();
        else if (v == 0x0547 && (p == 0xabcd || p == 0xabce))
            cam->makeVendor(5);
        else if (isKindSix(uint16_t(v), uint16_t(p)))
            cam->makeVendor(6);
        known = true;
    }
    if (!known)
        return {};
    {
        std::lock_guard lock(mutex);
        cam->node = "/virtual/video" + std::to_string(nextNode++);
        cam->intervalMs = intervalMs;
        cam->standardUnitMapping = standardUnitMapping;
        cameras.push_back(cam);
    }
    changed();
    return cam->node;
}

bool VirtualUvcBus::unplug(const std::string& node)
{
    std::shared_ptr<Camera> cam;
    {
        std::lock_guard lock(mutex);
        auto it = std::find_if(cameras.begin(), cameras.end(), [&](auto& c) { return c->node == node; });
        if (it == cameras.end())
            return false;
        cam = *it;
        cameras.erase(it);
    }
    {
        std::lock_guard lock(cam->mutex);
        cam->gone = true;
        cam->wake.notify_all();
    }
    changed();
    return true;
}

void VirtualUvcBus::changed()
{
    std::function<void()> handler;
    {
        std::lock_guard lock(mutex);
        handler = onChange;
    }
    if (handler)
        handler();
}

void VirtualUvcBus::setChangeHandler(std::function<void()> handler)
{
    std::lock_guard lock(mutex);
    onChange = std::move(handler);
}

void VirtualUvcBus::setFrameInterval(int ms)
{
    std::lock_guard lock(mutex);
    intervalMs = std::max(0, ms);
    for (auto& c : cameras) {
        std::lock_guard cl(c->mutex);
        c->intervalMs = intervalMs;
        // A frame held back by a longer interval comes after the new one at the latest.
        c->nextFrame = std::min(c->nextFrame, Clock::now() + std::chrono::milliseconds(intervalMs));
        c->wake.notify_all();
    }
}

std::shared_ptr<Camera> VirtualUvcBus::byFd(int fd)
{
    std::lock_guard lock(mutex);
    auto it = fds.find(fd);
    return it == fds.end() ? nullptr : it->second;
}

std::shared_ptr<Camera> VirtualUvcBus::byNode(const std::string& node)
{
    std::lock_guard lock(mutex);
    for (auto& c : cameras)
        if (c->node == node)
            return c;
    return nullptr;
}

void VirtualUvcBus::corruptFrames(const std::string& node, int n)
{
    if (auto c = byNode(node)) {
        std::lock_guard lock(c->mutex);
        c->corrupt = n;
    }
}

int VirtualUvcBus::registerValue(const std::string& node, uint16_t address)
{
    auto c = byNode(node);
    if (!c)
        return 0;
    std::lock_guard lock(c->mutex);
    auto it = c->registers.find(address);
    return it == c->registers.end() ? 0 : it->second;
}

std::vector<int> VirtualUvcBus::wbGains(const std::string& node)
{
    auto c = byNode(node);
    if (!c)
        return {};
    std::lock_guard lock(c->mutex);
    return {c->wbGains[0], c->wbGains[1], c->wbGains[2]};
}

int VirtualUvcBus::tunnelChannel(const std::string& node, int n)
{
    auto c = byNode(node);
    if (!c)
        return -1;
    std::lock_guard lock(c->mutex);
    return c->channel(n, -1);
}

uint64_t VirtualUvcBus::framesSent(const std::string& node)
{
    auto c = byNode(node);
    if (!c)
        return 0;
    std::lock_guard lock(c->mutex);
    return c->sequence;
}

void VirtualUvcBus::setStandardUnitMapping(bool accepted)
{
    std::lock_guard lock(mutex);
    standardUnitMapping = accepted;
    for (auto& c : cameras) {
        std::lock_guard cl(c->mutex);
        c->standardUnitMapping = accepted;
    }
}

int VirtualUvcBus::vendorChannel(const std::string& node, int n)
{
    auto c = byNode(node);
    if (!c)
        return -1;
    std::lock_guard lock(c->mutex);
    auto it = c->vendorChannels.find(n);
    return it == c->vendorChannels.end() ? -1 : it->second.value;
}

void VirtualUvcBus::refuseChannel(const std::string& node, int n)
{
    if (auto c = byNode(node)) {
        std::lock_guard lock(c->mutex);
        c->refused.insert(n);
    }
}

std::vector<VirtualUvcBus::Call> VirtualUvcBus::calls(const std::string& node)
{
    auto c = byNode(node);
    if (!c)
        return {};
    std::lock_guard lock(c->mutex);
    return std::exchange(c->calls, {});
}

int VirtualUvcBus::controlValue(const std::string& node, uint32_t id)
{
    auto c = byNode(node);
    if (!c)
        return 0;
    std::lock_guard lock(c->mutex);
    return c->ctrl(id);
}

void VirtualUvcBus::failStream(const std::string& node, int error)
{
    if (auto c = byNode(node)) {
        std::lock_guard lock(c->mutex);
        c->streamError = error;
        c->wake.notify_all();
    }
}

void VirtualUvcBus::setAccessDenied(const std::string& node, bool denied)
{
    if (auto c = byNode(node)) {
        std::lock_guard lock(c->mutex);
        c->accessDenied = denied;
    }
}

void VirtualUvcBus::setRowPadding(const std::string& node, int bytes)
{
    if (auto c = byNode(node)) {
        std::lock_guard lock(c->mutex);
        c->nextPadding = std::clamp(bytes, 0, 4096);
    }
}

std::pair<uint32_t, uint32_t> VirtualUvcBus::timePerFrame(const std::string& node)
{
    auto c = byNode(node);
    if (!c)
        return {0, 0};
    std::lock_guard lock(c->mutex);
    return c->timePerFrame;
}

std::vector<video::CaptureNode> VirtualUvcBus::list()
{
    std::lock_guard lock(mutex);
    std::vector<video::CaptureNode> out;
    for (auto& c : cameras)
        out.push_back({c->node, c->vendor, c->product, c->name});
    return out;
}

int VirtualUvcBus::open(const std::string& node)
{
    auto c = byNode(node);
    if (!c)
        return -ENOENT;
    std::lock_guard lock(mutex);
    {
        std::lock_guard cl(c->mutex);
        if (c->accessDenied)
            return -EACCES;
        if (c->opened)
            return -EBUSY;  // one streaming user at a time, as the kernel's driver allows
        c->opened = true;
    }
    const int fd = nextFd++;
    fds[fd] = c;
    return fd;
}

void VirtualUvcBus::close(int fd)
{
    std::shared_ptr<Camera> c;
    {
        std::lock_guard lock(mutex);
        auto it = fds.find(fd);
        if (it == fds.end())
            return;
        c = it->second;
        fds.erase(it);
    }
    std::lock_guard cl(c->mutex);
    c->streaming = false;
    c->buffers.clear();
    c->opened = false;
    c->wake.notify_all();
}

int VirtualUvcBus::ioctl(int fd, unsigned long request, void* arg)
{
    auto c = byFd(fd);
    if (!c)
        return -EBADF;
    std::lock_guard lock(c->mutex);
    if (c->gone)
        return -ENODEV;
    return c->handle(request, arg);
}

void* VirtualUvcBus::mmap(int fd, size_t length, int64_t offset)
{
    auto c = byFd(fd);
    if (!c)
        return nullptr;
    std::lock_guard lock(c->mutex);
    const size_t index = size_t(offset >> 24);
    if (index >= c->buffers.size() || length > c->buffers[index].data.size())
        return nullptr;
    return c->buffers[index].data.data();
}

void VirtualUvcBus::munmap(void*, size_t) {}

int VirtualUvcBus::waitFrame(int fd, int timeoutMs)
{
    auto c = byFd(fd);
    if (!c)
        return -EBADF;
    std::unique_lock lock(c->mutex);
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        if (c->gone)
            return -ENODEV;
        if (c->streamError)
            return -c->streamError;
        const bool queued = std::any_of(c->buffers.begin(), c->buffers.end(), [](const Buffer& b) { return b.queued; });
        const auto now = Clock::now();
        if (c->streaming && queued && now >= c->nextFrame) {
            return 1;
        }
        if (now >= deadline)
            return 0;
        const auto until = c->streaming && queued ? std::min(deadline, c->nextFrame) : deadline;
        c->wake.wait_until(lock, until);
    }
}

std::vector<uint8_t> VirtualUvcBus::usbDescriptors(const std::string& node)
{
    auto c = byNode(node);
    if (!c)
        return {};
    // Configuration, the video-control interface and, on a model camera, its two extension
    // units (control unit 3, register unit 4) after the camera terminal.
    std::vector<uint8_t> d = {9, 2, 0, 0, 2, 1, 0, 0x80, 250, 9, 4, 0, 0, 1, 0x0E, 0x01, 0, 0,
                              8, 0x24, 0x02, 1, 1, 2, 0, 0};
    if (c->model) {
        for (uint8_t id : {3, 4})
            d.insert(d.end(), {8, 0x24, 0x06, id, 0, 0, 0, 0});
    }
    d.insert(d.end(), {9, 4, 1, 0, 1, 0x0E, 0x02, 0, 0});
    d.insert(d.end(), {8, 0x24, 0x06, 9, 0, 0, 0, 0});  // in the streaming interface: not a unit
    return d;
}

VirtualUvcBus* virtualUvcBus()
{
    static VirtualUvcBus* bus = [] () -> VirtualUvcBus* {
        const char* env = std::getenv("QV_VIRTUAL_UVC");
        if (!env || !*env)
            return nullptr;
        auto* b = new VirtualUvcBus;
        std::string list(env);
        size_t start = 0;
        while (start <= list.size()) {
            const size_t end = std::min(list.find(',', start), list.size());
            const std::string entry = list.substr(start, end - start);
            if (!entry.empty())
                b->plug(entry);
            start = end + 1;
        }
        return b;
    }();
    return bus;
}

}  // namespace qv::vuvc

// Pulled into every link of qv_virtual_uvc (see CMakeLists.txt), so the capture layer knows the
// emulated cameras from load on, as the USB layer knows the emulated bus.
extern "C" {
extern int qv_virtual_uvc_anchor;
__attribute__((used)) int qv_virtual_uvc_anchor = 0;
}
namespace {
struct UvcRegistrar {
    UvcRegistrar()
    {
        qv::video::setVirtualV4l2IoProvider([]() -> qv::video::V4l2Io* { return qv::vuvc::virtualUvcBus(); });
    }
} g_uvcRegistrar;
}  // namespace
