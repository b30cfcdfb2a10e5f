// The library's GigE datagrams against the emulated camera's own: each side writes what it sends
// and the other side must read the same fields back (the camera description both ways, the
// control requests, the stream settings and resend requests of the host, the stream packet
// headers and stream control datagrams of the camera). The two codecs are written apart, so a
// field at a wrong offset on either side fails here, where a round trip through one codec would
// not see it.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "sdk/gige/gige_packet.h"
#include "virtual/gige/gige_emulator.h"
#include "virtual/gige/gige_wire.h"

namespace {

namespace emu = gige::emu;

// A description with a distinct value in every field, so a field read from a neighbour's bytes
// shows.
emu::Description Filled()
{
    emu::Description d;
    // EmuDescription fills the whole description first. What is not assigned below, among it
    // version, flags, ioCount, bayer, res and params, keeps the GemT values. The check is an
    // EXPECT because an ASSERT cannot be used in a function that returns a value.
    EXPECT_TRUE(gige::EmuDescription("GemT", d));
    d.name = "cam-7";
    d.serial = "SN123";
    d.userName = "bench left";
    d.productionDate = "20260315";
    const uint8_t mac[6] = {0x00, 0x11, 0x22, 0xAA, 0xBB, 0xCC};
    std::memcpy(d.mac, mac, 6);
    d.addressByte = 0x5A;
    const uint8_t ip[3][4] = {{10, 0, 0, 7}, {10, 0, 1, 8}, {192, 168, 2, 9}};
    for (int i = 0; i < 3; ++i)
        std::memcpy(d.address[i], ip[i], 4);
    d.options = 0x25;
    // 3.45 has no exact float form, and ExpectSame compares with plain equality, so the value must
    // come back as the very same float, not merely a near one.
    d.pixelX = 3.45f;
    d.pixelY = 3.5f;
    d.headerKind = 1;
    d.defaultRes = 1;
    d.modelByte = 0x3C;
    d.modelDefaults[0] = 0x1111, d.modelDefaults[1] = 0x2222, d.modelDefaults[2] = 0x3333;
    // The values run from 1 to 64 without a repeat or a zero: block 2, index 3 gives 16 * 2 + 3 +
    // 1 = 36. A block or byte read from the wrong place therefore cannot match by chance.
    for (int b = 0; b < 4; ++b)
        for (int i = 0; i < 16; ++i)
            d.modelBlocks[b][i] = static_cast<uint8_t>(16 * b + i + 1);
    // Eight different bytes, so a swapped byte order or a shifted read changes the value.
    d.modelValue64 = 0x0102030405060708ull;
    d.controlPort = 4000;
    d.streamPort = 4001;
    d.flashAreas = {65536, 131072, 4096, 8192};
    d.eraseBlock = 2048;
    d.eepromSize = 4096;
    d.modelName = "GemT";
    d.productName = "GemT GigE Mono Trigger";
    d.fwVersion = "1.2.3";
    d.hwVersion = "4.5";
    d.fpgaVersion = "6.7";
    d.roiFactor[0] = 2, d.roiFactor[1] = 4, d.roiFactor[2] = 6, d.roiFactor[3] = 8;
    d.roiMin[0] = 32, d.roiMin[1] = 48;
    d.vminMargin = 11, d.sensorClock = 74250000, d.vmax = 65535;
    d.timeouts[0] = 101, d.timeouts[1] = 4002, d.timeouts[2] = 8003;
    d.trailerLength = 24;
    d.modelValue32 = 0xCAFEF00D;
    // The last item starts with 3 although its index is 2, so a reader that took the position for
    // the stored value would fail there.
    d.trailer = {{0, 24}, {1, 20}, {3, 8}};
    return d;
}

// The two sides use separate struct types, so the fields are compared one by one. The ASSERT
// checks on list sizes leave only this function when they fail; the calling test goes on.
void ExpectSame(const gige::GInfo& g, const emu::Description& d)
{
    EXPECT_EQ(g.version, d.version);
    EXPECT_EQ(g.name, d.name);
    EXPECT_EQ(g.serial, d.serial);
    EXPECT_EQ(g.userName, d.userName);
    EXPECT_EQ(g.productionDate, d.productionDate);
    // EXPECT_EQ on two plain arrays would compare their addresses, hence memcmp here and for the
    // other array fields.
    EXPECT_EQ(0, std::memcmp(g.mac, d.mac, 6));
    EXPECT_EQ(g.addressByte, d.addressByte);
    EXPECT_EQ(0, std::memcmp(g.address, d.address, sizeof d.address));
    EXPECT_EQ(g.flags, d.flags);
    EXPECT_EQ(g.options, d.options);
    EXPECT_EQ(g.pixelX, d.pixelX);
    EXPECT_EQ(g.pixelY, d.pixelY);
    EXPECT_EQ(g.ioCount, d.ioCount);
    EXPECT_EQ(g.bayer, d.bayer);
    EXPECT_EQ(g.headerKind, d.headerKind);
    EXPECT_EQ(g.defaultRes, d.defaultRes);
    EXPECT_EQ(g.modelByte, d.modelByte);
    EXPECT_EQ(0, std::memcmp(g.modelDefaults, d.modelDefaults, sizeof d.modelDefaults));
    EXPECT_EQ(0, std::memcmp(g.modelBlocks, d.modelBlocks, sizeof d.modelBlocks));
    EXPECT_EQ(g.modelValue64, d.modelValue64);
    EXPECT_EQ(g.controlPort, d.controlPort);
    EXPECT_EQ(g.streamPort, d.streamPort);
    EXPECT_EQ(g.flashAreas, d.flashAreas);
    EXPECT_EQ(g.eraseBlock, d.eraseBlock);
    EXPECT_EQ(g.eepromSize, d.eepromSize);
    EXPECT_EQ(g.modelName, d.modelName);
    EXPECT_EQ(g.productName, d.productName);
    EXPECT_EQ(g.fwVersion, d.fwVersion);
    EXPECT_EQ(g.hwVersion, d.hwVersion);
    EXPECT_EQ(g.fpgaVersion, d.fpgaVersion);
    EXPECT_EQ(0, std::memcmp(g.roiFactor, d.roiFactor, sizeof d.roiFactor));
    EXPECT_EQ(0, std::memcmp(g.roiMin, d.roiMin, sizeof d.roiMin));
    EXPECT_EQ(g.vminMargin, d.vminMargin);
    EXPECT_EQ(g.sensorClock, d.sensorClock);
    EXPECT_EQ(g.vmax, d.vmax);
    EXPECT_EQ(0, std::memcmp(g.timeouts, d.timeouts, sizeof d.timeouts));
    EXPECT_EQ(g.trailerLength, d.trailerLength);
    EXPECT_EQ(g.modelValue32, d.modelValue32);
    // The sizes must agree before the loop, which indexes g by d's length. The same guard stands
    // before the resolutions and the parameters.
    ASSERT_EQ(g.trailer.size(), d.trailer.size());
    for (size_t i = 0; i < d.trailer.size(); ++i) {
        EXPECT_EQ(g.trailer[i].kind, d.trailer[i].kind) << "trailer item " << i;
        EXPECT_EQ(g.trailer[i].offset, d.trailer[i].offset) << "trailer item " << i;
    }
    ASSERT_EQ(g.res.size(), d.res.size());
    for (size_t i = 0; i < d.res.size(); ++i) {
        const gige::GResolution& a = g.res[i];
        const emu::Resolution& b = d.res[i];
        // All eight fields go into one check, so a failure names the resolution's index but not
        // the field that differs.
        EXPECT_TRUE(a.width == b.width && a.height == b.height && a.framerate == b.framerate &&
                    a.numerator == b.numerator && a.denominator == b.denominator && a.line8 == b.line8 &&
                    a.line16 == b.line16 && a.frameLines == b.frameLines)
            << "resolution " << i;
    }
    ASSERT_EQ(g.params.size(), d.params.size());
    for (size_t i = 0; i < d.params.size(); ++i) {
        const gige::GParam& a = g.params[i];
        const emu::Param& b = d.params[i];
        EXPECT_TRUE(a.id == b.id && a.min == b.min && a.max == b.max && a.def == b.def) << "parameter " << i;
    }
}

}  // namespace

