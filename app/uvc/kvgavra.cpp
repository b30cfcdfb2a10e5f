// The direct-UVC driver object: device kind and model, the streaming loop over the capture
// interface with its frame conversion, and the camera controls of a standard UVC camera.
#include "app/uvc/kvgavra.h"

#include <QRegularExpression>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <linux/usb/video.h>
#include <linux/uvcvideo.h>
#include <linux/videodev2.h>

#include "app/uvc/uvcframes.h"
#include "quendelnet/frame_layout.h"

namespace {

constexpr uint32_t kYuyv = 1, kMjpg = 2, kBgr = 4;
constexpr int kBufferCount = 4;

uint32_t fourccBit(uint32_t fourcc)
{
    switch (fourcc) {
    case V4L2_PIX_FMT_YUYV: return kYuyv;
    case V4L2_PIX_FMT_MJPEG: return kMjpg;
    case V4L2_PIX_FMT_BGR24: return kBgr;
    default: return 0;
    }
}

std::string nodeOf(const QString& path)
{
    const int hash = path.lastIndexOf(QLatin1Char('#'));
    return (hash < 0 ? path : path.left(hash)).toStdString();
}

}  // namespace

// ---- Kind and model ---------------------------------------------------------------------------

int KvGavra::kindOf(const QString& p)
{
    if (p.contains(QLatin1String("vid_5001&pid_0547")))
        return 4;
    if (p.contains(QLatin1String("vid_0547&pid_abce")) || p.contains(QLatin1String("vid_0547&pid_abcd")))
        return 5;
    static const char* const kind6[] = {"ab01", "ab02", "ab03", "ab04", "ab05", "ab07", "ab08",
                                        "ab09", "ab0a", "ab0b", "ab0c", "ab0d", "ab0e", "ab0f"};
    for (const char* product : kind6)
        if (p.contains(QLatin1String("vid_0547&pid_") + QLatin1String(product)))
            return 6;
    return 3;
}

bool KvGavra::identifiersOf(const QString& p, uint16_t* vendor, uint16_t* product)
{
    static const QRegularExpression re(QStringLiteral("vid_([0-9a-f]{4})&pid_([0-9a-f]{4})"));
    const QRegularExpressionMatch m = re.match(p);
    if (!m.hasMatch())
        return false;
    *vendor = uint16_t(m.captured(1).toUInt(nullptr, 16));
    *product = uint16_t(m.captured(2).toUInt(nullptr, 16));
    return true;
}

static std::unique_ptr<uvc::GavraXu> modelFor(const QString& path, int kind)
{
    uint16_t v = 0, p = 0;
    if (kind != 3 || !KvGavra::identifiersOf(path, &v, &p))
        return nullptr;
    return uvc::GavraXu::forDevice(v, p);
}

KvGavra::KvGavra(qv::video::V4l2Io& io_, const QString& devicePath, const MjpgDecoderFunctions& m)
    : QObject(nullptr), kind(kindOf(devicePath)), hasModel(modelFor(devicePath, kindOf(devicePath)) != nullptr),
      io(io_), path(devicePath), node(nodeOf(devicePath)), mjpg(m), xu(modelFor(devicePath, kind))
{
}

KvGavra::~KvGavra()
{
    stop();
    if (fd >= 0)
        io.close(fd);
}

void KvGavra::close() { delete this; }

HRESULT KvGavra::xuQuery(uint8_t unit, uint8_t selector, bool set, uint8_t* data, uint16_t size)
{
    if (fd < 0)
        return E_FAIL;
    uvc_xu_control_query q{};
    q.unit = unit;
    q.selector = selector;
    q.query = set ? UVC_SET_CUR : UVC_GET_CUR;
    q.size = size;
    q.data = data;
    return io.ioctl(fd, UVCIOC_CTRL_QUERY, &q) == 0 ? S_OK : E_FAIL;
}

// ---- Formats and streaming --------------------------------------------------------------------

