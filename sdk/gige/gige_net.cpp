// POSIX sockets and the adapter list of the GigE transport (see gige_net.h).
#include "sdk/gige/gige_net.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <sstream>

#include "sdk/core/log.h"

namespace gige {

namespace {

// The address is already in network order and goes in unchanged, while the port arrives in host
// order and is swapped here. Callers must not convert either one first.
sockaddr_in MakeAddr(uint32_t address, uint16_t port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = address;
    a.sin_port = htons(port);
    return a;
}

// Reads errno at the moment of the call, so it has to run straight after the failing system call,
// before anything else can overwrite errno.
void LogErrno(const char* tag, int ret)
{
    if (LogErrorOn())
        LogMessage("%s: errno = %u, ret = %d", tag, static_cast<unsigned>(errno), ret);
}

// Empty items are dropped, so "eth0,,lo" gives two names and an empty text gives none. Spaces are
// kept, so "eth0, lo" yields " lo", which matches no interface called "lo".
std::vector<std::string> SplitNames(const std::string& text)
{
    std::vector<std::string> names;
    std::stringstream in(text);
    std::string item;
    while (std::getline(in, item, ','))
        if (!item.empty())
            names.push_back(item);
    return names;
}

class SystemAdapterSource final : public AdapterSource {
public:
    std::vector<GAdapterInfo> list() override
    {
        // AdapterFilter() returns "" both for an unset and for an empty variable, so the
        // difference is taken here: set but empty means filtered with no wanted names, which
        // leaves no adapter.
        const bool filtered = std::getenv("QUENDELVIS_GIGE_ADAPTERS") != nullptr;
        const std::vector<std::string> wanted = SplitNames(AdapterFilter());
        ifaddrs* all = nullptr;
        if (getifaddrs(&all) != 0)
            return {};
        // This socket carries no traffic; the MTU query is an ioctl and needs some descriptor to
        // work on. If it cannot be created, the mtu probe answers 0 and the default MTU stays in
        // place.
        const int probe = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        AdapterProbe p;
        p.mtu = [probe](const std::string& name) -> uint32_t {
            ifreq req{};
            // Copying at most IFNAMSIZ - 1 characters into the zeroed request keeps the
            // terminating zero.
            std::strncpy(req.ifr_name, name.c_str(), IFNAMSIZ - 1);
            return probe >= 0 && ioctl(probe, SIOCGIFMTU, &req) == 0 ? static_cast<uint32_t>(req.ifr_mtu) : 0;
        };
        p.wireless = [](const std::string& name) {
            struct stat st {};
            return ::stat(("/sys/class/net/" + name + "/wireless").c_str(), &st) == 0;
        };
        p.index = [](const std::string& name) { return static_cast<uint32_t>(if_nametoindex(name.c_str())); };
        // The probe socket and the address list are both used during this call, so they are
        // released after it. The result holds copies and does not depend on either.
        std::vector<GAdapterInfo> out = AdaptersFrom(all, filtered, wanted, p);
        if (probe >= 0)
            ::close(probe);
        freeifaddrs(all);
        if (LogInfoOn())
            LogMessage("%s: %u", "enum_adapter", static_cast<unsigned>(out.size()));
        return out;
    }
};

}  // namespace

// Walks the list once for IPv4 entries and, for every candidate, searches the whole list again for
// its hardware address. An interface named in `wanted` skips the loopback, wireless, hardware
// address and MTU conditions, but it must still be up.
std::vector<GAdapterInfo> AdaptersFrom(const ifaddrs* list, bool filtered, const std::vector<std::string>& wanted,
                                       const AdapterProbe& probe)
{
    std::vector<GAdapterInfo> out;
    for (const ifaddrs* i = list; i; i = i->ifa_next) {
        // getifaddrs can report an interface without an address, so the pointer is tested before
        // the family is read.
        if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET || !(i->ifa_flags & IFF_UP) || !i->ifa_name)
            continue;
        const std::string name = i->ifa_name;
        const bool named = std::find(wanted.begin(), wanted.end(), name) != wanted.end();
        if (filtered && !named)
            continue;
        GAdapterInfo a;
        a.name = name;
        a.address = reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr;
        // The same address listed twice for one interface gives one entry; two different addresses
        // on it give two.
        if (std::any_of(out.begin(), out.end(),
                        [&](const GAdapterInfo& o) { return o.name == name && o.address == a.address; }))
            continue;
        a.ifindex = probe.index ? probe.index(name) : 0;
        // An MTU of 0 means unknown and leaves the default of 1500, which passes the 1500 limit
        // below.
        if (const uint32_t mtu = probe.mtu ? probe.mtu(name) : 0)
            a.mtu = mtu;
        bool hasMac = false;
        // getifaddrs reports the hardware address as a separate AF_PACKET entry under the same
        // interface name, before or after the IPv4 one, so the search starts again from the head
        // of the list.
        for (const ifaddrs* j = list; j; j = j->ifa_next)
            if (j->ifa_addr && j->ifa_addr->sa_family == AF_PACKET && j->ifa_name && name == j->ifa_name) {
                const auto* ll = reinterpret_cast<const sockaddr_ll*>(j->ifa_addr);
                if (ll->sll_halen == 6) {
                    std::memcpy(a.mac, ll->sll_addr, 6);
                    hasMac = true;
                }
            }
        if (i->ifa_flags & IFF_LOOPBACK) {
            if (!named)
                continue;  // loopback only when asked for by name
            a.broadcast = htonl(0x7FFFFFFFu);  // 127.255.255.255: stays on this machine
        } else {
            const bool wireless = probe.wireless && probe.wireless(name);
            if (!named && (!hasMac || wireless || a.mtu < 1500))
                continue;
            a.broadcast = (i->ifa_flags & IFF_BROADCAST) && i->ifa_broadaddr
                              ? reinterpret_cast<const sockaddr_in*>(i->ifa_broadaddr)->sin_addr.s_addr
                              : INADDR_BROADCAST;
        }
        out.push_back(a);
    }
    return out;
}

