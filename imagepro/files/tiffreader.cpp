/*
 * Walks the directory chain of a TIFF file and gathers raw strip bytes, all through one
 * TiffReadState that holds the stream, the byte order, the current frame and the last error.
 * tiffReaderOpen checks the header and loads the first directory through tiffReaderNextFrame,
 * which turns 12-byte records into Entry values that storeEntry copies into the frame. The strip
 * arrays gathered there drive tiffReaderFrameBytes, which sizes the caller's buffer, and
 * tiffReaderReadFrame, which fills it. The calls share one stream position, so threads must not
 * use the same state at once.
 */
#include "imagepro/files/tiffreader.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <unordered_set>

namespace imagepro {

namespace {

void setError(TiffReadState* s, const char* text)
{
    s->failed = 1;
    std::strncpy(s->lastError, text, sizeof(s->lastError) - 1);
    s->lastError[sizeof(s->lastError) - 1] = 0;
}

bool seekTo(TiffReadState* s, uint64_t pos)
{
    if (pos > s->fileSize)
        return false;
    return fseeko(s->file, static_cast<off_t>(pos), SEEK_SET) == 0;
}

bool readBytes(TiffReadState* s, void* out, size_t n)
{
    return std::fread(out, 1, n, s->file) == n;
}

uint16_t swap16(uint16_t v) { return static_cast<uint16_t>((v >> 8) | (v << 8)); }
uint32_t swap32(uint32_t v) { return __builtin_bswap32(v); }

// 16-bit value in the file's byte order; 0 past the end.
uint16_t read16(TiffReadState* s)
{
    uint16_t v = 0;
    if (!readBytes(s, &v, 2))
        return 0;
    return s->fileByteOrder != s->systemByteOrder ? swap16(v) : v;
}

// Corrects a value already copied from a raw buffer. With systemByteOrder 2 and an MM file (1),
// the bytes 01 00 load as 0x0001 and become 0x0100, the tag 256.
uint16_t fix16(const TiffReadState* s, uint16_t v)
{
    return s->fileByteOrder != s->systemByteOrder ? swap16(v) : v;
}

uint32_t fix32(const TiffReadState* s, uint32_t v)
{
    return s->fileByteOrder != s->systemByteOrder ? swap32(v) : v;
}

// One IFD entry with its values (denominators for rationals).
struct Entry {
    uint16_t tag = 0;
    uint16_t type = 0;
    uint32_t count = 0;
    std::vector<uint32_t> values;
    std::vector<uint32_t> denominators;
    // Missing values read as 0, so an entry whose data could not be read puts 0 in the frame in
    // place of the default set in TiffFrame.
    uint32_t value() const { return values.empty() ? 0 : values[0]; }
    uint32_t value2() const { return denominators.empty() ? 0 : denominators[0]; }
};

// Reads the 12-byte entry at the current position and leaves the position just behind it.
// Out-of-line values are read only when they lie wholly inside the file; otherwise the entry
// keeps no values at all (so a huge count never turns into a huge allocation).
Entry readEntry(TiffReadState* s, uint64_t entryPos)
{
    Entry e;
    unsigned char raw[12];
    if (!seekTo(s, entryPos) || !readBytes(s, raw, 12))
        return e;
    uint16_t t16;
    uint32_t t32;
    std::memcpy(&t16, raw, 2);
    e.tag = fix16(s, t16);
    std::memcpy(&t16, raw + 2, 2);
    e.type = fix16(s, t16);
    std::memcpy(&t32, raw + 4, 4);
    e.count = fix32(s, t32);
    const unsigned char* inl = raw + 8;
    uint32_t offset;
    std::memcpy(&offset, inl, 4);
    offset = fix32(s, offset);
    const uint64_t count = e.count;

    // offset and count fit 32 bits and unit is at most 8, so the 64-bit sum cannot wrap. For 1000
    // shorts at offset 500 the file must have at least 2500 bytes.
    auto outOfLine = [&](uint64_t unit) { return uint64_t(offset) + unit * count <= s->fileSize; };

    switch (e.type) {
    case 1:
    case 2:
        if (count <= 4) {
            e.values.assign(inl, inl + count);
        } else if (outOfLine(1) && seekTo(s, offset)) {
            std::vector<unsigned char> bytes(count);
            if (readBytes(s, bytes.data(), bytes.size()))
                e.values.assign(bytes.begin(), bytes.end());
        }
        break;
    case 3:
        // Two shorts fit the four inline bytes. Each is copied from its own place and swapped
        // alone, since the 32-bit swap already applied to offset would put a single big-endian
        // short in the upper half.
        if (count <= 2) {
            for (uint64_t i = 0; i < count; ++i) {
                std::memcpy(&t16, inl + 2 * i, 2);
                e.values.push_back(fix16(s, t16));
            }
        } else if (outOfLine(2) && seekTo(s, offset)) {
            std::vector<uint16_t> shorts(count);
            if (readBytes(s, shorts.data(), shorts.size() * 2)) {
                e.values.reserve(count);
                for (uint16_t v : shorts)
                    e.values.push_back(fix16(s, v));
            }
        }
        break;
    case 4:
        if (count <= 1) {
            if (count == 1)
                e.values.push_back(offset);
        } else if (outOfLine(4) && seekTo(s, offset)) {
            e.values.resize(count);
            if (readBytes(s, e.values.data(), e.values.size() * 4)) {
                for (uint32_t& v : e.values)
                    v = fix32(s, v);
            } else {
                e.values.clear();
            }
        }
        break;
    case 5:
        // count pairs of numerator and denominator: 8 bytes each.
        if (outOfLine(8) && seekTo(s, offset)) {
            std::vector<uint32_t> pairs(2 * count);
            if (readBytes(s, pairs.data(), pairs.size() * 4)) {
                e.values.reserve(count);
                e.denominators.reserve(count);
                for (uint64_t i = 0; i < count; ++i) {
                    e.values.push_back(fix32(s, pairs[2 * i]));
                    e.denominators.push_back(fix32(s, pairs[2 * i + 1]));
                }
            }
        }
        break;
    default:
        e.values.push_back(offset);
        break;
    }
    seekTo(s, entryPos + 12);
    return e;
}

void resetFrame(TiffFrame& f) { f = TiffFrame(); }

// A zero or missing denominator gives 0 instead of a division by zero. A stored pair 300/1 gives
// 300.0.
float rationalValue(const Entry& e)
{
    const uint32_t den = e.value2();
    return den ? static_cast<float>(e.value()) / static_cast<float>(den) : 0.0f;
}

// Called for each entry in file order; a tag that comes twice keeps the later value. The strip
// arrays are moved out of e, so its values must not be used afterwards.
void storeEntry(TiffReadState* s, Entry& e)
{
    TiffFrame& f = s->frame;
    switch (e.tag) {
    case 256: f.width = e.value(); break;
    case 257: f.imageLength = e.value(); break;
    case 258:
        // Only the first sample's size is kept: 8, 8, 8 passes, while 8, 8, 16 sets the error. The
        // rest of the directory is still read after that.
        f.bitsPerSample = e.value();
        for (uint32_t v : e.values)
            if (v != e.values[0]) {
                setError(s, kTiffMixedSampleSizes);
                break;
            }
        break;
    case 259: f.compression = static_cast<uint16_t>(e.value()); break;
    case 262: f.photometric = e.value(); break;
    case 266: f.fillOrder = static_cast<uint8_t>(e.value()); break;
    case 270:
        f.description.clear();
        for (uint32_t v : e.values) {
            if (v == 0)
                break;
            f.description.push_back(static_cast<char>(v));
        }
        break;
    case 273: f.stripOffsets = std::move(e.values); break;
    case 274: f.orientation = static_cast<uint8_t>(e.value()); break;
    case 277: f.samplesPerPixel = static_cast<uint16_t>(e.value()); break;
    case 278: f.rowsPerStrip = e.value(); break;
    case 279: f.stripByteCounts = std::move(e.values); break;
    case 282: f.xResolution = rationalValue(e); break;
    case 283: f.yResolution = rationalValue(e); break;
    case 284: f.planarConfiguration = static_cast<uint16_t>(e.value()); break;
    case 296: f.resolutionUnit = static_cast<uint16_t>(e.value()); break;
    case 322:
    case 323:
    case 324:
    case 325: f.tiled = 1; break;
    case 339: f.sampleFormat = static_cast<uint16_t>(e.value()); break;
    default: break;
    }
    // The strip count is bounded by both arrays, whichever tag came last.
    f.stripCount = static_cast<uint32_t>(std::min(f.stripOffsets.size(), f.stripByteCounts.size()));
}

}  // namespace

uint32_t tiffReaderRead32(TiffReadState* s)
{
    uint32_t v = 0;
    if (!s || !readBytes(s, &v, 4))
        return 0;
    return fix32(s, v);
}

// Null means that path was null, that it names no readable, non-empty regular file, or that the
// first eight bytes are no valid header. A valid header with an unusable first directory still
// gives a state, with the error set by tiffReaderNextFrame, so callers must check tiffReaderFailed
// as well.
TiffReadState* tiffReaderOpen(const char* path)
{
    if (!path)
        return nullptr;
    auto* s = new TiffReadState;
    struct stat st;
    if (::stat(path, &st) == 0 && S_ISREG(st.st_mode))
        s->fileSize = static_cast<uint64_t>(st.st_size);
    s->file = std::fopen(path, "rb");
    bool ok = s->file && s->fileSize > 0;
    char order[2];
    if (ok)
        ok = readBytes(s, order, 2) && order[0] == order[1] && (order[0] == 'I' || order[0] == 'M');
    if (ok) {
        s->fileByteOrder = order[0] == 'I' ? 2 : 1;
        uint16_t magic = 0;
        // The file's byte order has to be set before this test, because fix16 depends on it: in an
        // MM file the bytes 00 2A load as 0x2A00 and only become 42 after the swap.
        ok = readBytes(s, &magic, 2) && fix16(s, magic) == 42;
    }
    if (ok) {
        uint32_t first = 0;
        ok = readBytes(s, &first, 4);
        s->firstIfd = s->nextIfd = fix32(s, first);
    }
    if (!ok) {
        tiffReaderClose(s);
        return nullptr;
    }
    tiffReaderNextFrame(s);
    return s;
}

void tiffReaderClose(TiffReadState* s)
{
    if (!s)
        return;
    if (s->file)
        std::fclose(s->file);
    delete s;
}

void tiffReaderNextFrame(TiffReadState* s)
{
    if (!s)
        return;
    // The old frame is dropped first, so after a failure the state holds the defaults and no
    // strips.
    resetFrame(s->frame);
    const uint64_t offset = s->nextIfd;
    if (offset == 0 || offset + 2 >= s->fileSize || !seekTo(s, offset)) {
        setError(s, kTiffNoMoreImages);
        return;
    }
    const uint16_t entries = read16(s);
    // Only the entries that lie inside the file are read.
    const uint64_t fit = (s->fileSize - offset - 2) / 12;
    // An entry count larger than the file can hold is cut: with 30 bytes behind the count field,
    // only two 12-byte entries are read.
    const uint64_t n = std::min<uint64_t>(entries, fit);
    for (uint64_t i = 0; i < n; ++i) {
        Entry e = readEntry(s, offset + 2 + 12 * i);
        storeEntry(s, e);
    }
    s->frame.height = s->frame.imageLength;
    // The link to the next directory lies behind the declared entries, not the ones read, so a
    // directory that was cut short ends the chain with 0.
    const uint64_t nextPos = offset + 2 + 12 * uint64_t(entries);
    s->nextIfd = 0;
    if (nextPos + 4 <= s->fileSize && seekTo(s, nextPos))
        s->nextIfd = tiffReaderRead32(s);
}

// Follows only the links, without loading entries, and puts the stream back where it was. It
// starts at firstIfd, so the answer does not depend on how far tiffReaderNextFrame has gone.
uint32_t tiffReaderCountFrames(TiffReadState* s)
{
    if (!s || !s->file)
        return 0;
    const off_t saved = ftello(s->file);
    uint32_t count = 0;
    std::unordered_set<uint32_t> seen;
    uint32_t offset = s->firstIfd;
    // An offset seen before ends the walk: a chain 8, 200, 8 counts two frames.
    while (offset != 0 && count < kTiffMaxFrames && seen.insert(offset).second) {
        ++count;
        if (uint64_t(offset) + 2 > s->fileSize || !seekTo(s, offset))
            break;
        const uint16_t entries = read16(s);
        const uint64_t nextPos = uint64_t(offset) + 2 + 12 * uint64_t(entries);
        if (nextPos + 4 > s->fileSize || !seekTo(s, nextPos))
            break;
        offset = tiffReaderRead32(s);
    }
    fseeko(s->file, saved, SEEK_SET);
    return count;
}

uint32_t tiffReaderFrameBytes(TiffReadState* s)
{
    if (!s)
        return 0;
    const TiffFrame& f = s->frame;
    uint64_t sum = 0;
    for (uint32_t i = 0; i < f.stripCount; ++i) {
        if (uint64_t(f.stripOffsets[i]) + f.stripByteCounts[i] > s->fileSize) {
            setError(s, kTiffShortStrip);
            return 0;
        }
        sum += f.stripByteCounts[i];
    }
    // The strips all lie inside the file, but they may overlap: bound the total as well.
    if (sum > UINT32_MAX) {
        setError(s, kTiffNotRecognized);
        return 0;
    }
    return static_cast<uint32_t>(sum);
}

// Clears an earlier error first, so the result tells of this call alone. Only frames with several
// interleaved samples per pixel (planarConfiguration 1) are copied.
bool tiffReaderReadFrame(TiffReadState* s, void* buffer, size_t capacity)
{
    if (!s || !s->file)
        return false;
    const off_t saved = ftello(s->file);
    s->failed = 0;
    const TiffFrame& f = s->frame;
    if (f.stripCount == 0 || !buffer) {
        setError(s, kTiffNotRecognized);
    } else if (f.samplesPerPixel > 1 && f.planarConfiguration == 1) {
        auto* out = static_cast<unsigned char*>(buffer);
        uint64_t room = capacity;
        for (uint32_t i = 0; i < f.stripCount; ++i) {
            const uint64_t off = f.stripOffsets[i];
            const uint64_t len = f.stripByteCounts[i];
            // The length is compared with room before the read, so a strip that would run over the
            // buffer stops the copy. Strips copied before it stay in the buffer.
            if (len > room || off + len > s->fileSize || !seekTo(s, off) || !readBytes(s, out, len)) {
                setError(s, kTiffShortStrip);
                break;
            }
            out += len;
            room -= len;
        }
    } else {
        // One sample per pixel or planes apart: nothing is read, so this is no success.
        setError(s, kTiffNotRecognized);
    }
    fseeko(s->file, saved, SEEK_SET);
    return !s->failed;
}

bool tiffReaderFailed(const TiffReadState* s) { return !s || s->failed != 0; }

const char* tiffReaderLastError(const TiffReadState* s) { return s ? s->lastError : ""; }

}  // namespace imagepro
