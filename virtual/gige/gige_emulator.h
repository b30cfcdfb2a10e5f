// An emulated GigE camera speaking the transport's protocol over real UDP sockets: it answers
// discovery and control requests, streams test frames of one of its models at the model's
// resolutions, resends what the host asks for, and injects faults (packet loss, reordering,
// duplicates, dropped control replies, stale response sequence numbers, silence after N frames).
// The program qvgigecam runs one; tests run one in-process.
//
// Frame pixels follow a formula of position and frame number (FramePixel), and the trailer
// carries the frame number, so a receiver can tell a complete frame from a torn one.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "virtual/gige/gige_wire.h"

namespace gige {

struct EmuOptions {
    std::string model = "GemA";     // model code (EmuModels)
    std::string name;               // camera name; default: the model code and the process id
    std::string address = "127.0.0.1";
    double lossPercent = 0;         // stream packets not sent (first sends and resends alike)
    bool reorder = false;           // neighbouring packets swapped
    bool duplicate = false;         // some packets sent twice
    double dropRepliesPercent = 0;  // control replies not sent
    bool staleReplies = false;      // each reply preceded by one with an older sequence number
    int64_t silentAfter = -1;       // after this many frames the camera answers nothing more
    double fps = 0;                 // frame pacing; 0: the resolution's default rate; <0: unpaced
    uint32_t megabits = 1000;       // link rate of a frame's packets (Mb/s); 0: as fast as possible
    uint32_t pathMtu = 0;           // stream packets longer than this (with IPv4 and UDP headers) are
                                    // lost on the way, as behind a switch without large frames; 0: none
    uint16_t discoveryPort = 59018;
    uint32_t seed = 1;
};

// The model codes the emulator offers, and the description of one as the camera sends it
// (false when unknown).
std::vector<std::string> EmuModels();
bool EmuDescription(const std::string& model, emu::Description& out);

// The 8-bit sample at byte offset `offset` of frame `frame` with row width `width`.
inline uint8_t FramePixel(uint32_t frame, uint32_t offset, uint32_t width)
{
    const uint32_t x = offset % width, y = offset / width;
    return static_cast<uint8_t>(x + 2 * y + 3 * frame);
}

struct EmuStats {
    uint64_t framesSent, packetsSent, packetsDropped, resendRequests, packetsResent, opens, closes, requests;
    uint32_t frameBytes;  // of the stream set up last
    // Resend requests for a frame no longer in the camera's memory (the host asked too late):
    // each gives the frame up.
    uint64_t framesGone = 0;
};

class EmuCamera {
public:
    explicit EmuCamera(EmuOptions options);
    ~EmuCamera();
    EmuCamera(const EmuCamera&) = delete;
    EmuCamera& operator=(const EmuCamera&) = delete;

    // Opens the sockets and starts the threads; false (with a message in error()) on failure.
    bool start();
    void stop();
    const std::string& error() const { return error_; }
    const std::string& name() const;
    uint16_t controlPort() const;
    uint16_t streamPort() const;
    EmuStats stats() const;
    // The value the host last put for a parameter (its default before), or -1 when unknown.
    int64_t value(uint32_t id) const;

private:
    struct State;
    std::unique_ptr<State> s_;
    std::string error_;
};

}  // namespace gige
