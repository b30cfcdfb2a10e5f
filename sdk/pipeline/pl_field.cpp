// Flat-field and dark-field correction: the status words and values, averaging of flat and dark
// frames (raw and RGB), the Q12 gain tables, the per-frame application, and the correction
// files with their 25-byte header.
//
// Every table and sum is touched only under its correction's lock, the frame stages included,
// so the fill thread never reads a table while an import or an average replaces it. An import
// reads and checks the whole file into a table of its own before it swaps that in: a failed or
// short import leaves the live table as it was.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "sdk/core/log.h"
#include "sdk/device/model.h"
#include "sdk/pipeline/pipeline.h"
#include "sdk/pipeline/pl_stages.h"

namespace {

// These format numbers make the correction keep three values a pixel. `once` sizes its sums by
// this test, and the imports choose between the plane tables and the raw tables by it.
bool isRgbFormat(uint8_t format) { return format == 5 || format == 6 || format == 7 || format == 8 || format == 11; }

// A pattern index above 3 counts as monochrome even when the model lacks the flag, since there is
// no colour layout to look up for it.
bool isMono(const PlContext* c) { return c->bayerPattern > 3 || (c->model && (c->model->flag & FLAG_MONO)); }

// Entries in one plane of every table, taken from the context's frame size. A negative size counts
// as 0, so the size checks built on it refuse the frame instead of wrapping to a huge number.
size_t capacity(const PlContext* c)
{
    return static_cast<size_t>(std::max(c->frameWidth, 0)) * static_cast<size_t>(std::max(c->frameHeight, 0));
}

// The largest gain whose product with a full-scale sample stays below 2^32.
uint32_t gainLimit(const PlContext* c) { return 0xFFFFFFFFu >> std::min<uint32_t>(c->outBits, 31); }

uint32_t sampleMax(const PlContext* c)
{
    // The clamp keeps the shift below in range. 12-bit data gives 4095, and 8-bit storage gives
    // 255 whatever `outBits` says.
    const uint32_t bits = c->is16 ? std::clamp<uint32_t>(c->outBits, 1, 16) : 8;
    return (1u << bits) - 1;
}

// The state of one correction, so both share one code.
struct Field {
    // The members up to `accum` are references into the context, so a Field is a cheap view:
    // writing through it changes the live state, and it must not outlive the context. Everything
    // it refers to is read and written under this lock.
    std::mutex& lock;
    uint8_t& enable;
    // Set once a table has been averaged or imported; `enable` can be switched on only while this
    // is set.
    uint8_t& ready;
    uint8_t& accumulating;
    // Target number of frames for an average; 0 means not chosen yet, and `once` turns that into
    // 1.
    uint8_t& frames;
    // Frames added so far. It ends equal to the divisor of the dark average.
    uint8_t& count;
    std::vector<uint32_t>& accum;
    // Copied from the context together with `user` when the view is made. It is called with the
    // lock released, because the mutex is not recursive and a callback that asks for the status
    // would otherwise block on it.
    void (*done)(void*);
    void* user;
    const char* statusTag;
};

Field flat(PlContext* c)
{
    return {c->ffcLock,  c->ffcEnable, c->ffcReady, c->ffcAccumulating, c->ffcFrames, c->ffcCount,
            c->ffcAccum, c->callbacks.ffcProgress, c->callbacks.user, "PL_SetFfcStatus"};
}

Field dark(PlContext* c)
{
    return {c->dfcLock,  c->dfcEnable, c->dfcReady, c->dfcAccumulating, c->dfcFrames, c->dfcCount,
            c->dfcAccum, c->callbacks.dfcProgress, c->callbacks.user, "PL_SetDfcStatus"};
}

// The low byte is 0 for no table, 1 for enabled, 2 for present but disabled. While an average
// runs, byte 1 holds the count and byte 2 the target: enabled with 3 of 10 frames done reads
// 0x000A0301.
uint32_t statusWord(const Field& f)
{
    std::lock_guard<std::mutex> g(f.lock);
    uint32_t word = !f.ready ? 0u : (f.enable ? 1u : 2u);
    if (f.accumulating)
        word |= static_cast<uint32_t>(f.count) << 8 | static_cast<uint32_t>(f.frames) << 16;
    return word;
}

// Takes four kinds of value: 0 disables, 1 enables, 0xFFFFFFFF discards, and 0xFF0000nn sets the
// target count to nn. Anything else is E_INVALIDARG and changes nothing.
HRESULT setStatus(const Field& f, uint32_t value)
{
    if (LogInfoOn())
        LogMessage("%s: 0x%08x", f.statusTag, value);
    bool discarded = false;
    HRESULT hr = S_OK;
    {
        std::lock_guard<std::mutex> g(f.lock);
        if (value == 0xFFFFFFFFu) {
            // With no table there is nothing to discard, so an average under way goes on
            // untouched.
            if (!f.ready) {
                hr = S_FALSE;
            } else {
                // A discard also ends an average under way: its target count is gone with it.
                f.enable = f.ready = f.accumulating = 0;
                // The target goes back to 0 as well, so the next request averages a single frame
                // unless a new target is set first.
                f.frames = f.count = 0;
                discarded = true;
            }
        } else if (value == 0) {
            // The table and its ready flag stay, so a later 1 switches the same correction back
            // on.
            f.enable = 0;
        } else if (value == 1) {
            if (f.ready)
                f.enable = 1;
            else
                hr = E_UNEXPECTED;
        } else if ((value & 0xFFFFFF00u) == 0xFF000000u && (value & 0xFF) != 0) {
            // 0xFF00000A sets a target of 10, while 0xFF000000 is refused as a target of zero. A
            // change during an average takes effect at the next frame, because the count is
            // compared with >= and a lowered target still ends it.
            f.frames = static_cast<uint8_t>(value);
        } else {
            hr = E_INVALIDARG;
        }
    }
    // The callback waits until the lock is released, so that it may call back into the status
    // functions.
    if (discarded && f.done)
        f.done(f.user);
    return hr;
}

// Starts an average, or restarts one under way from zero. `ready` and `enable` are left alone, so
// an existing table stays in use until the new one replaces it.
HRESULT once(const Field& f, size_t sums)
{
    std::lock_guard<std::mutex> g(f.lock);
    if (f.frames == 0)
        f.frames = 1;
    f.count = 0;
    // The sums are made here, on the caller's thread, so the frame thread allocates nothing.
    f.accum.assign(sums, 0);
    // Set last, under the same lock as the sums, so a frame stage sees either no request or one
    // with cleared sums.
    f.accumulating = 1;
    return S_OK;
}

// Adds a raw frame to the sums; true when the target count is reached.
template <typename T>
bool addRaw(PlContext* c, const Field& f, const T* raw, size_t n)
{
    // A frame larger than the context's size is neither added nor counted, and the average stays
    // open for the next one.
    if (n > capacity(c))
        return false;
    if (f.accum.size() < n)
        f.accum.assign(capacity(c), 0);
    // 32 bits are enough: the count is a byte, so the largest sum is 255 x 65535 = 16,711,425.
    uint32_t* sum = f.accum.data();
    for (size_t i = 0; i < n; ++i)
        sum[i] += raw[i];
    ++f.count;
    return f.count >= f.frames;
}

// The Bayer pattern of the frame the pipeline receives (a region shifts its phase).
uint8_t framePattern(const PlContext* c)
{
    // Without a region the frame starts at the sensor origin and the pattern needs no shift.
    if (!c->frameRect)
        return c->bayerPattern;
    // Only the parity of the offsets matters: pattern 0 with left = 3 and top = 2 becomes pattern
    // 1, while even offsets leave it as it is.
    return BayerIndex(c->bayerPattern, static_cast<uint32_t>(c->frameRect->left),
                      static_cast<uint32_t>(c->frameRect->top));
}

// Gain table of raw sums: per colour group (one group for monochrome), gain = mean / sum in Q12.
void gainRaw(PlContext* c, int width, int height)
{
    // The caller must hold the flat lock, since this reads the sums and rewrites the live table,
    // its size and its ready flag.
    const uint32_t* a = c->ffcAccum.data();
    const bool mono = isMono(c);
    // The mask keeps the index inside the four patterns. A monochrome frame may carry a larger
    // value, but its group is settled before the lookup.
    const uint8_t pattern = framePattern(c) & 3;
    auto group = [&](int x, int y) -> int {
        if (mono)
            return 0;
        // The table is indexed by column parity first, then row parity; swapping the two would mix
        // up the colours.
        const int ch = c->bayerChannels[pattern][x & 1][y & 1];
        // Channel values from 3 up join group 1, so there are three means at most.
        return ch < 3 ? ch : 1;
    };
    // Totals are kept in double, as the sum over a whole frame can pass 32 bits.
    double sum[3] = {}, count[3] = {};
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const int g = group(x, y);
            sum[g] += a[static_cast<size_t>(y) * width + x];
            count[g] += 1;
        }
    // A group that is all black, or has no pixel in a very narrow frame, has no usable mean.
    // Returning here also guarantees that every count used as a divisor below is above zero.
    for (int g = 0; g < (mono ? 1 : 3); ++g)
        if (!(sum[g] > 0))
            return;  // no table; the previous one, if any, stays
    // 4096 is 1.0 in Q12, so entries outside the averaged area leave a sample unchanged.
    if (c->ffcGain.size() < capacity(c))
        c->ffcGain.assign(capacity(c), 4096);
    const double limit = gainLimit(c);
    uint32_t* gain = c->ffcGain.data();
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const size_t i = static_cast<size_t>(y) * width + x;
            const int g = group(x, y);
            // The number of frames cancels out, so sums need no division first: with a group mean
            // of 800, a pixel that summed to 400 gets 800 x 4096 / 400 = 8192, a gain of 2. A zero
            // sum is taken as 1 to avoid dividing by zero.
            const double v = sum[g] * 4096.0 / (count[g] * (a[i] ? a[i] : 1));
            // The limit is applied before the cast, because converting a double too large for 32
            // bits is undefined. It also keeps the product in the apply kernels from overflowing.
            gain[i] = v > limit ? static_cast<uint32_t>(limit) : static_cast<uint32_t>(v);
        }
    // The size goes in with the table; the apply stage compares it with each frame and skips
    // frames of another size.
    c->ffcW = width;
    c->ffcH = height;
    c->ffcReady = 1;
}

