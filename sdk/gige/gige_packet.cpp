// Decode, encode and validation of the GigE datagrams (see gige_packet.h).
#include "sdk/gige/gige_packet.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>

#include "sdk/core/log.h"

namespace gige {

namespace {

// A bounded reader: every read checks the remaining bytes and sets `ok` false once one fails.
class Reader {
public:
    // Borrows the bytes without copying; they must outlive the reader and the pointers it hands
    // out.
    Reader(const uint8_t* p, size_t n) : p_(p), n_(n) {}
    bool ok = true;
    size_t left() const { return n_ - at_; }
    // A failed take does not move the position, and every later one fails too. Comparing `n` with
    // left() rather than adding it to the position cannot overflow.
    const uint8_t* take(size_t n)
    {
        if (!ok || n > left()) {
            ok = false;
            return nullptr;
        }
        const uint8_t* r = p_ + at_;
        at_ += n;
        return r;
    }
    // Like the wider reads below, gives 0 once the data has run out, so a caller can read a long
    // run of fields and test `ok` once at the end.
    uint8_t u8()
    {
        const uint8_t* r = take(1);
        return r ? r[0] : 0;
    }
    uint16_t u16()
    {
        const uint8_t* r = take(2);
        return r ? Get16(r) : 0;
    }
    uint32_t u32()
    {
        const uint8_t* r = take(4);
        return r ? Get32(r) : 0;
    }
    uint64_t u64()
    {
        const uint8_t* r = take(8);
        return r ? Get64(r) : 0;
    }
    float f32()
    {
        const uint32_t v = u32();
        float f;
        // Copies the bit pattern; a pointer cast would break the aliasing rules.
        std::memcpy(&f, &v, 4);
        return f;
    }
    // A text field: capacity byte, length byte (not above the capacity), capacity bytes.
    std::string text()
    {
        // The whole capacity is consumed whatever the text's length: with capacity 16 and length
        // 5, 16 bytes are passed and the first 5 returned.
        const uint8_t cap = u8();
        const uint8_t len = u8();
        if (!ok || len > cap) {
            ok = false;
            return {};
        }
        const uint8_t* r = take(cap);
        return r ? std::string(reinterpret_cast<const char*>(r), len) : std::string();
    }
    // A counted block: u16 length, count byte, then entries of `size` bytes while they fit;
    // returns the entries that fit (at most count) and moves past the block.
    template <class F>
    void block(size_t size, F&& each)
    {
        const uint16_t len = u16();
        const uint8_t count = u8();
        const uint8_t* r = take(len);
        if (!r)
            return;
        // Both the count and the byte length limit the entries. A length of 10 with entries of 4
        // bytes and a count of 3 gives 2 entries, and the 2 bytes left over are skipped. `size`
        // must not be 0.
        const size_t fit = std::min<size_t>(count, len / size);
        for (size_t i = 0; i < fit; ++i)
            each(r + i * size);
    }

private:
    const uint8_t* p_;
    size_t n_;
    // Never exceeds n_, which keeps left() from wrapping.
    size_t at_ = 0;
};

// Appends fields to a growing buffer, low byte first whatever the host's byte order:
// u32(0x12345678) adds 78 56 34 12.
class Writer {
public:
    std::vector<uint8_t> b;
    void u8(uint8_t v) { b.push_back(v); }
    void u16(uint16_t v) { b.push_back(static_cast<uint8_t>(v)), b.push_back(static_cast<uint8_t>(v >> 8)); }
    void u32(uint32_t v) { u16(static_cast<uint16_t>(v)), u16(static_cast<uint16_t>(v >> 16)); }
    void u64(uint64_t v) { u32(static_cast<uint32_t>(v)), u32(static_cast<uint32_t>(v >> 32)); }
    void f32(float f)
    {
        uint32_t v;
        std::memcpy(&v, &f, 4);
        u32(v);
    }
    void bytes(const uint8_t* p, size_t n) { b.insert(b.end(), p, p + n); }
    // Cuts the text to `cap` and fills up with zeros, so the field takes cap + 2 bytes and
    // Reader::text() finds the next one.
    void text(const std::string& t, uint8_t cap)
    {
        const size_t n = std::min<size_t>(t.size(), cap);
        u8(cap);
        u8(static_cast<uint8_t>(n));
        bytes(reinterpret_cast<const uint8_t*>(t.data()), n);
        b.insert(b.end(), cap - n, 0);
    }
    size_t mark() { return b.size(); }
};

// Between 16 and 255: a text of 5 characters gets 16, one of 40 gets 40, and one of 300 gets 255
// and is cut by Writer::text().
uint8_t Capacity(const std::string& t) { return static_cast<uint8_t>(std::max<size_t>(std::min<size_t>(t.size(), 255), 16) & 0xFF); }

bool AllZero(const uint8_t* p, size_t n)
{
    return std::all_of(p, p + n, [](uint8_t b) { return b == 0; });
}

// Only logs; refusing is up to the caller, which is why many calls read `return Reject(...),
// false`. gige_unpack and gige_fix also use it for corrections after which they carry on. Lines
// over 511 characters are cut.
void Reject(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Reject(const char* format, ...)
{
    if (!LogErrorOn())
        return;
    char line[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    LogMessage("%s", line);
}

}  // namespace

// With duplicate ids the first one wins. The pointer refers into `params` and is invalid once that
// vector changes.
const GParam* GInfo::param(uint32_t id) const
{
    for (const GParam& p : params)
        if (p.id == id)
            return &p;
    return nullptr;
}

std::string Ipv4Text(const uint8_t* b)
{
    char text[20];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
    return text;
}

// Skips the version byte without checking it and reads just the name that follows, so the rest of
// the body may be absent or malformed. On failure `name` is left empty.
bool PeekCameraName(const uint8_t* body, size_t length, std::string& name)
{
    Reader r(body, length);
    r.u8();
    name = r.text();
    return r.ok;
}

// Reads the fields strictly in wire order. Text fields and counted blocks vary in length, so no
// later field has a fixed offset, and one read added or left out shifts everything after it. A
// short body reads as zeros until the single check near the end. After a false return `g` is reset
// or partly filled and must not be used.
bool gige_unpack(const uint8_t* body, size_t length, const char* sender, GInfo& g)
{
    Reader r(body, length);
    g = GInfo{};
    g.version = r.u8();
    g.name = r.text();
    g.serial = r.text();
    g.userName = r.text();
    g.productionDate = r.text();
    if (const uint8_t* m = r.take(6))
        std::memcpy(g.mac, m, 6);
    g.addressByte = r.u8();
    for (int i = 0; i < 3; ++i)
        if (const uint8_t* a = r.take(16))
            std::memcpy(g.address[i], a, 16);
    g.flags = r.u64();
    g.options = r.u32();
    g.pixelX = r.f32();
    g.pixelY = r.f32();
    g.ioCount = r.u8();
    g.bayer = r.u8();
    g.headerKind = r.u8();
    g.defaultRes = r.u8();
    g.modelByte = r.u8();
    for (uint16_t& d : g.modelDefaults)
        d = r.u16();
    for (auto& blk : g.modelBlocks)
        if (const uint8_t* p = r.take(16))
            std::memcpy(blk, p, 16);
    g.modelValue64 = r.u64();
    g.controlPort = r.u16();
    g.streamPort = r.u16();
    const uint16_t flashLength = r.u16();
    const uint8_t flashCount = r.u8();
    // Stops at the count or at the last whole entry, whichever comes first: a length of 12 with a
    // count of 5 gives 3 areas. The take has already moved past the whole block.
    if (const uint8_t* f = r.take(flashLength))
        for (size_t i = 0; i < flashCount && (i + 1) * 4 <= flashLength; ++i)
            g.flashAreas.push_back(Get32(f + i * 4));
    g.eraseBlock = r.u32();
    g.eepromSize = r.u32();
    g.modelName = r.text();
    g.productName = r.text();
    g.fwVersion = r.text();
    g.hwVersion = r.text();
    g.fpgaVersion = r.text();
    for (uint16_t& f : g.roiFactor)
        f = r.u16();
    for (uint16_t& m : g.roiMin)
        m = r.u16();
    g.vminMargin = r.u32();
    g.sensorClock = r.u32();
    g.vmax = r.u32();
    for (uint32_t& t : g.timeouts)
        t = r.u32();
    g.trailerLength = r.u32();
    g.modelValue32 = r.u32();
    // The casts to signed keep negative offsets as such; gige_fix later drops items whose offset
    // is not positive.
    r.block(4, [&](const uint8_t* p) {
        g.trailer.push_back({static_cast<int16_t>(Get16(p)), static_cast<int16_t>(Get16(p + 2))});
    });
    r.block(32, [&](const uint8_t* p) {
        GResolution e;
        // Fills the row through one pointer, so it relies on GResolution holding eight consecutive
        // 32-bit fields in wire order from `width` on. Adding or reordering a field there changes
        // the format.
        uint32_t* f = &e.width;
        for (int i = 0; i < 8; ++i)
            f[i] = Get32(p + 4 * i);
        g.res.push_back(e);
    });
    r.block(16, [&](const uint8_t* p) {
        g.params.push_back({Get32(p), static_cast<int32_t>(Get32(p + 4)), static_cast<int32_t>(Get32(p + 8)),
                            static_cast<int32_t>(Get32(p + 12))});
    });
    const uint8_t* magic = r.take(2);
    // A missing magic passes here, because the failed take has cleared `ok` and the check below
    // refuses the body.
    if (magic && (magic[0] != 'X' || magic[1] != 'W')) {
        Reject("%s: bad magic", "gige_unpack");
        return false;
    }
    for (int i = 0; i < 3; ++i) {
        std::string& text = i == 0 ? g.ip : i == 1 ? g.ip2 : g.ip3;
        // An all-zero address becomes an empty text, which lets gige_fix put the sender's address
        // into `ip`.
        text = AllZero(g.address[i], 16) ? std::string() : Ipv4Text(g.address[i]);
    }
    // The one place where a truncated body is refused. It also guarantees at least one resolution,
    // which gige_fix needs when it takes the first row.
    if (!r.ok || g.version != 1 || g.headerKind > 1 || g.modelName.empty() || g.res.empty() || g.params.empty()) {
        Reject("%s: failed, ip = %s", "gige_unpack", sender ? sender : "");
        return false;
    }
    if (g.res.size() > kMaxResolutions) {
        // A model record holds no more rows than this; the camera keeps its first ones.
        Reject("%s: %zu resolutions, %zu kept", "gige_unpack", g.res.size(), kMaxResolutions);
        // Done before gige_fix runs, so the default resolution index is checked against the rows
        // kept, not the rows sent.
        g.res.resize(kMaxResolutions);
    }
    if (LogInfoOn())
        LogMessage("%s: ip = %s, sn = %s, pdate = %s, model = %s, hwver = %s, fwver = %s, fpgaver = %s, res = %u, "
                   "hsize = %d",
                   "gige_unpack", sender ? sender : "", g.serial.c_str(), g.productionDate.c_str(),
                   g.modelName.c_str(), g.hwVersion.c_str(), g.fwVersion.c_str(), g.fpgaVersion.c_str(),
                   static_cast<unsigned>(g.res.size()), static_cast<int>(g.headerSize()));
    return true;
}

// Mirrors gige_unpack field by field; any change to the order or width of a field has to be made
// in both. List counts go out as one byte, so a list must not hold more than 255 entries.
std::vector<uint8_t> gige_pack(const GInfo& g)
{
    Writer w;
    w.u8(g.version);
    w.text(g.name, Capacity(g.name));
    w.text(g.serial, Capacity(g.serial));
    w.text(g.userName, Capacity(g.userName));
    w.text(g.productionDate, Capacity(g.productionDate));
    w.bytes(g.mac, 6);
    w.u8(g.addressByte);
    for (const auto& a : g.address)
        w.bytes(a, 16);
    w.u64(g.flags);
    w.u32(g.options);
    w.f32(g.pixelX);
    w.f32(g.pixelY);
    for (uint8_t v : {g.ioCount, g.bayer, g.headerKind, g.defaultRes, g.modelByte})
        w.u8(v);
    for (uint16_t d : g.modelDefaults)
        w.u16(d);
    for (const auto& blk : g.modelBlocks)
        w.bytes(blk, 16);
    w.u64(g.modelValue64);
    w.u16(g.controlPort);
    w.u16(g.streamPort);
    // A counted block starts with its length in bytes and then its entry count: three flash areas
    // write 12 and 3.
    w.u16(static_cast<uint16_t>(g.flashAreas.size() * 4));
    w.u8(static_cast<uint8_t>(g.flashAreas.size()));
    for (uint32_t f : g.flashAreas)
        w.u32(f);
    w.u32(g.eraseBlock);
    w.u32(g.eepromSize);
    for (const std::string* t : {&g.modelName, &g.productName, &g.fwVersion, &g.hwVersion, &g.fpgaVersion})
        w.text(*t, Capacity(*t));
    for (uint16_t f : g.roiFactor)
        w.u16(f);
    for (uint16_t m : g.roiMin)
        w.u16(m);
    w.u32(g.vminMargin);
    w.u32(g.sensorClock);
    w.u32(g.vmax);
    for (uint32_t t : g.timeouts)
        w.u32(t);
    w.u32(g.trailerLength);
    w.u32(g.modelValue32);
    w.u16(static_cast<uint16_t>(g.trailer.size() * 4));
    w.u8(static_cast<uint8_t>(g.trailer.size()));
    for (const GTrailerItem& t : g.trailer)
        w.u16(static_cast<uint16_t>(t.kind)), w.u16(static_cast<uint16_t>(t.offset));
    w.u16(static_cast<uint16_t>(g.res.size() * 32));
    w.u8(static_cast<uint8_t>(g.res.size()));
    // Runs from `width` up to and including `frameLines`, the same eight values gige_unpack reads
    // into a row.
    for (const GResolution& e : g.res)
        for (const uint32_t* f = &e.width; f <= &e.frameLines; ++f)
            w.u32(*f);
    w.u16(static_cast<uint16_t>(g.params.size() * 16));
    w.u8(static_cast<uint8_t>(g.params.size()));
    for (const GParam& p : g.params) {
        w.u32(p.id);
        w.u32(static_cast<uint32_t>(p.min));
        w.u32(static_cast<uint32_t>(p.max));
        w.u32(static_cast<uint32_t>(p.def));
    }
    w.u8('X');
    w.u8('W');
    return w.b;
}

// Checks the description and fills gaps in place, so it needs a `g` that gige_unpack accepted. A
// refusal can come after some fields were already changed, so a rejected `g` should be discarded.
bool gige_fix(GInfo& g, const char* senderIp)
{
    const char* tag = "gige_fix";
    const uint64_t f = g.flags;
    // Exactly one of the three lowest flag bits must be set: flags ending in 5 (bits 0 and 2)
    // count as two sensors and are refused.
    const int sensors = !!(f & 1) + !!(f & 2) + !!(f & 4);
    if (sensors == 0)
        return Reject("%s: sensor flag missing", tag), false;
    if (sensors > 1)
        return Reject("%s: sensor flag conflict", tag), false;
    const GResolution& first = g.res.front();
    // The first row is the reference: its ratio must be 1:1, and no other row may have more
    // pixels.
    bool resOk = first.numerator == 1 && first.denominator == 1;
    for (const GResolution& e : g.res) {
        // Widened to 64 bits before multiplying; 65536 x 65536 would wrap to 0 in 32 bits and pass
        // the size limits.
        const uint64_t size = static_cast<uint64_t>(e.width) * e.height;
        // The stream's memory is sized by the resolution: no side wider than the stream
        // settings' 16-bit region fields, no more pixels than a plausible sensor has.
        if (e.width > 0xFFFF || e.height > 0xFFFF || size > kMaxPixels)
            resOk = false;
        // A ratio below 1 or a zero denominator is refused. A frame rate of 0 is accepted only for
        // a row whose width or height is 0.
        if (size > static_cast<uint64_t>(first.width) * first.height || e.denominator < 1 ||
            e.numerator < e.denominator || (size != 0 && e.framerate == 0))
            resOk = false;
    }
    if (!resOk)
        return Reject("%s: bad res", tag), false;
    if (g.defaultRes >= g.res.size())
        return Reject("%s: bad defres, %hhu", tag, g.defaultRes), false;
    // When none of bits 45 to 48 is set, bit 45 becomes the default. This is a correction and does
    // not refuse the camera.
    if (!(g.flags & (0xFull << 45)))
        g.flags |= 1ull << 45;
    // Bit 20 and the I/O count must agree: with the bit set the count must be nonzero and bit 19
    // set as well; with it clear the count must be 0.
    if (g.flags & (1ull << 20)) {
        if (g.ioCount == 0)
            return Reject("%s: bad ioctrol", tag), false;
        if (!(g.flags & (1ull << 19)))
            return Reject("%s: no trigger software", tag), false;
    } else if (g.ioCount != 0) {
        return Reject("%s: bad ioctrol, %hhu", tag, g.ioCount), false;
    }
    if ((g.flags & (1ull << 21)) && !(g.flags & (1ull << 19)))
        return Reject("%s: bad trigger single", tag), false;
    if (g.ip.empty() && senderIp)
        g.ip = senderIp;
    if (g.name.empty())
        g.name = g.ip;
    if (g.serial.empty()) {
        if (AllZero(g.mac, 6)) {
            g.serial = g.name;
        } else {
            char text[16];
            std::snprintf(text, sizeof text, "%02X%02X%02X%02X%02X%02X", g.mac[0], g.mac[1], g.mac[2], g.mac[3],
                          g.mac[4], g.mac[5]);
            g.serial = text;
        }
    }
    // With bit 4 set, a wrong bayer value or a set curve option is corrected and logged. Without
    // it nothing is repaired: bayer must be 0 to 3, since 4 stands for mono.
    if (g.flags & (1ull << 4)) {
        if (g.bayer != 4) {
            Reject("%s: mono camera force bayer to MONO", tag);
            g.bayer = 4;
        }
        if (g.options & 1) {
            Reject("%s: mono camera force no curve", tag);
            g.options &= ~1u;
        }
    } else if (g.bayer == 4) {
        return Reject("%s: color camera use MONO bayer", tag), false;
    } else if (g.bayer > 4) {
        return Reject("%s: bad bayer, %hhu", tag, g.bayer), false;
    }
    for (const GParam& p : g.params)
        if (!(p.min <= p.def && p.def <= p.max))
            return Reject("%s: para range error, %u", tag, p.id), false;
    for (uint16_t v : g.roiFactor)
        if (v & 1)
            return Reject("%s: roifactor error, [%hu, %hu, %hu, %hu]", tag, g.roiFactor[0], g.roiFactor[1],
                          g.roiFactor[2], g.roiFactor[3]),
                   false;
    if ((g.roiMin[0] & 1) || (g.roiMin[1] & 1))
        return Reject("%s: roimin error, [%hu, %hu]", tag, g.roiMin[0], g.roiMin[1]), false;
    // At least three areas are required, and every area must be a nonzero multiple of 1024. The
    // erase block below may also be 0.
    if (g.flashAreas.size() < 3)
        return Reject("%s: mandatory flash (sensor, defect pixel, user)", tag), false;
    for (uint32_t a : g.flashAreas)
        if (a < 1024 || a % 1024)
            return Reject("%s: flash length error, %u", tag, a), false;
    if (g.eraseBlock % 1024)
        return Reject("%s: bad flash block, %u\n", tag, g.eraseBlock), false;
    const GParam* k = g.param(54);
    const GParam* b = g.param(55);
    const GParam* t = g.param(56);
    // These defaults are tested only when all three parameters are present; a camera that lists
    // one or two of them passes here.
    if (k && b && t) {
        if (k->def < 1 || k->def > 25500)
            return Reject("%s: bad hdr k def, %d\n", tag, k->def), false;
        if (b->def > 65535)
            return Reject("%s: bad hdr b def, %d\n", tag, b->def), false;
        if (t->def > 4094)
            return Reject("%s: bad hdr threshold def, %d\n", tag, t->def), false;
    }
    if (const GParam* fan = g.param(4124); fan && (fan->min != 0 || fan->max < 1))
        return Reject("%s: para bad range, [%d, %d]", tag, fan->min, fan->max), false;
    if (const GParam* heat = g.param(32); heat && (heat->min != 0 || heat->max <= 0))
        return Reject("%s: para bad range, [%d, %d]", tag, heat->min, heat->max), false;
    // Bit 38 decides which timing description is required: three nonzero sensor values when it is
    // set, otherwise parameter 15 with a range from 0 to a positive maximum.
    if (g.flags & (1ull << 38)) {
        if (!g.vminMargin || !g.sensorClock || !g.vmax)
            return Reject("%s: bad vminmargin(%u), sensorclock(%u) or vminmax(%u)", tag, g.vminMargin,
                          g.sensorClock, g.vmax),
                   false;
    } else {
        const GParam* speed = g.param(15);
        if (!speed)
            return Reject("%s: speed missing", tag), false;
        if (speed->min != 0 || speed->max <= 0)
            return Reject("%s: speed range error, [%d, %d]", tag, speed->min, speed->max), false;
    }
    // Reached only after all the checks have passed; the items that remain have an offset of at
    // least 1 and keep their order.
    g.trailer.erase(std::remove_if(g.trailer.begin(), g.trailer.end(), [](const GTrailerItem& i) { return i.offset <= 0; }),
                    g.trailer.end());
    return true;
}

// The extra 28 bytes are the IPv4 header (20) and the UDP header (8), so a packet of the larger
// sizes fits the MTU unfragmented. With a 32-byte stream header, an MTU of 9000 gives 8000 and one
// of 1500 gives 1408. The smallest size is returned without a check against the MTU.
uint32_t PayloadSizeFor(uint32_t mtu, uint32_t headerSize)
{
    if (mtu >= headerSize + 8028)
        return 8000;
    if (mtu >= headerSize + 4028)
        return 4000;
    return 1408;
}

// Sizes other than 1408 and 4000 share code 0, which PayloadSizeOfCode() turns into 8000. Just the
// three sizes of PayloadSizeFor() survive the round trip.
uint8_t PacketSizeCode(uint32_t payloadSize) { return payloadSize == 1408 ? 1 : payloadSize == 4000 ? 2 : 0; }
uint32_t PayloadSizeOfCode(uint8_t code) { return code == 1 ? 1408 : code == 2 ? 4000 : 8000; }

std::vector<uint8_t> DiscoveryRequest()
{
    std::vector<uint8_t> d(kMinDatagram, 0);
    d[0] = 'X', d[1] = 'W', d[3] = 'B';
    return d;
}

// Open and close carry nothing beyond the four header bytes; the other requests add the sequence
// at 4 and the command at 8. Where arguments and payload go depends on the command, and
// ParseRequest has to follow the same layout.
void BuildRequest(const GCmd& c, uint32_t sequence, std::vector<uint8_t>& out)
{
    out.assign(4, 0);
    out[0] = 'X', out[1] = 'W', out[2] = c.session;
    // Sizes the datagram before anything is written through `out`, so the arguments may be stored
    // only after this call. Payload beyond the space is cut and unused space stays zero: 1300
    // bytes with the payload at 20 hold 1280.
    auto fixed = [&](size_t length, size_t payloadAt) {
        out.resize(length, 0);
        out[3] = 'P';
        Put32(&out[4], sequence);
        Put32(&out[8], c.cmd);
        const size_t n = std::min(c.payload.size(), length - payloadAt);
        if (n)
            std::memcpy(&out[payloadAt], c.payload.data(), n);
    };
    if (c.cmd == kCmdOpen || c.cmd == kCmdClose) {
        out[3] = c.cmd == kCmdOpen ? 'O' : 'C';
    } else if (c.cmd == kCmdName || c.cmd == kCmdTextA || c.cmd == kCmdTextB || c.cmd == kCmdUserWrite ||
               c.cmd == kCmdEepromWrite) {
        fixed(1300, 20);
        Put32(&out[12], c.args[0]);
        Put32(&out[16], c.args[1]);
    } else if (c.cmd == kCmdFlashWrite) {
        fixed(1040, 16);
        Put32(&out[12], c.args[0]);
    } else if ((c.cmd & 0xFF00FFFFu) == 0x4005) {
        // The mask ignores bits 16 to 23, so 0x00124005 belongs to this family as well as 0x4005.
        // Its payload space is 1024 bytes.
        fixed(1044, 20);
        Put32(&out[12], c.args[0]);
        Put32(&out[16], c.args[1]);
    } else {
        out[3] = c.letter;
        out.resize(12);
        Put32(&out[4], sequence);
        Put32(&out[8], c.cmd);
        if (c.payload.empty()) {
            out.resize(28);
            for (int i = 0; i < 4; ++i)
                Put32(&out[12 + 4 * i], c.args[i]);
        } else if (c.args[1] == 0) {
            // A zero second argument means the payload follows the command directly; otherwise the
            // low bytes of the first two arguments go in front. Arguments 3 and 8 with 8 bytes of
            // payload make 12 + 2 + 8 = 22 bytes before padding.
            out.insert(out.end(), c.payload.begin(), c.payload.end());
        } else {
            out.push_back(static_cast<uint8_t>(c.args[0]));
            out.push_back(static_cast<uint8_t>(c.args[1]));
            out.insert(out.end(), c.payload.begin(), c.payload.end());
        }
    }
    if (out.size() < kMinDatagram)
        out.resize(kMinDatagram, 0);
}

// The view's payload points into `d` and is valid only as long as that buffer is. Open and close
// succeed with the sequence, command and payload left at their defaults.
bool ParseRequest(const uint8_t* d, size_t n, GRequestView& v)
{
    if (n < 4 || d[0] != 'X' || d[1] != 'W')
        return false;
    v = GRequestView{};
    v.session = d[2];
    v.letter = d[3];
    if (v.letter == 'O' || v.letter == 'C')
        return true;
    if ((v.letter != 'P' && v.letter != 'G') || n < 12)
        return false;
    v.sequence = Get32(d + 4);
    v.cmd = Get32(d + 8);
    size_t at = 12;
    if (v.cmd == kCmdName || v.cmd == kCmdTextA || v.cmd == kCmdTextB || v.cmd == kCmdUserWrite ||
        v.cmd == kCmdEepromWrite || (v.cmd & 0xFF00FFFFu) == 0x4005) {
        if (n < 20)
            return false;
        v.args[0] = Get32(d + 12), v.args[1] = Get32(d + 16);
        at = 20;
    } else if (v.cmd == kCmdFlashWrite) {
        if (n < 16)
            return false;
        v.args[0] = Get32(d + 12);
        at = 16;
    } else {
        // Takes as many whole arguments as the datagram holds. The payload starts at 12 too, so
        // the same bytes are visible both ways and the handler of the command picks the reading.
        for (size_t i = 0; i < 4 && 12 + 4 * i + 4 <= n; ++i)
            v.args[i] = Get32(d + 12 + 4 * i);
    }
    v.payload = d + at;
    // Runs to the end of the datagram, so it includes any zero padding the sender added.
    v.payloadLength = n - at;
    return true;
}

// Strips the prefix of the replies that have one and insists on their exact size. `out` is empty
// after a refusal.
bool DecodeResponse(uint32_t cmd, uint32_t arg0, const std::vector<uint8_t>& p, std::vector<uint8_t>& out)
{
    out.clear();
    if (cmd == kCmdFlashRead) {
        if (p.size() != 1028)
            return false;
        out.assign(p.begin() + 4, p.end());
    } else if (cmd == kCmdUserRead || cmd == kCmdEepromRead) {
        if (p.size() != 1288)
            return false;
        const uint32_t n = Get32(p.data());
        // The reply states how many bytes are valid. The count must be nonzero, within what was
        // asked for, and within the 1280 bytes after the prefix: asking for 100 and being told 64
        // returns bytes 8 to 71.
        if (n == 0 || n > arg0 || n > p.size() - 8)
            return false;
        out.assign(p.begin() + 8, p.begin() + 8 + n);
    } else if ((cmd & 0xFF00FFFFu) == 0x4004) {
        if (p.size() != 1032)
            return false;
        out.assign(p.begin() + 8, p.end());
    } else {
        out = p;
    }
    return true;
}

// Matches the whole command value, without the masking BuildRequest uses for its 0x4005 family.
bool IsSuperseding(uint32_t cmd)
{
    static const uint32_t set[] = {9,  10, 11, 12, 15, 4112, 4113, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27,
                                   4124, 4125, 4126, 32, 33, 38, 44, 45, 46, 47, 48, 49, 50, 54, 55, 56};
    return std::find(std::begin(set), std::end(set), cmd) != std::end(set);
}

// Writes exactly 30 bytes; byte 7 and those from 16 on stay zero. The payload size travels as a
// code, so a value other than 1408 or 4000 arrives as 8000.
void BuildStreamSettings(const StreamSettings& s, uint8_t type, uint8_t out[30])
{
    std::memset(out, 0, 30);
    out[0] = 'X', out[1] = 'W', out[2] = s.session, out[3] = type;
    out[4] = s.resolution;
    out[5] = s.bits16 ? 1 : 0;
    out[6] = PacketSizeCode(s.payloadSize);
    Put16(out + 8, s.left);
    Put16(out + 10, s.top);
    Put16(out + 12, s.width);
    Put16(out + 14, s.height);
}

bool ParseStreamSettings(const uint8_t* d, size_t n, StreamSettings& s, uint8_t& type)
{
    // Sixteen bytes are enough because the height, the last field, ends there; the padding is not
    // required. On refusal `s` and `type` keep their values.
    if (n < 16 || d[0] != 'X' || d[1] != 'W' || (d[3] != 'S' && d[3] != 'T'))
        return false;
    type = d[3];
    s.session = d[2];
    s.resolution = d[4];
    s.bits16 = d[5];
    s.payloadSize = PayloadSizeOfCode(d[6]);
    s.left = Get16(d + 8), s.top = Get16(d + 10), s.width = Get16(d + 12), s.height = Get16(d + 14);
    return true;
}

void BuildStreamControl(uint8_t session, uint8_t type, uint32_t a, uint32_t b, uint32_t c, uint8_t out[30])
{
    std::memset(out, 0, 30);
    out[0] = 'X', out[1] = 'W', out[2] = session, out[3] = type;
    Put32(out + 4, a);
    Put32(out + 8, b);
    Put32(out + 12, c);
}

// The 16 bytes that matter are the last ones of the header, so with a 32-byte header the magic is
// at 16, the frame at 20, the packet at 24 and the count at 28. Bytes before them are not
// examined. `headerSize` must be at least 16, or the subtraction wraps.
bool ParseStreamHeader(const uint8_t* d, size_t n, uint32_t headerSize, StreamHeader& h)
{
    // A datagram holding just a header is refused too, so after success at least one payload byte
    // follows.
    if (n <= headerSize)
        return false;
    const uint8_t* p = d + (headerSize - 16);
    if (p[0] != 'X' || p[1] != 'W')
        return false;
    h.frame = Get32(p + 4);
    h.packet = Get32(p + 8);
    h.count = Get32(p + 12);
    return true;
}

// `out` needs room for `headerSize` bytes, again at least 16. The leading bytes are zeroed, and
// the payload belongs directly after the header.
void BuildStreamHeader(const StreamHeader& h, uint32_t headerSize, uint8_t* out)
{
    std::memset(out, 0, headerSize);
    uint8_t* p = out + (headerSize - 16);
    p[0] = 'X', p[1] = 'W';
    Put32(p + 4, h.frame);
    Put32(p + 8, h.packet);
    Put32(p + 12, h.count);
}

}  // namespace gige
