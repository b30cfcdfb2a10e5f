// The control channel driven by hand as its loop would drive it: superseded puts, waiting
// puts, stale responses with retries and the give-up, the session counter, block writes,
// pushed values, events, the open's busy answer, the model records of descriptions, and the
// adapters taken from the system's interface list.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>

#include <deque>
#include <future>
#include <set>
#include <thread>

#include "sdk/gige/gige.h"
#include "tests/gige/emu_info.h"
#include "virtual/gige/gige_emulator.h"

using namespace gige;

namespace {

class RecordingPort final : public DatagramPort {
public:
    std::mutex lock;
    std::vector<std::vector<uint8_t>> sent;
    int receive(uint8_t*, size_t, int) override { return 0; }
    bool send(const uint8_t* data, size_t length) override
    {
        std::lock_guard<std::mutex> g(lock);
        sent.emplace_back(data, data + length);
        return true;
    }
    std::vector<std::vector<uint8_t>> copy()
    {
        std::lock_guard<std::mutex> g(lock);
        return sent;
    }
};

class Channel : public ::testing::Test {
protected:
    platform::ManualClock clock{5000};
    RecordingPort* port = nullptr;
    std::shared_ptr<GCam> cam;
    std::vector<std::vector<uint8_t>> snapshot;

    void SetUp() override
    {
        GInfo info;
        ASSERT_TRUE(EmuDescription("GemA", info));
        info.name = "c";
        info.ip = "127.0.0.1";
        info.params.push_back({4131, -500, 1000, 0});
        auto p = std::make_unique<RecordingPort>();
        port = p.get();
        cam = std::make_shared<GCam>(GAdapterInfo{}, 1408, info, std::move(p), nullptr, clock);
    }
    // The requests of one command the camera saw.
    std::vector<GRequestView> seen(uint32_t cmd)
    {
        std::vector<GRequestView> r;
        snapshot = port->copy();  // the views point into it
        for (const auto& d : snapshot) {
            GRequestView v;
            if (ParseRequest(d.data(), d.size(), v) && v.cmd == cmd)
                r.push_back(v);
        }
        return r;
    }
    void respond(uint32_t sequence, uint32_t cmd, uint32_t value)
    {
        uint8_t r[30] = {'X', 'W', 0, 'R'};
        Put32(r + 4, sequence);
        Put32(r + 8, cmd);
        Put32(r + 12, value);
        cam->onDatagram(r, sizeof r);
    }
    // Runs the loop side until `until` holds (at most 2 s).
    template <class F>
    void loopUntil(F until)
    {
        for (int i = 0; i < 2000 && !until(); ++i) {
            cam->triggerreq();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
};

}  // namespace

TEST_F(Channel, QuickPutsOfOneValueKeepOnlyTheNewest)
{
    cam->putParam(kCmdExpoTime, 100);
    cam->triggerreq();  // 100 in flight
    cam->putParam(kCmdExpoTime, 200);
    cam->putParam(kCmdExpoTime, 300);
    cam->putParam(kCmdExpoTime, 400);
    EXPECT_EQ(cam->queued(), 2u);  // the in-flight one and the newest
    cam->service(clock.nowMs());   // the in-flight one is superseded: the newest goes out
    const auto puts = seen(kCmdExpoTime);
    ASSERT_EQ(puts.size(), 2u);
    EXPECT_EQ(puts[0].args[0], 100u);
    EXPECT_EQ(puts[1].args[0], 400u);
}

TEST_F(Channel, AWaitingPutIsNeverSuperseded)
{
    auto waited = std::async(std::launch::async, [&] { return cam->putParam(kCmdGain, 150, 2000, true); });
    loopUntil([&] { return !seen(kCmdGain).empty(); });
    cam->putParam(kCmdGain, 160);
    cam->service(clock.nowMs());
    ASSERT_EQ(seen(kCmdGain).size(), 1u);  // the waiting put stays in flight
    respond(seen(kCmdGain)[0].sequence, kCmdGain, 150);
    EXPECT_EQ(waited.get(), S_OK);
    EXPECT_EQ(seen(kCmdGain).size(), 2u);
    EXPECT_EQ(seen(kCmdGain)[1].args[0], 160u);
}

TEST_F(Channel, StaleResponsesAreIgnoredThenTheRequestIsRetriedAndGivenUp)
{
    cam->putParam(kCmdSpeed, 2);
    cam->triggerreq();
    const uint32_t seq = seen(kCmdSpeed)[0].sequence;
    respond(seq + 7, kCmdSpeed, 2);  // not the request in flight
    EXPECT_EQ(cam->queued(), 1u);
    cam->service(clock.nowMs() + 29);
    EXPECT_EQ(seen(kCmdSpeed).size(), 1u);
    for (int i = 1; i <= 2; ++i) {
        clock.advance(30);
        cam->service(clock.nowMs());
        EXPECT_EQ(seen(kCmdSpeed).size(), 1u + i);  // sent again after a third of 90 ms
    }
    clock.advance(30);
    cam->service(clock.nowMs());
    EXPECT_EQ(cam->queued(), 0u);  // given up at the third expiry
    EXPECT_EQ(seen(kCmdSpeed).size(), 3u);
}

TEST_F(Channel, SessionNumbersSkipZero)
{
    std::set<int> drawn;
    for (int i = 0; i < 600; ++i)
        drawn.insert(GCam::NextSession());
    EXPECT_EQ(drawn.count(0), 0u);
    EXPECT_EQ(drawn.size(), 255u);
}

TEST_F(Channel, BlockWritesGoOutInKibibytes)
{
    std::vector<uint8_t> data(3000, 7);
    ASSERT_EQ(cam->putBlock(kCmdUserWrite, data.data(), data.size()), S_OK);
    for (int i = 0; i < 3; ++i) {
        cam->triggerreq();
        const auto sent = seen(kCmdUserWrite);
        ASSERT_EQ(sent.size(), static_cast<size_t>(i + 1));
        respond(sent.back().sequence, kCmdUserWrite, 0);
    }
    const auto blocks = seen(kCmdUserWrite);
    ASSERT_EQ(blocks.size(), 3u);
    const size_t sizes[] = {1024, 1024, 952};
    for (uint32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(blocks[i].args[0], i);
        EXPECT_EQ(blocks[i].args[1], 3u);
        EXPECT_EQ(blocks[i].payload[sizes[i] - 1], 7);
        EXPECT_EQ(blocks[i].payload[sizes[i]], 0);  // zero fill after the block
    }
    // Waiting for each block: an unanswered one fails the write.
    EXPECT_EQ(cam->putBlock(kCmdUserWrite, data.data(), data.size(), true, 30), RPC_E_TIMEOUT);
}

TEST_F(Channel, PushedValuesAndEventsAreAcknowledged)
{
    std::vector<std::pair<uint32_t, uint32_t>> events;
    cam->setCallbacks(nullptr, [&](uint32_t code, uint32_t value) { events.emplace_back(code, value); });
    uint8_t n[28] = {'X', 'W', 0, 'N'};
    Put32(n + 8, 4131);
    Put32(n + 12, static_cast<uint32_t>(-123));
    cam->onDatagram(n, sizeof n);
    uint8_t e[16] = {'X', 'W', 0, 'E'};
    Put32(e + 8, 0x4000);
    Put32(e + 12, 9);
    cam->onDatagram(e, sizeof e);
    const auto sent = port->copy();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0][3], 'A');
    EXPECT_EQ(Get32(&sent[0][8]), 4131u);
    EXPECT_EQ(sent[1][3], 'A');
    EXPECT_EQ(Get32(&sent[1][8]), 0x4000u);
    EXPECT_EQ(events, (std::vector<std::pair<uint32_t, uint32_t>>{{0x4000, 9}}));
    int32_t t = 0;
    EXPECT_EQ(cam->getParam(4131, &t), S_OK);  // from the cache, no request
    EXPECT_EQ(t, -123);
    EXPECT_EQ(port->copy().size(), 2u);
}