bool KvGavra::openNode()
{
    if (fd >= 0)
        return true;
    const int f = io.open(node);
    if (f < 0)
        return false;
    v4l2_capability cap{};
    if (io.ioctl(f, VIDIOC_QUERYCAP, &cap) != 0) {
        io.close(f);
        return false;
    }
    const uint32_t caps = (cap.capabilities & V4L2_CAP_DEVICE_CAPS) ? cap.device_caps : cap.capabilities;
    if (!(caps & V4L2_CAP_VIDEO_CAPTURE) || !(caps & V4L2_CAP_STREAMING)) {
        io.close(f);
        return false;
    }
    fd = f;
    if (xu)
        xu->init(this, qv::video::extensionUnitIds(io.usbDescriptors(node)));
    return true;
}

void KvGavra::readFormats()
{
    entries.clear();
    auto add = [&](uint32_t w, uint32_t h, uint32_t bit) {
        if (w == 0 || h == 0 || w > 32768 || h > 32768)
            return;
        const QSize s{int(w), int(h)};
        for (SizeEntry& e : entries)
            if (e.size == s)
                return void(e.fourccs |= bit);
        entries.push_back({s, bit});
    };
    for (uint32_t i = 0; i < 64; ++i) {
        v4l2_fmtdesc fmt{};
        fmt.index = i;
        fmt.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        if (io.ioctl(fd, VIDIOC_ENUM_FMT, &fmt) != 0)
            break;
        const uint32_t bit = fourccBit(fmt.pixelformat);
        if (!bit)
            continue;
        for (uint32_t j = 0; j < 256; ++j) {
            v4l2_frmsizeenum fs{};
            fs.index = j;
            fs.pixel_format = fmt.pixelformat;
            if (io.ioctl(fd, VIDIOC_ENUM_FRAMESIZES, &fs) != 0)
                break;
            if (fs.type == V4L2_FRMSIZE_TYPE_DISCRETE) {
                add(fs.discrete.width, fs.discrete.height, bit);
            } else {
                add(fs.stepwise.max_width, fs.stepwise.max_height, bit);
                add(fs.stepwise.min_width, fs.stepwise.min_height, bit);
                break;
            }
        }
    }
    // This sensor's last listed size is not one it can stream.
    if ((path.contains(QLatin1String("vid_aa47&pid_510c")) || path.contains(QLatin1String("vid_aa47&pid_510b"))) &&
        !entries.empty())
        entries.pop_back();
    sizes.clear();
    for (const SizeEntry& e : entries)
        sizes.append(e.size);
}

bool KvGavra::setFormat(const QSize& size)
{
    const auto it = std::find_if(entries.begin(), entries.end(), [&](const SizeEntry& e) { return e.size == size; });
    if (it == entries.end())
        return false;
    uint32_t want = 0;
    const bool canDecode = mjpg.open && mjpg.decode;
    if ((fourccBit(fourcc) & it->fourccs) && (fourcc != V4L2_PIX_FMT_MJPEG || canDecode))
        want = fourcc;
    else if ((it->fourccs & kMjpg) && canDecode)
        want = V4L2_PIX_FMT_MJPEG;
    else if (it->fourccs & kYuyv)
        want = V4L2_PIX_FMT_YUYV;
    else if (it->fourccs & kBgr)
        want = V4L2_PIX_FMT_BGR24;
    else
        want = V4L2_PIX_FMT_MJPEG;
    v4l2_format f{};
    f.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    f.fmt.pix.width = uint32_t(size.width());
    f.fmt.pix.height = uint32_t(size.height());
    f.fmt.pix.pixelformat = want;
    f.fmt.pix.field = V4L2_FIELD_NONE;
    if (io.ioctl(fd, VIDIOC_S_FMT, &f) != 0)
        return false;
    // The camera may have chosen another size or format: the stream follows what it took.
    fourcc = f.fmt.pix.pixelformat;
    width = int(f.fmt.pix.width);
    height = int(f.fmt.pix.height);
    return fourccBit(fourcc) != 0 && width > 0 && height > 0;
}

QSize KvGavra::currentResolution() const
{
    if (fd < 0)
        return QSize(0, 0);
    v4l2_format f{};
    f.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (io.ioctl(fd, VIDIOC_G_FMT, &f) != 0)
        return QSize(0, 0);
    return QSize(int(f.fmt.pix.width), int(f.fmt.pix.height));
}

