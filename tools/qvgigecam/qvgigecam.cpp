// qvgigecam: runs one emulated GigE camera until it is interrupted. It answers discovery on
// UDP port 59018 and streams test frames of its model to the host that opens it.
//
//   qvgigecam [--model CODE] [--address ADDR] [--name NAME] [--loss PERCENT] [--reorder]
//             [--duplicate] [--drop-replies PERCENT] [--stale-replies] [--silent-after N]
//             [--fps RATE] [--megabits RATE] [--path-mtu BYTES] [--exit-with-parent]
#include <sys/prctl.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "tools/common/cli.h"
#include "virtual/gige/gige_emulator.h"

namespace {

// The only state shared between the signal handler and main(). A handler may portably write a
// volatile sig_atomic_t, and volatile makes the wait loop read it afresh on every pass.
volatile std::sig_atomic_t g_stop = 0;
// Only sets the flag, because stopping the camera or printing is not allowed inside a signal
// handler; main() does both once it sees the flag. A repeated signal sets 1 again and changes
// nothing.
void OnSignal(int) { g_stop = 1; }

// The usage text, with the models the emulator offers.
std::string Help()
{
    std::string models;
    // The separator goes before every model but the first: codes A and B give "A, B", and an empty
    // list gives an empty string.
    for (const std::string& m : gige::EmuModels())
        models += (models.empty() ? "" : ", ") + m;
    return "usage: qvgigecam [--model CODE] [--address ADDR] [--name NAME] [--loss PERCENT] [--reorder]\n"
           "                 [--duplicate] [--drop-replies PERCENT] [--stale-replies] [--silent-after N]\n"
           "                 [--fps RATE] [--megabits RATE] [--path-mtu BYTES] [--exit-with-parent]\n"
           "Runs one emulated GigE camera until interrupted (Ctrl-C or SIGTERM).\n"
           "\n"
           "  --model CODE           the camera's model: " + models + " (default GemA)\n"
           "  --address ADDR         the IPv4 address to answer on (default 127.0.0.1)\n"
           "  --name NAME            the camera's name (default: the model code and the process id)\n"
           "  --loss PERCENT         stream packets not sent, 0 to 100 (default 0)\n"
           "  --reorder              neighbouring stream packets swapped\n"
           "  --duplicate            some stream packets sent twice\n"
           "  --drop-replies PERCENT control replies not sent, 0 to 100 (default 0)\n"
           "  --stale-replies        each reply preceded by one with an older sequence number\n"
           "  --silent-after N       answer nothing more after N frames, 0 to 2^53 (default: never)\n"
           "  --fps RATE             frames per second, -1000000 to 1000000; 0 the resolution's own rate\n"
           "                         (default), below 0 unpaced\n"
           "  --megabits RATE        link rate of the stream in Mb/s, 0 to 1000000; 0 as fast as\n"
           "                         possible (default 1000)\n"
           "  --path-mtu BYTES       the largest stream packet the way to the host carries, 0 to 65535;\n"
           "                         larger ones are lost (default 0: no limit)\n"
           "  --exit-with-parent     end when the process that started it ends\n"
           "  -h, --help             this text\n"
           "  --version              the program's version\n"
           "\n"
           "Exit status: 0 stopped by a signal, 1 the camera could not start, 2 usage error.\n";
}

}  // namespace

// Between start() and stop() the main thread only sleeps and polls the flag, so the emulator has
// to serve its host without it.
int main(int argc, char** argv)
{
    // Declared before cli and so destroyed after it: the pointer from c_str() stays valid for as
    // long as cli exists.
    const std::string help = Help();
    qvtool::Cli cli("qvgigecam", help.c_str());
    // Fields whose option is absent keep the emulator's own defaults; an option given twice leaves
    // its last value.
    gige::EmuOptions o;
    qvtool::Args args(cli, argc, argv);
    while (args.next()) {
        if (args.option(nullptr, "--model")) {
            o.model = args.value();
            const std::vector<std::string> models = gige::EmuModels();
            // Checked against the same list the usage text prints, so a mistyped code is a usage
            // error here and not a failed start later.
            if (std::find(models.begin(), models.end(), o.model) == models.end())
                cli.usageError("--model: unknown model '%s'", o.model.c_str());
        } else if (args.option(nullptr, "--address")) {
            o.address = args.value();
        } else if (args.option(nullptr, "--name")) {
            o.name = args.value();
        } else if (args.option(nullptr, "--loss")) {
            o.lossPercent = args.real(0, 100);
        } else if (args.option(nullptr, "--drop-replies")) {
            o.dropRepliesPercent = args.real(0, 100);
        } else if (args.option(nullptr, "--silent-after")) {
            // 1L << 53 is 9007199254740992 and needs a 64-bit long.
            o.silentAfter = args.number(0, 1L << 53);
        } else if (args.option(nullptr, "--fps")) {
            // Negative rates have to pass the range check, since a value below 0 selects unpaced
            // streaming.
            o.fps = args.real(-1000000, 1000000);
        } else if (args.option(nullptr, "--megabits")) {
            // The range is checked before the cast, so the value fits in 32 bits and no negative
            // number can wrap to a huge rate.
            o.megabits = static_cast<uint32_t>(args.number(0, 1000000));
        } else if (args.option(nullptr, "--path-mtu")) {
            o.pathMtu = static_cast<uint32_t>(args.number(0, 65535));
        } else if (args.flag(nullptr, "--reorder")) {
            o.reorder = true;
        } else if (args.flag(nullptr, "--duplicate")) {
            o.duplicate = true;
        } else if (args.flag(nullptr, "--stale-replies")) {
            o.staleReplies = true;
        } else if (args.flag(nullptr, "--exit-with-parent")) {
            // Once the handlers below are installed, this SIGTERM takes the same path as a manual
            // stop, with the statistics printed.
            prctl(PR_SET_PDEATHSIG, SIGTERM);  // a test that dies takes its camera with it
        } else {
            args.unknown();
        }
    }
    // Installed before the camera starts: a signal that arrives during start() is remembered in
    // g_stop, and the wait loop then ends without sleeping.
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
    gige::EmuCamera camera(o);
    if (!camera.start())
        cli.fail("%s", camera.error().c_str());
    std::printf("qvgigecam: %s (%s) at %s, control port %u, stream port %u\n", camera.name().c_str(),
                o.model.c_str(), o.address.c_str(), camera.controlPort(), camera.streamPort());
    // A signal that lands just after the test is not lost: the flag stays set and is seen after
    // the sleep, about 50 ms later.
    while (!g_stop)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    camera.stop();
    // Read after stop(), so that the summary covers the run up to its end.
    const gige::EmuStats s = camera.stats();
    // The casts make each counter match %llu whatever integer type its field has.
    std::printf("qvgigecam: frames %llu, packets %llu, dropped %llu, resend requests %llu, resent %llu\n",
                static_cast<unsigned long long>(s.framesSent), static_cast<unsigned long long>(s.packetsSent),
                static_cast<unsigned long long>(s.packetsDropped), static_cast<unsigned long long>(s.resendRequests),
                static_cast<unsigned long long>(s.packetsResent));
    return cli.finish();
}