TEST_F(Channel, ABusyCameraFailsTheOpen)
{
    auto opened = std::async(std::launch::async, [&] { return cam->open(); });
    loopUntil([&] { return !port->copy().empty(); });
    ASSERT_EQ(port->copy()[0][3], 'O');
    const uint8_t busy[30] = {'X', 'W', 0, 'O', 'B'};
    cam->onDatagram(busy, sizeof busy);
    EXPECT_EQ(opened.get(), static_cast<HRESULT>(0x800700AA));
    EXPECT_EQ(cam->session(), 0);

    auto again = std::async(std::launch::async, [&] { return cam->open(); });
    loopUntil([&] { return port->copy().size() > 1; });
    const uint8_t ok[30] = {'X', 'W', 0, 'O'};
    cam->onDatagram(ok, sizeof ok);
    EXPECT_EQ(again.get(), S_OK);
    EXPECT_NE(cam->session(), 0);
    EXPECT_EQ(cam->open(), static_cast<HRESULT>(0x800700AA));  // already open
}

// Model records of descriptions (this program makes no others: the bound is reached here).
TEST(GigeModels, SameDescriptionsShareARecordAndTheirNumberIsBounded)
{
    GInfo g;
    ASSERT_TRUE(EmuDescription("GemC", g));
    const ModelRecord* first = ModelRecordFor(g);
    ASSERT_TRUE(first);
    EXPECT_EQ(ModelRecordFor(g), first);
    EXPECT_EQ(first->preview, 2u);
    EXPECT_EQ(first->restable[1].width, 640u);
    size_t made = 0;
    const ModelRecord* last = first;
    for (int i = 0; i < 80; ++i) {
        g.productName = "variant " + std::to_string(i);
        last = ModelRecordFor(g);
        made += last != nullptr;
    }
    EXPECT_LT(made, kMaxGigeModels);
    EXPECT_EQ(last, nullptr);  // no room: the camera is refused, nothing in use is overwritten
    EXPECT_EQ(first->preview, 2u);
    // Once no camera uses a record any more (two took the first one), a new model takes it over.
    ReleaseModelRecord(first);
    g.productName = "later";
    EXPECT_EQ(ModelRecordFor(g), nullptr);
    ReleaseModelRecord(first);
    g.productName = "later still";
    EXPECT_EQ(ModelRecordFor(g), first);
    EXPECT_EQ(std::u16string(first->name), u"later still");
}