// The sample type picks the live dark frame, so 8-bit and 16-bit data never share storage.
template <typename T>
std::vector<T>& darkFrame(PlContext* c)
{
    if constexpr (sizeof(T) == 1)
        return c->dfcFrame8;
    else
        return c->dfcFrame16;
}

// Byte of an RGB pixel that holds plane p (0 red, 1 green, 2 blue).
int planeByte(const PlContext* c, int p)
{
    // With BGR order red is byte 2 and blue is 2 - 2 = 0; otherwise red is 0 and blue 2. Green is
    // byte 1 in both.
    const int red = c->bgrOrder ? 2 : 0;
    return p == 1 ? 1 : (p == 0 ? red : 2 - red);
}

// Adds an RGB frame (rows padded to 4 bytes) to three interleaved sums a pixel.
bool addRgb(PlContext* c, const Field& f, const uint8_t* rgb, int width, int height)
{
    const size_t n = static_cast<size_t>(width) * height;
    if (n > capacity(c))
        return false;
    if (f.accum.size() < 3 * n)
        f.accum.assign(3 * capacity(c), 0);
    const int spp = c->bytesPerPixel;
    // Source rows are padded but the sums are not, so the row pointer is recomputed for each row
    // while `sum` simply runs on.
    const size_t stride = PL_Stride8(width, spp);
    uint32_t* sum = f.accum.data();
    for (int y = 0; y < height; ++y) {
        const uint8_t* row = rgb + stride * y;
        // Only the first three bytes of a pixel are summed, in the frame's own byte order;
        // `planeByte` sorts them into red, green and blue when the table is made.
        for (int x = 0; x < width; ++x, sum += 3)
            for (int i = 0; i < 3; ++i)
                sum[i] += row[static_cast<size_t>(x) * spp + i];
    }
    ++f.count;
    return f.count >= f.frames;
}