bool KvGavra::start()
{
    stop();
    if (!openNode())
        return false;
    readFormats();
    if (entries.empty())
        return false;
    v4l2_format f{};
    f.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    QSize size = entries.front().size;
    if (io.ioctl(fd, VIDIOC_G_FMT, &f) == 0) {
        fourcc = f.fmt.pix.pixelformat;
        const QSize cur(int(f.fmt.pix.width), int(f.fmt.pix.height));
        if (sizes.contains(cur))
            size = cur;
    }
    if (!setFormat(size))
        return false;
    return run();
}

bool KvGavra::run()
{
    if (running)
        return true;
    v4l2_requestbuffers req{};
    req.count = kBufferCount;
    req.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    req.memory = V4L2_MEMORY_MMAP;
    if (io.ioctl(fd, VIDIOC_REQBUFS, &req) != 0 || req.count == 0)
        return false;
    for (uint32_t i = 0; i < req.count; ++i) {
        v4l2_buffer b{};
        b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        b.memory = V4L2_MEMORY_MMAP;
        b.index = i;
        if (io.ioctl(fd, VIDIOC_QUERYBUF, &b) != 0)
            return releaseBuffers(), false;
        void* p = io.mmap(fd, b.length, b.m.offset);
        if (!p)
            return releaseBuffers(), false;
        maps.push_back({p, b.length});
        if (io.ioctl(fd, VIDIOC_QBUF, &b) != 0)
            return releaseBuffers(), false;
    }
    // The one frame buffer of this stream size, allocated here and reused for every frame.
    frame.assign(qn::bgrFrameBytes(width, height), 0);
    if (fourcc == V4L2_PIX_FMT_MJPEG && mjpg.open)
        decoder = mjpg.open(MJPG_FOURCC, width, height);
    int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (io.ioctl(fd, VIDIOC_STREAMON, &type) != 0) {
        releaseBuffers();
        return false;
    }
    running = true;
    thread = std::thread([this] { streamLoop(); });
    return true;
}

void KvGavra::stop()
{
    if (thread.joinable()) {
        running = false;
        thread.join();
    }
    running = false;
    if (fd >= 0 && !maps.empty()) {
        int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        io.ioctl(fd, VIDIOC_STREAMOFF, &type);
    }
    releaseBuffers();
}

void KvGavra::releaseBuffers()
{
    for (const Mapping& m : maps)
        io.munmap(m.address, m.length);
    if (fd >= 0 && !maps.empty()) {
        v4l2_requestbuffers req{};
        req.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        req.memory = V4L2_MEMORY_MMAP;
        io.ioctl(fd, VIDIOC_REQBUFS, &req);
    }
    maps.clear();
    if (decoder && mjpg.close)
        mjpg.close(decoder);
    decoder = nullptr;
}

void KvGavra::streamLoop()
{
    while (running) {
        const int r = io.waitFrame(fd, 100);
        if (r < 0)
            break;  // the camera is gone: frames stop, the camera list learns it from the hot-plug
        if (r == 0)
            continue;
        v4l2_buffer b{};
        b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        b.memory = V4L2_MEMORY_MMAP;
        const int e = io.ioctl(fd, VIDIOC_DQBUF, &b);
        if (e == -EAGAIN || e == -EINTR)
            continue;
        if (e != 0)
            break;
        if (b.index >= maps.size())
            continue;
        const Mapping& m = maps[b.index];
        const size_t used = std::min<size_t>(b.bytesused, m.length);
        if (!(b.flags & V4L2_BUF_FLAG_ERROR) && convertSample(static_cast<const uint8_t*>(m.address), used))
            deliverFrame();
        else
            ++dropped;
        io.ioctl(fd, VIDIOC_QBUF, &b);
    }
}

bool KvGavra::convertSample(const uint8_t* data, size_t length)
{
    if (width <= 0 || height <= 0 || frame.empty())
        return false;
    switch (fourcc) {
    case V4L2_PIX_FMT_MJPEG: {
        if (!decoder || !mjpg.decode || length == 0 || length > size_t(INT32_MAX))
            return false;
        // The decoder was opened with the stream size: it writes exactly one frame buffer.
        return mjpg.decode(decoder, data, int(length), frame.data()) == int(frame.size());
    }
    case V4L2_PIX_FMT_YUYV: return uvc::yuyvToBgrBottomUp(data, length, width, height, frame.data());
    case V4L2_PIX_FMT_BGR24: return uvc::bgrToBgrBottomUp(data, length, width, height, frame.data());
    default:
        return false;
    }
}

