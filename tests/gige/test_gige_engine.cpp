// The stream engine fed scripted datagrams (no sockets): resend requests for gaps and after the
// camera's "sent all" mark (once while a resend may be on its way), complete frames in packet
// order, holding back and giving up frames, stale, duplicate, inconsistent and surplus packets,
// frame numbers that wrap, jump or stray far, data without frames, the fall back from large
// packets, and the fatal ends (silence, oversize datagrams, receive failure).
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <deque>

#include "sdk/gige/gige_engine.h"

using namespace gige;

namespace {

constexpr uint32_t kHeader = 16;

class ScriptedPort final : public DatagramPort {
public:
    std::deque<std::vector<uint8_t>> incoming;
    std::vector<std::vector<uint8_t>> sent;
    int whenEmpty = 0;

    int receive(uint8_t* buffer, size_t capacity, int) override
    {
        if (incoming.empty())
            return whenEmpty;
        std::vector<uint8_t> d = std::move(incoming.front());
        incoming.pop_front();
        if (d.size() > capacity)
            return kOversize;
        std::memcpy(buffer, d.data(), d.size());
        return static_cast<int>(d.size());
    }
    bool send(const uint8_t* data, size_t length) override
    {
        sent.emplace_back(data, data + length);
        return true;
    }
    // The resend requests sent so far, as (frame, first, last).
    std::vector<std::array<uint32_t, 3>> resends() const
    {
        std::vector<std::array<uint32_t, 3>> r;
        for (const auto& d : sent)
            if (d.size() >= 16 && d[3] == 'L')
                r.push_back({Get32(&d[4]), Get32(&d[8]), Get32(&d[12])});
        return r;
    }
};

struct Delivered {
    uint32_t frame;
    uint32_t count;
    bool ordered;  // every packet of this frame, in packet order
};

class Engine : public ::testing::Test {
protected:
    platform::ManualClock clock{1000};
    ScriptedPort* port = nullptr;
    std::unique_ptr<GEng> engine;
    std::vector<Delivered> frames;
    std::vector<uint32_t> events;

    // An engine for frames of `packets` packets of `payload` bytes, driven by hand.
    void build(uint32_t packets, uint32_t payload = 1408)
    {
        GEngConfig c;
        c.headerSize = kHeader;
        c.settings.session = 5;
        c.settings.payloadSize = payload;
        c.frameBytes = packets * payload;
        auto p = std::make_unique<ScriptedPort>();
        port = p.get();
        engine = std::make_unique<GEng>(
            c, std::move(p),
            [this](const GPkt* const* pk, uint32_t count) {
                bool ordered = true;
                for (uint32_t i = 0; i < count; ++i)
                    ordered = ordered && pk[i] && Get32(pk[i]->payload) == Get32(pk[0]->payload) &&
                              Get32(pk[i]->payload + 4) == i;
                frames.push_back({Get32(pk[0]->payload), count, ordered});
            },
            [this](uint32_t code, uint32_t) { events.push_back(code); }, clock);
        ASSERT_TRUE(engine->begin());
    }
    // A data packet whose payload carries its frame and packet numbers.
    void packet(uint32_t frame, uint32_t index, uint32_t count, size_t payload = 64)
    {
        std::vector<uint8_t> d(kHeader + payload, 0);
        BuildStreamHeader({frame, index, count}, kHeader, d.data());
        Put32(&d[kHeader], frame);
        Put32(&d[kHeader + 4], index);
        port->incoming.push_back(d);
    }
    void packets(uint32_t frame, uint32_t from, uint32_t to, uint32_t count)
    {
        for (uint32_t i = from; i < to; ++i)
            packet(frame, i, count);
    }
    void control(uint8_t type, uint32_t frame)
    {
        uint8_t d[30];
        BuildStreamControl(5, type, frame, 0, 0, d);
        port->incoming.emplace_back(d, d + 30);
    }
    void run()
    {
        while (!port->incoming.empty() && engine->step(0)) {
        }
    }
};

}  // namespace

