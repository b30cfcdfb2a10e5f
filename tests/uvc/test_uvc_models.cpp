// The extension-unit models GavraA to GavraJ over a fake transport that holds a register file
// and the control unit's values: each row sets a control, checks what reached the camera and
// reads it back; then the generic controls (ranges, white balance, the auto-exposure window),
// the guards against device values that would divide by zero, and the retried register reads.
#include <gtest/gtest.h>
#include <cstring>
#include <map>
#include <vector>

#include "app/uvc/gavraxu.h"
#include "platform/video/v4l2_io.h"

using namespace uvc;

namespace {

constexpr uint8_t kCtrl = 3, kReg = 4;

struct FakeXu : XuTransport {
    std::map<uint16_t, int> regs;
    std::map<uint8_t, std::vector<uint8_t>> controls;
    uint16_t address8 = 0, address16 = 0;
    int failReads = 0;  // register value reads that fail before one succeeds
    int requests = 0;
    HRESULT xuQuery(uint8_t unit, uint8_t sel, bool set, uint8_t* data, uint16_t size) override
    {
        ++requests;
        if (unit == kCtrl) {
            auto& c = controls[sel];
            if (set) {
                c.assign(data, data + size);
                return S_OK;
            }
            if (c.size() != size)
                return E_FAIL;
            std::memcpy(data, c.data(), size);
            return S_OK;
        }
        if (unit != kReg)
            return E_FAIL;
        if (sel == SelAddress8 || sel == SelAddress16) {
            (sel == SelAddress8 ? address8 : address16) = uint16_t(data[0] | data[1] << 8);
            return S_OK;
        }
        const uint16_t a = sel == SelValue8 ? address8 : address16;
        if (set) {
            regs[a] = size == 1 ? data[0] : data[0] | data[1] << 8;
            return S_OK;
        }
        if (failReads > 0) {
            --failReads;
            return E_FAIL;
        }
        data[0] = uint8_t(regs[a]);
        if (size == 2)
            data[1] = uint8_t(regs[a] >> 8);
        return S_OK;
    }
    std::vector<uint8_t> record() { return controls[SelExposure]; }
};

struct Fixture {
    FakeXu fake;
    std::unique_ptr<GavraXu> xu;
    Fixture(uint16_t vid, uint16_t pid) : xu(GavraXu::forDevice(vid, pid))
    {
        if (xu)
            xu->init(&fake, {kCtrl, kReg});
    }
};

struct Row {
    const char* what;
    uint16_t vid, pid;
    std::map<uint16_t, int> preset;
    int type, value;
    std::map<uint16_t, int> registers;  // expected after the set
    std::vector<uint8_t> record;        // expected exposure record (empty: none sent)
    int readBack;
};

}  // namespace

TEST(UvcModels, EachModelsRegisterMapWritesAndReadsBack)
{
    const Row rows[] = {
        {"A gain 150", 0xaa47, 0x921b, {}, XuGain, 150, {{0x350B, 0x18}}, {}, 150},
        {"A exposure 10 ms", 0xaa47, 0x921b, {}, XuExposure, 10000, {}, {0x22, 0x03, 0xF3, 0x00}, 9976},
        {"A exposure past the frame", 0xaa47, 0x921b, {}, XuExposure, 3000000, {}, {0xFF, 0xFF, 0xFB, 0xFF}, 2690411},
        {"B gain 450", 0xaa47, 0x1301, {}, XuGain, 450, {{0x3E08, 15}, {0x3E09, 35}}, {}, 439},
        {"B exposure 10 ms", 0xaa47, 0x1301, {}, XuExposure, 10000, {}, {0x00, 0x2A, 0x30}, 10000},
        {"D gain 150", 0xaa47, 0x210c, {}, XuGain, 150, {{0x3E08, 3}, {0x3E09, 48}}, {}, 149},
        {"C exposure 0", 0xaa47, 0x210a, {}, XuExposure, 0, {}, {0x63, 0x04, 0x00, 0x65, 0x04, 0x00}, 22},
        {"C gain 100", 0xaa47, 0x210b, {}, XuGain, 100, {{0x3014, 0}}, {}, 100},
        {"E gain 250", 0x0a47, 0x310a, {}, XuGain, 250, {{0x305E, 0x2018}}, {}, 250},
        {"E exposure 10 ms", 0xaa47, 0x310b, {{0x300C, 1000}}, XuExposure, 10000, {{0x3012, 3826}}, {}, 9998},
        {"F exposure 10 ms", 0x0a47, 0x510a, {{0x300C, 1000}}, XuExposure, 10000, {{0x3012, 3826}}, {}, 9998},
        {"G gain 200", 0xaa47, 0x510b, {}, XuGain, 200, {{0x30E8, 20}, {0x30E9, 0}}, {}, 199},
        {"G exposure 10 ms", 0xaa47, 0x510c, {}, XuExposure, 10000, {}, {0xE4, 0x0C, 0x00, 0x94, 0x11, 0x00}, 10000},
        {"H gain 200", 0xaa47, 0x830a, {}, XuGain, 200, {{0x300A, 0}, {0x300B, 4}}, {}, 200},
        {"H exposure 10 ms", 0xaa47, 0x830b, {}, XuExposure, 10000, {}, {0x73, 0x0C, 0xC6, 0x11, 0x00}, 9995},
        {"J gain 400", 0xaa47, 0x12aa, {}, XuGain, 400, {{0x205, 0}, {0x204, 3}}, {}, 400},
        {"J exposure 10 ms", 0xaa47, 0x12ab, {}, XuExposure, 10000, {}, {0x1C, 0x0C, 0x6E, 0x02}, 9996},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        Fixture f(r.vid, r.pid);
        ASSERT_NE(f.xu, nullptr);
        f.fake.regs = r.preset;
        EXPECT_EQ(f.xu->set(r.type, r.value), S_OK);
        for (const auto& [reg, v] : r.registers)
            EXPECT_EQ(f.fake.regs[reg], v) << std::hex << reg;
        EXPECT_EQ(f.fake.record(), r.record);
        int back = -1;
        EXPECT_EQ(f.xu->get(r.type, &back), S_OK);
        EXPECT_EQ(back, r.readBack);
    }
}

