// The emulated GigE camera's datagrams and sockets (see gige_wire.h).
#include "virtual/gige/gige_wire.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace gige::emu {

namespace {

// Appends little-endian words and the other field kinds of a body.
class Writer {
public:
    // Holds a reference, not a copy: the vector must outlive the Writer, and each call appends at
    // its current end, so call order is wire order.
    explicit Writer(std::vector<uint8_t>& out) : out_(out) {}
    void u8(uint8_t v) { out_.push_back(v); }
    // grow must run before at: the resize may move the buffer, and at counts back from the new
    // end. The comma operator fixes that order. For example u16(0x1234) appends the bytes 34 12.
    void u16(uint16_t v) { grow(2), SetLe16(at(2), v); }
    void u32(uint32_t v) { grow(4), SetLe32(at(4), v); }
    void u64(uint64_t v) { grow(8), SetLe64(at(8), v); }
    void f32(float v)
    {
        uint32_t bits;
        // Copies the bit pattern instead of converting the number, so f32 on the Reader gets back
        // exactly the same value.
        std::memcpy(&bits, &v, 4);
        u32(bits);
    }
    void bytes(const uint8_t* p, size_t n) { out_.insert(out_.end(), p, p + n); }
    // Capacity byte, length byte, then `capacity` bytes (the text, zero-filled).
    void text(const std::string& t, uint8_t defaultCapacity)
    {
        // A text longer than its default field widens the field, and 255 is the limit because the
        // capacity travels in one byte. With a default of 64, a 10-byte text gives capacity 64 and
        // length 10, a 70-byte text gives 70 and 70, and a 300-byte text is cut to 255 and 255.
        const size_t capacity = std::min<size_t>(255, std::max<size_t>(defaultCapacity, t.size()));
        const size_t n = std::min(t.size(), capacity);
        u8(static_cast<uint8_t>(capacity));
        u8(static_cast<uint8_t>(n));
        const size_t at = out_.size();
        out_.resize(at + capacity, 0);
        std::memcpy(out_.data() + at, t.data(), n);
    }
    // u16 block length, count byte, then the entries.
    template <class T, class Put>
    void block(const std::vector<T>& items, size_t entrySize, Put put)
    {
        // The count has to fit in one byte, so entries past 255 are left out. The block length is
        // computed from the cut count, so the two fields agree.
        const size_t count = std::min<size_t>(items.size(), 255);
        // The length goes out before the entries, so put must append exactly entrySize bytes for
        // each item; otherwise a reader loses its place in all that follows.
        u16(static_cast<uint16_t>(count * entrySize));
        u8(static_cast<uint8_t>(count));
        for (size_t i = 0; i < count; ++i)
            put(items[i]);
    }

private:
    void grow(size_t n) { out_.resize(out_.size() + n); }
    uint8_t* at(size_t n) { return out_.data() + out_.size() - n; }
    std::vector<uint8_t>& out_;
};

// Reads the fields of a body in order; any field that does not fit fails the reader for good.
class Reader {
public:
    Reader(const uint8_t* p, size_t n) : p_(p), n_(n) {}
    bool ok() const { return ok_; }
    size_t left() const { return ok_ ? n_ - pos_ : 0; }
    const uint8_t* take(size_t k)
    {
        // Compares against the bytes left, not pos_ + k against n_, so a large k cannot wrap
        // around. pos_ never exceeds n_, which keeps the subtraction from going below zero.
        if (!ok_ || k > n_ - pos_) {
            // Once set, the failure stays: later reads return zeros or empty texts without
            // touching the buffer. A decoder can therefore read straight through and test ok()
            // once at the end.
            ok_ = false;
            return nullptr;
        }
        const uint8_t* r = p_ + pos_;
        pos_ += k;
        return r;
    }
    uint8_t u8() { const uint8_t* q = take(1); return q ? q[0] : 0; }
    uint16_t u16() { const uint8_t* q = take(2); return q ? Le16(q) : 0; }
    uint32_t u32() { const uint8_t* q = take(4); return q ? Le32(q) : 0; }
    uint64_t u64() { const uint8_t* q = take(8); return q ? Le64(q) : 0; }
    float f32()
    {
        const uint32_t bits = u32();
        float v;
        std::memcpy(&v, &bits, 4);
        return v;
    }
    void bytes(uint8_t* to, size_t k)
    {
        if (const uint8_t* q = take(k))
            std::memcpy(to, q, k);
    }
    std::string text()
    {
        // The two declarators are evaluated left to right, so the capacity byte is read first, as
        // Writer::text lays it down.
        const uint8_t capacity = u8(), length = u8();
        if (length > capacity) {
            ok_ = false;
            return {};
        }
        // Skips the whole field, not just the text, so the next read starts after the zero fill.
        // Capacity 64 with length 5 consumes 66 bytes in total and returns 5 characters.
        const uint8_t* q = take(capacity);
        return q ? std::string(reinterpret_cast<const char*>(q), length) : std::string();
    }
    // A counted block: entries of `entrySize` bytes while a whole one fits in the block.
    template <class Get>
    void block(size_t entrySize, Get get)
    {
        const uint16_t length = u16();
        const uint8_t count = u8();
        // The block is consumed by its stated length, whatever the count says, so the fields after
        // it stay aligned even if the two disagree.
        const uint8_t* q = take(length);
        if (!q)
            return;
        // Stops at the smaller of the count and what fits. With entrySize 32, length 70 and count
        // 3, entries 0 and 1 end at 32 and 64 and are read; entry 2 would end at 96 and is left
        // out.
        for (size_t i = 0; i < count && (i + 1) * entrySize <= length; ++i)
            get(q + i * entrySize);
    }

private:
    const uint8_t* p_;
    size_t n_;
    size_t pos_ = 0;
    bool ok_ = true;
};

}  // namespace

