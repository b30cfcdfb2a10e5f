// The emulated GigE camera (see gige_emulator.h).
#include "virtual/gige/gige_emulator.h"

#include <arpa/inet.h>
#include <bzlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <random>
#include <thread>

#include "virtual/gige/gige_wire.h"

namespace gige {

using namespace emu;

namespace {

constexpr uint32_t kTrailer = 16;  // u32 frame number at end-16, u64 timestamp at end-12
constexpr size_t kRing = 8;        // frames kept for resends

uint64_t NowUs()
{
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

Description BaseModel()
{
    Description g;
    g.version = 1;
    g.productionDate = "20260101";
    g.fwVersion = "1.0.0";
    g.hwVersion = "2.0";
    g.fpgaVersion = "3.0";
    g.pixelX = g.pixelY = 2.9f;
    g.headerKind = 0;
    g.flashAreas = {65536, 65536, 65536};
    g.eraseBlock = 4096;
    g.roiFactor[0] = g.roiFactor[1] = g.roiFactor[2] = g.roiFactor[3] = 8;
    g.roiMin[0] = g.roiMin[1] = 64;
    g.timeouts[0] = 102, g.timeouts[1] = 4000, g.timeouts[2] = 8000;
    g.trailerLength = kTrailer;
    g.trailer = {{0, 16}, {1, 12}};
    g.params = {{11, 100, 1000000, 10000}, {12, 100, 1600, 100}, {15, 0, 3, 0}, {18, 0, 255, 0}};
    return g;
}

}  // namespace

std::vector<std::string> EmuModels() { return {"GemA", "GemC", "GemD", "GemT"}; }

bool EmuDescription(const std::string& model, Description& g)
{
    g = BaseModel();
    if (model == "GemA") {
        // Monochrome, 1920 x 1080 8-bit (and 2:1 binned).
        g.modelName = "GemA";
        g.productName = "GemA GigE Mono";
        g.flags = (1ull << 1) | (1ull << 3) | (1ull << 4) | (1ull << 45);
        g.bayer = 4;
        g.res = {{1920, 1080, 30, 1, 1, 1920, 3840, 0}, {960, 540, 60, 2, 1, 960, 1920, 0}};
        return true;
    }
    if (model == "GemC") {
        // Colour (RGGB), 1280 x 960 8-bit (and 2:1 binned).
        g.modelName = "GemC";
        g.productName = "GemC GigE Colour";
        g.flags = (1ull << 1) | (1ull << 3) | (1ull << 45);
        g.bayer = 0;
        g.res = {{1280, 960, 30, 1, 1, 1280, 2560, 0}, {640, 480, 60, 2, 1, 640, 1280, 0}};
        return true;
    }
    if (model == "GemT") {
        // Monochrome, 640 x 480 8-bit (and 2:1 binned), with trigger, two IO lines, a serial
        // port, an EEPROM, a temperature sensor and a stored defect table.
        g.modelName = "GemT";
        g.productName = "GemT GigE Mono Trigger";
        g.flags = (1ull << 1) | (1ull << 3) | (1ull << 4) | (1ull << 10) | (1ull << 19) | (1ull << 20) | (1ull << 45);
        g.bayer = 4;
        g.ioCount = 2;
        g.options = 32;  // the second group of IO controls
        g.eepromSize = 4096;
        g.res = {{640, 480, 30, 1, 1, 640, 1280, 0}, {320, 240, 60, 2, 1, 320, 640, 0}};
        g.params.push_back({8300, 0, 1, 1});  // the serial port
        return true;
    }
    if (model == "GemD") {
        // Colour (RGGB), 1280 x 960 with 12-bit samples in two bytes, or 8-bit.
        g.modelName = "GemD";
        g.productName = "GemD GigE Colour 12";
        g.flags = (1ull << 1) | (1ull << 3) | (1ull << 13) | (1ull << 45);
        g.bayer = 0;
        g.res = {{1280, 960, 30, 1, 1, 1280, 2560, 0}, {640, 480, 60, 2, 1, 640, 1280, 0}};
        return true;
    }
    return false;
}

struct EmuCamera::State {
    EmuOptions o;
    Description info;
    uint32_t address = 0;
    Udp discovery, control, stream;
    uint16_t controlPort = 0, streamPort = 0;
    std::atomic<bool> run{false};
    std::atomic<bool> silent{false};
    std::thread controlThread, streamThread;
    std::mt19937 rngControl, rngStream;

