// The datagrams of the GigE protocol: the camera description carried by a discovery reply
// (decode, encode, validation), the control requests and their responses, and the stream
// packets with the stream control datagrams. Host and emulated camera share this code.
//
// All integers inside datagrams are little-endian. Every parse checks each field against the
// bytes that remain; a field that does not fit makes the datagram invalid.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace gige {

constexpr uint16_t kDiscoveryPort = 59018;
constexpr size_t kMinDatagram = 30;    // shorter datagrams are zero-filled to this length
constexpr size_t kMaxDatagram = 1500;  // control and discovery reads
constexpr size_t kMaxResolutions = 16; // resolutions a model record holds
constexpr uint64_t kMaxPixels = 1ull << 26;  // the largest resolution a description may claim (64 Mpx)

// Command identifiers of the control channel used by name in the code.
enum : uint32_t {
    kCmdName = 2,
    kCmdReset = 3,
    kCmdFlashRead = 4,
    kCmdFlashWrite = 5,
    kCmdFlashErase = 6,
    kCmdFlashBusy = 7,
    kCmdPause = 8,
    kCmdExpoTime = 11,
    kCmdGain = 12,
    kCmdSpeed = 15,
    kCmdBlackLevel = 18,
    kCmdExpoTimeGain = 47,
    kCmdColourMatrix = 50,
    kCmdGamma = 57,
    kCmdTextA = 58,
    kCmdTextB = 59,
    kCmdUserWrite = 0x4008,
    kCmdUserRead = 0x4009,
    kCmdEepromRead = 0x4010,
    kCmdEepromWrite = 0x4011,
    kCmdTemperature = 4131,
    kCmdTriggerMode = 8232,
    kCmdTrigger = 8233,
    kCmdOpen = 0x10000000,
    kCmdClose = 0x10000001,
    kCmdCloseMarker = 0x20000001,
    kCmdWaitPercent = 0x40000001,
    kCmdFlush = 0x40000002,
    kCmdEnginePause = 0x40000003,
};