// The order of the calls is the format: nothing in the body names a field, so a field added,
// removed or moved here needs the same change in DecodeDescription.
std::vector<uint8_t> EncodeDescription(const Description& d)
{
    std::vector<uint8_t> out;
    // Only saves reallocations; the body may grow past it.
    out.reserve(1024);
    Writer w(out);
    w.u8(d.version);
    w.text(d.name, kTextCapacity[0]);
    w.text(d.serial, kTextCapacity[1]);
    w.text(d.userName, kTextCapacity[2]);
    w.text(d.productionDate, kTextCapacity[3]);
    w.bytes(d.mac, 6);
    w.u8(d.addressByte);
    for (const auto& a : d.address)
        w.bytes(a, 16);
    w.u64(d.flags);
    w.u32(d.options);
    w.f32(d.pixelX);
    w.f32(d.pixelY);
    w.u8(d.ioCount);
    w.u8(d.bayer);
    w.u8(d.headerKind);
    w.u8(d.defaultRes);
    w.u8(d.modelByte);
    for (uint16_t v : d.modelDefaults)
        w.u16(v);
    for (const auto& b : d.modelBlocks)
        w.bytes(b, 16);
    w.u64(d.modelValue64);
    w.u16(d.controlPort);
    w.u16(d.streamPort);
    // Same shape as Writer::block with 4-byte entries, which is why the decoder reads it with
    // Reader::block.
    const size_t areas = std::min<size_t>(d.flashAreas.size(), 255);
    w.u16(static_cast<uint16_t>(areas * 4));
    w.u8(static_cast<uint8_t>(areas));
    for (size_t i = 0; i < areas; ++i)
        w.u32(d.flashAreas[i]);
    w.u32(d.eraseBlock);
    w.u32(d.eepromSize);
    w.text(d.modelName, kTextCapacity[4]);
    w.text(d.productName, kTextCapacity[5]);
    w.text(d.fwVersion, kTextCapacity[6]);
    w.text(d.hwVersion, kTextCapacity[7]);
    w.text(d.fpgaVersion, kTextCapacity[8]);
    for (uint16_t v : d.roiFactor)
        w.u16(v);
    for (uint16_t v : d.roiMin)
        w.u16(v);
    w.u32(d.vminMargin);
    w.u32(d.sensorClock);
    w.u32(d.vmax);
    for (uint32_t v : d.timeouts)
        w.u32(v);
    w.u32(d.trailerLength);
    w.u32(d.modelValue32);
    w.block(d.trailer, 4, [&](const TrailerItem& t) {
        // The cast keeps the bit pattern of a negative value: -4 goes out as 0xFFFC, and the
        // decoder's cast to int16_t restores it.
        w.u16(static_cast<uint16_t>(t.kind));
        w.u16(static_cast<uint16_t>(t.offset));
    });
    w.block(d.res, 32, [&](const Resolution& r) {
        // Eight words of 4 bytes make up the 32 bytes announced to block; the decoder picks them
        // up by offset, 0 to 28, in this order.
        for (uint32_t v : {r.width, r.height, r.framerate, r.numerator, r.denominator, r.line8, r.line16, r.frameLines})
            w.u32(v);
    });
    w.block(d.params, 16, [&](const Param& p) {
        w.u32(p.id);
        w.u32(static_cast<uint32_t>(p.min));
        w.u32(static_cast<uint32_t>(p.max));
        w.u32(static_cast<uint32_t>(p.def));
    });
    // Closing mark. It follows all the variable-length fields, so a reader that slipped out of
    // step on the way is likely to miss it.
    w.u8('X');
    w.u8('W');
    return out;
}

