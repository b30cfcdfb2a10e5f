// The GigE datagrams: the camera description's decode (every truncation, bad magic, oversized
// texts and blocks), its validation rules, the control request layouts, response decoding and
// the stream datagrams.
#include <gtest/gtest.h>

#include <functional>

#include "sdk/gige/gige_packet.h"
#include "tests/gige/emu_info.h"
#include "virtual/gige/gige_emulator.h"

using namespace gige;

namespace {

// The valid description that the tests alter one point at a time. It uses EXPECT because a fatal
// ASSERT can only stand in a function returning void.
GInfo Described(const char* model = "GemA")
{
    GInfo g;
    EXPECT_TRUE(EmuDescription(model, g));
    g.name = "cam1";
    g.userName = "bench left";
    // The same address as the sender given to gige_unpack and gige_fix, in network byte order at
    // the start of the 16-byte address slot.
    uint8_t ip[4] = {10, 0, 0, 7};
    std::memcpy(g.address[0], ip, 4);
    g.controlPort = 4000;
    g.streamPort = 4001;
    return g;
}

// The result comes back even when decoding failed, so a caller that passes no ok has to judge it
// by its content.
GInfo RoundTrip(const GInfo& in, bool* ok = nullptr)
{
    std::vector<uint8_t> body = gige_pack(in);
    GInfo out;
    const bool r = gige_unpack(body.data(), body.size(), "10.0.0.7", out);
    if (ok)
        *ok = r;
    return out;
}

}  // namespace