TEST(UvcModels, FlipsKeepTheOtherAxisAndReadBackWhatTheyWrite)
{
    struct FlipRow {
        const char* what;
        uint16_t pid;
    };
    for (const FlipRow& r : {FlipRow{"A", 0x921b}, FlipRow{"B", 0x1301}, FlipRow{"C", 0x210a}, FlipRow{"E", 0x310a},
                             FlipRow{"G", 0x510b}, FlipRow{"J", 0x12aa}}) {
        SCOPED_TRACE(r.what);
        Fixture f(r.pid == 0x310a ? 0x0a47 : 0xaa47, r.pid);
        ASSERT_NE(f.xu, nullptr);
        int v = -1;
        ASSERT_EQ(f.xu->set(XuHMirror, 1), S_OK);
        ASSERT_EQ(f.xu->set(XuVFlip, 1), S_OK);
        EXPECT_TRUE(SUCCEEDED(f.xu->get(XuVFlip, &v)) && v == 1);
        EXPECT_TRUE(SUCCEEDED(f.xu->get(XuHMirror, &v)) && v == 1) << "the flip cleared the mirror";
        ASSERT_EQ(f.xu->set(XuVFlip, 0), S_OK);
        EXPECT_TRUE(SUCCEEDED(f.xu->get(XuVFlip, &v)) && v == 0);
        EXPECT_TRUE(SUCCEEDED(f.xu->get(XuHMirror, &v)) && v == 1);
    }
    Fixture h(0xaa47, 0x830a);
    EXPECT_EQ(h.xu->set(XuHMirror, 1), E_NOTIMPL);
    Fixture e(0x0a47, 0x310a);
    e.xu->set(XuVFlip, 1);
    EXPECT_EQ(e.fake.regs[0x2106], 0x02);  // the one-byte mirror of the flip register's high byte
}

TEST(UvcModels, DeviceValuesThatWouldDivideByZeroAreRefused)
{
    int v = -7;
    Fixture h(0xaa47, 0x830a);
    h.fake.regs = {{0x300A, 0}, {0x300B, 8}};
    EXPECT_TRUE(FAILED(h.xu->get(XuGain, &v)));
    EXPECT_EQ(v, -7);
    EXPECT_TRUE(FAILED(h.xu->set(XuGain, 0)));
    EXPECT_TRUE(FAILED(h.xu->set(XuGain, -50)));
    Fixture j(0xaa47, 0x12aa);
    j.fake.regs = {{0x205, 0}, {0x204, 4}};
    EXPECT_TRUE(FAILED(j.xu->get(XuGain, &v)));
    Fixture e(0x0a47, 0x310a);
    e.fake.regs = {{0x300C, 1}};
    EXPECT_TRUE(FAILED(e.xu->set(XuExposure, 10000)));
    EXPECT_EQ(e.fake.regs.count(0x3012), 0u);
    for (uint16_t pid : {0x210a, 0x510b}) {
        Fixture c(0xaa47, pid);
        const int before = c.fake.requests;
        EXPECT_EQ(c.xu->set(XuGain, 0), E_INVALIDARG);
        EXPECT_EQ(c.fake.requests, before) << "nothing is written for a gain without a logarithm";
    }
    // A window read before the first resolution change has no sizes to scale by.
    Fixture a(0xaa47, 0x921b);
    a.fake.controls[SelAeWindow] = std::vector<uint8_t>(8, 1);
    v = -7;
    EXPECT_TRUE(FAILED(a.xu->get(XuAeLeft, &v)));
    EXPECT_EQ(v, -7);
}

TEST(UvcModels, CheckedRegisterReadsAreTriedTwice)
{
    Fixture a(0xaa47, 0x921b);
    a.fake.regs[0x350B] = 0x18;
    int v = 0;
    a.fake.failReads = 1;
    EXPECT_EQ(a.xu->get(XuGain, &v), S_OK);
    EXPECT_EQ(v, 150);
    a.fake.failReads = 2;
    v = -1;
    EXPECT_EQ(a.xu->get(XuGain, &v), E_INVALIDARG);
    EXPECT_EQ(v, -1);
}