std::vector<uint8_t> DiscoveryReply(const Description& d)
{
    // The third byte, where other datagrams carry the session, is 0 here.
    std::vector<uint8_t> out = {'X', 'W', 0, 'B'};
    const std::vector<uint8_t> body = EncodeDescription(d);
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

bool DecodeDescription(const uint8_t* body, size_t length, Description& d)
{
    // Clears leftovers first, since the vectors below are only appended to. After a false return,
    // d may hold a partly read description.
    d = Description{};
    Reader r(body, length);
    d.version = r.u8();
    d.name = r.text();
    d.serial = r.text();
    d.userName = r.text();
    d.productionDate = r.text();
    r.bytes(d.mac, 6);
    d.addressByte = r.u8();
    for (auto& a : d.address)
        r.bytes(a, 16);
    d.flags = r.u64();
    d.options = r.u32();
    d.pixelX = r.f32();
    d.pixelY = r.f32();
    d.ioCount = r.u8();
    d.bayer = r.u8();
    d.headerKind = r.u8();
    d.defaultRes = r.u8();
    d.modelByte = r.u8();
    for (uint16_t& v : d.modelDefaults)
        v = r.u16();
    for (auto& b : d.modelBlocks)
        r.bytes(b, 16);
    d.modelValue64 = r.u64();
    d.controlPort = r.u16();
    d.streamPort = r.u16();
    r.block(4, [&](const uint8_t* q) { d.flashAreas.push_back(Le32(q)); });
    d.eraseBlock = r.u32();
    d.eepromSize = r.u32();
    d.modelName = r.text();
    d.productName = r.text();
    d.fwVersion = r.text();
    d.hwVersion = r.text();
    d.fpgaVersion = r.text();
    for (uint16_t& v : d.roiFactor)
        v = r.u16();
    for (uint16_t& v : d.roiMin)
        v = r.u16();
    d.vminMargin = r.u32();
    d.sensorClock = r.u32();
    d.vmax = r.u32();
    for (uint32_t& v : d.timeouts)
        v = r.u32();
    d.trailerLength = r.u32();
    d.modelValue32 = r.u32();
    r.block(4, [&](const uint8_t* q) {
        d.trailer.push_back({static_cast<int16_t>(Le16(q)), static_cast<int16_t>(Le16(q + 2))});
    });
    r.block(32, [&](const uint8_t* q) {
        // Resolutions beyond kMaxResolutions are dropped, but their bytes are still consumed with
        // the block, so the parameters after it are read from the right place.
        if (d.res.size() < kMaxResolutions)
            d.res.push_back({Le32(q), Le32(q + 4), Le32(q + 8), Le32(q + 12), Le32(q + 16), Le32(q + 20),
                             Le32(q + 24), Le32(q + 28)});
    });
    r.block(16, [&](const uint8_t* q) {
        d.params.push_back({Le32(q), static_cast<int32_t>(Le32(q + 4)), static_cast<int32_t>(Le32(q + 8)),
                            static_cast<int32_t>(Le32(q + 12))});
    });
    const uint8_t x = r.u8(), w = r.u8();
    // ok() covers every read above at once; a body that ended early has delivered zeros from that
    // point on.
    return r.ok() && d.version == 1 && x == 'X' && w == 'W';
}

bool ParseRequest(const uint8_t* data, size_t length, Request& out)
{
    out = Request{};
    if (length < 4 || data[0] != 'X' || data[1] != 'W')
        return false;
    out.session = data[2];
    out.letter = data[3];
    // Open and close need just the 4-byte header; sequence, cmd, args and payload keep their
    // cleared values.
    if (out.letter == 'O' || out.letter == 'C')
        return true;
    if ((out.letter != 'P' && out.letter != 'G') || length < 12)
        return false;
    out.sequence = Le32(data + 4);
    out.cmd = Le32(data + 8);
    // Takes only whole words that are present; the others stay 0. A 20-byte datagram fills args[0]
    // and args[1], and the third word would need 24 bytes.
    for (size_t i = 0; i < 4 && 12 + 4 * i + 4 <= length; ++i)
        out.args[i] = Le32(data + 12 + 4 * i);
    // Points into the caller's buffer, so the request must not be used after that buffer is
    // reused. The length counts everything after byte 12, including zero fill: 18 for a 30-byte
    // datagram.
    out.payload = data + 12;
    out.payloadLength = length - 12;
    return true;
}

void ResponseHeader(uint8_t session, uint32_t sequence, uint32_t cmd, uint8_t out[12])
{
    out[0] = 'X', out[1] = 'W', out[2] = session, out[3] = 'R';
    SetLe32(out + 4, sequence);
    SetLe32(out + 8, cmd);
}

uint32_t PayloadOfCode(uint8_t code)
{
    switch (code) {
    case 0:
        return 8000;
    case 1:
        return 1408;
    case 2:
        return 4000;
    default:
        // Zero doubles as the mark of an unknown code, which ParseStreamSettings turns into a
        // rejection.
        return 0;
    }
}

bool ParseStreamSettings(const uint8_t* data, size_t length, StreamSettings& out, uint8_t& type)
{
    // 16 bytes reach just past the last field, the height at 14. Every check comes before the
    // first write, so out and type are unchanged on a false return.
    if (length < 16 || data[0] != 'X' || data[1] != 'W' || (data[3] != 'S' && data[3] != 'T'))
        return false;
    // Applies to a stop 'T' as well as to settings 'S': either is refused with an unknown size
    // code.
    const uint32_t payload = PayloadOfCode(data[6]);
    if (!payload)
        return false;
    type = data[3];
    out.session = data[2];
    out.resolution = data[4];
    out.bits16 = data[5] == 1 ? 1 : 0;
    out.payloadSize = payload;
    // The window is handed over as sent, without comparing it with the resolution; that is left to
    // the caller.
    out.left = Le16(data + 8);
    out.top = Le16(data + 10);
    out.width = Le16(data + 12);
    out.height = Le16(data + 14);
    return true;
}

bool ParseResend(const uint8_t* data, size_t length, uint32_t& frame, uint32_t& first, uint32_t& last)
{
    if (length < 16 || data[0] != 'X' || data[1] != 'W' || data[3] != 'L')
        return false;
    // The range is passed on as received: whether first is at most last, and whether both lie
    // within the frame, is for the caller to check.
    frame = Le32(data + 4);
    first = Le32(data + 8);
    last = Le32(data + 12);
    return true;
}

void BuildStreamControl(uint8_t session, uint8_t type, uint32_t frame, uint8_t out[30])
{
    // Bytes 8 to 29 stay zero, filling the datagram up to kMinDatagram.
    std::memset(out, 0, 30);
    out[0] = 'X', out[1] = 'W', out[2] = session, out[3] = type;
    SetLe32(out + 4, frame);
}

void BuildPacketHeader(uint32_t frame, uint32_t packet, uint32_t count, uint8_t headerKind, uint8_t* out)
{
    // Any nonzero kind shifts the header by two zero bytes, in step with Description::headerSize.
    // The frame then sits at 6 instead of 4, the packet at 10, the count at 14 and the payload at
    // 18. out needs room for 16 or 18 bytes accordingly.
    const size_t lead = headerKind ? 2 : 0;
    std::memset(out, 0, 16 + lead);
    out[lead] = 'X';
    out[lead + 1] = 'W';
    SetLe32(out + lead + 4, frame);
    SetLe32(out + lead + 8, packet);
    SetLe32(out + lead + 12, count);
}

bool ParsePacketHeader(const uint8_t* data, size_t length, uint8_t headerKind, uint32_t& frame, uint32_t& packet,
                       uint32_t& count)
{
    const size_t lead = headerKind ? 2 : 0;
    // A header alone is refused: without the lead, 16 bytes fail and 17 pass. headerKind must be
    // the one the packet was built with, or the 'X', 'W' test looks in the wrong place.
    if (length <= 16 + lead || data[lead] != 'X' || data[lead + 1] != 'W')
        return false;
    frame = Le32(data + lead + 4);
    packet = Le32(data + lead + 8);
    count = Le32(data + lead + 12);
    return true;
}

bool ParseIpv4(const std::string& text, uint32_t& address)
{
    in_addr a{};
    if (inet_pton(AF_INET, text.c_str(), &a) != 1)
        return false;
    // Already in network order, so it can go to Udp::open and sendTo without conversion.
    address = a.s_addr;
    return true;
}

Udp::~Udp() { close(); }

bool Udp::open(uint32_t address, uint16_t port, bool shared)
{
    // Lets open be called again on a socket in use without leaking the old descriptor.
    close();
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd_ < 0)
        return false;
    if (shared) {
        // Has to be set before bind, which is where the port conflict is decided.
        int one = 1;
        setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    }
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = address;
    // With port 0 the system picks a free port; localAddress then reports which one.
    a.sin_port = htons(port);
    if (::bind(fd_, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
        close();
        return false;
    }
    return true;
}

bool Udp::setReceiveBuffer(int bytes)
{
    // True means the request was accepted, not that the buffer has this size: the system may
    // adjust or cap it.
    return setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes) == 0;
}