TEST_F(Engine, GapsAreRequestedAgainAndTheFrameCompletesInOrder)
{
    build(40);
    packets(1, 0, 5, 40);
    packets(1, 10, 40, 40);
    run();
    ASSERT_EQ(port->resends().size(), 1u);
    EXPECT_EQ(port->resends()[0], (std::array<uint32_t, 3>{1, 5, 9}));
    // The camera has sent everything: what is still missing is asked for again, unless it was
    // asked for just now (its resend may be on the way).
    control('A', 1);
    run();
    EXPECT_EQ(port->resends().size(), 1u);
    clock.advance(kResendHoldMs);
    control('A', 1);
    run();
    ASSERT_EQ(port->resends().size(), 2u);
    EXPECT_EQ(port->resends()[1], (std::array<uint32_t, 3>{1, 5, 9}));
    EXPECT_TRUE(frames.empty());
    // Resent out of order: the gaps they show were asked for just now.
    for (uint32_t i : {9u, 5u, 7u, 6u, 8u})
        packet(1, i, 40);
    run();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].count, 40u);
    EXPECT_TRUE(frames[0].ordered);
    EXPECT_EQ(port->resends().size(), 2u);
    EXPECT_EQ(engine->stats().lost, 10u);  // 5-9 twice
    EXPECT_EQ(engine->lastDelivered(), 1u);
    // The delivery is acknowledged with its frame number.
    const auto& ack = port->sent.back();
    EXPECT_EQ(ack[3], 'A');
    EXPECT_EQ(Get32(&ack[4]), 1u);
}

TEST_F(Engine, ANearlyCompleteOlderFrameHoldsANewerOneBack)
{
    build(100);
    packets(11, 0, 99, 100);   // frame 11 lacks its last packet: within 1 %
    packets(12, 0, 100, 100);  // frame 12 complete
    run();
    EXPECT_TRUE(frames.empty());
    packet(11, 99, 100);
    run();
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].frame, 11u);
    EXPECT_EQ(frames[1].frame, 12u);
}

TEST_F(Engine, AFarFromCompleteOlderFrameIsGivenUpAndItsLatePacketsIgnored)
{
    build(100);
    packets(11, 0, 50, 100);
    packets(12, 0, 100, 100);
    run();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].frame, 12u);
    const uint32_t discarded = engine->stats().discarded;
    packets(11, 50, 100, 100);
    run();
    EXPECT_EQ(frames.size(), 1u);  // never delivered torn
    EXPECT_EQ(engine->stats().discarded, discarded + 50);
    EXPECT_EQ(engine->stats().dropped, 1u);
}

TEST_F(Engine, InTriggerModeAnyOlderFrameHoldsBack)
{
    build(100);
    engine->waitPercent = 100;
    packets(11, 0, 10, 100);
    packets(12, 0, 100, 100);
    run();
    EXPECT_TRUE(frames.empty());
    control('D', 11);  // the camera dropped frame 11
    run();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].frame, 12u);
}

TEST_F(Engine, BadlyFormedAndSurplusPacketsAreDiscarded)
{
    build(32);
    packets(1, 0, 10, 32);
    packets(2, 0, 10, 32);
    packets(3, 0, 10, 32);
    packets(4, 0, 10, 32);
    packet(5, 0, 32);       // a fifth frame: no basket left
    packet(1, 3, 32);       // duplicate
    packet(1, 11, 31);      // disagrees with its frame's packet count
    packet(1, 40, 32);      // packet number past the count
    packet(1, 12, 1000);    // more packets than a frame can have
    run();
    EXPECT_EQ(engine->stats().discarded, 5u);
    packets(1, 10, 32, 32);
    run();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_TRUE(frames[0].ordered);
    EXPECT_EQ(frames[0].count, 32u);
}