// Every IPv4 address of a usable adapter is searched (a camera may sit on any of its networks);
// wireless adapters and loopback are not, unless named.
TEST(GigeAdapters, EveryAddressOfAUsableAdapter)
{
    std::deque<sockaddr_in> inet;
    std::deque<sockaddr_ll> link;
    std::deque<ifaddrs> entries;
    auto add = [&](const char* name, const char* address, const char* broadcast, unsigned flags) {
        ifaddrs e{};
        e.ifa_name = const_cast<char*>(name);
        e.ifa_flags = flags;
        if (address) {
            sockaddr_in a{};
            a.sin_family = AF_INET;
            inet_pton(AF_INET, address, &a.sin_addr);
            inet.push_back(a);
            e.ifa_addr = reinterpret_cast<sockaddr*>(&inet.back());
            if (broadcast) {
                sockaddr_in b = a;
                inet_pton(AF_INET, broadcast, &b.sin_addr);
                inet.push_back(b);
                e.ifa_broadaddr = reinterpret_cast<sockaddr*>(&inet.back());
            }
        } else {
            sockaddr_ll l{};
            l.sll_family = AF_PACKET;
            l.sll_halen = 6;
            l.sll_addr[0] = 2;
            link.push_back(l);
            e.ifa_addr = reinterpret_cast<sockaddr*>(&link.back());
        }
        entries.push_back(e);
    };
    const unsigned up = IFF_UP | IFF_BROADCAST;
    add("eth0", nullptr, nullptr, up);
    add("eth0", "192.168.1.5", "192.168.1.255", up);
    add("eth0", "10.7.0.5", "10.7.255.255", up);
    add("wlan0", nullptr, nullptr, up);
    add("wlan0", "192.168.2.9", "192.168.2.255", up);
    add("lo", "127.0.0.1", nullptr, IFF_UP | IFF_LOOPBACK);
    add("eth1", nullptr, nullptr, up);
    add("eth1", "172.16.0.2", "172.16.255.255", 0);  // down
    for (size_t i = 0; i + 1 < entries.size(); ++i)
        entries[i].ifa_next = &entries[i + 1];
    AdapterProbe probe;
    probe.mtu = [](const std::string&) { return 1500u; };
    probe.wireless = [](const std::string& name) { return name == "wlan0"; };
    probe.index = [](const std::string& name) { return name == "eth0" ? 2u : 3u; };

    auto text = [](const std::vector<GAdapterInfo>& list) {
        std::vector<std::string> out;
        for (const GAdapterInfo& a : list)
            out.push_back(a.name + " " + AddressText(a.address) + " " + AddressText(a.broadcast));
        return out;
    };
    EXPECT_EQ(text(AdaptersFrom(&entries[0], false, {}, probe)),
              (std::vector<std::string>{"eth0 192.168.1.5 192.168.1.255", "eth0 10.7.0.5 10.7.255.255"}));
    EXPECT_EQ(text(AdaptersFrom(&entries[0], true, {"lo", "wlan0"}, probe)),
              (std::vector<std::string>{"wlan0 192.168.2.9 192.168.2.255", "lo 127.0.0.1 127.255.255.255"}));
    EXPECT_TRUE(AdaptersFrom(&entries[0], true, {}, probe).empty());  // set but empty: none
}