void KvGavra::deliverFrame()
{
    // The picture's top row (the last in memory) is replaced by the row below it: these sensors'
    // first line is not image data. A frame of one row has nothing to copy from.
    if (height >= 2) {
        const size_t stride = size_t(qn::bgrStride(width));
        std::memcpy(frame.data() + stride * size_t(height - 1), frame.data() + stride * size_t(height - 2), stride);
    }
    emit imageCome(frame.data(), width, height);
}

void KvGavra::setResolution(int index)
{
    // A stored profile may name an entry of a longer list than this camera has.
    if (fd < 0 || index < 0 || index >= sizes.size())
        return;
    stop();
    if (!setFormat(sizes[index]))
        return;
    if (xu) {
        int lw = 0, lh = 0;
        for (const QSize& s : sizes) {
            lw = std::max(lw, s.width());
            lh = std::max(lh, s.height());
        }
        xu->setImageSize(width, height, lw, lh);
        const int16_t bottom = int16_t(height * 600 / 1000);
        xu->setWindow(int16_t(width * 400 / 1000), int16_t(height * 400 / 1000), int16_t(width * 600 / 1000), bottom);
        xu->set(uvc::XuAeBottom, bottom);
    }
    run();
}

// ---- Controls -----------------------------------------------------------------------------------

bool KvGavra::queryControl(uint32_t id, int* mn, int* mx, int* df)
{
    if (fd < 0)
        return false;
    v4l2_queryctrl q{};
    q.id = id;
    if (io.ioctl(fd, VIDIOC_QUERYCTRL, &q) != 0 || (q.flags & V4L2_CTRL_FLAG_DISABLED))
        return false;
    if (mn)
        *mn = q.minimum;
    if (mx)
        *mx = q.maximum;
    if (df)
        *df = q.default_value;
    return true;
}

bool KvGavra::getControl(uint32_t id, int* value)
{
    v4l2_control c{};
    c.id = id;
    if (fd < 0 || io.ioctl(fd, VIDIOC_G_CTRL, &c) != 0)
        return false;
    *value = c.value;
    return true;
}

HRESULT KvGavra::setControl(uint32_t id, int value)
{
    v4l2_control c{};
    c.id = id;
    c.value = value;
    return fd >= 0 && io.ioctl(fd, VIDIOC_S_CTRL, &c) == 0 ? S_OK : E_FAIL;
}

void KvGavra::controlRange(uint32_t id, int* mn, int* mx, int* df)
{
    if (kind != 3)
        return;
    int a, b, c;
    if (queryControl(id, &a, &b, &c)) {
        *mn = a;
        *mx = b;
        *df = c;
    }
}

void KvGavra::modelRange(int type, int* mn, int* mx, int* df)
{
    if (xu)
        xu->range(type, mn, mx, df);
}

static void fixedRange(int* mn, int* mx, int* df, int a, int b, int c)
{
    *mn = a;
    *mx = b;
    *df = c;
}

HRESULT KvGavra::channelWrite(int n, int value)
{
    if (kind != 4)
        return E_NOTIMPL;
    const HRESULT hr = setControl(V4L2_CID_GAMMA, n);
    return FAILED(hr) ? hr : setControl(V4L2_CID_HUE, value);
}

bool KvGavra::channelRead(int n, int* value)
{
    return kind == 4 && SUCCEEDED(setControl(V4L2_CID_GAMMA, n)) && getControl(V4L2_CID_HUE, value);
}

int KvGavra::channelGet(int n)
{
    int v = 0;
    return channelRead(n, &v) ? v : 0;
}

HRESULT KvGavra::modelSet(int type, int v) { return xu ? xu->set(type, v) : E_NOTIMPL; }

int KvGavra::modelGet(int type)
{
    int v = 0;
    if (xu)
        xu->get(type, &v);
    return v;
}

bool KvGavra::probeAutoExposure()
{
    if (kind == 4)
        return SUCCEEDED(channelWrite(7, 1));
    return kind == 3 && queryControl(V4L2_CID_EXPOSURE_AUTO, nullptr, nullptr, nullptr);
}

