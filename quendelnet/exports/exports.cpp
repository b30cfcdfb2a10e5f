// The exported C entry points of libquendelnet.so. Each one forwards to the library's C++ code
// and never lets an exception cross the C interface.
#include "quendelnet/quendelnet.h"

#include "quendelnet/mjpg/mjpg_decoder.h"
#include "quendelnet/netcam/netlib.h"
#include "quendelnet/video/video_writer.h"

#include <cstdio>
#include <memory>
#include <mutex>
#include <new>
#include <unordered_map>

using namespace qn;

namespace {

// Runs f and turns an exception into a result code. Running out of memory gives KORVNET_E_STATE
// whatever onError says; other exceptions give onError, which callers choose to suit their work,
// such as KORVNET_E_IO for files.
template <class F>
int guarded(F&& f, int onError = KORVNET_E_STATE) noexcept
{
    try {
        return f();
    } catch (const std::bad_alloc&) {
        return KORVNET_E_STATE;
    } catch (...) {
        return onError;
    }
}

// Live handles of one kind. A stale or foreign handle is refused instead of followed, and a
// call in progress keeps its object alive while another thread closes the handle.
template <class T>
class Handles {
public:
    // The handle is the object's address, used as the map key. Ownership passes to the shared
    // pointer before the insertion, so a failed insertion frees the object.
    void* add(std::unique_ptr<T> object)
    {
        std::shared_ptr<T> s(std::move(object));
        std::lock_guard lock(m_);
        map_.emplace(s.get(), s);
        return s.get();
    }
    // The handle is only compared as a key, never followed. The lock covers just the lookup, so a
    // long decode or write does not hold up calls on other handles.
    std::shared_ptr<T> find(const void* h)
    {
        std::lock_guard lock(m_);
        auto it = map_.find(h);
        return it == map_.end() ? nullptr : it->second;
    }
    // Removes the handle and gives its reference to the caller, so a second close finds nothing.
    // The object is destroyed when the last holder lets go, outside this lock, possibly on a
    // thread that was still using it.
    std::shared_ptr<T> take(const void* h)
    {
        std::lock_guard lock(m_);
        auto it = map_.find(h);
        if (it == map_.end())
            return nullptr;
        auto s = std::move(it->second);
        map_.erase(it);
        return s;
    }

private:
    std::mutex m_;
    std::unordered_map<const void*, std::shared_ptr<T>> map_;
};

// Never destroyed: handles may be used until the process ends.
Handles<VideoWriter>& videos()
{
    static auto* h = new Handles<VideoWriter>;
    return *h;
}

// A map separate from the videos', so a video handle given to a decoder call is not found.
Handles<MjpgDecoder>& decoders()
{
    static auto* h = new Handles<MjpgDecoder>;
    return *h;
}

}  // namespace