TEST(GigeWire, TheCamerasDescriptionReadsTheSameInTheLibrary)
{
    const emu::Description d = Filled();
    const std::vector<uint8_t> reply = emu::DiscoveryReply(d);
    // Guards both the four-byte prefix read and the subtraction size() - 4, which would wrap round
    // to a huge length on a shorter reply.
    ASSERT_GT(reply.size(), 4u);
    // The length 4 is given because the prefix holds a zero byte; built from the bare literal, the
    // string would end after "XW". The description body starts right behind these four bytes.
    EXPECT_EQ(std::string(reply.begin(), reply.begin() + 4), std::string("XW\0B", 4));
    gige::GInfo g;
    ASSERT_TRUE(gige::gige_unpack(reply.data() + 4, reply.size() - 4, "10.0.0.7", g));
    ExpectSame(g, d);
    // Every emulated model's description too, as the camera sends it.
    for (const std::string& model : gige::EmuModels()) {
        // Failures inside ExpectSame point at lines of the helper, so the trace is what tells
        // which model was being compared.
        SCOPED_TRACE(model);
        emu::Description m;
        ASSERT_TRUE(gige::EmuDescription(model, m));
        // Set before encoding, so that the body and the later comparison both carry the listed
        // name.
        m.modelName = model;
        const std::vector<uint8_t> body = emu::EncodeDescription(m);
        // A fresh GInfo for each model, so nothing left from the previous one can pass for a
        // decoded field.
        gige::GInfo gm;
        ASSERT_TRUE(gige::gige_unpack(body.data(), body.size(), "127.0.0.1", gm));
        ExpectSame(gm, m);
    }
}