HRESULT KvGavra::setAutoExposure(bool on)
{
    if (kind == 4)
        return channelWrite(7, on);
    if (kind != 3)
        return E_NOTIMPL;
    if (xu)
        return xu->set(uvc::XuAutoExposure, on);
    if (!on)
        return setControl(V4L2_CID_EXPOSURE_AUTO, V4L2_EXPOSURE_MANUAL);
    const HRESULT hr = setControl(V4L2_CID_EXPOSURE_AUTO, V4L2_EXPOSURE_APERTURE_PRIORITY);
    return SUCCEEDED(hr) ? hr : setControl(V4L2_CID_EXPOSURE_AUTO, V4L2_EXPOSURE_AUTO);
}

bool KvGavra::hasBacklightCompensation()
{
    return kind == 3 && queryControl(V4L2_CID_BACKLIGHT_COMPENSATION, nullptr, nullptr, nullptr);
}

void KvGavra::resetBacklightCompensation() { setControl(V4L2_CID_BACKLIGHT_COMPENSATION, 0); }

void KvGavra::aeTargetRange(int* mn, int* mx, int* df)
{
    if (kind == 4)
        return fixedRange(mn, mx, df, 0, 19, 9);
    modelRange(uvc::XuAeTarget, mn, mx, df);
}

HRESULT KvGavra::setAETarget(int v) { return kind == 4 ? channelWrite(68, v) : modelSet(uvc::XuAeTarget, v); }

void KvGavra::exposureTimeRange(int* mn, int* mx, int* df)
{
    if (xu)
        return modelRange(uvc::XuExposure, mn, mx, df);
    if (kind == 4)
        return fixedRange(mn, mx, df, 1, 999, 16);
    if (kind != 3)
        return;
    // Read once; the device counts in units of 100 microseconds.
    if (expCache[0] == -1 || expCache[1] == -1 || expCache[2] == -1)
        if (!queryControl(V4L2_CID_EXPOSURE_ABSOLUTE, &expCache[0], &expCache[1], &expCache[2]))
            return;
    *mn = expCache[0] * 100;
    *mx = expCache[1] * 100;
    *df = expCache[2] * 100;
}

int KvGavra::exposureTime()
{
    if (xu)
        return modelGet(uvc::XuExposure);
    if (kind == 4)
        return channelGet(12);
    int v = 0;
    return kind == 3 && getControl(V4L2_CID_EXPOSURE_ABSOLUTE, &v) ? v * 100 : 0;
}

HRESULT KvGavra::setExposureTime(int us)
{
    if (xu)
        return modelSet(uvc::XuExposure, us);
    if (kind == 4)
        return channelWrite(12, us);
    if (kind != 3)
        return E_NOTIMPL;
    return setControl(V4L2_CID_EXPOSURE_ABSOLUTE, std::max(1, (us + 50) / 100));
}

void KvGavra::setAERect(const QRect& r)
{
    if (!xu)
        return;
    xu->set(uvc::XuAeLeft, r.left());
    xu->set(uvc::XuAeTop, r.top());
    xu->set(uvc::XuAeRight, r.right());
    xu->set(uvc::XuAeBottom, r.bottom());
}

QRect KvGavra::aeRect()
{
    if (!xu)
        return QRect();
    return QRect(QPoint(modelGet(uvc::XuAeLeft), modelGet(uvc::XuAeTop)),
                 QPoint(modelGet(uvc::XuAeRight), modelGet(uvc::XuAeBottom)));
}

void KvGavra::gainRange(int* mn, int* mx, int* df)
{
    if (xu)
        return modelRange(uvc::XuGain, mn, mx, df);
    if (kind == 4)
        return fixedRange(mn, mx, df, 0, 63, 0);
    controlRange(V4L2_CID_GAIN, mn, mx, df);
}

int KvGavra::gain()
{
    if (xu)
        return modelGet(uvc::XuGain);
    if (kind == 4)
        return channelGet(14);
    int v = 0;
    return kind == 3 && getControl(V4L2_CID_GAIN, &v) ? v : 0;
}

HRESULT KvGavra::setGain(int v)
{
    if (xu)
        return modelSet(uvc::XuGain, v);
    if (kind == 4)
        return channelWrite(14, v);
    return kind == 3 ? setControl(V4L2_CID_GAIN, v) : E_NOTIMPL;
}

