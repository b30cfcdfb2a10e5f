// The direct-UVC driver object: device kind and model, the streaming loop over the capture
// interface with its frame conversion, and the camera controls of a standard UVC camera.
#include "app/uvc/kvgavra.h"

#include <QRegularExpression>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <linux/usb/video.h>
#include <linux/uvcvideo.h>
#include <linux/videodev2.h>

#include "app/uvc/uvcframes.h"
#include "quendelnet/frame_layout.h"

namespace {

// One bit per pixel format that convertSample can turn into a picture. A size entry ORs them
// together, so a size listed as both YUYV and MJPEG carries 1 | 2 = 3.
constexpr uint32_t kYuyv = 1, kMjpg = 2, kBgr = 4;
constexpr int kBufferCount = 4;

// Zero stands for a format the program cannot show. readFormats skips such a format, and setFormat
// rejects it if the camera answers with one.
uint32_t fourccBit(uint32_t fourcc)
{
    switch (fourcc) {
    case V4L2_PIX_FMT_YUYV: return kYuyv;
    case V4L2_PIX_FMT_MJPEG: return kMjpg;
    case V4L2_PIX_FMT_BGR24: return kBgr;
    default: return 0;
    }
}

// The device path is the node followed by '#' and the USB identifiers, so
// "/dev/video0#vid_0547&pid_ab01" gives "/dev/video0". The last '#' is the one that counts, and a
// path without one is taken whole.
std::string nodeOf(const QString& path)
{
    const int hash = path.lastIndexOf(QLatin1Char('#'));
    return (hash < 0 ? path : path.left(hash)).toStdString();
}

// The controls that roll and the digital multiplier with its limit are mapped to: ids of the
// camera class that no standard control uses.
constexpr uint32_t kRollId = V4L2_CID_CAMERA_CLASS_BASE + 0x0F00;
constexpr uint32_t kMultiplierId = V4L2_CID_CAMERA_CLASS_BASE + 0x0F01;
constexpr uint32_t kMultiplierLimitId = V4L2_CID_CAMERA_CLASS_BASE + 0x0F02;

void pause(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Why a capture node cannot be opened, in one line that says what to do.
QString openFailure(const std::string& node, int err)
{
    // err is a positive errno value. Callers holding the negative result of an io call must negate
    // it first.
    const QString n = QString::fromStdString(node);
    switch (err) {
    case EACCES:
    case EPERM:
        return QStringLiteral("No permission to open %1: add your user to the \"video\" group "
                              "(sudo usermod -aG video $USER), then log out and in again.")
            .arg(n);
    case EBUSY: return QStringLiteral("%1 is busy: another program is using the camera. Close it and try again.").arg(n);
    case ENOENT:
    case ENODEV:
    case ENXIO: return QStringLiteral("%1 is gone: the camera was unplugged.").arg(n);
    default: return QStringLiteral("%1 cannot be opened: %2.").arg(n, QString::fromLocal8Bit(std::strerror(err)));
    }
}

}  // namespace

// ---- Kind and model ---------------------------------------------------------------------------

int KvGavra::kindOf(const QString& p)
{
    // The comparisons are case-sensitive and written in lower case, so the path must carry its
    // identifiers in lower case. Whatever matches none of the lists is kind 3, the standard UVC
    // camera that is driven through ordinary V4L2 controls or a model object.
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

// Reads the four hex digits after "vid_" and "pid_". On a path without them it returns false and
// leaves both outputs untouched. For example "vid_0547&pid_ab01" gives 0x0547 and 0xab01.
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
    // Model objects exist for kind 3 alone; the other kinds reach their registers through the V4L2
    // control tunnels below. A non-null xu therefore implies kind 3, and the control methods rely
    // on that when they test xu before kind.
    if (kind != 3 || !KvGavra::identifiersOf(path, &v, &p))
        return nullptr;
    return uvc::GavraXu::forDevice(v, p);
}

// The model object made for hasModel is dropped at once, since just its existence matters there;
// xu holds the one that takes requests. No device is opened here: that waits for start().
KvGavra::KvGavra(qv::video::V4l2Io& io_, const QString& devicePath, const MjpgDecoderFunctions& m)
    : QObject(nullptr), kind(kindOf(devicePath)), hasModel(modelFor(devicePath, kindOf(devicePath)) != nullptr),
      io(io_), path(devicePath), node(nodeOf(devicePath)), mjpg(m), xu(modelFor(devicePath, kind))
{
}

KvGavra::~KvGavra()
{
    // The stream thread uses fd and the mapped buffers, so it has to be joined and the buffers
    // released before the node is closed.
    stop();
    if (fd >= 0)
        io.close(fd);
}

// The object destroys itself, so it must have been created with new, and the caller's pointer is
// dead after this call.
void KvGavra::close() { delete this; }

// The transport that the model object sends its requests through. data must hold size bytes: the
// driver reads them for a set and fills them for a get. With the node closed the request fails
// without reaching the kernel.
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

QString KvGavra::errorText() const
{
    // The stream thread writes the text when a stream ends by itself while another thread may be
    // reading it, so both sides take the lock and the reader gets a copy.
    std::lock_guard lock(errorMutex);
    return error;
}

void KvGavra::setError(const QString& text)
{
    std::lock_guard lock(errorMutex);
    error = text;
}

// Opens the node once and keeps it open across stop() and resolution changes; the destructor
// closes it. fd is assigned after the capability checks have passed, so a non-negative fd means a
// node that captures and streams.
bool KvGavra::openNode()
{
    if (fd >= 0)
        return true;
    const int f = io.open(node);
    if (f < 0) {
        setError(openFailure(node, -f));
        return false;
    }
    v4l2_capability cap{};
    const int e = io.ioctl(f, VIDIOC_QUERYCAP, &cap);
    if (e != 0) {
        io.close(f);
        setError(openFailure(node, -e));
        return false;
    }
    // capabilities describes the whole physical device, device_caps just this node. One camera can
    // expose several nodes, for instance a metadata node beside the video node, so the node's own
    // flags decide where the driver supplies them.
    const uint32_t caps = (cap.capabilities & V4L2_CAP_DEVICE_CAPS) ? cap.device_caps : cap.capabilities;
    if (!(caps & V4L2_CAP_VIDEO_CAPTURE) || !(caps & V4L2_CAP_STREAMING)) {
        io.close(f);
        setError(QStringLiteral("%1 is not a camera that streams video.").arg(QString::fromStdString(node)));
        return false;
    }
    // Zero means the extra controls have not been tried on this opening, so mapUnitControls will
    // try them at the first use.
    unitMapping = 0;
    fd = f;
    if (xu)
        xu->init(this, qv::video::extensionUnitIds(io.usbDescriptors(node)));
    return true;
}

// Rebuilds the list of sizes from the driver's format and frame-size enumerations. entries holds
// the formats of each size; sizes repeats the same sizes in the same order, and its indexes are
// what setResolution takes, so the two lists must be changed together.
void KvGavra::readFormats()
{
    entries.clear();
    auto add = [&](uint32_t w, uint32_t h, uint32_t bit) {
        // Dropping zero and huge dimensions here keeps the later int conversions and frame-size
        // arithmetic within range.
        if (w == 0 || h == 0 || w > 32768 || h > 32768)
            return;
        const QSize s{int(w), int(h)};
        // A size listed under several formats stays one entry that gains another bit. 1280 x 720
        // under YUYV and again under MJPEG gives a single entry with both bits, at the position
        // where it was first seen.
        for (SizeEntry& e : entries)
            if (e.size == s)
                return void(e.fourccs |= bit);
        entries.push_back({s, bit});
    };
    // The driver ends an enumeration by failing the ioctl. The fixed limits, 64 formats and 256
    // sizes each, also end the loops for a driver that never does.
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
                // A stepwise or continuous answer describes a whole range in one reply, so its
                // largest and smallest sizes are taken and the enumeration of this format ends.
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

// Picks a pixel format for a listed size, sets it and records what the driver really took in
// fourcc, width, height and sourceStride. The stream must be stopped first. run() sizes its frame
// buffer and decoder from these fields, so it has to come afterwards.
bool KvGavra::setFormat(const QSize& size)
{
    const auto it = std::find_if(entries.begin(), entries.end(), [&](const SizeEntry& e) { return e.size == size; });
    if (it == entries.end())
        return false;
    uint32_t want = 0;
    const bool canDecode = mjpg.open && mjpg.decode;
    // The present format is kept if this size offers it, which avoids a needless switch between
    // resolutions. Otherwise MJPEG comes first when a decoder is loaded, then YUYV, then BGR24.
    // With YUYV current, a size listed in both YUYV and MJPEG stays YUYV.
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
    if (const int e = io.ioctl(fd, VIDIOC_S_FMT, &f); e != 0) {
        // The kernel lets several programs open a node; the second to stream hears "busy" here.
        if (e == -EBUSY)
            return setError(openFailure(node, EBUSY)), false;
        setError(QStringLiteral("The camera refused the format %1 x %2: %3.")
                     .arg(size.width())
                     .arg(size.height())
                     .arg(QString::fromLocal8Bit(std::strerror(-e))));
        return false;
    }
    // The camera may have chosen another size or format: the stream follows what it took.
    fourcc = f.fmt.pix.pixelformat;
    // VIDIOC_S_FMT succeeds even when the driver has adjusted the request, so these may differ
    // from the size asked for.
    width = int(f.fmt.pix.width);
    height = int(f.fmt.pix.height);
    if (fourccBit(fourcc) == 0 || width <= 0 || height <= 0) {
        setError(QStringLiteral("The camera answered a format this program cannot show."));
        return false;
    }
    // Rows of an uncompressed sample may be padded: a stride below the row's own bytes is not one.
    const size_t rowBytes = size_t(width) * (fourcc == V4L2_PIX_FMT_YUYV ? 2 : fourcc == V4L2_PIX_FMT_BGR24 ? 3 : 0);
    // For YUYV at width 640 a row needs 1280 bytes. A reported 1344 is kept as padding, while a
    // reported 0 becomes 1280. For MJPEG rowBytes is 0 and the driver's value stands; its decoding
    // does not use the stride.
    sourceStride = std::max<size_t>(f.fmt.pix.bytesperline, rowBytes);
    chooseFrameInterval();
    return true;
}

void KvGavra::chooseFrameInterval()
{
    // The fastest interval the camera lists for this format and size. (No frame speed is chosen
    // for these cameras in the controls panel.)
    v4l2_fract best{0, 0};
    // Compares the fractions by cross-multiplication, without rounding. Against a best of 1/25, a
    // candidate of 1/30 gives 1 * 25 < 1 * 30 and wins as the shorter interval. The 64-bit
    // products cannot overflow, and a fraction with a zero part is never chosen.
    auto faster = [&](const v4l2_fract& a) {
        return a.numerator && a.denominator &&
               (!best.denominator || uint64_t(a.numerator) * best.denominator < uint64_t(best.numerator) * a.denominator);
    };
    for (uint32_t i = 0; i < 64; ++i) {
        v4l2_frmivalenum e{};
        e.index = i;
        e.pixel_format = fourcc;
        e.width = uint32_t(width);
        e.height = uint32_t(height);
        if (io.ioctl(fd, VIDIOC_ENUM_FRAMEINTERVALS, &e) != 0)
            break;
        if (e.type == V4L2_FRMIVAL_TYPE_DISCRETE) {
            if (faster(e.discrete))
                best = e.discrete;
        } else {
            // A range is answered in a single reply, and its minimum interval is the fastest rate.
            if (faster(e.stepwise.min))
                best = e.stepwise.min;
            break;
        }
    }
    v4l2_streamparm parm{};
    parm.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    // The present parameters are read first so that everything but timeperframe goes back
    // unchanged. Drivers without the time-per-frame capability are left alone, and a failed write
    // is no error: the stream then runs at the camera's own rate.
    if (best.denominator && io.ioctl(fd, VIDIOC_G_PARM, &parm) == 0 &&
        (parm.parm.capture.capability & V4L2_CAP_TIMEPERFRAME)) {
        parm.parm.capture.timeperframe = best;
        io.ioctl(fd, VIDIOC_S_PARM, &parm);
    }
    // What the camera runs at, whether or not it took the choice.
    parm = {};
    parm.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    // Stays 0/0 when the driver tells no interval, so a zero denominator means that the rate is
    // unknown.
    interval = {0, 0};
    if (io.ioctl(fd, VIDIOC_G_PARM, &parm) == 0 && parm.parm.capture.timeperframe.denominator)
        interval = {parm.parm.capture.timeperframe.numerator, parm.parm.capture.timeperframe.denominator};
}

// Asks the driver instead of returning the stored width and height, so it also answers for an open
// node that is not streaming. A closed node or a failed query gives 0 x 0, not the invalid
// QSize().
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

// Brings the camera from any state to streaming: stop, open if needed, list the sizes, set a
// format, run. Each step depends on the one before it. On failure it returns false; the old error
// text is cleared first so that it cannot be mistaken for a new one.
bool KvGavra::start()
{
    stop();
    setError(QString());
    if (!openNode())
        return false;
    readFormats();
    if (entries.empty()) {
        setError(QStringLiteral("The camera lists no frame size that this program can show."));
        return false;
    }
    v4l2_format f{};
    f.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    QSize size = entries.front().size;
    // The camera keeps the size and format it is already set to where the list contains that size;
    // otherwise the first listed size is used. Storing its fourcc here makes setFormat prefer that
    // format.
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
    // Sets up the buffers, the decoder and the thread for the format that setFormat has recorded.
    // Calling it during a stream changes nothing.
    if (running)
        return true;
    // After a stream has ended by itself, running is false but the thread object still waits to be
    // joined. Assigning a new std::thread over a joinable one would terminate the program.
    if (thread.joinable())
        thread.join();  // a stream that ended by itself
    v4l2_requestbuffers req{};
    req.count = kBufferCount;
    req.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    req.memory = V4L2_MEMORY_MMAP;
    // The driver may grant another number of buffers than the four asked for, so the loop below
    // goes by req.count. Success with zero buffers is treated as a lack of memory.
    if (const int e = io.ioctl(fd, VIDIOC_REQBUFS, &req); e != 0 || req.count == 0) {
        setError(e == -EBUSY ? openFailure(node, EBUSY)
                             : QStringLiteral("The camera's stream buffers could not be set up: %1.")
                                   .arg(QString::fromLocal8Bit(std::strerror(e ? -e : ENOMEM))));
        return false;
    }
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
        // The mapping is recorded before the buffer is queued, so that releaseBuffers also unmaps
        // this one if queueing fails. The position in maps equals the driver's buffer index, which
        // streamLoop relies on.
        maps.push_back({p, b.length});
        if (io.ioctl(fd, VIDIOC_QBUF, &b) != 0)
            return releaseBuffers(), false;
    }
    // The one frame buffer of this stream size, allocated here and reused for every frame.
    frame.assign(qn::bgrFrameBytes(width, height), 0);
    if (fourcc == V4L2_PIX_FMT_MJPEG && mjpg.open)
        decoder = mjpg.open(MJPG_FOURCC, width, height);
    int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    // All buffers are already queued here, so the driver has somewhere to put the first frames.
    if (const int e = io.ioctl(fd, VIDIOC_STREAMON, &type); e != 0) {
        releaseBuffers();
        setError(QStringLiteral("The camera did not start its stream: %1.").arg(QString::fromLocal8Bit(std::strerror(-e))));
        return false;
    }
    // Must be set before the thread starts: streamLoop tests it at once and would otherwise return
    // without a frame.
    running = true;
    thread = std::thread([this] { streamLoop(); });
    return true;
}

// Ends the stream and frees its buffers but leaves the node open for controls and the next run().
// It is harmless without a stream. It must not be called on the stream thread, for instance from a
// slot connected directly to imageCome, because a thread cannot join itself.
void KvGavra::stop()
{
    if (thread.joinable()) {
        // The loop sees the flag after the wait in progress, which is asked to last 100 ms at
        // most, and after any frame it is handling. Joining before the buffers are unmapped keeps
        // the thread from reading memory that is gone.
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
    // The order matters: the mappings go first, because a driver can refuse to free buffers that
    // are still mapped. The request below has a count of zero, which frees them and lets the next
    // VIDIOC_S_FMT change the format.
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

// The body of the stream thread: wait, dequeue a filled buffer, convert it into frame, deliver it
// and queue the buffer again. It leaves when stop() clears running or when the node fails.
void KvGavra::streamLoop()
{
    // The stream ends by itself only when the node fails: the user is told why.
    auto end = [this](int err) {
        if (!running)
            return;  // a stop raced the failure: nobody waits for this stream
        const QString n = QString::fromStdString(node);
        const bool removed = err == ENODEV || err == ENXIO || err == ENOENT;
        const QString reason = removed ? QStringLiteral("The camera was disconnected (%1).").arg(n)
                                   : QStringLiteral("The camera stopped streaming (%1): %2.")
                                         .arg(n, QString::fromLocal8Bit(std::strerror(err)));
        setError(reason);
        // Cleared before the signal goes out, so a receiver of streamEnded already finds the
        // stream marked as ended.
        running = false;
        emit streamEnded(reason, removed);
    };
    while (running) {
        // The short timeout lets the loop look at running regularly even if the camera sends
        // nothing. Zero means no frame yet, and a negative result is a negated errno.
        const int r = io.waitFrame(fd, 100);
        if (r < 0)
            return end(-r);
        if (r == 0)
            continue;
        v4l2_buffer b{};
        b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        b.memory = V4L2_MEMORY_MMAP;
        const int e = io.ioctl(fd, VIDIOC_DQBUF, &b);
        // Neither result means that the stream has failed: no buffer was ready, or a signal
        // interrupted the call.
        if (e == -EAGAIN || e == -EINTR)
            continue;
        if (e != 0)
            return end(-e);
        if (b.index >= maps.size())
            continue;
        const Mapping& m = maps[b.index];
        // Limits the byte count reported by the driver to the mapped length, so that conversion
        // cannot read past the mapping.
        const size_t used = std::min<size_t>(b.bytesused, m.length);
        if (!(b.flags & V4L2_BUF_FLAG_ERROR) && convertSample(static_cast<const uint8_t*>(m.address), used))
            deliverFrame();
        else
            ++dropped;
        // The buffer goes back even when its frame was dropped. Without this the driver would run
        // out of buffers after a few bad frames and the stream would stall.
        io.ioctl(fd, VIDIOC_QBUF, &b);
    }
}

// Turns one sample into a bottom-up BGR picture in frame, whichever format the camera sends. False
// makes the loop count the sample as dropped, and the stream goes on.
bool KvGavra::convertSample(const uint8_t* data, size_t length)
{
    if (width <= 0 || height <= 0 || frame.empty())
        return false;
    switch (fourcc) {
    case V4L2_PIX_FMT_MJPEG: {
        // The decoder takes its length as an int, hence the upper limit. An empty sample is
        // refused before it reaches the decoder.
        if (!decoder || !mjpg.decode || length == 0 || length > size_t(INT32_MAX))
            return false;
        // The decoder was opened with the stream size: it writes exactly one frame buffer.
        return mjpg.decode(decoder, data, int(length), frame.data()) == int(frame.size());
    }
    case V4L2_PIX_FMT_YUYV: return uvc::yuyvToBgrBottomUp(data, length, width, height, frame.data(), sourceStride);
    case V4L2_PIX_FMT_BGR24: return uvc::bgrToBgrBottomUp(data, length, width, height, frame.data(), sourceStride);
    default:
        return false;
    }
}

void KvGavra::deliverFrame()
{
    // The picture's top row (the last in memory) is replaced by the row below it: these sensors'
    // first line is not image data. A frame of one row has nothing to copy from.
    if (height >= 2) {
        // Rows are stored bottom-up, so for a height of 480 the picture's top row is row 479 in
        // memory and is overwritten with row 478.
        const size_t stride = size_t(qn::bgrStride(width));
        std::memcpy(frame.data() + stride * size_t(height - 1), frame.data() + stride * size_t(height - 2), stride);
    }
    // The pointer leads into the buffer that the next frame overwrites, and the signal is emitted
    // on the stream thread. A receiver that needs the picture after its slot returns, or handles
    // it on another thread, has to take a copy in a direct connection.
    emit imageCome(frame.data(), width, height);
}

void KvGavra::setResolution(int index)
{
    // A stored profile may name an entry of a longer list than this camera has.
    if (fd < 0 || index < 0 || index >= sizes.size())
        return;
    // The format cannot be changed while buffers are allocated, so the stream ends first and run()
    // starts it again below. If the camera refuses the size, the method returns with the stream
    // stopped and the reason in errorText().
    stop();
    if (!setFormat(sizes[index]))
        return;
    if (xu) {
        int lw = 0, lh = 0;
        for (const QSize& s : sizes) {
            lw = std::max(lw, s.width());
            lh = std::max(lh, s.height());
        }
        // Uses the width and height the camera accepted, which may differ from the listed entry.
        // The auto-exposure window becomes the middle fifth in each direction: for 1920 x 1080 it
        // is left 768, top 432, right 1152, bottom 648.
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
    // Id 0 is what the id functions return for a control that does not exist, so it fails here
    // without a call. The output pointers may be null, which turns the query into a plain test for
    // presence. A control flagged as disabled counts as absent.
    if (fd < 0 || id == 0)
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
    // On failure value keeps what it held, so callers start it at the result they want for an
    // unreadable control.
    v4l2_control c{};
    c.id = id;
    if (fd < 0 || id == 0 || io.ioctl(fd, VIDIOC_G_CTRL, &c) != 0)
        return false;
    *value = c.value;
    return true;
}

HRESULT KvGavra::setControl(uint32_t id, int value)
{
    v4l2_control c{};
    c.id = id;
    c.value = value;
    return fd >= 0 && id != 0 && io.ioctl(fd, VIDIOC_S_CTRL, &c) == 0 ? S_OK : E_FAIL;
}

void KvGavra::controlRange(uint32_t id, int* mn, int* mx, int* df)
{
    // On kind 4 the gamma and hue controls carry the register tunnel, so the ranges the kernel
    // reports are not those of the picture controls. The outputs keep the caller's values, as they
    // also do when the query fails.
    if (kind == 4)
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

// The kind-4 register tunnel; kind 5 reads and writes its power-line channel through it too.
HRESULT KvGavra::channelWrite(int n, int value)
{
    if (kind != 4 && kind != 5)
        return E_NOTIMPL;
    // Gamma selects the channel and hue carries its value. If the select fails nothing more is
    // written, as the value would land in the channel chosen before. The two writes belong
    // together: another tunnel access between them would redirect the value.
    const HRESULT hr = setControl(V4L2_CID_GAMMA, n);
    return FAILED(hr) ? hr : setControl(V4L2_CID_HUE, value);
}

bool KvGavra::channelRead(int n, int* value)
{
    // The same select as in channelWrite, after which hue reads back the channel's content. Kinds
    // other than 4 and 5 get false without any write.
    return (kind == 4 || kind == 5) && SUCCEEDED(setControl(V4L2_CID_GAMMA, n)) && getControl(V4L2_CID_HUE, value);
}

int KvGavra::channelGet(int n)
{
    // A failed read also gives 0. Callers that must tell the two apart use channelRead.
    int v = 0;
    return channelRead(n, &v) ? v : 0;
}

// ---- The kind-5/6 tunnel ----------------------------------------------------------------------

uint32_t KvGavra::cameraControlId(int p)
{
    // Maps a camera-terminal property number to a V4L2 id, or to 0 where there is none. Roll
    // exists just after its mapping has succeeded; otherwise the 0 makes setControl fail, and with
    // it each tunnel access.
    switch (p) {
    case 2: return mapUnitControls() ? kRollId : 0;
    case 3: return V4L2_CID_ZOOM_ABSOLUTE;
    case 4: return V4L2_CID_EXPOSURE_ABSOLUTE;
    case 6: return V4L2_CID_FOCUS_ABSOLUTE;
    default: return 0;
    }
}

uint32_t KvGavra::amplifierId(int p)
{
    // Indexed by the property number 0 to 9, so the order of the entries matters. Number 6 has no
    // V4L2 control and keeps its place with a 0.
    static constexpr uint32_t ids[] = {V4L2_CID_BRIGHTNESS, V4L2_CID_CONTRAST, V4L2_CID_HUE, V4L2_CID_SATURATION,
                                       V4L2_CID_SHARPNESS, V4L2_CID_GAMMA, 0, V4L2_CID_WHITE_BALANCE_TEMPERATURE,
                                       V4L2_CID_BACKLIGHT_COMPENSATION, V4L2_CID_GAIN};
    if (p >= 0 && p < int(std::size(ids)))
        return ids[p];
    switch (p) {
    case 10: return mapUnitControls() ? kMultiplierId : 0;
    case 11: return mapUnitControls() ? kMultiplierLimitId : 0;
    // The white-balance component is two values; the kernel offers its first, the blue, here.
    case 12: return V4L2_CID_BLUE_BALANCE;
    case 13: return V4L2_CID_POWER_LINE_FREQUENCY;
    default: return 0;
    }
}

bool KvGavra::mapUnitControls()
{
    // unitMapping is 0 before the first try, 1 after success and -1 after failure, so the kernel
    // is asked and the warning printed once per opening. While the node is closed nothing is
    // recorded.
    if (unitMapping != 0 || fd < 0)
        return unitMapping > 0;
    using qv::video::UvcUnit;
    // All three mappings must succeed, because the tunnel selects its channel with roll and reads
    // ranges through the multiplier controls. The first failure skips the rest.
    const bool mapped =
        qv::video::mapUnitControl(io, fd, UvcUnit::CameraTerminal, UVC_CT_ROLL_ABSOLUTE_CONTROL, kRollId, "Roll, Absolute",
                                  16, true) == 0 &&
        qv::video::mapUnitControl(io, fd, UvcUnit::ProcessingUnit, UVC_PU_DIGITAL_MULTIPLIER_CONTROL, kMultiplierId,
                                  "Digital Multiplier", 16, false) == 0 &&
        qv::video::mapUnitControl(io, fd, UvcUnit::ProcessingUnit, UVC_PU_DIGITAL_MULTIPLIER_LIMIT_CONTROL,
                                  kMultiplierLimitId, "Digital Multiplier Limit", 16, false) == 0;
    unitMapping = mapped ? 1 : -1;
    if (!mapped)
        qWarning("%s: the kernel's UVC driver does not offer the camera's roll and digital-multiplier controls, "
                 "through which this camera's register channels are reached: auto exposure, its target, the "
                 "white-balance mode and window, flips and the channel-held image controls are unavailable",
                 node.c_str());
    return mapped;
}

bool KvGavra::propertyGet(uint32_t id, int* value) { return getControl(id, value); }
HRESULT KvGavra::propertySet(uint32_t id, int value) { return setControl(id, value); }

HRESULT KvGavra::tunnelWrite(int n, int value)
{
    // Roll selects the channel and zoom then carries the value, as gamma and hue do for kind 4.
    // Each step is preceded by a 2 ms pause, so one write takes at least 4 ms. A failed select
    // stops the value from going to the previously selected channel.
    pause(2);
    // Linux has no write flags: the select and the value are plain writes of roll and zoom.
    const HRESULT hr = propertySet(cameraControlId(2), n);
    if (FAILED(hr))
        return hr;
    pause(2);
    return propertySet(cameraControlId(3), value);
}

bool KvGavra::tunnelRead(int n, int* value)
{
    // Selects the channel with a roll write and reads its value back from zoom. value is left
    // alone on failure.
    pause(2);
    if (FAILED(propertySet(cameraControlId(2), n)))
        return false;
    pause(2);
    return propertyGet(cameraControlId(3), value);
}

void KvGavra::tunnelRange(int n, int* mn, int* mx, int* df)
{
    // After the channel is selected, its limits appear in other controls: the minimum in hue, the
    // maximum in the digital multiplier and the default in blue balance. If blue balance cannot be
    // read, the multiplier limit supplies the default instead.
    pause(2);
    if (FAILED(propertySet(cameraControlId(2), n)) || fd < 0)
        return;
    pause(2);
    // Each read only after the one before it succeeded; the range is given whole or not at all.
    int a = 0, b = 0, c = 0;
    if (!propertyGet(amplifierId(2), &a))
        return;
    pause(2);
    if (!propertyGet(amplifierId(10), &b))
        return;
    pause(2);
    if (!propertyGet(amplifierId(12), &c)) {
        pause(2);
        if (!propertyGet(amplifierId(11), &c))
            return;
    }
    *mn = a;
    *mx = b;
    *df = c;
}

HRESULT KvGavra::refreshWindowChannel()
{
    // Reads channel 10 and writes the same value back, so the window stays as it was while the
    // camera receives the channel again. If the read fails nothing is written, as an invented
    // value would change the window.
    pause(2);
    if (FAILED(propertySet(cameraControlId(2), 10)))
        return E_FAIL;
    pause(2);
    int v = 0;
    if (!propertyGet(cameraControlId(3), &v))
        return E_FAIL;
    return tunnelWrite(10, v);
}

HRESULT KvGavra::amplifierWrite(int p, int value)
{
    if (fd < 0)
        return E_FAIL;
    pause(2);
    return propertySet(amplifierId(p), value);
}

int KvGavra::amplifierRead(int p)
{
    if (fd < 0)
        return 0;
    // Reads wait 5 ms, longer than the 2 ms before writes. A failed read gives 0, the same as a
    // real zero.
    pause(5);
    int v = 0;
    return propertyGet(amplifierId(p), &v) ? v : 0;
}

void KvGavra::amplifierRange(int p, int* mn, int* mx, int* df)
{
    if (fd < 0)
        return;
    pause(2);
    int a, b, c;
    if (queryControl(amplifierId(p), &a, &b, &c)) {
        *mn = a;
        *mx = b;
        *df = c;
    }
}

// ---- The operations by device kind --------------------------------------------------------------

HRESULT KvGavra::modelSet(int type, int v) { return xu ? xu->set(type, v) : E_NOTIMPL; }

int KvGavra::modelGet(int type)
{
    // Gives 0 both without a model object and where the model could read nothing, since
    // GavraXu::get then leaves v as it is.
    int v = 0;
    if (xu)
        xu->get(type, &v);
    return v;
}

// For kind 4 and the vendor kinds the test is a real write, so a successful probe leaves auto
// exposure switched on. For the rest it is a query that changes nothing.
bool KvGavra::probeAutoExposure()
{
    if (kind == 4)
        return SUCCEEDED(channelWrite(7, 1));
    if (isVendor())
        return SUCCEEDED(tunnelWrite(19, 1));
    return queryControl(V4L2_CID_EXPOSURE_AUTO, nullptr, nullptr, nullptr);
}

HRESULT KvGavra::setAutoExposure(bool on)
{
    if (kind == 4)
        return channelWrite(7, on);
    if (isVendor())
        return tunnelWrite(19, on);
    if (xu)
        return xu->set(uvc::XuAutoExposure, on);
    if (!on)
        return setControl(V4L2_CID_EXPOSURE_AUTO, V4L2_EXPOSURE_MANUAL);
    // Many UVC cameras offer aperture priority as their sole automatic mode and refuse the full
    // one, so it is tried first and full auto is the fallback.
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
    if (isVendor())
        return tunnelRange(4, mn, mx, df);
    // Without a model object the outputs stay as the caller set them, which callers can use to
    // recognise a control that is missing.
    modelRange(uvc::XuAeTarget, mn, mx, df);
}

HRESULT KvGavra::setAETarget(int v)
{
    if (kind == 4)
        return channelWrite(68, v);
    if (isVendor())
        return tunnelWrite(4, v);
    return modelSet(uvc::XuAeTarget, v);
}

void KvGavra::exposureTimeRange(int* mn, int* mx, int* df)
{
    if (xu)
        return modelRange(uvc::XuExposure, mn, mx, df);
    if (kind == 4)
        return fixedRange(mn, mx, df, 1, 999, 16);
    // Read once. Kinds 5 and 6 count in the camera's own unit, kind 3 in units of 100 microseconds.
    if (expCache[0] == -1 || expCache[1] == -1 || expCache[2] == -1) {
        int r[3];
        if (isVendor()) {
            r[0] = r[1] = r[2] = -1;
            amplifierRange(0, &r[0], &r[1], &r[2]);
            if (r[0] == -1 && r[1] == -1 && r[2] == -1)
                return;
        } else if (!queryControl(V4L2_CID_EXPOSURE_ABSOLUTE, &r[0], &r[1], &r[2])) {
            return;
        }
        std::copy(r, r + 3, expCache);
    }
    // For a kind 3 range of 1 to 5000 the caller sees 100 to 500000 microseconds.
    const int unit = isVendor() ? 1 : 100;
    *mn = expCache[0] * unit;
    *mx = expCache[1] * unit;
    *df = expCache[2] * unit;
}

int KvGavra::exposureTime()
{
    if (xu)
        return modelGet(uvc::XuExposure);
    if (kind == 4)
        return channelGet(12);
    if (isVendor())
        return amplifierRead(0);
    int v = 0;
    return getControl(V4L2_CID_EXPOSURE_ABSOLUTE, &v) ? v * 100 : 0;
}

HRESULT KvGavra::setExposureTime(int us)
{
    if (xu)
        return modelSet(uvc::XuExposure, us);
    if (kind == 4)
        return channelWrite(12, us);
    if (isVendor())
        return amplifierWrite(0, us);
    // Rounds microseconds to the nearest unit of 100: 16667 becomes 167, which exposureTime()
    // reads back as 16700. Values below 50 would round to 0, which UVC does not allow as an
    // exposure time, so the lowest value sent is 1.
    return setControl(V4L2_CID_EXPOSURE_ABSOLUTE, std::max(1, (us + 50) / 100));
}

void KvGavra::setAERect(const QRect& r)
{
    if (!xu)
        return;
    // QRect's right() and bottom() are inclusive, left + width - 1. A rectangle at 100 with a
    // width of 200 sends 100 and 299, and aeRect() rebuilds the same rectangle from its corner
    // points.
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
    return getControl(V4L2_CID_GAIN, &v) ? v : 0;
}

HRESULT KvGavra::setGain(int v)
{
    if (xu)
        return modelSet(uvc::XuGain, v);
    if (kind == 4)
        return channelWrite(14, v);
    return setControl(V4L2_CID_GAIN, v);
}

bool KvGavra::hasGain()
{
    // The range functions leave their outputs alone when the control is missing, so the -1 values
    // survive and fail the test. A minimum equal to the maximum still counts as a gain control.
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
    // As with auto exposure, probing kind 4 and the vendor kinds writes the mode and leaves
    // automatic white balance on if it succeeds.
    if (kind == 4)
        return SUCCEEDED(channelWrite(8, 1));
    if (isVendor())
        return SUCCEEDED(tunnelWrite(16, 1));
    return queryControl(V4L2_CID_AUTO_WHITE_BALANCE, nullptr, nullptr, nullptr);
}

HRESULT KvGavra::setAutoWhiteBalance(int v)
{
    if (kind == 4)
        return channelWrite(8, v);
    if (isVendor())
        return setWhiteBalanceMode(v);
    if (xu)
        return xu->set(uvc::XuWbMode, v != 0);
    const HRESULT hr = setControl(V4L2_CID_AUTO_WHITE_BALANCE, v ? 1 : 0);
    int mn, mx, df;
    // Switching off on a plain UVC camera also puts the colour temperature at its default, instead
    // of leaving whatever the automatic had reached. The result is then that of the temperature
    // write; without a temperature control it is that of the switch.
    if (!v && queryControl(V4L2_CID_WHITE_BALANCE_TEMPERATURE, &mn, &mx, &df))
        return setControl(V4L2_CID_WHITE_BALANCE_TEMPERATURE, df);
    return hr;
}

HRESULT KvGavra::setWhiteBalanceMode(int mode)
{
    if (kind == 4)
        return channelWrite(8, mode);
    if (!isVendor())
        return E_NOTIMPL;
    // Accepts the mode number as it is, unlike the on/off switch of the other cameras. A failed
    // mode write is returned without touching the window channel.
    const HRESULT hr = tunnelWrite(16, mode);
    // The window mode: the camera takes the window's last channel again.
    return mode == 2 && SUCCEEDED(hr) ? refreshWindowChannel() : hr;
}

void KvGavra::wbRedRange(int* mn, int* mx, int* df)
{
    if (kind == 4)
        return fixedRange(mn, mx, df, 0, 63, 18);
    if (kind == 5) {
        // Red is the low byte of the focus, blue the next.
        int a, b, c;
        // A focus range whose maximum reads 0x4020 gives a red maximum of 0x20 = 32 and, in
        // wbBlueRange, a blue maximum of 0x40 = 64.
        if (queryControl(cameraControlId(6), &a, &b, &c))
            fixedRange(mn, mx, df, a & 0xFF, b & 0xFF, c & 0xFF);
        return;
    }
    if (kind == 6) {
        pause(2);
        int a, b, c;
        if (queryControl(cameraControlId(6), &a, &b, &c))
            fixedRange(mn, mx, df, a, b, c);
        return;
    }
    modelRange(uvc::XuWbRed, mn, mx, df);
}

HRESULT KvGavra::setWBRed(int v)
{
    if (kind == 4)
        return channelWrite(69, v);
    if (kind == 5) {
        int cur = 0;
        // Without the present value blue would be lost: nothing is written.
        if (!propertyGet(cameraControlId(6), &cur))
            return E_FAIL;
        // Replaces the low byte and keeps the next one: with 0x4020 present, a red of 0x30 writes
        // 0x4030. Bits of v above the low byte are cut off so that they cannot spill into blue.
        return propertySet(cameraControlId(6), (v & 0xFF) | (((cur >> 8) & 0xFF) << 8));
    }
    if (kind == 6) {
        // Kind 6 gives red the whole focus control, so there is no other value to preserve and no
        // read before the write.
        pause(2);
        return propertySet(cameraControlId(6), v);
    }
    return modelSet(uvc::XuWbRed, v);
}

int KvGavra::wbRed()
{
    if (kind == 4)
        return channelGet(69);
    int v = 0;
    if (kind == 5)
        return propertyGet(cameraControlId(6), &v) ? v & 0xFF : 0;
    if (kind == 6) {
        pause(5);
        return propertyGet(cameraControlId(6), &v) ? v : 0;
    }
    return modelGet(uvc::XuWbRed);
}

void KvGavra::wbGreenRange(int* mn, int* mx, int* df)
{
    // Green has a control of its own on kind 6, held in contrast, property number 1. The other
    // kinds go to the model object, so without one the range stays untouched.
    if (kind == 6)
        return amplifierRange(1, mn, mx, df);
    modelRange(uvc::XuWbGreen, mn, mx, df);
}

HRESULT KvGavra::setWBGreen(int v)
{
    if (kind == 6)
        return amplifierWrite(1, v);
    return modelSet(uvc::XuWbGreen, v);
}

int KvGavra::wbGreen() { return kind == 6 ? amplifierRead(1) : modelGet(uvc::XuWbGreen); }

void KvGavra::wbBlueRange(int* mn, int* mx, int* df)
{
    if (kind == 4)
        return fixedRange(mn, mx, df, 0, 63, 20);
    if (kind == 5) {
        int a, b, c;
        if (queryControl(cameraControlId(6), &a, &b, &c))
            fixedRange(mn, mx, df, (a >> 8) & 0xFF, (b >> 8) & 0xFF, (c >> 8) & 0xFF);
        return;
    }
    if (kind == 6)
        return amplifierRange(4, mn, mx, df);
    modelRange(uvc::XuWbBlue, mn, mx, df);
}

HRESULT KvGavra::setWBBlue(int v)
{
    if (kind == 4)
        return channelWrite(71, v);
    if (kind == 5) {
        int cur = 0;
        if (!propertyGet(cameraControlId(6), &cur))
            return E_FAIL;
        // The mirror image of setWBRed: the low byte stays and v moves up by eight bits. With
        // 0x4020 present, a blue of 0x50 writes 0x5020. If the present value cannot be read
        // nothing is written, since red would be lost.
        return propertySet(cameraControlId(6), (cur & 0xFF) | ((v & 0xFF) << 8));
    }
    if (kind == 6)
        return amplifierWrite(4, v);
    return modelSet(uvc::XuWbBlue, v);
}

int KvGavra::wbBlue()
{
    if (kind == 4)
        return channelGet(71);
    if (kind == 5) {
        int v = 0;
        return propertyGet(cameraControlId(6), &v) ? (v >> 8) & 0xFF : 0;
    }
    if (kind == 6)
        return amplifierRead(4);
    return modelGet(uvc::XuWbBlue);
}

void KvGavra::setAWBRect(const QRectF& r)
{
    // Four independent writes: a failed one does not stop the next.
    const int left = int(r.left()), top = int(r.top()), w = int(r.width()), h = int(r.height());
    // Kind 4 takes the edges, the vendor kinds an origin and a size. A window at 100, 50 of 200 x
    // 80 is sent as 100, 300, 50, 130 to kind 4 and as 100, 200, 50, 80 to the others. Channel 10,
    // the height, goes last and is the one that refreshWindowChannel repeats.
    if (kind == 4) {
        channelWrite(113, left);
        channelWrite(114, left + w);
        channelWrite(115, top);
        channelWrite(116, top + h);
    } else if (isVendor()) {
        tunnelWrite(6, left);
        tunnelWrite(7, w);
        tunnelWrite(8, top);
        tunnelWrite(10, h);
    }
}

void KvGavra::sharpnessRange(int* mn, int* mx, int* df)
{
    // Kind 3 matches no branch, so its outputs keep the caller's values; setSharpness then ends in
    // channelWrite, which answers E_NOTIMPL for that kind.
    if (kind == 4)
        fixedRange(mn, mx, df, 0, 7, 3);
    else if (kind == 5)
        controlRange(V4L2_CID_SHARPNESS, mn, mx, df);
    else if (kind == 6)
        tunnelRange(22, mn, mx, df);
}

HRESULT KvGavra::setSharpness(int v)
{
    if (kind == 5)
        return setControl(V4L2_CID_SHARPNESS, v);
    if (kind == 6)
        return tunnelWrite(22, v);
    return channelWrite(65, v);
}

void KvGavra::denoiseRange(int* mn, int* mx, int* df)
{
    if (kind == 4)
        fixedRange(mn, mx, df, 0, 7, 5);
    else if (isVendor())
        tunnelRange(5, mn, mx, df);
}

// Kind 3 also takes the channelWrite path and gets E_NOTIMPL from its kind check.
HRESULT KvGavra::setDenoise(int v) { return isVendor() ? tunnelWrite(5, v) : channelWrite(73, v); }

HRESULT KvGavra::setColorMode(int mode)
{
    if (kind == 6)
        return tunnelWrite(32, mode);
    return kind == 4 ? channelWrite(1, mode) : E_NOTIMPL;
}

HRESULT KvGavra::whiteBalanceOnce()
{
    if (!xu)
        return E_NOTIMPL;
    // Mode 0 is written before mode 3, and its result is ignored: the second request is what the
    // caller learns about.
    xu->set(uvc::XuWbMode, 0);
    return xu->set(uvc::XuWbMode, 3);
}

void KvGavra::wbTemperatureRange(int* mn, int* mx, int* df)
{
    if (kind == 3)
        controlRange(V4L2_CID_WHITE_BALANCE_TEMPERATURE, mn, mx, df);
}

HRESULT KvGavra::setWBTemperature(int v)
{
    if (kind != 3)
        return E_NOTIMPL;
    // The automatic goes off first because it would otherwise go on setting the temperature
    // itself. Its result is ignored, so a camera without the switch can still take a temperature.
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
    // Stricter than hasGain: the minimum must be above zero and below the maximum. The -1 values
    // also remain on kinds other than 3, so those report no temperature control.
    wbTemperatureRange(&mn, &mx, &df);
    return mn > 0 && mn < mx && mn <= df && df <= mx;
}

void KvGavra::hueRange(int* mn, int* mx, int* df)
{
    // On the other kinds hue serves the register tunnels as a value or as the minimum of a range,
    // so it is not offered as a picture control.
    if (kind == 3)
        controlRange(V4L2_CID_HUE, mn, mx, df);
}
HRESULT KvGavra::setHue(int v) { return kind == 3 ? setControl(V4L2_CID_HUE, v) : E_NOTIMPL; }

void KvGavra::saturationRange(int* mn, int* mx, int* df)
{
    if (kind == 4)
        return fixedRange(mn, mx, df, 0, 15, 8);
    // Kind 6 keeps its saturation in a tunnel channel. Kinds 3 and 5 fall through to the ordinary
    // V4L2 control.
    if (kind == 6)
        return tunnelRange(23, mn, mx, df);
    controlRange(V4L2_CID_SATURATION, mn, mx, df);
}

HRESULT KvGavra::setSaturation(int v)
{
    if (kind == 4)
        return channelWrite(66, v);
    return kind == 6 ? tunnelWrite(23, v) : setControl(V4L2_CID_SATURATION, v);
}

void KvGavra::brightnessRange(int* mn, int* mx, int* df)
{
    if (kind == 3)
        controlRange(V4L2_CID_BRIGHTNESS, mn, mx, df);
    else if (kind == 6)
        tunnelRange(26, mn, mx, df);
}

HRESULT KvGavra::setBrightness(int v)
{
    if (kind == 6)
        return tunnelWrite(26, v);
    return kind == 3 ? setControl(V4L2_CID_BRIGHTNESS, v) : E_NOTIMPL;
}

void KvGavra::contrastRange(int* mn, int* mx, int* df)
{
    if (kind == 4)
        return fixedRange(mn, mx, df, 0, 15, 8);
    if (kind == 6)
        return tunnelRange(25, mn, mx, df);
    controlRange(V4L2_CID_CONTRAST, mn, mx, df);
}

HRESULT KvGavra::setContrast(int v)
{
    if (kind == 4)
        return channelWrite(67, v);
    return kind == 6 ? tunnelWrite(25, v) : setControl(V4L2_CID_CONTRAST, v);
}

void KvGavra::gammaRange(int* mn, int* mx, int* df)
{
    if (kind == 4)
        return fixedRange(mn, mx, df, 0, 63, 32);
    if (kind == 6)
        return tunnelRange(24, mn, mx, df);
    controlRange(V4L2_CID_GAMMA, mn, mx, df);
}

HRESULT KvGavra::setGamma(int v)
{
    if (kind == 4)
        return channelWrite(72, v);
    return kind == 6 ? tunnelWrite(24, v) : setControl(V4L2_CID_GAMMA, v);
}

int KvGavra::powerLineFrequency()
{
    int v = 0;
    // The result is a code: 0 for 50 Hz, 1 for 60 Hz, 2 for neither. An unreadable value gives 2
    // on kinds 3 and 4 but 0 on kinds 5 and 6.
    if (kind == 4)
        return channelRead(6, &v) ? v : 2;
    if (kind == 5)
        return channelRead(6, &v) ? v : 0;
    if (kind == 6)
        return tunnelRead(27, &v) ? (v == 1 ? 0 : v == 0 ? 1 : v) : 0;
    if (!getControl(V4L2_CID_POWER_LINE_FREQUENCY, &v))
        return 2;
    return v == V4L2_CID_POWER_LINE_FREQUENCY_50HZ ? 0 : v == V4L2_CID_POWER_LINE_FREQUENCY_60HZ ? 1 : 2;
}

HRESULT KvGavra::setPowerLineFrequency(int code)
{
    if (kind == 4 || kind == 5)
        return channelWrite(6, code);
    if (kind == 6)
        return tunnelWrite(27, code == 0 ? 1 : code == 1 ? 0 : code);
    // Any code other than 0 and 1 switches the filter off, which powerLineFrequency() reads back
    // as 2.
    const int v = code == 0   ? V4L2_CID_POWER_LINE_FREQUENCY_50HZ
                  : code == 1 ? V4L2_CID_POWER_LINE_FREQUENCY_60HZ
                              : V4L2_CID_POWER_LINE_FREQUENCY_DISABLED;
    return setControl(V4L2_CID_POWER_LINE_FREQUENCY, v);
}

bool KvGavra::hasHardwareFlip(int axis)
{
    // Axis 0 is the horizontal mirror and axis 1 the vertical flip, as in setFlip. For the tunnel
    // kinds a flip counts as present when its channel can be read, so this test, unlike the
    // automatic probes, changes no setting of the picture.
    if (axis < 0 || axis > 1)
        return false;
    int v = 0;
    if (kind == 4)
        return channelRead(axis ? 4 : 3, &v);
    if (isVendor())
        return tunnelRead(axis ? 3 : 2, &v);
    return hasModel;
}

HRESULT KvGavra::setFlip(int axis, bool on)
{
    if (axis < 0 || axis > 1)
        return E_INVALIDARG;
    // The channel numbers depend on the kind: 3 and 4 for kind 4, but 2 and 3 for the vendor
    // kinds. Channel 3 is therefore the mirror on one and the vertical flip on the other.
    if (kind == 4)
        return channelWrite(axis ? 4 : 3, on);
    if (isVendor())
        return tunnelWrite(axis ? 3 : 2, on ? 1 : 0);
    if (!xu)
        return E_NOTIMPL;
    return xu->set(axis ? uvc::XuVFlip : uvc::XuHMirror, on);
}