std::string AdapterFilter()
{
    const char* v = std::getenv("QUENDELVIS_GIGE_ADAPTERS");
    return v ? v : "";
}

AdapterSource& SystemAdapters()
{
    static SystemAdapterSource source;
    return source;
}

UdpSocket::~UdpSocket() { close(); }

// Resetting the descriptor to -1 makes a second call harmless, which open() and the destructor
// rely on.
void UdpSocket::close()
{
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

bool UdpSocket::open(uint32_t address, uint16_t port, bool reuse, const char* tag)
{
    close();
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd_ < 0) {
        LogErrno(tag, -1);
        return false;
    }
    // The option must be set before bind, because bind is where the kernel checks whether the port
    // may be shared.
    if (reuse) {
        int one = 1;
        setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    }
    const sockaddr_in a = MakeAddr(address, port);
    const int ret = ::bind(fd_, reinterpret_cast<const sockaddr*>(&a), sizeof a);
    if (ret != 0) {
        // Logged before close(), which could change errno.
        LogErrno(tag, ret);
        close();
        return false;
    }
    return true;
}

// Without this option the kernel refuses a send to a broadcast address, so it has to be set before
// discovery goes out through sendTo().
bool UdpSocket::setBroadcast()
{
    int one = 1;
    const int ret = setsockopt(fd_, SOL_SOCKET, SO_BROADCAST, &one, sizeof one);
    if (ret != 0)
        LogErrno("socksetopt", ret);
    return ret == 0;
}

// Linux may cap the requested size and still report success; receiveBuffer() tells what was really
// granted.
bool UdpSocket::setReceiveBuffer(int bytes)
{
    const int ret = setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
    if (ret != 0)
        LogErrno("socksetopt", ret);
    return ret == 0;
}

int UdpSocket::receiveBuffer() const
{
    int bytes = 0;
    socklen_t n = sizeof bytes;
    if (fd_ < 0 || getsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &bytes, &n) != 0)
        return 0;
    return bytes;
}

// On a UDP socket this sends nothing. It fixes the peer for send(), makes the kernel drop
// datagrams from other senders, and lets a refusal by the peer show up as an error on a later
// call.
bool UdpSocket::connect(uint32_t address, uint16_t port)
{
    const sockaddr_in a = MakeAddr(address, port);
    const int ret = ::connect(fd_, reinterpret_cast<const sockaddr*>(&a), sizeof a);
    if (ret != 0)
        LogErrno("sockconn", ret);
    return ret == 0;
}

// After binding to port 0 this is how the port chosen by the kernel is learned. Both outputs stay
// untouched on failure.
bool UdpSocket::localAddress(uint32_t& address, uint16_t& port) const
{
    sockaddr_in a{};
    socklen_t n = sizeof a;
    if (fd_ < 0 || getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &n) != 0)
        return false;
    address = a.sin_addr.s_addr;
    port = ntohs(a.sin_port);
    return true;
}

// Tries to read first and polls only when nothing is queued, then reads once more. A signal during
// the poll ends the wait early with 0, so a return of 0 does not prove that the full time has
// passed.
int UdpSocket::receive(uint8_t* buffer, size_t capacity, int timeoutMs)
{
    for (;;) {
        // MSG_TRUNC makes recv return the datagram's real length: 1500 bytes arriving for a
        // capacity of 1000 return 1500, which becomes kOversize instead of passing as a complete
        // datagram.
        const ssize_t n = ::recv(fd_, buffer, capacity, MSG_TRUNC);
        if (n >= 0)
            return static_cast<size_t>(n) > capacity ? kOversize : static_cast<int>(n);
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            return kFailed;
        if (timeoutMs <= 0)
            return 0;
        pollfd p{fd_, POLLIN, 0};
        const int r = ::poll(&p, 1, timeoutMs);
        if (r <= 0)
            return r == 0 || errno == EINTR ? 0 : kFailed;
        // The second round must not wait again, since a poll can report data that the read then
        // does not find.
        timeoutMs = 0;
    }
}

