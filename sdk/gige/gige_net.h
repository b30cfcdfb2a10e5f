// The network below the GigE transport: the list of usable adapters (an interface, so tests
// offer loopback only) and UDP endpoints (an interface, so the control channel and the stream
// engine can be fed scripted datagrams without sockets), with their POSIX implementations.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

struct ifaddrs;

namespace gige {

// One usable IPv4 address of an adapter.
struct GAdapterInfo {
    std::string name;        // interface name, e.g. "eth0" or "lo"
    uint32_t address = 0;    // IPv4 address, network order
    uint32_t broadcast = 0;  // where discovery goes, network order
    uint32_t mtu = 1500;
    uint32_t ifindex = 0;
    uint8_t mac[8] = {};
};

class AdapterSource {
public:
    virtual ~AdapterSource() = default;
    virtual std::vector<GAdapterInfo> list() = 0;
};

// What the adapter list asks the system about an interface beyond its addresses.
struct AdapterProbe {
    std::function<uint32_t(const std::string& name)> mtu;       // 0 when unknown
    std::function<bool(const std::string& name)> wireless;
    std::function<uint32_t(const std::string& name)> index;
};
// The usable adapters of an interface address list (getifaddrs): one entry for every IPv4
// address of a usable interface, so a camera on any of an adapter's networks is found.
// `filtered` with `wanted` is the QUENDELVIS_GIGE_ADAPTERS filter (below).
std::vector<GAdapterInfo> AdaptersFrom(const ifaddrs* list, bool filtered, const std::vector<std::string>& wanted,
                                       const AdapterProbe& probe);

// The system's adapters (getifaddrs). With QUENDELVIS_GIGE_ADAPTERS set (a comma list of
// interface names; set but empty: none) only those are taken, loopback included, and discovery on loopback goes to
// 127.255.255.255, which never leaves the machine. Otherwise an adapter is usable when it is
// up, not loopback, not wireless, has a 6-byte hardware address and an MTU of 1500 or more.
AdapterSource& SystemAdapters();
// The adapter filter of QUENDELVIS_GIGE_ADAPTERS ("" when unset).
std::string AdapterFilter();

// One UDP endpoint.
class DatagramPort {
public:
    virtual ~DatagramPort() = default;
    // Receives one datagram of at most `capacity` bytes, waiting at most timeoutMs (0: do not
    // wait). Returns its length, 0 when none came, kOversize when it was longer than the
    // capacity (dropped), or kFailed on a socket error.
    static constexpr int kOversize = -2;
    static constexpr int kFailed = -1;
    virtual int receive(uint8_t* buffer, size_t capacity, int timeoutMs) = 0;
    // Sends one datagram to the connected peer; false when the send failed.
    virtual bool send(const uint8_t* data, size_t length) = 0;
    // The descriptor to wait on (-1 when the port has none).
    virtual int fd() const { return -1; }
};

// A non-blocking UDP socket.
class UdpSocket final : public DatagramPort {
public:
    UdpSocket() = default;
    ~UdpSocket() override;
    UdpSocket(const UdpSocket&) = delete;
    UdpSocket& operator=(const UdpSocket&) = delete;

    // Creates the socket bound to address:port (network-order address, host-order port).
    // `reuse` lets several sockets share the port (all receive broadcasts). False (logged with
    // `tag`) on failure.
    bool open(uint32_t address, uint16_t port, bool reuse = false, const char* tag = "socknew");
    bool setBroadcast();
    bool setReceiveBuffer(int bytes);
    // The receive buffer the kernel gave (what it reports: about twice the data it holds); 0
    // when it cannot be read.
    int receiveBuffer() const;
    bool connect(uint32_t address, uint16_t port);
    void close();
    bool valid() const { return fd_ >= 0; }
    // The bound address and port (host-order port).
    bool localAddress(uint32_t& address, uint16_t& port) const;

    int receive(uint8_t* buffer, size_t capacity, int timeoutMs) override;
    // Receives with the sender's address (network order) and port (host order).
    int receiveFrom(uint8_t* buffer, size_t capacity, uint32_t& address, uint16_t& port);
    bool send(const uint8_t* data, size_t length) override;
    bool sendTo(const uint8_t* data, size_t length, uint32_t address, uint16_t port);
    int fd() const override { return fd_; }

private:
    int fd_ = -1;
};

// Sends a datagram, zero-filled to 30 bytes when shorter (logged "socksend" on failure).
bool SendPadded(DatagramPort& port, const uint8_t* data, size_t length);

// Address texts.
std::string AddressText(uint32_t address);                       // "a.b.c.d"
std::string EndpointText(uint32_t address, uint16_t port);        // "a.b.c.d:port"
bool ParseAddress(const std::string& text, uint32_t& address);   // network order

// Waits until one of the descriptors is readable, at most timeoutMs; the readable ones are
// flagged in `readable` (same order). Returns false on a time-out.
bool WaitReadable(const std::vector<int>& fds, int timeoutMs, std::vector<uint8_t>& readable);

}  // namespace gige