bool KvGavra::hasGain()
{
    int mn = -1, mx = -1, df = -1;
    gainRange(&mn, &mx, &df);
    return mn >= 0 && mx >= mn && mn <= df && df <= mx;
}

bool KvGavra::hasAutoWhiteBalance()
{
    if (kind != 3)
        return true;
    return queryControl(V4L2_CID_WHITE_BALANCE_TEMPERATURE, nullptr, nullptr, nullptr) ||
           queryControl(V4L2_CID_AUTO_WHITE_BALANCE, nullptr, nullptr, nullptr);
}

bool KvGavra::probeAutoWhiteBalance()
{
    if (kind == 4)
        return SUCCEEDED(channelWrite(8, 1));
    return kind == 3 && queryControl(V4L2_CID_AUTO_WHITE_BALANCE, nullptr, nullptr, nullptr);
}

HRESULT KvGavra::setAutoWhiteBalance(int v)
{
    if (kind == 4)
        return channelWrite(8, v);
    if (kind != 3)
        return E_NOTIMPL;
    if (xu)
        return xu->set(uvc::XuWbMode, v != 0);
    const HRESULT hr = setControl(V4L2_CID_AUTO_WHITE_BALANCE, v ? 1 : 0);
    int mn, mx, df;
    if (!v && queryControl(V4L2_CID_WHITE_BALANCE_TEMPERATURE, &mn, &mx, &df))
        return setControl(V4L2_CID_WHITE_BALANCE_TEMPERATURE, df);
    return hr;
}

HRESULT KvGavra::setWhiteBalanceMode(int mode) { return channelWrite(8, mode); }

void KvGavra::wbRedRange(int* mn, int* mx, int* df)
{
    if (kind == 4)
        return fixedRange(mn, mx, df, 0, 63, 18);
    modelRange(uvc::XuWbRed, mn, mx, df);
}

HRESULT KvGavra::setWBRed(int v) { return kind == 4 ? channelWrite(69, v) : modelSet(uvc::XuWbRed, v); }
int KvGavra::wbRed() { return kind == 4 ? channelGet(69) : modelGet(uvc::XuWbRed); }

void KvGavra::wbBlueRange(int* mn, int* mx, int* df)
{
    if (kind == 4)
        return fixedRange(mn, mx, df, 0, 63, 20);
    modelRange(uvc::XuWbBlue, mn, mx, df);
}

HRESULT KvGavra::setWBBlue(int v) { return kind == 4 ? channelWrite(71, v) : modelSet(uvc::XuWbBlue, v); }
int KvGavra::wbBlue() { return kind == 4 ? channelGet(71) : modelGet(uvc::XuWbBlue); }

void KvGavra::setAWBRect(const QRectF& r)
{
    if (kind != 4)
        return;
    // Four independent writes: a failed one does not stop the next.
    const int left = int(r.left()), top = int(r.top());
    channelWrite(113, left);
    channelWrite(114, left + int(r.width()));
    channelWrite(115, top);
    channelWrite(116, top + int(r.height()));
}

void KvGavra::sharpnessRange(int* mn, int* mx, int* df)
{
    if (kind == 4)
        fixedRange(mn, mx, df, 0, 7, 3);
}

HRESULT KvGavra::setSharpness(int v) { return channelWrite(65, v); }

void KvGavra::denoiseRange(int* mn, int* mx, int* df)
{
    if (kind == 4)
        fixedRange(mn, mx, df, 0, 7, 5);
}

HRESULT KvGavra::setDenoise(int v) { return channelWrite(73, v); }
HRESULT KvGavra::setColorMode(int mode) { return channelWrite(1, mode); }

HRESULT KvGavra::whiteBalanceOnce()
{
    if (!xu)
        return E_NOTIMPL;
    xu->set(uvc::XuWbMode, 0);
    return xu->set(uvc::XuWbMode, 3);
}

void KvGavra::wbTemperatureRange(int* mn, int* mx, int* df) { controlRange(V4L2_CID_WHITE_BALANCE_TEMPERATURE, mn, mx, df); }