TEST(UvcModels, GenericControlsRangesWhiteBalanceAndWindow)
{
    Fixture a(0xaa47, 0x921b);
    int mn = -1, mx = -1, df = -1;
    EXPECT_EQ(a.xu->range(XuWbGreen, &mn, &mx, &df), E_NOTIMPL);
    EXPECT_EQ(std::vector<int>({mn, mx, df}), std::vector<int>({0, 255, 64}));
    a.xu->range(XuAeTarget, &mn, &mx, &df);
    EXPECT_EQ(std::vector<int>({mn, mx, df}), std::vector<int>({16, 208, 48}));
    Fixture f(0x0a47, 0x510a);
    EXPECT_EQ(f.xu->range(XuWbRed, &mn, &mx, &df), E_INVALIDARG);
    EXPECT_EQ(std::vector<int>({mn, mx, df}), std::vector<int>({0, 255, 128}));

    // Mode 3 writes the default gains; another mode is one byte on its own selector.
    a.xu->set(XuWbMode, 3);
    EXPECT_EQ(a.fake.controls[SelWbGains], std::vector<uint8_t>({128, 0, 64, 0, 128, 0}));
    a.xu->set(XuWbMode, 1);
    EXPECT_EQ(a.fake.controls[SelWbMode], std::vector<uint8_t>({1}));
    int mode = 9;
    a.fake.controls[SelWbMode] = {2};
    a.xu->get(XuWbMode, &mode);
    EXPECT_EQ(mode, 9);
    // One gain changes, the other two stay.
    a.xu->set(XuWbBlue, 200);
    EXPECT_EQ(a.fake.controls[SelWbGains], std::vector<uint8_t>({128, 0, 64, 0, 200, 0}));
    int g = 0;
    a.xu->get(XuWbBlue, &g);
    EXPECT_EQ(g, 200);

    // The window goes to the camera in pixels of the largest size, once the bottom is set.
    a.xu->setImageSize(1920, 1080, 3840, 2160);
    a.xu->setWindow(768, 432, 1152, 648);
    EXPECT_EQ(a.xu->set(XuAeBottom, 648), S_OK);
    EXPECT_EQ(a.fake.controls[SelAeWindow], std::vector<uint8_t>({0x00, 0x06, 0x60, 0x03, 0x00, 0x03, 0xB0, 0x01}));
    const int expected[4] = {768, 432, 1152, 648};
    for (int t = XuAeLeft; t <= XuAeBottom; ++t) {
        int w = -1;
        a.xu->get(t, &w);
        EXPECT_EQ(w, expected[t - XuAeLeft]);
    }
    // A coordinate outside the picture is ignored and nothing is sent.
    const int before = a.fake.requests;
    EXPECT_TRUE(FAILED(a.xu->set(XuAeTop, 1081)));
    EXPECT_EQ(a.fake.requests, before);
    EXPECT_EQ(a.xu->window()[1], 432);
}

TEST(UvcModels, ModelTableAndExtensionUnitDiscovery)
{
    EXPECT_EQ(GavraXu::forDevice(0xaa47, 0x510a), nullptr);  // a family camera without a model
    EXPECT_EQ(GavraXu::forDevice(0xaa47, 0x921b)->model(), 'A');
    EXPECT_EQ(GavraXu::forDevice(0x0a47, 0x510a)->model(), 'F');
    EXPECT_EQ(GavraXu::forDevice(0xaa47, 0x12ab)->model(), 'J');

    // Interface (class 0x0E subclass 1), a camera terminal, two extension units; then a
    // streaming interface whose class-specific descriptor of subtype 6 is not a unit.
    std::vector<uint8_t> d = {9, 4, 0, 0, 1, 0x0E, 0x01, 0, 0, 8, 0x24, 0x02, 1, 1, 2, 0, 0,
                              8, 0x24, 0x06, 5, 0, 0, 0, 0, 8, 0x24, 0x06, 7, 0, 0, 0, 0,
                              9, 4, 1, 0, 1, 0x0E, 0x02, 0, 0, 8, 0x24, 0x06, 9, 0, 0, 0, 0};
    EXPECT_EQ(qv::video::extensionUnitIds(d), std::vector<uint8_t>({5, 7}));
    // A descriptor that claims more bytes than there are ends the walk.
    d.resize(26);
    d[17] = 40;
    EXPECT_TRUE(qv::video::extensionUnitIds(d).empty());
    EXPECT_TRUE(qv::video::extensionUnitIds({0, 0, 0}).empty());

    // Without a register unit every register access fails and nothing is sent.
    FakeXu fake;
    auto xu = GavraXu::forDevice(0xaa47, 0x921b);
    xu->init(&fake, {kCtrl});
    int v = 0;
    EXPECT_TRUE(FAILED(xu->get(XuGain, &v)));
    EXPECT_EQ(fake.requests, 0);
}