// Little-endian field access.
inline uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t Get32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}
inline uint64_t Get64(const uint8_t* p) { return Get32(p) | (static_cast<uint64_t>(Get32(p + 4)) << 32); }
inline void Put16(uint8_t* p, uint16_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
inline void Put32(uint8_t* p, uint32_t v)
{
    Put16(p, static_cast<uint16_t>(v));
    Put16(p + 2, static_cast<uint16_t>(v >> 16));
}
inline void Put64(uint8_t* p, uint64_t v)
{
    Put32(p, static_cast<uint32_t>(v));
    Put32(p + 4, static_cast<uint32_t>(v >> 32));
}

// One resolution of a camera (32 bytes on the wire); the first five fields are a model
// table row.
struct GResolution {
    uint32_t width, height, framerate, numerator, denominator, line8, line16, frameLines;
};

// A settable parameter: the camera supports exactly the identifiers it lists.
struct GParam {
    uint32_t id;
    int32_t min, max, def;
};

// A value at the end of each frame: kind (0 sequence, 1 timestamp, 2..5 further values) and
// its offset counted back from the end of the frame data.
struct GTrailerItem {
    int16_t kind;
    int16_t offset;
};

// A camera description, as its discovery reply carries it.
struct GInfo {
    uint8_t version = 1;
    std::string name, serial, userName, productionDate;
    uint8_t mac[6] = {};
    uint8_t addressByte = 0;
    uint8_t address[3][16] = {};
    std::string ip, ip2, ip3;  // texts of the three addresses (empty when all zero)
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
    std::string modelName, productName, fwVersion, hwVersion, fpgaVersion;
    uint16_t roiFactor[4] = {};
    uint16_t roiMin[2] = {};
    uint32_t vminMargin = 0, sensorClock = 0, vmax = 0;
    uint32_t timeouts[3] = {};
    uint32_t trailerLength = 0;
    uint32_t modelValue32 = 0;
    std::vector<GTrailerItem> trailer;
    std::vector<GResolution> res;
    std::vector<GParam> params;

    uint32_t headerSize() const { return headerKind ? 18u : 16u; }
    const GParam* param(uint32_t id) const;
    bool listed(uint32_t id) const { return param(id) != nullptr; }
};

// Decodes a discovery reply body (the datagram from offset 4). `sender` names the sender in
// the log lines. False (logged) when a field does not fit, the version is not 1, the closing
// magic is wrong, the header kind is neither 0 nor 1, or the model name, resolutions or
// parameters are missing. Texts are bounded by their fields; at most kMaxResolutions
// resolutions are kept.
bool gige_unpack(const uint8_t* body, size_t length, const char* sender, GInfo& out);

// Encodes a description as a discovery reply body (the emulated camera's answer).
std::vector<uint8_t> gige_pack(const GInfo& info);

// Validates a decoded description and fills its defaults (the IP text from `senderIp` when it
// has none, the camera name, the serial number). False (logged) rejects the camera.
bool gige_fix(GInfo& info, const char* senderIp);

// The camera name of a reply body when its first text field is well formed (empty when the
// field is empty); false when it is not.
bool PeekCameraName(const uint8_t* body, size_t length, std::string& name);

// Stream payload size for an adapter MTU and a stream header size: 8000, 4000 or 1408.
uint32_t PayloadSizeFor(uint32_t mtu, uint32_t headerSize);
// The packet size code of the stream settings: 1 for 1408, 2 for 4000, 0 for 8000.
uint8_t PacketSizeCode(uint32_t payloadSize);
uint32_t PayloadSizeOfCode(uint8_t code);

// The discovery request (30 bytes).
std::vector<uint8_t> DiscoveryRequest();

// A control request of the channel.
struct GRes;
struct GCmd {
    uint32_t cmd = 0;
    uint32_t args[4] = {};
    uint8_t letter = 'P';
    uint8_t session = 0;
    uint16_t timeout = 90;
    std::vector<uint8_t> payload;
    std::shared_ptr<GRes> waiter;
};

// Builds the datagram of a request with its sequence number (zero-filled to 30 bytes).
void BuildRequest(const GCmd& cmd, uint32_t sequence, std::vector<uint8_t>& out);

// A request as the camera reads it.
struct GRequestView {
    uint8_t session = 0;
    uint8_t letter = 0;
    uint32_t sequence = 0;
    uint32_t cmd = 0;
    uint32_t args[4] = {};
    const uint8_t* payload = nullptr;  // the bytes after the fixed fields
    size_t payloadLength = 0;
};
// Parses a request datagram ('O', 'C', 'P', 'G'); false for anything else or a short one.
bool ParseRequest(const uint8_t* data, size_t length, GRequestView& out);

// Decodes the payload of the response to a get request for its command (argument 0 is the
// requested length where the command has one). False with `out` empty when its size is wrong.
bool DecodeResponse(uint32_t cmd, uint32_t arg0, const std::vector<uint8_t>& payload, std::vector<uint8_t>& out);

// Whether a later put of the same command replaces the value of an earlier one.
bool IsSuperseding(uint32_t cmd);

// Stream settings 'S' (or stop 'T') for the stream port: 30 bytes.
struct StreamSettings {
    uint8_t session = 0;
    uint8_t resolution = 0;
    uint8_t bits16 = 0;
    uint32_t payloadSize = 1408;
    uint16_t left = 0, top = 0, width = 0, height = 0;
};
void BuildStreamSettings(const StreamSettings& s, uint8_t type, uint8_t out[30]);
bool ParseStreamSettings(const uint8_t* data, size_t length, StreamSettings& out, uint8_t& type);

// A 30-byte stream control datagram: 'A' (frame number), 'L' (frame, first, last), 'D'.
void BuildStreamControl(uint8_t session, uint8_t type, uint32_t a, uint32_t b, uint32_t c, uint8_t out[30]);

// The header of a stream data packet.
struct StreamHeader {
    uint32_t frame, packet, count;
};
// Reads a data packet's header for the header size (16 or 18); false when the datagram is
// not longer than the header or lacks 'X', 'W'.
bool ParseStreamHeader(const uint8_t* data, size_t length, uint32_t headerSize, StreamHeader& out);
void BuildStreamHeader(const StreamHeader& h, uint32_t headerSize, uint8_t* out);

// The address text of four IPv4 bytes ("a.b.c.d").
std::string Ipv4Text(const uint8_t* bytes);

}  // namespace gige