    std::mutex lock;  // session and values
    uint8_t session = 0;
    uint64_t lastOwnerUs = 0;
    std::map<uint32_t, uint32_t> values;

    // Stream state (stream thread only).
    bool streaming = false;
    StreamSettings settings;
    uint32_t hostAddress = 0;
    uint16_t hostPort = 0;
    uint32_t width = 0, height = 0, frameBytes = 0, packets = 0, payload = 1408;
    uint32_t frameNumber = 0;
    uint32_t sentFrame = 0;  // the last frame whose packets have all been sent
    std::vector<uint8_t> ring[kRing];
    uint32_t ringFrame[kRing] = {};
    std::vector<uint8_t> packet;
    bool resent = false;

    // The camera's memories and ports (control thread, under `lock`): the whole flash (the
    // firmware store), the flash areas (sensor, defect table, user), the EEPROM, the IO lines'
    // values, the serial port's loop-back bytes, the raw user block and the two text blocks.
    std::vector<uint8_t> flash;
    std::vector<std::vector<uint8_t>> areas;
    uint64_t flashBusyUntil = 0;
    std::vector<uint64_t> areaBusyUntil;
    std::vector<uint8_t> eeprom;
    std::map<std::pair<uint32_t, uint32_t>, uint32_t> lineValues;
    std::vector<uint8_t> uart;
    std::vector<uint8_t> userBlock;
    std::string texts[2];
    // Pixels stuck at full scale, in the coordinates of the first resolution (the stored defect
    // table lists them).
    std::vector<std::pair<uint32_t, uint32_t>> stuck;

    std::atomic<uint32_t> lastFrameBytes{0};
    std::atomic<uint64_t> framesSent{0}, packetsSent{0}, packetsDropped{0}, resendRequests{0}, packetsResent{0}, framesGone{0},
        opens{0}, closes{0}, requests{0};

    bool chance(std::mt19937& rng, double percent)
    {
        return percent > 0 && std::uniform_real_distribution<double>(0, 100)(rng) < percent;
    }