TEST_F(Engine, AFlushGivesUpEveryFrameAndAcknowledgesZero)
{
    build(32);
    packets(1, 0, 32, 32);
    packets(2, 0, 10, 32);
    run();
    ASSERT_EQ(frames.size(), 1u);
    engine->flush = 1;
    engine->step(0);
    EXPECT_EQ(engine->stats().dropped, 1u);
    bool zeroAck = false;
    for (const auto& d : port->sent)
        zeroAck = zeroAck || (d[3] == 'A' && Get32(&d[4]) == 0);
    EXPECT_TRUE(zeroAck);
    // Frames after a flush may be numbered afresh.
    packets(0x90000000u, 0, 32, 32);
    run();
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[1].frame, 0x90000000u);
}

TEST_F(Engine, FatalEnds)
{
    // Silence while streaming: the camera is gone.
    build(32);
    packets(1, 0, 32, 32);
    run();
    EXPECT_TRUE(engine->step(0));
    clock.advance(3001);
    EXPECT_FALSE(engine->step(0));
    EXPECT_EQ(events, std::vector<uint32_t>{kFatalReceive});

    // Silence in trigger mode is waiting for a trigger.
    events.clear();
    build(32);
    engine->waitPercent = 100;
    clock.advance(60000);
    EXPECT_TRUE(engine->step(0));
    EXPECT_TRUE(events.empty());

    // A receive failure.
    build(32);
    port->whenEmpty = DatagramPort::kFailed;
    EXPECT_FALSE(engine->step(0));
    EXPECT_EQ(events, std::vector<uint32_t>{kFatalReceive});

    // Oversize datagrams on a jumbo payload: one is logged and passed over, more than 10 % of
    // over 100 end the stream.
    events.clear();
    build(8, 4000);
    port->incoming.emplace_back(std::vector<uint8_t>(kHeader + 4001, 0));
    EXPECT_TRUE(engine->step(0));
    EXPECT_TRUE(events.empty());
    for (int i = 0; i < 90; ++i)
        packet(1 + i / 8, i % 8, 8);
    for (int i = 0; i < 20; ++i)
        port->incoming.emplace_back(std::vector<uint8_t>(kHeader + 4001, 0));
    run();
    EXPECT_EQ(events, std::vector<uint32_t>{kFatalOversize});
}

// Frame numbers wrap and may jump ahead, but a datagram that numbers a frame far from the
// stream's own (forged, or left over) neither is delivered nor stops the stream's next frames.
TEST_F(Engine, FrameNumbersWrapJumpAndStayNearTheStream)
{
    build(4);
    packets(1, 0, 4, 4);
    packets(2, 0, 4, 4);
    packet(0xFFFFFFF0u, 0, 1);  // a whole frame of one packet, far behind in the number range
    packet(0x7FFFFFF0u, 0, 1);  // and one far ahead
    packets(3, 0, 4, 4);
    packets(100, 0, 4, 4);      // the camera skipped frames: still the stream's next
    run();
    std::vector<uint32_t> numbers;
    for (const Delivered& d : frames)
        numbers.push_back(d.frame);
    EXPECT_EQ(numbers, (std::vector<uint32_t>{1, 2, 3, 100}));
    EXPECT_EQ(engine->stats().discarded, 2u);

    // Over the top of the number range: 0 is never used, 1 follows the largest number.
    frames.clear();
    build(4);
    packets(0xFFFFFFFEu, 0, 4, 4);
    packets(0xFFFFFFFFu, 0, 3, 4);
    packets(1, 0, 4, 4);           // complete while its elder lacks one packet: held back
    packet(0xFFFFFFFFu, 3, 4);
    packet(0xFFFFFFFEu, 0, 4);     // late: already delivered
    run();
    numbers.clear();
    for (const Delivered& d : frames)
        numbers.push_back(d.frame);
    EXPECT_EQ(numbers, (std::vector<uint32_t>{0xFFFFFFFEu, 0xFFFFFFFFu, 1}));
    EXPECT_EQ(engine->lastDelivered(), 1u);
    EXPECT_EQ(engine->stats().discarded, 1u);
}