TEST(GigeWire, TheLibrarysDescriptionReadsTheSameInTheCamera)
{
    // The library writes a description (as a camera of its own tests would); the camera's
    // decoder must find every field where the library put it.
    const emu::Description d = Filled();
    const std::vector<uint8_t> body = emu::EncodeDescription(d);
    // Unpacking a camera body is just a way to get a fully filled GInfo; the test above checks
    // that step against d. Here g is the reference: it is packed by the library, decoded by the
    // camera, and compared with the result.
    gige::GInfo g;
    ASSERT_TRUE(gige::gige_unpack(body.data(), body.size(), "10.0.0.7", g));
    const std::vector<uint8_t> again = gige::gige_pack(g);
    emu::Description back;
    ASSERT_TRUE(emu::DecodeDescription(again.data(), again.size(), back));
    ExpectSame(g, back);
}

TEST(GigeWire, ControlRequestsOfTheLibraryReadTheSameInTheCamera)
{
    struct Case {
        const char* what;
        uint32_t cmd, a0, a1, a2, a3;
        // The letter the camera must report, which is not always the one put into the command
        // below.
        char letter;
    };
    const Case cases[] = {
        {"open", gige::kCmdOpen, 0, 0, 0, 0, 'O'},
        {"close", gige::kCmdClose, 0, 0, 0, 0, 'C'},
        {"put with arguments", gige::kCmdExpoTimeGain, 12345, 678, 0x01020304, 0xA0B0C0D0, 'P'},
        {"get", gige::kCmdTemperature, 9, 0, 0, 0, 'G'},
    };
    // Incremented before each request, so the first carries 0x11223345 and no two cases share a
    // number.
    uint32_t sequence = 0x11223344;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        gige::GCmd cmd;
        cmd.cmd = c.cmd;
        cmd.args[0] = c.a0, cmd.args[1] = c.a1, cmd.args[2] = c.a2, cmd.args[3] = c.a3;
        // Open and close go in as 'P' too, yet the camera must report 'O' and 'C', so those
        // letters have to follow from the command number and not from this field.
        cmd.letter = static_cast<uint8_t>(c.letter == 'G' ? 'G' : 'P');
        cmd.session = 0x6B;
        std::vector<uint8_t> d;
        gige::BuildRequest(cmd, ++sequence, d);
        emu::Request v;
        ASSERT_TRUE(emu::ParseRequest(d.data(), d.size(), v));
        EXPECT_EQ(v.session, 0x6B);
        EXPECT_EQ(v.letter, static_cast<uint8_t>(c.letter));
        // For open and close only the session and the letter are compared; sequence, command and
        // arguments are checked for the put and get cases.
        if (c.letter == 'O' || c.letter == 'C')
            continue;
        EXPECT_EQ(v.sequence, sequence);
        EXPECT_EQ(v.cmd, c.cmd);
        EXPECT_EQ(v.args[0], c.a0);
        EXPECT_EQ(v.args[1], c.a1);
        EXPECT_EQ(v.args[2], c.a2);
        EXPECT_EQ(v.args[3], c.a3);
    }

    // A block write (the user name): arguments 0 and 1 at 12 and 16, the text from 20.
    gige::GCmd name;
    name.cmd = gige::kCmdName;
    name.args[0] = 5;
    name.args[1] = 0;
    name.session = 2;
    const std::string text = "left bench";
    // The text goes in without a terminating zero, so its length has to come from the payload
    // size.
    name.payload.assign(text.begin(), text.end());
    std::vector<uint8_t> d;
    gige::BuildRequest(name, 9, d);
    emu::Request v;
    ASSERT_TRUE(emu::ParseRequest(d.data(), d.size(), v));
    EXPECT_EQ(v.cmd, gige::kCmdName);
    EXPECT_EQ(v.args[0], 5u);
    // The camera's payload begins at argument 0, so two four-byte arguments precede the text: 8 +
    // 10 = 18 bytes at least. A longer payload is accepted, and a shorter one stops the test
    // before the read below.
    ASSERT_GE(v.payloadLength, 8 + text.size());
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(v.payload) + 8, text.size()), text);
}