    void controlLoop();
    void streamLoop();
    void reply(const uint8_t* data, size_t n, uint32_t to, uint16_t port);
    void onRequest(const uint8_t* data, size_t n, uint32_t from, uint16_t port);
    // Answers the requests of the flash, the EEPROM, the IO lines, the serial port and the user
    // and text blocks into `out` (a response of `len` bytes); false for any other command.
    bool onDeviceRequest(uint8_t letter, uint32_t cmd, const uint8_t* d, size_t n, uint64_t now, uint8_t* out,
                         size_t& len);
    void setUpMemories();
    // Sets the stuck pixels in a frame of the current stream.
    void stampStuckPixels(uint8_t* frame);
    void onStream(const uint8_t* data, size_t n, uint32_t from, uint16_t port);
    void configure(const StreamSettings& s);
    void sendFrame();
    void sendPacket(uint32_t slot, uint32_t index, bool resend);
    void sendAck(uint32_t frame);
    // Reads and answers what came to the stream port, waiting at most waitMs when nothing did.
    bool serviceStream(int waitMs);
};

void EmuCamera::State::reply(const uint8_t* data, size_t n, uint32_t to, uint16_t port)
{
    uint8_t padded[kMaxDatagram] = {};
    const size_t len = std::max<size_t>(n, kMinDatagram);
    std::memcpy(padded, data, std::min(n, sizeof padded));
    control.sendTo(padded, std::min(len, sizeof padded), to, port);
}

void EmuCamera::State::onRequest(const uint8_t* d, size_t n, uint32_t from, uint16_t port)
{
    Request v;
    if (!ParseRequest(d, n, v))
        return;
    ++requests;
    if (chance(rngControl, o.dropRepliesPercent))
        return;
    const uint64_t now = NowUs();
    uint8_t out[1300] = {};
    out[0] = 'X', out[1] = 'W', out[2] = v.session;
    if (v.letter == 'O') {
        std::lock_guard<std::mutex> g(lock);
        out[3] = 'O';
        // Another host's session that is still alive keeps the camera busy.
        if (session != 0 && session != v.session && now - lastOwnerUs < 5000000) {
            out[4] = 'B';
        } else {
            session = v.session;
            lastOwnerUs = now;
            ++opens;
        }
        reply(out, 5, from, port);
        return;
    }
    if (v.letter == 'C') {
        {
            std::lock_guard<std::mutex> g(lock);
            if (session == v.session)
                session = 0;
            ++closes;
        }
        out[3] = 'C';
        reply(out, 4, from, port);
        return;
    }
    size_t len = 28;
    out[3] = 'R';
    SetLe32(out + 8, v.cmd);
    {
        std::lock_guard<std::mutex> g(lock);
        lastOwnerUs = now;
        if (onDeviceRequest(v.letter, v.cmd, d, n, now, out, len)) {
        } else if (v.letter == 'P') {
            values[v.cmd] = v.args[0];
            SetLe32(out + 12, v.args[0]);
        } else if (v.cmd == 2) {  // the user name
            const size_t t = std::min<size_t>(info.userName.size(), 256);
            std::memcpy(out + 12, info.userName.data(), t);
            len = 12 + t;
        } else if (v.cmd == 4131) {  // the temperature, 0.1 degree units
            SetLe32(out + 12, 250);
        } else {
            auto it = values.find(v.cmd);
            SetLe32(out + 12, it == values.end() ? 0 : it->second);
        }
    }
    if (o.staleReplies) {
        SetLe32(out + 4, v.sequence - 1);
        reply(out, len, from, port);
    }
    SetLe32(out + 4, v.sequence);
    reply(out, len, from, port);
}

namespace {

constexpr uint32_t kWholeFlash = 2u << 20;  // the firmware store of the whole-flash commands
constexpr uint32_t kFlashBlock = 1024;      // what one flash request carries
constexpr uint64_t kWholeEraseUs = 40000, kAreaEraseUs = 5000, kProgramUs = 500;
constexpr size_t kUartKept = 4096;

// Programming flash clears bits only; an erase sets them all.
void Program(uint8_t* to, const uint8_t* from, size_t n)
{
    for (size_t i = 0; i < n; ++i)
        to[i] &= from[i];
}

// The defect part of a stored table: u32 length of the part, version '2', u32 length of the
// unpacked table, then the table as one bzip2 stream. The table: version '2', u16 row count, and
// per row a u32 count and groups of (xHigh, yHigh, u16 n, n low bytes of y, n low bytes of x),
// with x = xHigh x 255 + xLow. Empty when it cannot be packed.
std::vector<uint8_t> DefectPart(const std::vector<std::vector<std::pair<uint32_t, uint32_t>>>& rows)
{
    std::vector<uint8_t> table = {'2', static_cast<uint8_t>(rows.size()), static_cast<uint8_t>(rows.size() >> 8)};
    for (const auto& row : rows) {
        const size_t at = table.size();
        table.resize(at + 4);
        SetLe32(table.data() + at, static_cast<uint32_t>(row.size()));
        for (const auto& [x, y] : row) {
            const uint8_t group[6] = {static_cast<uint8_t>(x / 255), static_cast<uint8_t>(y / 255), 1, 0,
                                      static_cast<uint8_t>(y % 255), static_cast<uint8_t>(x % 255)};
            table.insert(table.end(), group, group + 6);
        }
    }
    std::vector<char> packed(table.size() * 2 + 600);
    unsigned packedLength = static_cast<unsigned>(packed.size());
    if (BZ2_bzBuffToBuffCompress(packed.data(), &packedLength, reinterpret_cast<char*>(table.data()),
                                 static_cast<unsigned>(table.size()), 9, 0, 0) != BZ_OK)
        return {};
    std::vector<uint8_t> part(9 + packedLength);
    SetLe32(part.data(), static_cast<uint32_t>(part.size()));
    part[4] = '2';
    SetLe32(part.data() + 5, static_cast<uint32_t>(table.size()));
    std::memcpy(part.data() + 9, packed.data(), packedLength);
    return part;
}

// IO parameters of the camera as a whole (the others address a line: argument 0 the line).
bool LinelessIo(uint32_t id)
{
    static constexpr uint32_t kIds[] = {8284, 8288, 8289, 8290, 8294, 8299, 8305, 8307, 8308};
    return std::find(std::begin(kIds), std::end(kIds), id) != std::end(kIds);
}

// A text of a block write: from offset 20 of the request up to its first zero.
std::string BlockText(const uint8_t* d, size_t n, size_t most)
{
    std::string t;
    for (size_t i = 20; i < n && d[i] && t.size() < most; ++i)
        t += static_cast<char>(d[i]);
    return t;
}

}  // namespace

void EmuCamera::State::setUpMemories()
{
    flash.assign(kWholeFlash, 0xFF);
    areas.clear();
    for (uint32_t size : info.flashAreas)
        areas.emplace_back(size, 0xFF);
    areaBusyUntil.assign(areas.size(), 0);
    eeprom.assign(info.eepromSize, 0xFF);
    // The other models' defect areas are erased: they have no table.
    if (info.modelName == "GemT")
        stuck = {{101, 77}, {400, 300}};
    if (stuck.empty() || areas.size() < 2)
        return;
    std::vector<std::vector<std::pair<uint32_t, uint32_t>>> rows;
    for (const Resolution& r : info.res) {
        rows.emplace_back();
        for (const auto& [x, y] : stuck)
            rows.back().push_back({x * r.denominator / r.numerator, y * r.denominator / r.numerator});
    }
    const std::vector<uint8_t> part = DefectPart(rows);
    if (part.size() <= areas[1].size())
        std::memcpy(areas[1].data(), part.data(), part.size());
}

void EmuCamera::State::stampStuckPixels(uint8_t* frame)
{
    if (stuck.empty())
        return;
    const Resolution& r = info.res[std::min<size_t>(settings.resolution, info.res.size() - 1)];
    const bool region = settings.width && settings.height && settings.width <= r.width && settings.height <= r.height;
    const uint32_t bytes = settings.bits16 ? 2 : 1;
    for (const auto& [sx, sy] : stuck) {
        uint32_t x = sx * r.denominator / r.numerator, y = sy * r.denominator / r.numerator;
        if (region) {
            if (x < settings.left || y < settings.top)
                continue;
            x -= settings.left, y -= settings.top;
        }
        if (x < width && y < height)
            std::memset(frame + (static_cast<size_t>(y) * width + x) * bytes, 0xFF, bytes);
    }
}

bool EmuCamera::State::onDeviceRequest(uint8_t letter, uint32_t cmd, const uint8_t* d, size_t n, uint64_t now,
                                       uint8_t* out, size_t& len)
{
    const auto arg = [&](size_t at) { return at + 4 <= n ? Le32(d + at) : 0u; };
    const bool put = letter == 'P';
    // The whole flash (4 read, 5 write, 6 erase, 7 busy) and the areas (0x4004.. plus the area
    // times 0x10000). Reads answer whole blocks; a request outside the memory gets a bare answer.
    const uint32_t areaCmd = cmd & 0xFF00FFFFu, area = (cmd >> 16) & 0xFF;
    const bool whole = cmd >= 4 && cmd <= 7;
    if (whole || (areaCmd >= 0x4004 && areaCmd <= 0x4007)) {
        if (!whole && area >= areas.size())
            return true;
        std::vector<uint8_t>& mem = whole ? flash : areas[area];
        uint64_t& busyUntil = whole ? flashBusyUntil : areaBusyUntil[area];
        const bool busy = now < busyUntil;
        const uint32_t offset = arg(12);
        switch (whole ? cmd - 4 : areaCmd - 0x4004) {
        case 0: {
            const size_t dataAt = whole ? 4 : 8;
            if (offset % kFlashBlock || uint64_t{offset} + kFlashBlock > mem.size())
                return true;
            SetLe32(out + 12, offset);
            std::memcpy(out + 12 + dataAt, mem.data() + offset, kFlashBlock);
            len = 12 + dataAt + kFlashBlock;
            return true;
        }
        case 1: {
            // A busy flash takes no new work.
            const size_t dataAt = whole ? 16 : 20;
            if (put && !busy && offset % kFlashBlock == 0 && uint64_t{offset} + kFlashBlock <= mem.size() &&
                n >= dataAt + kFlashBlock) {
                Program(mem.data() + offset, d + dataAt, kFlashBlock);
                busyUntil = now + kProgramUs;
            }
            return true;
        }
        case 2: {
            if (!put || busy)
                return true;
            if (whole) {
                std::fill(mem.begin(), mem.end(), 0xFF);
                busyUntil = now + kWholeEraseUs;
                return true;
            }
            const uint32_t length = arg(16), block = info.eraseBlock;
            if (block && length && offset % block == 0 && length % block == 0 &&
                uint64_t{offset} + length <= mem.size()) {
                std::fill(mem.begin() + offset, mem.begin() + offset + length, 0xFF);
                busyUntil = now + kAreaEraseUs;
            }
            return true;
        }
        default:
            SetLe32(out + 12, busy ? 1 : 0);
            return true;
        }
    }
    switch (cmd) {
    case 0x4010: {  // EEPROM read: length, offset; answer u32 length, data from 8 (1288 bytes)
        const uint32_t length = arg(12), offset = arg(16);
        if (put || length == 0 || length > kFlashBlock || uint64_t{offset} + length > eeprom.size())
            return true;
        SetLe32(out + 12, length);
        std::memcpy(out + 20, eeprom.data() + offset, length);
        len = 12 + 1288;
        return true;
    }
    case 0x4011: {  // EEPROM write: length, offset, data from 20
        const uint32_t length = arg(12), offset = arg(16);
        if (put && length <= kFlashBlock && n >= 20 + length && uint64_t{offset} + length <= eeprom.size())
            std::memcpy(eeprom.data() + offset, d + 20, length);
        return true;
    }
    case 0x4008: {  // user block write: one block (count 0) or block `index` of `count`
        if (!put || n < 20)
            return true;
        const uint32_t index = arg(12), count = arg(16);
        if (count == 0) {
            userBlock.assign(d + 20, d + std::min<size_t>(n, 1300));
        } else if (index < count && count <= 64 && n >= 20 + kFlashBlock) {
            userBlock.resize(std::max<size_t>(userBlock.size(), size_t{count} * kFlashBlock), 0);
            std::memcpy(userBlock.data() + size_t{index} * kFlashBlock, d + 20, kFlashBlock);
        }
        return true;
    }
    case 0x4009: {  // user block read: at most the asked length, 1280 at most
        const size_t k = std::min<size_t>({arg(12), 1280, userBlock.size()});
        SetLe32(out + 12, static_cast<uint32_t>(k));
        std::memcpy(out + 20, userBlock.data(), k);
        len = 12 + 1288;
        return true;
    }
    case 2:  // the user name and two text blocks
    case 58:
    case 59: {
        // Reads and writes both come with the letter 'P': a read asks for a length (argument 0)
        // of a single block (argument 1 zero) and carries no text.
        std::string& text = cmd == 2 ? info.userName : texts[cmd - 58];
        const bool read = !put || (arg(12) != 0 && arg(16) == 0 && (n <= 20 || d[20] == 0));
        if (!read) {
            text = BlockText(d, n, cmd == 2 ? 63 : 1024);
            return true;
        }
        const size_t k = std::min<size_t>(text.size(), 1024);
        std::memcpy(out + 12, text.data(), k);
        out[12 + k] = 0;
        len = 12 + k + 1;
        return true;
    }
    case 8303: {  // serial port out: looped back; a padded request's zero padding is not data
        size_t end = n;
        if (n == kMinDatagram)
            while (end > 12 && d[end - 1] == 0)
                --end;
        if (end > 12)
            uart.insert(uart.end(), d + 12, d + end);
        if (uart.size() > kUartKept)
            uart.erase(uart.begin(), uart.end() - kUartKept);
        return true;
    }
    case 8304: {  // serial port in: what is waiting, 1280 bytes at most
        const size_t k = std::min<size_t>(uart.size(), 1280);
        std::memcpy(out + 12, uart.data(), k);
        uart.erase(uart.begin(), uart.begin() + k);
        len = std::max<size_t>(len, 12 + k);
        return true;
    }
    default:
        break;
    }
    // The IO lines: a line's parameter takes (line, value) and is read by line.
    if (cmd >= 8280 && cmd <= 8308 && !LinelessIo(cmd)) {
        const uint32_t line = arg(12);
        if (line >= info.ioCount)
            return true;
        if (put)
            lineValues[{cmd, line}] = arg(16);
        else
            SetLe32(out + 12, lineValues[{cmd, line}]);
        return true;
    }
    return false;
}

void EmuCamera::State::controlLoop()
{
    uint8_t buffer[kMaxDatagram];
    std::vector<uint8_t> readable;
    const std::vector<int> fds = {discovery.fd(), control.fd()};
    while (run) {
        if (!WaitReadable(fds, 20, readable))
            continue;
        uint32_t from = 0;
        uint16_t port = 0;
        if (readable[0]) {
            const int n = discovery.receiveFrom(buffer, sizeof buffer, from, port);
            if (n >= 4 && buffer[0] == 'X' && buffer[1] == 'W' && buffer[3] == 'B' && !silent) {
                const std::vector<uint8_t> d = DiscoveryReply(info);
                // Answer from the camera's own address, as a camera on that network would.
                control.sendTo(d.data(), d.size(), from, port);
            }
        }
        if (readable[1]) {
            for (int k = 0; k < 16; ++k) {
                const int n = control.receiveFrom(buffer, sizeof buffer, from, port);
                if (n <= 0)
                    break;
                if (!silent)
                    onRequest(buffer, static_cast<size_t>(n), from, port);
            }
        }
    }
}

void EmuCamera::State::configure(const StreamSettings& s)
{
    settings = s;
    const uint8_t r = std::min<uint8_t>(s.resolution, static_cast<uint8_t>(info.res.size() - 1));
    width = info.res[r].width;
    height = info.res[r].height;
    if (s.width && s.height && s.width <= width && s.height <= height)
        width = s.width, height = s.height;
    payload = s.payloadSize;
    frameBytes = width * height * (s.bits16 ? 2 : 1) + kTrailer;
    lastFrameBytes = frameBytes;
    packets = (frameBytes + payload - 1) / payload;
    for (auto& f : ring)
        f.assign(frameBytes, 0);
    std::fill(std::begin(ringFrame), std::end(ringFrame), 0);
    packet.assign(info.headerSize() + payload, 0);
    streaming = true;
}

void EmuCamera::State::sendPacket(uint32_t slot, uint32_t index, bool resend)
{
    if (chance(rngStream, o.lossPercent)) {
        ++packetsDropped;
        return;
    }
    const uint32_t hs = info.headerSize();
    const uint32_t from = index * payload;
    const uint32_t n = std::min(payload, frameBytes - from);
    if (o.pathMtu && hs + n + 28 > o.pathMtu)
        return;  // too large for the path: it never arrives
    BuildPacketHeader(ringFrame[slot], index, packets, info.headerKind, packet.data());
    std::memcpy(packet.data() + hs, ring[slot].data() + from, n);
    stream.sendTo(packet.data(), hs + n, hostAddress, hostPort);
    ++packetsSent;
    if (resend)
        ++packetsResent;
    if (o.duplicate && rngStream() % 40 == 0)
        stream.sendTo(packet.data(), hs + n, hostAddress, hostPort);
}

void EmuCamera::State::sendAck(uint32_t frame)
{
    uint8_t a[30];
    BuildStreamControl(settings.session, 'A', frame, a);
    stream.sendTo(a, sizeof a, hostAddress, hostPort);
}

void EmuCamera::State::sendFrame()
{
    const uint32_t f = ++frameNumber;
    const uint32_t slot = f % kRing;
    std::vector<uint8_t>& data = ring[slot];
    const uint32_t pixels = frameBytes - kTrailer;
    uint8_t* p = data.data();
    for (uint32_t y = 0, o2 = 0; y < height && o2 < pixels; ++y) {
        const uint32_t rowBytes = std::min(pixels - o2, width * (settings.bits16 ? 2u : 1u));
        const uint8_t base = static_cast<uint8_t>(2 * y + 3 * f);
        for (uint32_t x = 0; x < rowBytes; ++x)
            p[o2 + x] = static_cast<uint8_t>(base + x % width);
        o2 += rowBytes;
    }
    stampStuckPixels(p);
    SetLe32(p + frameBytes - 16, f);
    SetLe64(p + frameBytes - 12, NowUs());
    SetLe32(p + frameBytes - 4, 0);
    ringFrame[slot] = f;
    const uint64_t begin = NowUs();
    for (uint32_t i = 0; i < packets; ++i) {
        // At the link rate of the camera, not at the speed of loopback: a host's receive buffer
        // holds what a real link delivers while its thread is away.
        if (o.megabits > 0 && i % 16 == 0 && i) {
            const uint64_t due = begin + static_cast<uint64_t>(i) * payload * 8 / o.megabits;
            const uint64_t now = NowUs();
            if (now < due)
                serviceStream(static_cast<int>((due - now + 999) / 1000));  // resend requests meanwhile
        }
        if (o.reorder && i + 1 < packets && rngStream() % 8 == 0) {
            sendPacket(slot, i + 1, false);
            sendPacket(slot, i, false);
            ++i;
            continue;
        }
        sendPacket(slot, i, false);
    }
    sentFrame = f;
    sendAck(f);
    ++framesSent;
    if (o.silentAfter >= 0 && static_cast<int64_t>(framesSent.load()) >= o.silentAfter)
        silent = true;
}

void EmuCamera::State::onStream(const uint8_t* d, size_t n, uint32_t from, uint16_t port)
{
    if (n < 8 || d[0] != 'X' || d[1] != 'W')
        return;
    {
        std::lock_guard<std::mutex> g(lock);
        if (d[2] != session)
            return;  // not the open session's host
        lastOwnerUs = NowUs();
    }
    const uint8_t type = d[3];
    StreamSettings s;
    uint8_t t = 0;
    if ((type == 'S' || type == 'T') && ParseStreamSettings(d, n, s, t)) {
        if (t == 'T') {
            streaming = false;
            return;
        }
        hostAddress = from;
        hostPort = port;
        if (!streaming || s.resolution != settings.resolution || s.payloadSize != settings.payloadSize)
            configure(s);
        return;
    }
    uint32_t frame = 0, first = 0, last = 0;
    if (type == 'L' && streaming && ParseResend(d, n, frame, first, last)) {
        ++resendRequests;
        const uint32_t slot = frame % kRing;
        if (ringFrame[slot] != frame) {
            // Gone from the camera's memory: the host gives it up.
            ++framesGone;
            uint8_t dropped[30];
            BuildStreamControl(settings.session, 'D', frame, dropped);
            stream.sendTo(dropped, sizeof dropped, hostAddress, hostPort);
            return;
        }
        if (first > last || last >= packets)
            return;
        for (uint32_t i = first; i <= last; ++i)
            sendPacket(slot, i, true);
        resent = true;
    }
}

void EmuCamera::State::streamLoop()
{
    uint64_t next = NowUs();
    while (run) {
        const double rate = o.fps != 0 ? o.fps : streaming ? info.res[std::min<size_t>(settings.resolution, info.res.size() - 1)].framerate : 0;
        const uint64_t now = NowUs();
        int wait = 5;
        if (streaming && !silent && rate != 0) {
            if (rate < 0 || now >= next) {
                sendFrame();
                // A sensor that fell behind its frame clock does not catch up with a burst of
                // frames: the schedule moves on from now.
                next = rate < 0 ? now : std::max(next + static_cast<uint64_t>(1e6 / rate), NowUs());
                wait = 0;
            } else {
                wait = static_cast<int>(std::min<uint64_t>((next - now) / 1000, 5));
            }
        } else {
            next = now;  // the first frame of a stream goes out at once
        }
        if (!serviceStream(wait))
            continue;
    }
}

bool EmuCamera::State::serviceStream(int waitMs)
{
    uint8_t buffer[kMaxDatagram];
    bool got = false;
    for (int k = 0; k < 256; ++k) {
        uint32_t from = 0;
        uint16_t port = 0;
        const int n = stream.receiveFrom(buffer, sizeof buffer, from, port);
        if (n <= 0)
            break;
        got = true;
        if (!silent)
            onStream(buffer, static_cast<size_t>(n), from, port);
    }
    if (resent) {
        // One "sent everything" mark after a batch of resends: the host asks again for what is
        // still missing. It names the last frame sent whole: resends answered while a frame is
        // on its way must not make the host ask for the part of it not yet sent.
        resent = false;
        sendAck(sentFrame);
    }
    if (!got && waitMs > 0) {
        std::vector<uint8_t> readable;
        WaitReadable({stream.fd()}, waitMs, readable);
    }
    return got;
}

EmuCamera::EmuCamera(EmuOptions options) : s_(std::make_unique<State>()) { s_->o = std::move(options); }

EmuCamera::~EmuCamera() { stop(); }

const std::string& EmuCamera::name() const { return s_->info.name; }
uint16_t EmuCamera::controlPort() const { return s_->controlPort; }
uint16_t EmuCamera::streamPort() const { return s_->streamPort; }

int64_t EmuCamera::value(uint32_t id) const
{
    std::lock_guard<std::mutex> g(s_->lock);
    auto it = s_->values.find(id);
    return it == s_->values.end() ? -1 : static_cast<int64_t>(it->second);
}

EmuStats EmuCamera::stats() const
{
    const State& s = *s_;
    return {s.framesSent.load(),    s.packetsSent.load(), s.packetsDropped.load(), s.resendRequests.load(),
            s.packetsResent.load(), s.opens.load(),       s.closes.load(),         s.requests.load(),
            s.lastFrameBytes.load(), s.framesGone.load()};
}

bool EmuCamera::start()
{
    State& s = *s_;
    if (!EmuDescription(s.o.model, s.info)) {
        error_ = "unknown model " + s.o.model;
        return false;
    }
    if (!ParseIpv4(s.o.address, s.address)) {
        error_ = "bad address " + s.o.address;
        return false;
    }
    s.info.name = !s.o.name.empty() ? s.o.name : s.o.model + "-" + std::to_string(getpid());
    s.info.serial = s.info.name;
    s.info.userName = s.info.name;
    std::memcpy(s.info.address[0], &s.address, 4);
    for (int i = 0; i < 6; ++i)
        s.info.mac[i] = static_cast<uint8_t>(0x02 + i);
    // Discovery hears broadcasts only on a socket bound to the broadcast address or to every
    // address; on loopback it is the loopback broadcast, so nothing of a real network reaches
    // it. Several emulated cameras may share the port.
    const bool loopback = (ntohl(s.address) >> 24) == 127;
    if (!s.discovery.open(loopback ? htonl(0x7FFFFFFFu) : 0, s.o.discoveryPort, true) || !s.control.open(s.address, 0) ||
        !s.stream.open(s.address, 0) || !s.stream.setReceiveBuffer(4 << 20)) {
        error_ = "cannot open the sockets";
        return false;
    }
    uint32_t a = 0;
    s.control.localAddress(a, s.controlPort);
    s.stream.localAddress(a, s.streamPort);
    s.info.controlPort = s.controlPort;
    s.info.streamPort = s.streamPort;
    for (const Param& p : s.info.params)
        s.values[p.id] = static_cast<uint32_t>(p.def);
    s.setUpMemories();
    s.rngControl.seed(s.o.seed);
    s.rngStream.seed(s.o.seed * 7919u + 1);
    s.run = true;
    s.controlThread = std::thread([&s] { s.controlLoop(); });
    s.streamThread = std::thread([&s] { s.streamLoop(); });
    return true;
}

void EmuCamera::stop()
{
    State& s = *s_;
    s.run = false;
    if (s.controlThread.joinable())
        s.controlThread.join();
    if (s.streamThread.joinable())
        s.streamThread.join();
    s.discovery.close();
    s.control.close();
    s.stream.close();
}

}  // namespace gige