bool Udp::localAddress(uint32_t& address, uint16_t& port) const
{
    sockaddr_in a{};
    socklen_t len = sizeof a;
    if (getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
        return false;
    address = a.sin_addr.s_addr;
    port = ntohs(a.sin_port);
    return true;
}

int Udp::receiveFrom(uint8_t* buffer, size_t capacity, uint32_t& address, uint16_t& port)
{
    sockaddr_in a{};
    socklen_t len = sizeof a;
    // MSG_TRUNC makes recvfrom return the datagram's real length even when it was cut to capacity,
    // which is what lets the test below notice an oversized one.
    const ssize_t n = ::recvfrom(fd_, buffer, capacity, MSG_TRUNC, reinterpret_cast<sockaddr*>(&a), &len);
    // These errors leave the socket usable, so they count as nothing waiting. ECONNREFUSED reports
    // that an earlier send found no listener, not that this read failed. An empty datagram also
    // gives 0.
    if (n < 0)
        return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == ECONNREFUSED ? 0 : -1;
    if (static_cast<size_t>(n) > capacity)
        return -1;
    address = a.sin_addr.s_addr;
    port = ntohs(a.sin_port);
    return static_cast<int>(n);
}

bool Udp::sendTo(const uint8_t* data, size_t length, uint32_t address, uint16_t port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = address;
    a.sin_port = htons(port);
    // Bounds the wait when the send buffer stays full: 50 attempts of at most 2 ms each, about 100
    // ms, after which the datagram is given up.
    for (int attempt = 0; attempt < 50; ++attempt) {
        const ssize_t n = ::sendto(fd_, data, length, 0, reinterpret_cast<const sockaddr*>(&a), sizeof a);
        if (n == static_cast<ssize_t>(length))
            return true;
        // A refusal left over from an earlier datagram is cleared by being reported, so the same
        // data can be tried again at once.
        if (n < 0 && (errno == EINTR || errno == ECONNREFUSED))
            continue;
        if (n < 0 && (errno == EAGAIN || errno == ENOBUFS)) {
            pollfd p{fd_, POLLOUT, 0};
            ::poll(&p, 1, 2);
            continue;
        }
        // Other errors, such as a datagram too long to send, would not pass with waiting.
        return false;
    }
    return false;
}

void Udp::close()
{
    if (fd_ >= 0)
        ::close(fd_);
    // Makes a second close, or the destructor after one, do nothing; otherwise it could close a
    // descriptor number since given to something else.
    fd_ = -1;
}

bool WaitReadable(const std::vector<int>& fds, int timeoutMs, std::vector<uint8_t>& readable)
{
    std::vector<pollfd> p;
    p.reserve(fds.size());
    for (int fd : fds)
        p.push_back({fd, POLLIN, 0});
    // Sized and cleared before the wait, so after a timeout or an error each entry is 0. Entry i
    // belongs to fds[i].
    readable.assign(fds.size(), 0);
    // A timeout and a failed poll both return false. A negative timeoutMs waits without limit.
    if (::poll(p.data(), p.size(), timeoutMs) <= 0)
        return false;
    // A pending error counts as readable so that the caller reads the socket and thereby clears
    // it; otherwise poll would keep returning at once.
    for (size_t i = 0; i < p.size(); ++i)
        readable[i] = (p[i].revents & (POLLIN | POLLERR)) != 0;
    return true;
}

}  // namespace gige::emu