HRESULT KvGavra::setWBTemperature(int v)
{
    if (kind != 3)
        return E_NOTIMPL;
    setControl(V4L2_CID_AUTO_WHITE_BALANCE, 0);
    return setControl(V4L2_CID_WHITE_BALANCE_TEMPERATURE, v);
}

int KvGavra::wbTemperature()
{
    int v = 0;
    return kind == 3 && getControl(V4L2_CID_WHITE_BALANCE_TEMPERATURE, &v) ? v : 0;
}

bool KvGavra::hasWBTemperature()
{
    int mn = -1, mx = -1, df = -1;
    wbTemperatureRange(&mn, &mx, &df);
    return mn > 0 && mn < mx && mn <= df && df <= mx;
}

void KvGavra::hueRange(int* mn, int* mx, int* df) { controlRange(V4L2_CID_HUE, mn, mx, df); }
HRESULT KvGavra::setHue(int v) { return kind == 3 ? setControl(V4L2_CID_HUE, v) : E_NOTIMPL; }
void KvGavra::saturationRange(int* mn, int* mx, int* df)
{
    if (kind == 4)
        return fixedRange(mn, mx, df, 0, 15, 8);
    controlRange(V4L2_CID_SATURATION, mn, mx, df);
}
HRESULT KvGavra::setSaturation(int v)
{
    return kind == 4 ? channelWrite(66, v) : kind == 3 ? setControl(V4L2_CID_SATURATION, v) : E_NOTIMPL;
}
void KvGavra::brightnessRange(int* mn, int* mx, int* df) { controlRange(V4L2_CID_BRIGHTNESS, mn, mx, df); }
HRESULT KvGavra::setBrightness(int v) { return kind == 3 ? setControl(V4L2_CID_BRIGHTNESS, v) : E_NOTIMPL; }
void KvGavra::contrastRange(int* mn, int* mx, int* df)
{
    if (kind == 4)
        return fixedRange(mn, mx, df, 0, 15, 8);
    controlRange(V4L2_CID_CONTRAST, mn, mx, df);
}
HRESULT KvGavra::setContrast(int v)
{
    return kind == 4 ? channelWrite(67, v) : kind == 3 ? setControl(V4L2_CID_CONTRAST, v) : E_NOTIMPL;
}
void KvGavra::gammaRange(int* mn, int* mx, int* df)
{
    if (kind == 4)
        return fixedRange(mn, mx, df, 0, 63, 32);
    controlRange(V4L2_CID_GAMMA, mn, mx, df);
}
HRESULT KvGavra::setGamma(int v)
{
    return kind == 4 ? channelWrite(72, v) : kind == 3 ? setControl(V4L2_CID_GAMMA, v) : E_NOTIMPL;
}

int KvGavra::powerLineFrequency()
{
    int v = 0;
    if (kind == 4)
        return channelRead(6, &v) ? v : 2;
    if (kind != 3 || !getControl(V4L2_CID_POWER_LINE_FREQUENCY, &v))
        return 2;
    return v == V4L2_CID_POWER_LINE_FREQUENCY_50HZ ? 0 : v == V4L2_CID_POWER_LINE_FREQUENCY_60HZ ? 1 : 2;
}

HRESULT KvGavra::setPowerLineFrequency(int code)
{
    if (kind == 4)
        return channelWrite(6, code);
    if (kind != 3)
        return E_NOTIMPL;
    const int v = code == 0   ? V4L2_CID_POWER_LINE_FREQUENCY_50HZ
                  : code == 1 ? V4L2_CID_POWER_LINE_FREQUENCY_60HZ
                              : V4L2_CID_POWER_LINE_FREQUENCY_DISABLED;
    return setControl(V4L2_CID_POWER_LINE_FREQUENCY, v);
}

bool KvGavra::hasHardwareFlip(int axis)
{
    if (axis < 0 || axis > 1)
        return false;
    int v = 0;
    return kind == 4 ? channelRead(axis ? 4 : 3, &v) : hasModel;
}

HRESULT KvGavra::setFlip(int axis, bool on)
{
    if (kind == 4 && axis >= 0 && axis <= 1)
        return channelWrite(axis ? 4 : 3, on);
    if (!xu || axis < 0 || axis > 1)
        return E_NOTIMPL;
    return xu->set(axis ? uvc::XuVFlip : uvc::XuHMirror, on);
}
