// The emulated GigE camera's own side of the protocol: the datagrams as a camera writes and
// reads them (its description in the discovery reply, the control requests it answers, the
// stream settings, resend requests and acknowledgements it reads, the stream packets and
// control datagrams it sends), and the UDP sockets it uses. Written from the protocol's
// datagram layout, apart from the library's transport code, so a fault on either side shows
// as a disagreement between the two.
//
// Every integer inside a datagram is little-endian; the decoders check each field against
// the bytes that remain.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace gige::emu {

constexpr uint16_t kDiscoveryPort = 59018;
constexpr size_t kMinDatagram = 30;    // what every host datagram is zero-filled to
constexpr size_t kMaxDatagram = 1500;  // control and discovery reads
constexpr size_t kMaxResolutions = 16;

// Little-endian fields.
inline uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t Le32(const uint8_t* p) { return static_cast<uint32_t>(Le16(p)) | (static_cast<uint32_t>(Le16(p + 2)) << 16); }
inline uint64_t Le64(const uint8_t* p) { return Le32(p) | (static_cast<uint64_t>(Le32(p + 4)) << 32); }
inline void SetLe16(uint8_t* p, uint16_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
inline void SetLe32(uint8_t* p, uint32_t v)
{
    SetLe16(p, static_cast<uint16_t>(v));
    SetLe16(p + 2, static_cast<uint16_t>(v >> 16));
}
inline void SetLe64(uint8_t* p, uint64_t v)
{
    SetLe32(p, static_cast<uint32_t>(v));
    SetLe32(p + 4, static_cast<uint32_t>(v >> 32));
}

// One resolution of the camera (32 bytes on the wire).
struct Resolution {
    uint32_t width, height, framerate, numerator, denominator, line8, line16, frameLines;
};
// A settable parameter (16 bytes): identifier, minimum, maximum, default.
struct Param {
    uint32_t id;
    int32_t min, max, def;
};
// A value at the end of each frame (4 bytes): kind and offset counted back from the frame end.
struct TrailerItem {
    int16_t kind;
    int16_t offset;
};

// What the camera tells about itself in its discovery reply, field by field in wire order.
struct Description {
    uint8_t version = 1;
    std::string name, serial, userName, productionDate;  // fields of at least 64, 32, 64, 16 bytes
    uint8_t mac[6] = {};
    uint8_t addressByte = 0;
    uint8_t address[3][16] = {};
    uint64_t flags = 0;
    uint32_t options = 0;
    float pixelX = 0, pixelY = 0;
    uint8_t ioCount = 0, bayer = 0, headerKind = 0, defaultRes = 0, modelByte = 0;
    uint16_t modelDefaults[3] = {};
    uint8_t modelBlocks[4][16] = {};
    uint64_t modelValue64 = 0;
    uint16_t controlPort = 0, streamPort = 0;
    std::vector<uint32_t> flashAreas;
    uint32_t eraseBlock = 0, eepromSize = 0;
    std::string modelName, productName, fwVersion, hwVersion, fpgaVersion;  // at least 32 bytes each
    uint16_t roiFactor[4] = {};
    uint16_t roiMin[2] = {};
    uint32_t vminMargin = 0, sensorClock = 0, vmax = 0;
    uint32_t timeouts[3] = {};
    uint32_t trailerLength = 0;
    uint32_t modelValue32 = 0;
    std::vector<TrailerItem> trailer;
    std::vector<Resolution> res;
    std::vector<Param> params;

    // Bytes before the payload of a stream packet: 16, or 18 with header kind 1.
    uint32_t headerSize() const { return headerKind ? 18u : 16u; }
};

// The sizes of the text fields the camera writes (the four leading texts, then the five after
// the flash block); a longer text gets a field of its own length, up to 255 bytes.
constexpr uint8_t kTextCapacity[9] = {64, 32, 64, 16, 32, 32, 32, 32, 32};

// The description as the body of a discovery reply (what follows the 4-byte header). Texts
// longer than 255 bytes are cut.
std::vector<uint8_t> EncodeDescription(const Description& d);
// The whole discovery reply: 'X', 'W', 0, 'B' and the body.
std::vector<uint8_t> DiscoveryReply(const Description& d);
// Reads a body back (the same layout, with any text capacities); false when a field does not
// fit, a text is longer than its field, the version is not 1 or the closing 'X', 'W' is
// missing. Used by tests that let the library write a description and read it here.
bool DecodeDescription(const uint8_t* body, size_t length, Description& out);

// A control request as the camera reads it.
struct Request {
    uint8_t session = 0;
    uint8_t letter = 0;    // 'O' open, 'C' close, 'P' put, 'G' get
    uint32_t sequence = 0; // puts and gets
    uint32_t cmd = 0;
    uint32_t args[4] = {}; // the words at 12, 16, 20 and 24 where the datagram has them
    const uint8_t* payload = nullptr;  // the bytes from 12 on
    size_t payloadLength = 0;
};
// False for a datagram that is no request ('X', 'W' header, letter 'O', 'C', 'P' or 'G'; a put
// or get needs its sequence and command, 12 bytes).
bool ParseRequest(const uint8_t* data, size_t length, Request& out);

// The first 12 bytes of a response 'R' to a request (the payload follows from 12).
void ResponseHeader(uint8_t session, uint32_t sequence, uint32_t cmd, uint8_t out[12]);

// Stream settings 'S' and stop 'T' from the host (30 bytes).
struct StreamSettings {
    uint8_t session = 0;
    uint8_t resolution = 0;
    uint8_t bits16 = 0;
    uint32_t payloadSize = 1408;
    uint16_t left = 0, top = 0, width = 0, height = 0;
};
// Packet size codes: 1 for a payload of 1408 bytes, 2 for 4000, 0 for 8000 (0 for another code).
uint32_t PayloadOfCode(uint8_t code);
// False for a datagram that is no 'S' or 'T', is shorter than its fields or names an unknown
// packet size code.
bool ParseStreamSettings(const uint8_t* data, size_t length, StreamSettings& out, uint8_t& type);

// A resend request 'L' from the host: frame, first and last missing packet (inclusive).
bool ParseResend(const uint8_t* data, size_t length, uint32_t& frame, uint32_t& first, uint32_t& last);

// The camera's stream control datagrams 'A' (sent everything up to `frame`) and 'D' (dropped the
// frames up to `frame`): 30 bytes.
void BuildStreamControl(uint8_t session, uint8_t type, uint32_t frame, uint8_t out[30]);

// The header of a stream data packet (16 bytes, or 18 with header kind 1: two leading bytes).
void BuildPacketHeader(uint32_t frame, uint32_t packet, uint32_t count, uint8_t headerKind, uint8_t* out);
// Reads a packet header back; false when the datagram is not longer than the header or lacks
// 'X', 'W' where the kind puts them.
bool ParsePacketHeader(const uint8_t* data, size_t length, uint8_t headerKind, uint32_t& frame, uint32_t& packet,
                       uint32_t& count);

// IPv4 "a.b.c.d" to an address in network order.
bool ParseIpv4(const std::string& text, uint32_t& address);

// A non-blocking UDP socket of the camera.
class Udp {
public:
    Udp() = default;
    ~Udp();
    Udp(const Udp&) = delete;
    Udp& operator=(const Udp&) = delete;
    // Bound to address:port (network-order address, host-order port); `shared` lets several
    // cameras bind the same port.
    bool open(uint32_t address, uint16_t port, bool shared = false);
    bool setReceiveBuffer(int bytes);
    bool localAddress(uint32_t& address, uint16_t& port) const;
    // The next datagram with its sender: its length, 0 when none is waiting, -1 on an error or a
    // datagram longer than `capacity` (dropped).
    int receiveFrom(uint8_t* buffer, size_t capacity, uint32_t& address, uint16_t& port);
    bool sendTo(const uint8_t* data, size_t length, uint32_t address, uint16_t port);
    void close();
    int fd() const { return fd_; }

private:
    int fd_ = -1;
};

// Waits up to timeoutMs for one of the sockets to be readable; `readable` tells which.
bool WaitReadable(const std::vector<int>& fds, int timeoutMs, std::vector<uint8_t>& readable);

}  // namespace gige::emu