// The RGB counterpart of `gainRaw`, also called under the flat lock: one mean for each colour,
// with interleaved sums as input and three separate planes as output.
void gainRgb(PlContext* c, int width, int height)
{
    const size_t n = static_cast<size_t>(width) * height;
    const uint32_t* a = c->ffcAccum.data();
    double total[3] = {};
    for (size_t i = 0; i < n; ++i)
        for (int b = 0; b < 3; ++b)
            total[b] += a[3 * i + b];
    // One colour without any light is enough to give up; the earlier table and its flag then stay
    // as they were.
    for (double t : total)
        if (!(t > 0))
            return;
    const size_t cap = capacity(c);
    if (c->ffcGainPlanes.size() < 3 * cap)
        c->ffcGainPlanes.assign(3 * cap, 4096);
    const double limit = gainLimit(c);
    for (int p = 0; p < 3; ++p) {
        const int b = planeByte(c, p);
        // Planes lie a full capacity apart, not width x height apart, and the apply and export
        // code uses the same spacing.
        uint32_t* plane = c->ffcGainPlanes.data() + p * cap;
        for (size_t i = 0; i < n; ++i) {
            const uint32_t s = a[3 * i + b] ? a[3 * i + b] : 1;
            // Same ratio as for raw frames, mean over pixel sum: a colour mean of 1000 against a
            // pixel sum of 500 gives 8192, twice the sample.
            const double v = total[b] * 4096.0 / (static_cast<double>(s) * static_cast<double>(n));
            plane[i] = v > limit ? static_cast<uint32_t>(limit) : static_cast<uint32_t>(v);
        }
    }
    c->ffcW = width;
    c->ffcH = height;
    c->ffcReady = 1;
}