// Does not wait. A refusal reported for an earlier send counts as no datagram, not as a failure.
// For kOversize the sender's address and port are still filled in.
int UdpSocket::receiveFrom(uint8_t* buffer, size_t capacity, uint32_t& address, uint16_t& port)
{
    sockaddr_in a{};
    socklen_t len = sizeof a;
    const ssize_t n = ::recvfrom(fd_, buffer, capacity, MSG_TRUNC, reinterpret_cast<sockaddr*>(&a), &len);
    if (n < 0)
        return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == ECONNREFUSED ? 0 : kFailed;
    address = a.sin_addr.s_addr;
    port = ntohs(a.sin_port);
    return static_cast<size_t>(n) > capacity ? kOversize : static_cast<int>(n);
}

bool UdpSocket::send(const uint8_t* data, size_t length)
{
    for (int attempt = 0; attempt < 3; ++attempt) {
        const ssize_t n = ::send(fd_, data, length, 0);
        if (n == static_cast<ssize_t>(length))
            return true;
        if (n < 0 && (errno == EINTR || errno == ECONNREFUSED))
            continue;  // a refusal reported for an earlier datagram: send this one again
        // A full send queue is given up to 10 ms to drain before the next of the three attempts;
        // if it stays full, the send fails at once.
        if (n < 0 && (errno == EAGAIN || errno == ENOBUFS)) {
            pollfd p{fd_, POLLOUT, 0};
            if (::poll(&p, 1, 10) > 0)
                continue;
        }
        return false;
    }
    return false;
}

bool UdpSocket::sendTo(const uint8_t* data, size_t length, uint32_t address, uint16_t port)
{
    const sockaddr_in a = MakeAddr(address, port);
    const ssize_t n = ::sendto(fd_, data, length, 0, reinterpret_cast<const sockaddr*>(&a), sizeof a);
    if (n < 1 && LogErrorOn())
        LogMessage("%s: errno = %u, ret = %d, len = %u", "socksendto", static_cast<unsigned>(errno),
                   static_cast<int>(n), static_cast<unsigned>(length));
    return n == static_cast<ssize_t>(length);
}

// A short datagram is sent from a local buffer that is gone after the return, so a port must not
// keep the pointer it is given. The log shows the caller's length, not the padded one.
bool SendPadded(DatagramPort& port, const uint8_t* data, size_t length)
{
    uint8_t padded[30] = {};
    const uint8_t* out = data;
    size_t n = length;
    if (length < sizeof padded) {
        std::memcpy(padded, data, length);
        out = padded;
        n = sizeof padded;
    }
    const bool ok = port.send(out, n);
    if (!ok && LogErrorOn())
        LogMessage("%s: errno = %u, ret = %d, len = %u", "socksend", static_cast<unsigned>(errno), -1,
                   static_cast<unsigned>(length));
    return ok;
}

std::string AddressText(uint32_t address)
{
    char text[INET_ADDRSTRLEN] = {};
    in_addr a{};
    a.s_addr = address;
    inet_ntop(AF_INET, &a, text, sizeof text);
    return text;
}

std::string EndpointText(uint32_t address, uint16_t port) { return AddressText(address) + ":" + std::to_string(port); }

// Takes a full dotted quad only: "192.168.1" and host names are refused, and `address` keeps its
// old value then.
bool ParseAddress(const std::string& text, uint32_t& address)
{
    in_addr a{};
    if (inet_pton(AF_INET, text.c_str(), &a) != 1)
        return false;
    address = a.s_addr;
    return true;
}

bool WaitReadable(const std::vector<int>& fds, int timeoutMs, std::vector<uint8_t>& readable)
{
    std::vector<pollfd> p;
    p.reserve(fds.size());
    for (int fd : fds)
        p.push_back({fd, POLLIN, 0});
    // Cleared before the wait, so after a time-out or a poll error no flag is left over from an
    // earlier call.
    readable.assign(fds.size(), 0);
    const int r = ::poll(p.data(), p.size(), timeoutMs);
    if (r <= 0)
        return false;
    // A pending socket error also counts as readable, so the owner's next receive picks it up.
    // poll ignores a negative descriptor, and its flag stays 0.
    for (size_t i = 0; i < p.size(); ++i)
        readable[i] = (p[i].revents & (POLLIN | POLLERR)) != 0;
    return true;
}

}  // namespace gige