TEST(GigePacket, DescriptionSurvivesEncodeAndDecode)
{
    const GInfo in = Described();
    bool ok = false;
    GInfo out = RoundTrip(in, &ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(out.name, "cam1");
    EXPECT_EQ(out.userName, "bench left");
    EXPECT_EQ(out.ip, "10.0.0.7");
    EXPECT_EQ(out.controlPort, 4000);
    EXPECT_EQ(out.streamPort, 4001);
    EXPECT_EQ(out.flags, in.flags);
    ASSERT_EQ(out.res.size(), in.res.size());
    EXPECT_EQ(out.res[1].width, 960u);
    EXPECT_EQ(out.res[1].numerator, 2u);
    ASSERT_EQ(out.params.size(), in.params.size());
    EXPECT_EQ(out.param(11)->max, 1000000);
    ASSERT_EQ(out.trailer.size(), 2u);
    EXPECT_EQ(out.trailer[1].offset, 12);
    EXPECT_EQ(out.flashAreas, in.flashAreas);
    EXPECT_EQ(out.fwVersion, "1.0.0");
    // Decoding and validation are separate steps: gige_unpack checks the layout, gige_fix the
    // meaning. A description that went through both functions must pass both.
    EXPECT_TRUE(gige_fix(out, "10.0.0.7"));
}

// Every field is tested against what remains: no prefix of a valid body decodes.
TEST(GigePacket, EveryTruncatedBodyIsRejected)
{
    const std::vector<uint8_t> body = gige_pack(Described());
    GInfo out;
    for (size_t n = 0; n < body.size(); ++n) {
        // Each prefix gets an allocation of its own, so that a read past its end leaves the buffer
        // and a memory checker can see it.
        std::vector<uint8_t> cut(body.begin(), body.begin() + n);
        EXPECT_FALSE(gige_unpack(cut.data(), cut.size(), "x", out)) << n;
    }
    // The whole body decodes, which shows that the cuts alone caused the refusals above.
    EXPECT_TRUE(gige_unpack(body.data(), body.size(), "x", out));
}

TEST(GigePacket, MalformedBodiesAreRejected)
{
    const std::vector<uint8_t> good = gige_pack(Described());
    // The cases rely on the body's layout: byte 0 is the version, byte 1 the size of the name
    // field, byte 2 the length of the name in it, and the last two bytes are the magic.
    const std::vector<std::pair<const char*, std::function<void(std::vector<uint8_t>&)>>> cases = {
        {"bad magic", [](std::vector<uint8_t>& b) { b.back() = 'Z'; }},
        {"version 2", [](std::vector<uint8_t>& b) { b[0] = 2; }},
        {"name longer than its field", [](std::vector<uint8_t>& b) { b[2] = static_cast<uint8_t>(b[1] + 1); }},
        {"no parameters",
         [](std::vector<uint8_t>& b) {
             // The parameter block is the last one before the magic: count 0, length 0.
             const size_t params = b.size() - 2 - 16 * 4 - 3;
             // Removes the 3-byte block header and four 16-byte entries, 67 bytes in all, and
             // leaves the magic. This holds only while the GemA description has four parameters.
             b.erase(b.begin() + static_cast<long>(params), b.end() - 2);
             // An empty block header takes their place, so the body stays well formed and only the
             // lack of parameters can refuse it.
             b.insert(b.end() - 2, {0, 0, 0});
         }},
    };
    for (const auto& [what, mutate] : cases) {
        std::vector<uint8_t> b = good;
        mutate(b);
        GInfo out;
        EXPECT_FALSE(gige_unpack(b.data(), b.size(), "x", out)) << what;
    }
}

// A block that announces more entries than it holds keeps only the whole entries it has; a
// camera listing more resolutions than a model record holds keeps the first ones.
TEST(GigePacket, BlocksAreBoundedByTheirLengthAndTheModelTable)
{
    GInfo in = Described();
    in.params.push_back({20, 0, 10, 5});
    std::vector<uint8_t> b = gige_pack(in);
    // Counted back from the end: 2 bytes of magic, 16 for each parameter, then the count byte
    // directly before the entries. With five parameters that is 83 bytes before the end.
    const size_t count = b.size() - 2 - 16 * in.params.size() - 1;
    b[count] = 200;  // count byte claims 200 parameters
    GInfo out;
    ASSERT_TRUE(gige_unpack(b.data(), b.size(), "x", out));
    EXPECT_EQ(out.params.size(), in.params.size());

    in = Described();
    in.res.assign(20, in.res[1]);
    in.res[0] = Described().res[0];
    out = RoundTrip(in);
    // The surplus resolutions are dropped without refusing the camera, which stays usable with the
    // ones kept.
    EXPECT_EQ(out.res.size(), kMaxResolutions);
}

TEST(GigePacket, ValidationRules)
{
    struct Case {
        const char* what;
        std::function<void(GInfo&)> change;
        bool accepted;
    };
    // The cases show the flag bits in use: exactly one of bits 0 to 2 names the sensor, bit 4
    // marks a mono camera, bit 19 the software trigger, bit 20 the trigger that needs IO lines and
    // bit 21 the single trigger. The base is mono, so clearing bit 4 alone makes its pattern
    // contradict its flags.
    const Case cases[] = {
        {"no sensor flag", [](GInfo& g) { g.flags &= ~7ull; }, false},
        {"two sensor flags", [](GInfo& g) { g.flags |= 1; }, false},
        {"first resolution binned", [](GInfo& g) { g.res[0].numerator = 2; }, false},
        {"later resolution larger", [](GInfo& g) { g.res[1].width = 4000; }, false},
        {"resolution without rate", [](GInfo& g) { g.res[1].framerate = 0; }, false},
        {"default resolution past the list", [](GInfo& g) { g.defaultRes = 2; }, false},
        {"trigger without IO lines", [](GInfo& g) { g.flags |= (1ull << 20) | (1ull << 19); }, false},
        {"trigger without software trigger", [](GInfo& g) { g.flags |= 1ull << 20, g.ioCount = 2; }, false},
        {"IO lines without trigger", [](GInfo& g) { g.ioCount = 1; }, false},
        {"single trigger alone", [](GInfo& g) { g.flags |= 1ull << 21; }, false},
        {"colour camera with mono pattern", [](GInfo& g) { g.flags &= ~(1ull << 4); }, false},
        {"parameter default outside its range", [](GInfo& g) { g.params[0].def = 0; }, false},
        {"fan range from 1", [](GInfo& g) { g.params.push_back({4124, 1, 10, 1}); }, false},
        {"odd region factor", [](GInfo& g) { g.roiFactor[2] = 3; }, false},
        {"two flash areas", [](GInfo& g) { g.flashAreas.pop_back(); }, false},
        {"flash area not in KiB", [](GInfo& g) { g.flashAreas[1] = 1500; }, false},
        {"no speed parameter", [](GInfo& g) { g.params.erase(g.params.begin() + 2); }, false},
        {"bandwidth speed without timings",
         [](GInfo& g) { g.flags |= 1ull << 38, g.params.erase(g.params.begin() + 2); }, false},
        {"mono with colour pattern and curve", [](GInfo& g) { g.bayer = 2, g.options |= 1; }, true},
        // A stream's memory follows the largest resolution: bounded by the stream settings' 16-bit
        // region fields and by a plausible sensor (64 megapixels).
        {"16384 x 8192", [](GInfo& g) { g.res[0].width = 16384, g.res[0].height = 8192; }, false},
        {"wider than a region field", [](GInfo& g) { g.res[0].width = 70000, g.res[0].height = 16; }, false},
        {"9344 x 7000", [](GInfo& g) { g.res[0].width = 9344, g.res[0].height = 7000; }, true},
    };
    // The size cases separate two limits. 70000 x 16 is only 1120000 pixels, so its width alone
    // refuses it, being over 65535. 16384 x 8192 fits the fields but has 134217728 pixels, while
    // 9344 x 7000 with 65408000 still passes.
    for (const Case& c : cases) {
        // Built anew for each case, because gige_fix also changes the description it checks.
        GInfo g = Described();
        c.change(g);
        EXPECT_EQ(gige_fix(g, "10.0.0.7"), c.accepted) << c.what;
    }
    // This contradiction is corrected, not refused: a mono camera gets the mono pattern 4 and
    // loses option bit 0.
    GInfo mono = Described();
    mono.bayer = 2;
    mono.options = 1;
    ASSERT_TRUE(gige_fix(mono, "10.0.0.7"));
    EXPECT_EQ(mono.bayer, 4);
    EXPECT_EQ(mono.options & 1, 0u);
}

TEST(GigePacket, ValidationFillsNamesFromAddresses)
{
    GInfo g = Described();
    g.name.clear();
    g.serial.clear();
    // With neither an address nor an ip of its own, the description must take the sender's
    // address, which differs here from the base's 10.0.0.7.
    std::memset(g.address[0], 0, 16);
    g.ip.clear();
    const uint8_t mac[6] = {0x00, 0x11, 0x22, 0xAA, 0xBB, 0xCC};
    std::memcpy(g.mac, mac, 6);
    // Cleared first, to show that validation sets it whatever the camera announced.
    g.flags &= ~(1ull << 45);
    ASSERT_TRUE(gige_fix(g, "192.168.1.9"));
    EXPECT_EQ(g.ip, "192.168.1.9");
    EXPECT_EQ(g.name, "192.168.1.9");
    EXPECT_EQ(g.serial, "001122AABBCC");
    EXPECT_TRUE(g.flags & (1ull << 45));  // network transport bit
    // The serial falls back in steps: the camera's own, then the MAC as twelve hex digits, then
    // the name.
    GInfo noMac = Described();
    noMac.serial.clear();
    ASSERT_TRUE(gige_fix(noMac, "10.0.0.7"));
    EXPECT_EQ(noMac.serial, "cam1");
}

TEST(GigePacket, RequestLayouts)
{
    // payload is the number of bytes handed in, length the size of the finished datagram,
    // payloadAt the offset where the payload begins, and letter the type in byte 3.
    struct Case {
        const char* what;
        uint32_t cmd;
        uint32_t a0, a1;
        size_t payload;
        size_t length;
        size_t payloadAt;
        uint8_t letter;
    };
    // A payload follows 12 header bytes, or 14 when argument 1 is nonzero and two index bytes come
    // between: 256 bytes make 268, 1024 bytes make 1038. A name request has 1300 bytes however
    // short the name. Flash areas are numbered in the upper half of the command, so area 2 gives
    // 0x24005, and 20 bytes precede its data.
    const Case cases[] = {
        {"open", kCmdOpen, 0, 0, 0, 30, 0, 'O'},
        {"close", kCmdClose, 0, 0, 0, 30, 0, 'C'},
        {"put with arguments", kCmdExpoTime, 12345, 7, 0, 30, 0, 'P'},
        {"payload, argument 1 zero", kCmdGamma, 0, 0, 256, 12 + 256, 12, 'P'},
        {"payload with block index", kCmdGamma, 1, 3, 1024, 14 + 1024, 14, 'P'},
        {"name", kCmdName, 0, 0, 10, 1300, 20, 'P'},
        {"flash write", kCmdFlashWrite, 2048, 0, 1024, 1040, 16, 'P'},
        {"flash area write", 0x4005 + 2 * 0x10000, 1024, 0, 1024, 1044, 20, 'P'},
    };
    for (const Case& c : cases) {
        GCmd cmd;
        cmd.cmd = c.cmd;
        cmd.args[0] = c.a0;
        cmd.args[1] = c.a1;
        cmd.session = 9;
        // The bytes run 1, 4, 7 and so on, so a payload placed one byte off shows 1 or 7 where the
        // check below wants 4.
        for (size_t i = 0; i < c.payload; ++i)
            cmd.payload.push_back(static_cast<uint8_t>(i * 3 + 1));
        std::vector<uint8_t> d;
        BuildRequest(cmd, 77, d);
        ASSERT_EQ(d.size(), c.length) << c.what;
        EXPECT_EQ(d[0], 'X');
        EXPECT_EQ(d[2], 9);
        EXPECT_EQ(d[3], c.letter) << c.what;
        GRequestView v;
        ASSERT_TRUE(ParseRequest(d.data(), d.size(), v)) << c.what;
        // Open and close carry nothing after the first four bytes, neither sequence nor command,
        // so the checks below do not apply to them.
        if (c.letter == 'O' || c.letter == 'C') {
            EXPECT_TRUE(std::all_of(d.begin() + 4, d.end(), [](uint8_t b) { return b == 0; }));
            continue;
        }
        EXPECT_EQ(v.sequence, 77u);
        EXPECT_EQ(v.cmd, c.cmd);
        if (c.payload)
            EXPECT_EQ(d[c.payloadAt + 1], 4) << c.what;  // second payload byte
        else
            EXPECT_EQ(v.args[0], c.a0);
        // Each index has a single byte here, so these arguments must stay below 256.
        if (c.payloadAt == 14) {
            EXPECT_EQ(d[12], c.a0);
            EXPECT_EQ(d[13], c.a1);
        }
    }
}

TEST(GigePacket, ResponsePayloadsMustHaveTheirCommandsSize)
{
    std::vector<uint8_t> out;
    // A flash read answer is 4 leading bytes and 1024 of data, 1028 exactly. One byte less is
    // refused and leaves the output empty.
    EXPECT_FALSE(DecodeResponse(kCmdFlashRead, 0, std::vector<uint8_t>(1027, 1), out));
    EXPECT_TRUE(out.empty());
    EXPECT_TRUE(DecodeResponse(kCmdFlashRead, 0, std::vector<uint8_t>(1028, 1), out));
    EXPECT_EQ(out.size(), 1024u);
    // An area read has 8 leading bytes instead of 4: 1032 - 8 = 1024.
    EXPECT_TRUE(DecodeResponse(0x4004 + 0x10000, 0, std::vector<uint8_t>(1032, 1), out));
    EXPECT_EQ(out.size(), 1024u);

    // The first four bytes give the length of the data. Of the 1288 bytes at most 1280 can be
    // data, so 1281 is the first length that cannot fit.
    std::vector<uint8_t> eeprom(1288, 5);
    Put32(eeprom.data(), 100);
    EXPECT_TRUE(DecodeResponse(kCmdEepromRead, 100, eeprom, out));
    EXPECT_EQ(out.size(), 100u);
    EXPECT_FALSE(DecodeResponse(kCmdEepromRead, 99, eeprom, out));  // more than asked for
    // The request is for 2000 bytes, so the refusal comes from the payload's size and not from the
    // amount asked for.
    Put32(eeprom.data(), 1281);
    EXPECT_FALSE(DecodeResponse(kCmdEepromRead, 2000, eeprom, out));  // beyond the payload
    Put32(eeprom.data(), 0);
    EXPECT_FALSE(DecodeResponse(kCmdEepromRead, 2000, eeprom, out));

    // A command without a fixed answer size hands its payload on whole.
    EXPECT_TRUE(DecodeResponse(kCmdGain, 0, {1, 2, 3}, out));
    EXPECT_EQ(out.size(), 3u);
}

TEST(GigePacket, StreamDatagrams)
{
    // The largest payload that fits the MTU with the stream header, 20 bytes of IPv4 and 8 of UDP.
    // For 8000 bytes and an 18-byte header that is 8000 + 18 + 28 = 8046, so an MTU of 8045 drops
    // to 4000. With a 16-byte header the limit is 8044, which 8043 just misses.
    const struct {
        uint32_t mtu, header, payload;
    } sizes[] = {{9000, 16, 8000}, {4500, 16, 4000}, {1500, 16, 1408}, {8043, 16, 4000}, {8045, 18, 4000},
                 {8046, 18, 8000}};
    for (const auto& s : sizes)
        EXPECT_EQ(PayloadSizeFor(s.mtu, s.header), s.payload) << s.mtu;
    for (uint32_t p : {1408u, 4000u, 8000u})
        EXPECT_EQ(PayloadSizeOfCode(PacketSizeCode(p)), p);

    for (uint32_t header : {16u, 18u}) {
        // Ten bytes more than the header, since a datagram that ends with its header is refused
        // below.
        std::vector<uint8_t> d(header + 10, 0);
        BuildStreamHeader({7, 3, 40}, header, d.data());
        StreamHeader h{};
        ASSERT_TRUE(ParseStreamHeader(d.data(), d.size(), header, h));
        EXPECT_EQ(h.frame, 7u);
        EXPECT_EQ(h.packet, 3u);
        EXPECT_EQ(h.count, 40u);
        EXPECT_FALSE(ParseStreamHeader(d.data(), header, header, h));  // no payload
    }

    StreamSettings s;
    s.session = 3, s.resolution = 1, s.bits16 = 1, s.payloadSize = 4000, s.left = 8, s.width = 640, s.height = 480;
    // BuildStreamSettings is not told the buffer's size, so the array must hold the whole
    // datagram.
    uint8_t d[30];
    BuildStreamSettings(s, 'S', d);
    EXPECT_EQ(d[6], 2);
    StreamSettings back;
    uint8_t type = 0;
    ASSERT_TRUE(ParseStreamSettings(d, sizeof d, back, type));
    EXPECT_EQ(type, 'S');
    EXPECT_EQ(back.payloadSize, 4000u);
    // 640 does not fit one byte, so a lost or swapped half of the field would show here.
    EXPECT_EQ(back.width, 640);
    EXPECT_EQ(back.left, 8);
}