TEST(GigeWire, StreamDatagramsReadTheSameOnBothSides)
{
    // The host's stream settings, as the camera reads them.
    for (uint32_t payload : {1408u, 4000u, 8000u}) {
        SCOPED_TRACE(payload);
        gige::StreamSettings s;
        s.session = 0x21, s.resolution = 2, s.bits16 = 1, s.payloadSize = payload;
        // The bytes 01 to 08 each occur once, so swapped bytes or exchanged fields show up.
        s.left = 0x0102, s.top = 0x0304, s.width = 0x0506, s.height = 0x0708;
        uint8_t d[30];
        gige::BuildStreamSettings(s, 'S', d);
        emu::StreamSettings back;
        // Starts at 0, so the 'S' can only come from the parser; later the left-over 'S' does the
        // same service for the 'T' check.
        uint8_t type = 0;
        ASSERT_TRUE(emu::ParseStreamSettings(d, sizeof d, back, type));
        EXPECT_EQ(type, 'S');
        EXPECT_EQ(back.session, 0x21);
        EXPECT_EQ(back.resolution, 2);
        EXPECT_EQ(back.bits16, 1);
        EXPECT_EQ(back.payloadSize, payload);
        EXPECT_EQ(back.left, 0x0102);
        EXPECT_EQ(back.top, 0x0304);
        EXPECT_EQ(back.width, 0x0506);
        EXPECT_EQ(back.height, 0x0708);
        gige::BuildStreamSettings(s, 'T', d);
        ASSERT_TRUE(emu::ParseStreamSettings(d, sizeof d, back, type));
        EXPECT_EQ(type, 'T');
    }

    // The host's resend request.
    uint8_t l[30];
    // The frame and the two packet numbers share no byte, so first and last cannot be exchanged
    // unnoticed. The 4 and the 'L' are not among the values ParseResend hands back.
    gige::BuildStreamControl(4, 'L', 0x01020304, 0x0A0B, 0x0C0D, l);
    uint32_t frame = 0, first = 0, last = 0;
    ASSERT_TRUE(emu::ParseResend(l, sizeof l, frame, first, last));
    EXPECT_EQ(frame, 0x01020304u);
    EXPECT_EQ(first, 0x0A0Bu);
    EXPECT_EQ(last, 0x0C0Du);

    // The camera's packet headers, as the library reads them, for both header kinds.
    for (uint8_t kind : {0, 1}) {
        // Cast to int because a uint8_t would be printed as a control character.
        SCOPED_TRACE(static_cast<int>(kind));
        // The library is told the header's length and the camera its kind, so this line ties the
        // two together: kind 0 is 16 bytes, kind 1 is 18.
        const uint32_t header = kind ? 18 : 16;
        // Four bytes more than the header, so the packet is 20 or 22 bytes long. The 0xEE fill
        // keeps a header byte that was never written from passing as zero.
        std::vector<uint8_t> p(header + 4, 0xEE);
        emu::BuildPacketHeader(0x11121314, 0x21222324, 0x31323334, kind, p.data());
        gige::StreamHeader h{};
        ASSERT_TRUE(gige::ParseStreamHeader(p.data(), p.size(), header, h));
        EXPECT_EQ(h.frame, 0x11121314u);
        EXPECT_EQ(h.packet, 0x21222324u);
        EXPECT_EQ(h.count, 0x31323334u);
        // And the library's header as the camera's reader sees it.
        gige::BuildStreamHeader({7, 8, 9}, header, p.data());
        // The buffer is reused, but 7, 8 and 9 differ from the camera's earlier numbers, so stale
        // fields would fail the checks.
        uint32_t f = 0, k = 0, n = 0;
        ASSERT_TRUE(emu::ParsePacketHeader(p.data(), p.size(), kind, f, k, n));
        EXPECT_EQ(f, 7u);
        EXPECT_EQ(k, 8u);
        EXPECT_EQ(n, 9u);
    }

    // The camera's stream control datagrams against the library's layout of the same.
    for (uint8_t type : {'A', 'D'}) {
        // Neither array is initialised, so the comparison of all 30 bytes holds only if both
        // builders write every one of them, unused places included.
        uint8_t ours[30], theirs[30];
        emu::BuildStreamControl(6, type, 0x0badcafe, ours);
        // The two zeros take the places of the first and last packet in the resend request. The
        // camera's builder has no such arguments and must produce the same bytes there by itself.
        gige::BuildStreamControl(6, type, 0x0badcafe, 0, 0, theirs);
        EXPECT_EQ(0, std::memcmp(ours, theirs, 30)) << type;
    }
}