// Data that keeps coming without a frame coming out of it ends the stream with an error (here
// a camera whose numbers moved out of the stream's reach); a pause in the data, as a long
// exposure or a trigger brings, does not.
TEST_F(Engine, DataWithoutFramesEndsTheStreamWithAnError)
{
    build(4);
    engine->waitPercent = 100;  // no silence rule: only the data decides
    packets(1, 0, 4, 4);
    run();
    ASSERT_EQ(frames.size(), 1u);
    clock.advance(10000);  // a long exposure
    packets(2, 0, 4, 4);
    run();
    ASSERT_EQ(frames.size(), 2u);
    for (uint32_t i = 0; i < 400 && engine->running(); ++i) {
        packet(0x80000000u + i, 0, 4);
        engine->step(0);
        clock.advance(10);
    }
    EXPECT_FALSE(engine->running());
    EXPECT_EQ(events, std::vector<uint32_t>{kFatalReceive});
    EXPECT_GT(clock.nowMs() - 10000 - 1000, 3000u);  // not before the time-out
}

// A stream asked for on a large packet size that brings nothing falls back to the standard size
// (a switch on the way may drop large packets) and then streams.
TEST_F(Engine, NoLargePacketFallsBackToTheStandardSize)
{
    build(8, 8000);
    uint8_t code = 0;
    auto lastSettings = [&] {
        for (const auto& d : port->sent)
            if (d[3] == 'S')
                code = d[6];
        return code;
    };
    EXPECT_EQ(lastSettings(), 0);  // 8000
    for (int i = 0; i < 140; ++i) {
        engine->step(0);
        clock.advance(10);
    }
    EXPECT_EQ(lastSettings(), 0);
    EXPECT_EQ(engine->payloadSize(), 8000u);
    for (int i = 0; i < 20; ++i) {
        engine->step(0);
        clock.advance(10);
    }
    EXPECT_EQ(lastSettings(), 1);  // 1408
    EXPECT_EQ(engine->payloadSize(), kStandardPayload);
    EXPECT_EQ(engine->packetsPerFrame(), 64u);  // 64000 bytes in 46 packets, in whole 32s
    EXPECT_TRUE(events.empty());
    packets(1, 0, 46, 46);
    run();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_TRUE(frames[0].ordered);
}

// What the camera handle does with a delivered frame: exactly the frame's bytes are copied,
// never past the buffer, and trailer items are read only from inside the trailer.
TEST(FrameAssembly, CopiesExactlyTheFrameAndReadsTheTrailerInside)
{
    std::vector<std::vector<uint8_t>> data = {std::vector<uint8_t>(100, 1), std::vector<uint8_t>(100, 2),
                                              std::vector<uint8_t>(100, 3)};
    std::vector<GPkt> slots(3);
    std::vector<const GPkt*> packets;
    for (size_t i = 0; i < 3; ++i) {
        slots[i].payload = data[i].data();
        slots[i].payloadLength = 100;
        packets.push_back(&slots[i]);
    }
    std::vector<uint8_t> out(260, 0xEE);
    EXPECT_FALSE(AssembleFrame(packets.data(), 3, 301, out.data(), 400));  // the packets bring less
    EXPECT_FALSE(AssembleFrame(packets.data(), 3, 250, out.data(), 249));  // larger than the buffer
    EXPECT_EQ(out[0], 0xEE);
    ASSERT_TRUE(AssembleFrame(packets.data(), 3, 250, out.data(), 250));
    EXPECT_EQ(out[99], 1);
    EXPECT_EQ(out[100], 2);
    EXPECT_EQ(out[249], 3);
    EXPECT_EQ(out[250], 0xEE);  // the surplus of the last packet is not copied

    // A 16-byte trailer at the end of 250 bytes: sequence at end-16, timestamp at end-12.
    Put32(&out[234], 77);
    Put64(&out[238], 123456789ull);
    FrameInfoV3 info{};
    const std::vector<GTrailerItem> items = {{0, 16}, {1, 12}, {2, 40}, {3, 1}, {9, 4}};
    ReadTrailer(items, out.data(), 250, 16, info);
    EXPECT_EQ(info.flag, 3u);  // the item past the trailer, the one too short and the unknown kind skipped
    EXPECT_EQ(info.seq, 77u);
    EXPECT_EQ(info.timestamp, 123456789ull);
}