// Turns the interleaved dark sums into three planes of averages; the caller holds the dark lock.
void finishDarkRgb(PlContext* c, int width, int height)
{
    const size_t n = static_cast<size_t>(width) * height, cap = capacity(c);
    if (c->dfcPlanes.size() < 3 * cap)
        c->dfcPlanes.assign(3 * cap, 0);
    // The divisor is the number of frames really added, kept at 1 or more so the division is
    // always defined.
    const uint32_t frames = std::max<uint32_t>(c->dfcCount, 1);
    for (int p = 0; p < 3; ++p) {
        const int b = planeByte(c, p);
        uint8_t* plane = c->dfcPlanes.data() + p * cap;
        for (size_t i = 0; i < n; ++i)
            plane[i] = static_cast<uint8_t>(std::min<uint32_t>(c->dfcAccum[3 * i + b] / frames, 255));
    }
    c->dfcW = width;
    c->dfcH = height;
    c->dfcReady = 1;
}

// ---- Files ----

struct FileCloser {
    // unique_ptr calls this only for a non-null handle, so a failed fopen needs no special case.
    void operator()(FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<FILE, FileCloser>;

// Written byte by byte, lowest first, so the header does not depend on the host's byte order: 640
// is stored as 80 02 00 00 in hex.
void putU32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// The top byte is widened to unsigned before its shift, since as an int it could reach the sign
// bit.
uint32_t getU32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }

// The planes of a table, as the file holds them: `planes` runs of `entries` entries of `size`
// bytes, plane p starting at p x `planeStride` entries of `table`.
struct PlaneView {
    // Held as bytes, with the entry width in `size`, so one export routine serves 8-, 16- and
    // 32-bit tables. It points into the live table and is valid only while the lock is held.
    const uint8_t* table = nullptr;
    size_t planes = 0, planeStride = 0, size = 0;
};

HRESULT exportFile(std::mutex& lock, const uint8_t* magic, PlContext* c, const char* path, int width, int height,
                   const uint8_t& ready, PlaneView (*view)(PlContext*))
{
    if (width <= 0 || height <= 0 || !path)
        return E_INVALIDARG;
    const size_t entries = static_cast<size_t>(width) * height;
    std::vector<uint8_t> bytes;
    {
        // The table is copied under the lock; the file is written after it is released, so the
        // frame thread does not wait for the disk.
        std::lock_guard<std::mutex> g(lock);
        if (!ready)
            return E_UNEXPECTED;
        const PlaneView v = view(c);
        if (!v.table)
            return E_UNEXPECTED;
        // More entries than one plane holds would make the copy run into the next plane or past
        // the table.
        if (entries > v.planeStride)
            return E_INVALIDARG;
        // Planes are packed in the file without the spare capacity between them: a 640 x 480 gain
        // table of three planes takes 25 + 3 x 307200 x 4 = 3,686,425 bytes.
        bytes.resize(kPlFieldHeader + v.planes * entries * v.size);
        std::memcpy(bytes.data(), magic, 16);
        putU32(bytes.data() + 16, static_cast<uint32_t>(width));
        putU32(bytes.data() + 20, static_cast<uint32_t>(height));
        // The bit depth is stored because the values depend on it; `readFile` refuses a file made
        // at another depth.
        bytes[24] = c->outBits;
        for (size_t p = 0; p < v.planes; ++p)
            std::memcpy(bytes.data() + kPlFieldHeader + p * entries * v.size, v.table + p * v.planeStride * v.size,
                        entries * v.size);
    }
    File f(std::fopen(path, "wb"));
    if (!f)
        return E_INVALIDARG;
    const size_t written = std::fwrite(bytes.data(), 1, bytes.size(), f.get());
    // Closed by hand rather than by the deleter, because buffered data may only reach the disk
    // here and a failure has to show in the result.
    const bool closed = std::fclose(f.release()) == 0;
    return written == bytes.size() && closed ? S_OK : E_FAIL;
}

PlaneView darkView(PlContext* c)
{
    const size_t cap = capacity(c);
    // The test on `cap` matters for a context without a frame size, where an empty vector would
    // otherwise pass the size check.
    if (c->is16 && c->dfcFrame16.size() >= cap && cap)
        return {reinterpret_cast<const uint8_t*>(c->dfcFrame16.data()), 1, cap, 2};
    if (!c->is16 && c->dfcFrame8.size() >= cap && cap)
        return {c->dfcFrame8.data(), 1, cap, 1};
    if (c->dfcPlanes.size() >= 3 * cap && cap)
        return {c->dfcPlanes.data(), 3, cap, 1};
    // An empty view has a null table, which the export reports as E_UNEXPECTED.
    return {};
}

PlaneView flatView(PlContext* c)
{
    const size_t cap = capacity(c);
    if (c->ffcGain.size() >= cap && cap)
        return {reinterpret_cast<const uint8_t*>(c->ffcGain.data()), 1, cap, 4};
    if (c->ffcGainPlanes.size() >= 3 * cap && cap)
        return {reinterpret_cast<const uint8_t*>(c->ffcGainPlanes.data()), 3, cap, 4};
    return {};
}

// Reads a correction file into `table` (resized to `planes` x the context's capacity; plane p
// at p x capacity), checking the header against the expected size and `magic` and every entry
// against `maxValue`. Logs the reason of a refusal with `tag`.
template <typename E>
HRESULT readFile(PlContext* c, const char* tag, const uint8_t* magic, const char* path, int width, int height,
                 size_t planes, uint32_t maxValue, std::vector<E>& table)
{
    // A null path yields a null handle and takes the same exit as a file that cannot be opened.
    File f(path ? std::fopen(path, "rb") : nullptr);
    if (!f) {
        if (LogErrorOn())
            LogMessage("%s: failed to open file", tag);
        return E_INVALIDARG;
    }
    uint8_t header[kPlFieldHeader];
    if (std::fread(header, 1, sizeof header, f.get()) != sizeof header) {
        if (LogErrorOn())
            LogMessage("%s: bad file format", tag);
        return E_INVALIDARG;
    }
    const uint32_t fw = getU32(header + 16), fh = getU32(header + 20);
    // All of size, depth and magic must match before any entry is read, so a dark file cannot be
    // taken for a flat one of the same size if their magics differ.
    if (fw != static_cast<uint32_t>(width) || fh != static_cast<uint32_t>(height) || header[24] != c->outBits ||
        std::memcmp(header, magic, 16) != 0) {
        if (LogErrorOn())
            LogMessage("%s: mismatch, width(%d, %d), height(%d, %d), bitdepth(%hhu, %hhu)", tag, static_cast<int>(fw),
                       width, static_cast<int>(fh), height, header[24], c->outBits);
        return E_INVALIDARG;
    }
    const size_t cap = capacity(c), entries = static_cast<size_t>(width) * height;
    // The header can agree with the caller and still not fit this context, so the size is checked
    // again here, before it is used to allocate or read.
    if (width <= 0 || height <= 0 || entries > cap) {
        if (LogErrorOn())
            LogMessage("%s: mismatch, width(%d, %d), height(%d, %d), bitdepth(%hhu, %hhu)", tag, static_cast<int>(fw),
                       c->frameWidth, static_cast<int>(fh), c->frameHeight, header[24], c->outBits);
        return E_INVALIDARG;
    }
    // Cleared in full, so entries past width x height are defined. Each plane is then read to its
    // place at p x capacity, although the file holds the planes back to back.
    table.assign(planes * cap, 0);
    for (size_t p = 0; p < planes; ++p) {
        E* plane = table.data() + p * cap;
        if (std::fread(plane, sizeof(E), entries, f.get()) != entries) {
            if (LogErrorOn())
                LogMessage("%s: read file failed", tag);
            return E_INVALIDARG;
        }
        // One entry out of range rejects the whole file, and the caller's table is dropped without
        // touching the live one.
        for (size_t i = 0; i < entries; ++i)
            if (plane[i] > maxValue) {
                if (LogErrorOn())
                    LogMessage("%s: bad value %u at %zu", tag, static_cast<unsigned>(plane[i]), i);
                return E_INVALIDARG;
            }
    }
    return S_OK;
}

// Takes a checked table in: swaps it with the live one under the lock and sets the ready flag.
// S_OK when no table was present (the caller then calls the correction's callback), S_FALSE
// when one was replaced.
template <typename E>
HRESULT takeTable(const Field& f, const char* tag, const char* replacedLine, std::vector<E>& fresh,
                  std::vector<E>& live, int32_t& liveW, int32_t& liveH, int width, int height)
{
    HRESULT hr;
    {
        std::lock_guard<std::mutex> g(f.lock);
        // The swap is quick whatever the size, and the old table ends up in `fresh`, so it is
        // freed by the caller after the lock is released.
        live.swap(fresh);
        liveW = width;
        liveH = height;
        // Read before the flag is set, as this is what tells a first table from a replacement.
        hr = f.ready ? S_FALSE : S_OK;
        f.ready = 1;
    }
    if (LogInfoOn())
        LogMessage(hr == S_OK ? "%s: ok" : replacedLine, tag);
    if (hr == S_OK && f.done)
        f.done(f.user);
    return hr;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Status and requests

uint32_t PL_FfcStatusWord(PlContext* c) { return c ? statusWord(flat(c)) : 0; }
uint32_t PL_DfcStatusWord(PlContext* c) { return c ? statusWord(dark(c)) : 0; }
HRESULT PL_SetFfcStatus(PlContext* c, uint32_t value) { return c ? setStatus(flat(c), value) : E_UNEXPECTED; }
HRESULT PL_SetDfcStatus(PlContext* c, uint32_t value) { return c ? setStatus(dark(c), value) : E_UNEXPECTED; }

HRESULT PL_FfcOnce(PlContext* c)
{
    // Three sums a pixel for RGB formats and one for raw, matching what `addRgb` and `addRaw`
    // expect to find.
    return c ? once(flat(c), capacity(c) * (isRgbFormat(c->pixelFormat) ? 3 : 1)) : E_UNEXPECTED;
}

HRESULT PL_DfcOnce(PlContext* c)
{
    return c ? once(dark(c), capacity(c) * (isRgbFormat(c->pixelFormat) ? 3 : 1)) : E_UNEXPECTED;
}

// ---------------------------------------------------------------------------------------------
// Files

HRESULT PL_DfcExport(PlContext* c, const char* path, int width, int height)
{
    if (!c)
        return E_UNEXPECTED;
    return exportFile(c->dfcLock, kPlDfcMagic, c, path, width, height, c->dfcReady, darkView);
}

HRESULT PL_FfcExport(PlContext* c, const char* path, int width, int height)
{
    if (!c)
        return E_UNEXPECTED;
    return exportFile(c->ffcLock, kPlFfcMagic, c, path, width, height, c->ffcReady, flatView);
}

HRESULT PL_DfcImport(PlContext* c, const char* path, int width, int height)
{
    static constexpr const char* kTag = "PL_DfcImport";
    // Formats from 12 up have no correction table layout here and are refused before the file is
    // opened.
    if (!c || c->pixelFormat >= 12)
        return E_UNEXPECTED;
    const Field f = dark(c);
    if (isRgbFormat(c->pixelFormat)) {
        std::vector<uint8_t> t;
        const HRESULT hr = readFile(c, kTag, kPlDfcMagic, path, width, height, 3, 255, t);
        return FAILED(hr) ? hr : takeTable(f, kTag, "%s: sfalse", t, c->dfcPlanes, c->dfcW, c->dfcH, width, height);
    }
    if (c->is16) {
        std::vector<uint16_t> t;
        // 16-bit entries are held to the current depth, so a 12-bit context refuses any value
        // above 4095.
        const HRESULT hr = readFile(c, kTag, kPlDfcMagic, path, width, height, 1, sampleMax(c), t);
        return FAILED(hr) ? hr : takeTable(f, kTag, "%s: sfalse", t, c->dfcFrame16, c->dfcW, c->dfcH, width, height);
    }
    std::vector<uint8_t> t;
    const HRESULT hr = readFile(c, kTag, kPlDfcMagic, path, width, height, 1, 255, t);
    return FAILED(hr) ? hr : takeTable(f, kTag, "%s: sfalse", t, c->dfcFrame8, c->dfcW, c->dfcH, width, height);
}

HRESULT PL_FfcImport(PlContext* c, const char* path, int width, int height)
{
    static constexpr const char* kTag = "PL_FfcImport";
    if (!c || c->pixelFormat >= 12)
        return E_UNEXPECTED;
    const Field f = flat(c);
    const bool rgb = isRgbFormat(c->pixelFormat);
    std::vector<uint32_t> t;
    // The bound on the gains is what lets the apply kernels multiply in 32 bits; without it a file
    // could make the product wrap and turn bright pixels dark.
    const HRESULT hr = readFile(c, kTag, kPlFfcMagic, path, width, height, rgb ? 3 : 1, gainLimit(c), t);
    if (FAILED(hr))
        return hr;
    return takeTable(f, kTag, "%s: false", t, rgb ? c->ffcGainPlanes : c->ffcGain, c->ffcW, c->ffcH, width, height);
}

// ---------------------------------------------------------------------------------------------
// Kernels: plain loops the compiler vectorises for the baseline instruction set.

void PL_FfcApply8(int width, int height, uint8_t* frame, const uint32_t* gain)
{
    const size_t n = static_cast<size_t>(width) * height;
    // Q12 multiply with saturation: a sample of 100 with gain 6144 (1.5) gives 614400 >> 12 = 150,
    // while 200 would give 300 and is held at 255.
    for (size_t i = 0; i < n; ++i)
        frame[i] = static_cast<uint8_t>(std::min<uint32_t>((frame[i] * gain[i]) >> 12, 255));
}

void PL_FfcApply16(int width, int height, uint16_t* frame, int bits, const uint32_t* gain)
{
    // The ceiling follows the bit depth, not the storage: 12 bits give 65535 >> 4 = 4095.
    const uint32_t top = 65535u >> (16 - std::clamp(bits, 1, 16));
    const size_t n = static_cast<size_t>(width) * height;
    for (size_t i = 0; i < n; ++i)
        frame[i] = static_cast<uint16_t>(std::min<uint32_t>((frame[i] * gain[i]) >> 12, top));
}

void PL_DfcSubtract8(int width, int height, uint8_t* frame, const uint8_t* dark)
{
    const size_t n = static_cast<size_t>(width) * height;
    for (size_t i = 0; i < n; ++i)
        frame[i] = static_cast<uint8_t>(std::max(frame[i], dark[i]) - dark[i]);  // floored at 0, in vector form
}

void PL_DfcSubtract16(int width, int height, uint16_t* frame, const uint16_t* dark)
{
    const size_t n = static_cast<size_t>(width) * height;
    // Taking the larger value first avoids a wrap below zero: 50 with dark 30 gives 20, and 10
    // with dark 30 gives 30 - 30 = 0.
    for (size_t i = 0; i < n; ++i)
        frame[i] = static_cast<uint16_t>(std::max(frame[i], dark[i]) - dark[i]);
}

// ---------------------------------------------------------------------------------------------
// Frame stages

namespace plstage {

template <typename T>
void FfcAccumulate(PlContext* c, const T* raw, int width, int height)
{
    const Field f = flat(c);
    std::lock_guard<std::mutex> g(f.lock);
    if (!f.accumulating)
        return;
    // The request ends when the target is reached, even if `gainRaw` found no usable light and
    // left the old table in place.
    if (addRaw(c, f, raw, static_cast<size_t>(width) * height)) {
        gainRaw(c, width, height);
        f.accumulating = 0;
    }
}

template <typename T>
void FfcApply(PlContext* c, T* raw, int width, int height)
{
    std::lock_guard<std::mutex> g(c->ffcLock);
    // A table of another size is skipped rather than stretched, so after a change of resolution
    // the frame passes unchanged until a matching table exists.
    if (!c->ffcEnable || !c->ffcReady || c->ffcW != width || c->ffcH != height || c->ffcGain.empty())
        return;
    if constexpr (sizeof(T) == 1)
        PL_FfcApply8(width, height, raw, c->ffcGain.data());
    else
        PL_FfcApply16(width, height, raw, c->outBits, c->ffcGain.data());
}

template <typename T>
void DfcAccumulate(PlContext* c, const T* raw, int width, int height)
{
    const Field f = dark(c);
    {
        std::lock_guard<std::mutex> g(f.lock);
        if (!f.accumulating)
            return;
        if (addRaw(c, f, raw, static_cast<size_t>(width) * height)) {
            std::vector<T>& d = darkFrame<T>(c);
            if (d.size() < capacity(c))
                d.assign(capacity(c), 0);
            const size_t n = static_cast<size_t>(width) * height;
            const uint32_t frames = std::max<uint32_t>(f.count, 1);
            // The division drops the fraction: a sum of 1003 over 4 frames gives 250.
            for (size_t i = 0; i < n; ++i)
                d[i] = static_cast<T>(f.accum[i] / frames);
            c->dfcW = width;
            c->dfcH = height;
            f.ready = 1;
            f.accumulating = 0;
            // Detection works on the finished average while the dark lock is still held, so the
            // detector must not take that lock itself.
            if constexpr (sizeof(T) == 1)
                PL_DefectDetect8(c, d.data(), width, height, framePattern(c));
            else
                PL_DefectDetect16(c, d.data(), width, height, framePattern(c));
        }
    }
    // Reached for every frame that arrives during an average, not just the last one, so the
    // receiver can follow the count through the status word. Frames outside an average return
    // earlier.
    if (f.done)
        f.done(f.user);
}

template <typename T>
void DfcSubtract(PlContext* c, T* raw, int width, int height)
{
    std::lock_guard<std::mutex> g(c->dfcLock);
    // The reference is bound under the lock, since an import may swap the vector's contents at any
    // other time.
    const std::vector<T>& d = darkFrame<T>(c);
    if (!c->dfcEnable || !c->dfcReady || c->dfcW != width || c->dfcH != height || d.empty())
        return;
    if constexpr (sizeof(T) == 1)
        PL_DfcSubtract8(width, height, raw, d.data());
    else
        PL_DfcSubtract16(width, height, raw, d.data());
}

void FfcAccumulateRgb(PlContext* c, const uint8_t* rgb, int width, int height)
{
    const Field f = flat(c);
    std::lock_guard<std::mutex> g(f.lock);
    if (!f.accumulating)
        return;
    if (addRgb(c, f, rgb, width, height)) {
        gainRgb(c, width, height);
        f.accumulating = 0;
    }
}

void DfcAccumulateRgb(PlContext* c, const uint8_t* rgb, int width, int height)
{
    const Field f = dark(c);
    {
        std::lock_guard<std::mutex> g(f.lock);
        if (!f.accumulating)
            return;
        if (addRgb(c, f, rgb, width, height)) {
            finishDarkRgb(c, width, height);
            f.accumulating = 0;
            // The capacity is passed as the distance between planes, because the three dark planes
            // are not packed to the frame size.
            PL_DefectDetectRgb(c, c->dfcPlanes.data(), capacity(c), width, height);
        }
    }
    if (f.done)
        f.done(f.user);
}

void FfcApplyRgb(PlContext* c, uint8_t* rgb, int width, int height)
{
    std::lock_guard<std::mutex> g(c->ffcLock);
    const size_t cap = capacity(c);
    // The size test covers all three planes, so the plane offsets below stay inside the table.
    if (!c->ffcEnable || !c->ffcReady || c->ffcW != width || c->ffcH != height || c->ffcGainPlanes.size() < 3 * cap)
        return;
    const int spp = c->bytesPerPixel;
    const size_t stride = PL_Stride8(width, spp);
    for (int p = 0; p < 3; ++p) {
        const int b = planeByte(c, p);
        const uint32_t* gain = c->ffcGainPlanes.data() + p * cap;
        for (int y = 0; y < height; ++y) {
            uint8_t* row = rgb + stride * y + b;
            // Gain rows are packed at the frame width while image rows carry padding, so the two
            // need separate row steps.
            const uint32_t* gr = gain + static_cast<size_t>(y) * width;
            for (int x = 0; x < width; ++x)
                row[static_cast<size_t>(x) * spp] =
                    static_cast<uint8_t>(std::min<uint32_t>((row[static_cast<size_t>(x) * spp] * gr[x]) >> 12, 255));
        }
    }
}

void DfcSubtractRgb(PlContext* c, uint8_t* rgb, int width, int height)
{
    std::lock_guard<std::mutex> g(c->dfcLock);
    const size_t cap = capacity(c);
    if (!c->dfcEnable || !c->dfcReady || c->dfcW != width || c->dfcH != height || c->dfcPlanes.size() < 3 * cap)
        return;
    const int spp = c->bytesPerPixel;
    const size_t stride = PL_Stride8(width, spp);
    for (int p = 0; p < 3; ++p) {
        const int b = planeByte(c, p);
        const uint8_t* dark = c->dfcPlanes.data() + p * cap;
        for (int y = 0; y < height; ++y) {
            // Starting at the colour's own byte and stepping a whole pixel touches just this
            // plane; a fourth byte is never written.
            uint8_t* row = rgb + stride * y + b;
            const uint8_t* dr = dark + static_cast<size_t>(y) * width;
            for (int x = 0; x < width; ++x) {
                uint8_t& s = row[static_cast<size_t>(x) * spp];
                s = static_cast<uint8_t>(s > dr[x] ? s - dr[x] : 0);
            }
        }
    }
}

// The template bodies are in this source file, so other sources can link only to the types
// instantiated here; a new sample type needs its own lines.
template void FfcAccumulate<uint8_t>(PlContext*, const uint8_t*, int, int);
template void FfcAccumulate<uint16_t>(PlContext*, const uint16_t*, int, int);
template void FfcApply<uint8_t>(PlContext*, uint8_t*, int, int);
template void FfcApply<uint16_t>(PlContext*, uint16_t*, int, int);
template void DfcAccumulate<uint8_t>(PlContext*, const uint8_t*, int, int);
template void DfcAccumulate<uint16_t>(PlContext*, const uint16_t*, int, int);
template void DfcSubtract<uint8_t>(PlContext*, uint8_t*, int, int);
template void DfcSubtract<uint16_t>(PlContext*, uint16_t*, int, int);

}  // namespace plstage
