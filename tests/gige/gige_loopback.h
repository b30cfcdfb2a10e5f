// Loopback for GigE streams in one process: the adapter list of loopback alone, and the count
// of datagrams the kernel dropped on a UDP socket. Shared by the stream tests and the stream
// benchmark.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "sdk/gige/gige.h"

namespace gige {

// The adapters a manager sees: loopback alone.
class LoopbackAdapters final : public AdapterSource {
public:
    std::vector<GAdapterInfo> list() override
    {
        GAdapterInfo a;
        a.name = "lo";
        a.address = htonl(INADDR_LOOPBACK);
        a.broadcast = htonl(0x7FFFFFFFu);
        a.mtu = 65536;
        return {a};
    }
};

// The datagrams the kernel dropped for a full receive buffer of a UDP socket (the last column
// of its row in /proc/net/udp): losses of a busy machine, beside the camera's own.
inline uint64_t SocketDrops(int fd)
{
    sockaddr_in a{};
    socklen_t n = sizeof a;
    if (fd < 0 || getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n) != 0)
        return 0;
    char port[8];
    std::snprintf(port, sizeof port, ":%04X", ntohs(a.sin_port));
    std::ifstream in("/proc/net/udp");
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string sl, local, field;
        fields >> sl >> local;
        if (local.size() < 5 || local.compare(local.size() - 5, 5, port) != 0)
            continue;
        while (fields >> field) {
        }
        return std::strtoull(field.c_str(), nullptr, 10);
    }
    return 0;
}

}  // namespace gige
