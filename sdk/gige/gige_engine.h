// GEng: the stream engine of one streaming GigE camera. One receive thread reads the camera's
// stream packets into slots of one packet memory (allocated at start, reused through a free
// list), sorts them into four baskets by frame number, asks the camera to resend missing
// packets, delivers each complete frame as the ordered list of its packets, gives up older
// frames once a newer one was delivered, and acknowledges delivered frames.
//
// The datagrams come through a DatagramPort, so tests feed scripted packets without sockets;
// `step` runs one pass of the receive loop.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "sdk/gige/gige_net.h"
#include "sdk/gige/gige_packet.h"
#include "sdk/include/quendelvis.h"

namespace gige {

// One packet slot of the packet memory.
struct GPkt {
    GPkt* next = nullptr;
    uint8_t* data = nullptr;     // the datagram
    const uint8_t* payload = nullptr;
    uint32_t payloadLength = 0;
};

struct GBasket {
    uint32_t frame = 0;  // 0 = free
    uint32_t received = 0;
    uint32_t expected = 0;
    std::vector<GPkt*> packets;  // by packet number; null = missing
    std::vector<uint64_t> asked; // by packet number: when it was last asked for again (0: never)
};

// Frame numbers rise and wrap (0 is never used): `a` comes before `b` when it lies less than half
// the number range behind it.
inline bool FrameBefore(uint32_t a, uint32_t b) { return static_cast<int32_t>(a - b) < 0; }

// The engine's counters (the device's statistics record).
struct GEngStats {
    uint64_t received;   // datagrams received
    uint64_t lost;       // packets requested again
    uint32_t delivered;  // frames delivered
    uint32_t discarded;  // datagrams discarded
    uint32_t control;    // stream control datagrams of the camera
    uint32_t oversize;   // datagrams longer than a packet
    uint32_t dropped;    // frames given up incomplete
    uint32_t overrun;    // packets of a frame begun while every basket was in use
};

struct GEngConfig {
    StreamSettings settings;      // session, resolution, 16-bit flag, payload size, region
    uint32_t headerSize = 16;
    uint32_t frameBytes = 0;      // pixel bytes + trailer of one frame
    uint32_t silenceMs = 3000;    // no datagram for this long while streaming: the camera is gone
    // The frame rate the stream is expected to bring (frames a second; 0: unknown), for the
    // receive buffer check of the socket's owner.
    uint32_t frameRate = 0;
};

// Frames further ahead of the last delivered one than this are not taken as the stream's next
// frames (a stray or forged datagram must not move the stream out of reach of its own frames).
constexpr uint32_t kFrameWindow = 0x10000;
// A packet asked for again is not asked for once more within this time: its resend may be on
// its way.
constexpr uint32_t kResendHoldMs = 10;
// Without a single datagram for this long after the stream settings went out on a large packet
// size, the path to the camera is taken to drop large packets: the stream falls back to the
// standard packet size.
constexpr uint32_t kLargePacketWaitMs = 1500;
constexpr uint32_t kStandardPayload = 1408;

// Fatal codes passed to the event function (with bit 31 set).
constexpr uint32_t kFatalReceive = 0x80000001;
constexpr uint32_t kFatalOversize = 0x80000002;

// Copies a delivered frame's payloads, in packet order, into `out`: exactly `expected` bytes,
// never more than `capacity`. False (nothing copied) when the packets bring fewer bytes than
// expected or the frame does not fit.
bool AssembleFrame(const GPkt* const* packets, uint32_t count, uint64_t expected, uint8_t* out, uint64_t capacity);

// Reads the trailer items of an assembled frame of `length` bytes whose last `trailerLength`
// bytes are the trailer into the frame information (flags bits 0 to 5 and their values). An
// item that does not lie wholly inside the trailer is skipped.
void ReadTrailer(const std::vector<GTrailerItem>& items, const uint8_t* frame, uint64_t length,
                 uint32_t trailerLength, FrameInfoV3& info);

class GEng {
public:
    using FrameFn = std::function<void(const GPkt* const* packets, uint32_t count)>;
    using EventFn = std::function<void(uint32_t code, uint32_t value)>;

    GEng(const GEngConfig& config, std::unique_ptr<DatagramPort> port, FrameFn onFrame, EventFn onEvent,
         platform::Clock& clock = platform::systemClock());
    ~GEng();
    GEng(const GEng&) = delete;
    GEng& operator=(const GEng&) = delete;

    // Starts the receive thread (sends the stream settings first); stop ends and joins it and
    // sends the stop datagram.
    void start();
    void stop();
    // Starts the loop without its thread (sends the stream settings); `step` then runs it.
    bool begin();
    bool running() const { return run_ != 0; }

    // One pass of the receive loop; false once the engine ended (stopped or fatal).
    bool step(int waitMs = 10);
    // Sends the stream settings 'S'.
    void sendSettings();

    // Settings that other threads change while the engine runs.
    std::atomic<int32_t> waitPercent{1};
    std::atomic<uint8_t> pause{0};
    std::atomic<uint8_t> flush{0};

    uint32_t packetsPerFrame() const { return ppf_; }
    // The payload size in use: the configured one, or the standard one after a fall back.
    uint32_t payloadSize() const { return payload_.load(); }
    uint32_t lastDelivered() const { return lastDelivered_; }
    GEngStats stats() const;
    // The stream socket's descriptor (-1 without one).
    int fd() const { return port_ ? port_->fd() : -1; }
    bool hasMemory() const { return !memory_.empty(); }

private:
    bool allocate();
    bool plausible(uint32_t frame) const;
    void noteData(uint64_t now);
    GPkt* takeSlot();
    void giveSlot(GPkt* p);
    void handle(GPkt* slot, int length, uint64_t now);
    void place(GPkt* slot, const StreamHeader& h);
    void requestResend(GBasket& b, uint32_t first, uint32_t last, const char* tag);
    void forwardLost(uint32_t upTo);
    bool checkFrame(const GBasket& b) const;
    void deliver(GBasket& b);
    void discardOlder();
    void discard(GBasket& b);
    void deliverReady();
    void sendAck();
    void fatal(uint32_t code);

    GEngConfig config_;
    std::unique_ptr<DatagramPort> port_;
    FrameFn onFrame_;
    EventFn onEvent_;
    platform::Clock& clock_;
    uint32_t packetSize_;
    uint32_t ppf_;
    std::vector<uint8_t> memory_;
    std::vector<GPkt> slots_;
    GPkt* free_ = nullptr;
    GBasket baskets_[4];
    uint32_t lastDelivered_ = 0;
    bool delivered0_ = false;     // a frame was delivered (lastDelivered_ is meaningful)
    uint64_t pendingSinceMs_ = 0; // first data packet since the last delivery (0: none)
    uint64_t lastDataMs_ = 0;
    uint64_t stallMs_ = 3000;     // data arriving this long without a delivery: the stream is broken
    uint64_t settingsMs_ = 0;     // when the stream settings first went out
    std::atomic<uint32_t> payload_{0};
    bool heard_ = false;          // any datagram came
    bool dataHeard_ = false;      // a data packet came
    uint64_t lastHeardMs_ = 0;
    uint64_t lastKeepaliveMs_ = 0;
    std::atomic<int32_t> run_{0};
    std::thread thread_;
    std::atomic<uint64_t> received_{0}, lost_{0};
    std::atomic<uint32_t> delivered_{0}, discarded_{0}, control_{0}, oversize_{0}, dropped_{0},
        overrun_{0};
};

}  // namespace gige
