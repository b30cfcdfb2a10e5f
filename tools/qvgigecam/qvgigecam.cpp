// qvgigecam: runs one emulated GigE camera until it is interrupted. It answers discovery on
// UDP port 59018 and streams test frames of its model to the host that opens it.
//
//   qvgigecam [--model CODE] [--address ADDR] [--name NAME] [--loss PERCENT] [--reorder]
//             [--duplicate] [--drop-replies PERCENT] [--stale-replies] [--silent-after N]
//             [--fps RATE] [--megabits RATE] [--path-mtu BYTES] [--exit-with-parent]
#include <sys/prctl.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "virtual/gige/gige_emulator.h"

namespace {

volatile std::sig_atomic_t g_stop = 0;
void OnSignal(int) { g_stop = 1; }

int Usage()
{
    std::fprintf(stderr,
                 "usage: qvgigecam [--model CODE] [--address ADDR] [--name NAME] [--loss PERCENT] [--reorder]\n"
                 "                 [--duplicate] [--drop-replies PERCENT] [--stale-replies] [--silent-after N]\n"
                 "                 [--fps RATE] [--megabits RATE] [--path-mtu BYTES] [--exit-with-parent]\n"
                 "models:");
    for (const std::string& m : gige::EmuModels())
        std::fprintf(stderr, " %s", m.c_str());
    std::fprintf(stderr, "\n");
    return 2;
}

bool Number(const char* text, double& out)
{
    char* end = nullptr;
    out = std::strtod(text, &end);
    return end && *end == 0 && end != text;
}

}  // namespace

int main(int argc, char** argv)
{
    gige::EmuOptions o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool hasValue = i + 1 < argc;
        double v = 0;
        if (a == "--model" && hasValue) {
            o.model = argv[++i];
        } else if (a == "--address" && hasValue) {
            o.address = argv[++i];
        } else if (a == "--name" && hasValue) {
            o.name = argv[++i];
        } else if (a == "--loss" && hasValue && Number(argv[i + 1], v) && v >= 0 && v <= 100) {
            o.lossPercent = v, ++i;
        } else if (a == "--drop-replies" && hasValue && Number(argv[i + 1], v) && v >= 0 && v <= 100) {
            o.dropRepliesPercent = v, ++i;
        } else if (a == "--silent-after" && hasValue && Number(argv[i + 1], v) && v >= 0) {
            o.silentAfter = static_cast<int64_t>(v), ++i;
        } else if (a == "--fps" && hasValue && Number(argv[i + 1], v)) {
            o.fps = v, ++i;
        } else if (a == "--megabits" && hasValue && Number(argv[i + 1], v) && v >= 0) {
            o.megabits = static_cast<uint32_t>(v), ++i;
        } else if (a == "--path-mtu" && hasValue && Number(argv[i + 1], v) && v >= 0) {
            o.pathMtu = static_cast<uint32_t>(v), ++i;
        } else if (a == "--reorder") {
            o.reorder = true;
        } else if (a == "--duplicate") {
            o.duplicate = true;
        } else if (a == "--stale-replies") {
            o.staleReplies = true;
        } else if (a == "--exit-with-parent") {
            prctl(PR_SET_PDEATHSIG, SIGTERM);  // a test that dies takes its camera with it
        } else {
            return Usage();
        }
    }
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
    gige::EmuCamera camera(o);
    if (!camera.start()) {
        std::fprintf(stderr, "qvgigecam: %s\n", camera.error().c_str());
        return 1;
    }
    std::printf("qvgigecam: %s (%s) at %s, control port %u, stream port %u\n", camera.name().c_str(),
                o.model.c_str(), o.address.c_str(), camera.controlPort(), camera.streamPort());
    std::fflush(stdout);
    while (!g_stop)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    camera.stop();
    const gige::EmuStats s = camera.stats();
    std::printf("qvgigecam: frames %llu, packets %llu, dropped %llu, resend requests %llu, resent %llu\n",
                static_cast<unsigned long long>(s.framesSent), static_cast<unsigned long long>(s.packetsSent),
                static_cast<unsigned long long>(s.packetsDropped), static_cast<unsigned long long>(s.resendRequests),
                static_cast<unsigned long long>(s.packetsResent));
    return 0;
}