extern "C" {

KORVNET_API int Korvnet_Init(KorvnetEventCallback callback, void* context)
{
    return guarded([&] { return netlib::init(callback, context); });
}

KORVNET_API void Korvnet_Fini(void)
{
    // The 0 only satisfies guarded, which needs an int; the result is discarded.
    guarded([] {
        netlib::fini();
        return 0;
    });
}

KORVNET_API int Korvnet_PriFlag(int flag, int value)
{
    return guarded([&] { return netlib::priFlag(flag, value); });
}

KORVNET_API int Korvnet_Enum(KorvnetDevice* records, int capacity)
{
    return guarded([&] { return netlib::enumerate(records, capacity); });
}

// Has its own try block because it returns a handle, while guarded returns an int; failure by
// exception becomes null.
KORVNET_API HKorvnet Korvnet_Open(const KorvnetDevice* record)
{
    try {
        return netlib::open(record);
    } catch (...) {
        return nullptr;
    }
}

KORVNET_API void Korvnet_Close(HKorvnet camera)
{
    guarded([&] {
        netlib::close(camera);
        return 0;
    });
}

KORVNET_API int Korvnet_StartPullModeWithCallback(HKorvnet camera, void* /*context: events use Init's*/)
{
    return guarded([&] { return netlib::start(camera); });
}

KORVNET_API int Korvnet_Stop(HKorvnet camera)
{
    return guarded([&] { return netlib::stop(camera); });
}

KORVNET_API int Korvnet_get_Para(HKorvnet camera, int code, int* value)
{
    return guarded([&] { return netlib::getPara(camera, code, value); });
}

KORVNET_API int Korvnet_put_Para(HKorvnet camera, int code, int value)
{
    return guarded([&] { return netlib::putPara(camera, code, value); });
}

KORVNET_API int Korvnet_get_Device(HKorvnet camera, KorvnetDevice* record)
{
    return guarded([&] { return netlib::getDevice(camera, record); });
}

KORVNET_API int Korvnet_get_Size(HKorvnet camera, int* width, int* height)
{
    return guarded([&] { return netlib::getSize(camera, width, height); });
}

KORVNET_API int Korvnet_get_Resolution(const KorvnetDevice* record, KorvnetResolution* out)
{
    return guarded([&] { return netlib::getResolution(record, out); });
}

KORVNET_API int Korvnet_PullImage(HKorvnet camera, void* buffer, int bits, int* width, int* height)
{
    return guarded([&] { return netlib::pullImage(camera, buffer, bits, width, height); });
}

KORVNET_API int Korvnet_Record(HKorvnet camera, const char* path)
{
    // An exception while setting up the recording is reported as an I/O error instead of the
    // default state error.
    return guarded([&] { return netlib::record(camera, path); }, KORVNET_E_IO);
}

KORVNET_API HKorvnetVideo Korvnet_OpenVideo(int width, int height, int fps, int bitRate, int keyInterval,
                                            const char* path, int flags)
{
    if (!path)
        return nullptr;
    if (fps <= 0) {  // the frame timing would be stretched to one frame a second
        std::fprintf(stderr, "quendelnet: cannot open the video file: %d frames per second\n", fps);
        return nullptr;
    }
    try {
        VideoParams p;
        p.width = width;
        p.height = height;
        p.fps = fps;
        p.bitRate = bitRate;
        p.keyInterval = keyInterval;
        // Only this bit of flags is read here; other bits have no effect.
        p.dropWhenFull = (flags & KORVNET_VIDEO_DROP) != 0;
        // The caller sees just null, so the reason goes to stderr.
        std::string error;
        auto writer = VideoWriter::open(p, path, &error);
        if (!writer) {
            std::fprintf(stderr, "quendelnet: cannot open the video file: %s\n", error.c_str());
            return nullptr;
        }
        // The writer gets a handle only once it is open. If add throws, the writer is freed and
        // the caller gets null.
        return static_cast<HKorvnetVideo>(videos().add(std::move(writer)));
    } catch (...) {
        return nullptr;
    }
}

KORVNET_API int Korvnet_WriteVideo(HKorvnetVideo video, const void* frame, int64_t milliseconds)
{
    if (!video || !frame)
        return KORVNET_E_ARG;
    return guarded([&] {
        // This reference keeps the writer alive until the call returns, even if Korvnet_CloseVideo
        // removes the handle meanwhile.
        auto w = videos().find(video);
        if (!w)
            return KORVNET_E_HANDLE;
        bool dropped = false;
        if (w->write(static_cast<const uint8_t*>(frame), milliseconds, &dropped))
            return KORVNET_OK;
        // A refused write has two meanings: KORVNET_E_STATE for a frame the writer dropped,
        // KORVNET_E_IO for a failed write.
        return dropped ? KORVNET_E_STATE : KORVNET_E_IO;
    }, KORVNET_E_IO);
}

KORVNET_API int Korvnet_CloseVideo(HKorvnetVideo video)
{
    if (!video)
        return KORVNET_E_ARG;
    return guarded([&] {
        // Taken out before closing, so new writes with this handle get KORVNET_E_HANDLE. The
        // handle is gone even when close fails, so closing cannot be retried.
        auto w = videos().take(video);
        if (!w)
            return KORVNET_E_HANDLE;
        if (w->close())
            return KORVNET_OK;
        std::fprintf(stderr, "quendelnet: video file incomplete: %s\n", w->error().c_str());
        return KORVNET_E_IO;
    }, KORVNET_E_IO);
}

KORVNET_API HMjpgDecoder MJPGDecoderOpen(uint32_t fourcc, int width, int height)
{
    if (fourcc != MJPG_FOURCC)
        return nullptr;
    try {
        // create hands over a raw pointer that the caller owns, so it is wrapped at once. It is
        // null for a width or height outside 1 to 65535.
        std::unique_ptr<MjpgDecoder> d(MjpgDecoder::create(width, height));
        return d ? static_cast<HMjpgDecoder>(decoders().add(std::move(d))) : nullptr;
    } catch (...) {
        return nullptr;
    }
}

KORVNET_API int MJPGDecoderDecode(HMjpgDecoder decoder, const void* data, int length, void* out)
{
    // Checked before the cast below, where a negative length would become a huge size_t. Null data
    // or out is refused by decode with the same code.
    if (!decoder || length <= 0)
        return KORVNET_E_ARG;
    return guarded([&] {
        auto d = decoders().find(decoder);
        // On success this is the number of bytes written, not KORVNET_OK: a 5 x 2 picture has rows
        // of 15 bytes padded to 16 and returns 32. The lookup lock is no longer held and the
        // decoder has none, so use each decoder from one thread at a time.
        return d ? d->decode(data, size_t(length), out) : KORVNET_E_HANDLE;
    }, KORVNET_E_CORRUPT);
}

KORVNET_API void MJPGDecoderClose(HMjpgDecoder decoder)
{
    try {
        // An unknown or null handle finds nothing and is ignored. Otherwise the returned reference
        // is dropped here, which destroys the decoder unless a decode in progress still holds it.
        decoders().take(decoder);
    } catch (...) {
    }
}

}  // extern "C"
