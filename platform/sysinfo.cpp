/*
 * Answers questions about the machine and the process from libc calls and from text files under
 * /proc and /sys. Where text has to be interpreted, a thin reader fetches it and hands it to a
 * separate parser or composer, which can therefore run on fixed text without the real file.
 * Failure shows in the result: an empty string, a zero version, a count of 1 or false. Only
 * SystemTimesReader keeps state between calls, a descriptor opened once and read again from the
 * start.
 */
#include "platform/sysinfo.h"

#include <cstdio>
#include <cstring>
#include <fstream>

#include <dlfcn.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/utsname.h>
#include <unistd.h>

namespace platform {

uint32_t logicalProcessorCount()
{
    long n = sysconf(_SC_NPROCESSORS_ONLN);
    return n > 0 ? static_cast<uint32_t>(n) : 1u;
}

uint32_t usableProcessorCount()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    // The call fails when the kernel's mask is wider than cpu_set_t (1024 processors with glibc);
    // the online count then stands in for the mask.
    if (sched_getaffinity(0, sizeof set, &set) != 0)
        return logicalProcessorCount();
    const int n = CPU_COUNT(&set);
    return n > 0 ? static_cast<uint32_t>(n) : 1u;
}

SystemVersion parseSystemVersion(const char* release)
{
    SystemVersion v;
    uint32_t* parts[3] = {&v.major, &v.minor, &v.build};
    const char* p = release ? release : "";
    for (int i = 0; i < 3; ++i) {
        if (*p < '0' || *p > '9')
            break;
        uint64_t n = 0;
        while (*p >= '0' && *p <= '9') {
            n = n * 10 + static_cast<uint64_t>(*p - '0');
            // Clamping inside the loop keeps the next n * 10 + 9 far from the 64-bit limit,
            // however long the run of digits is: "99999999999" gives 4294967295.
            if (n > 0xFFFFFFFFu)
                n = 0xFFFFFFFFu;
            ++p;
        }
        *parts[i] = static_cast<uint32_t>(n);
        // Only a dot leads on to the next part, so "6.1-rc3" stops at the '-' with 6 and 1 stored
        // and build still 0.
        if (*p != '.')
            break;
        ++p;
    }
    return v;
}

SystemVersion systemVersion()
{
    utsname u{};
    if (uname(&u) != 0)
        return {};
    return parseSystemVersion(u.release);
}

namespace {
std::string trimmed(std::string s)
{
    size_t end = s.size();
    // The cast matters where char is signed: UTF-8 bytes from 0x80 up would compare as negative
    // and be cut off as blanks.
    while (end > 0 && static_cast<unsigned char>(s[end - 1]) <= ' ')
        --end;
    size_t begin = 0;
    while (begin < end && static_cast<unsigned char>(s[begin]) <= ' ')
        ++begin;
    return s.substr(begin, end - begin);
}
}  // namespace

std::string readTextFile(const char* path, size_t max)
{
    FILE* f = std::fopen(path, "rb");
    if (!f)
        return {};
    std::string s(max, '\0');
    size_t n = std::fread(s.data(), 1, max, f);
    std::fclose(f);
    s.resize(n);
    // Stop at an embedded terminator, as a registry string would.
    if (auto z = s.find('\0'); z != std::string::npos)
        s.resize(z);
    return trimmed(std::move(s));
}

std::string composeComputerDescription(const std::string& vendor, const std::string& product,
                                       const std::string& family)
{
    if (product.empty())
        return {};
    std::string text;
    if (!vendor.empty()) {
        text = vendor;
        text += ' ';
    }
    text += product;
    // The search is case-sensitive and covers the vendor too. "Acme", "Box 5" and family "Box"
    // give "Acme Box 5"; family "Desktop" gives "Acme Box 5, Desktop".
    if (!family.empty() && text.find(family) == std::string::npos) {
        text += ", ";
        text += family;
    }
    return text;
}

std::string computerDescription()
{
    return composeComputerDescription(readTextFile("/sys/class/dmi/id/sys_vendor"),
                                      readTextFile("/sys/class/dmi/id/product_name"),
                                      readTextFile("/sys/class/dmi/id/product_family"));
}

std::string parseProcessorName(const std::string& cpuinfo)
{
    size_t pos = 0;
    while (pos < cpuinfo.size()) {
        size_t eol = cpuinfo.find('\n', pos);
        if (eol == std::string::npos)
            eol = cpuinfo.size();
        std::string line = cpuinfo.substr(pos, eol - pos);
        pos = eol + 1;
        size_t colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        // The key is padded with tabs before its colon, hence the trim. Splitting at the first
        // colon keeps later ones in the value.
        if (trimmed(line.substr(0, colon)) == "model name")
            return trimmed(line.substr(colon + 1));
    }
    return {};
}

std::string processorName()
{
    std::ifstream in("/proc/cpuinfo");
    if (!in)
        return {};
    std::string text, line;
    // The first processor's block is enough.
    while (std::getline(in, line)) {
        text += line;
        text += '\n';
        // A blank line ends a processor's block. The size test lets a blank first line pass,
        // because text is then just "\n", one character long.
        if (line.empty() && !text.empty() && text.size() > 1)
            break;
    }
    return parseProcessorName(text);
}

bool parseSystemTimes(const char* text, size_t len, uint64_t ticksTo100ns, SystemTimes& out)
{
    if (len < 4 || std::memcmp(text, "cpu ", 4) != 0)
        return false;
    // user nice system idle iowait irq softirq steal
    uint64_t v[8] = {};
    size_t i = 4;
    int n = 0;
    while (n < 8 && i < len && text[i] != '\n') {
        while (i < len && text[i] == ' ')
            ++i;
        if (i >= len || text[i] < '0' || text[i] > '9')
            break;
        uint64_t x = 0;
        while (i < len && text[i] >= '0' && text[i] <= '9')
            x = x * 10 + static_cast<uint64_t>(text[i++] - '0');
        v[n++] = x;
    }
    // The first four fields are required; later ones that are absent stay 0 and add nothing to the
    // sums.
    if (n < 4)
        return false;
    // Waiting for I/O counts as idle, and idle counts again within kernel, so busy time is kernel
    // + user - idle. With "cpu  100 20 30 400 50 6 4 0" and 100000 units per tick, idle is 450
    // ticks (45000000), kernel 30 + 6 + 4 + 450 = 490 (49000000) and user 120 (12000000).
    const uint64_t idle = v[3] + v[4];
    out.idle = idle * ticksTo100ns;
    out.kernel = (v[2] + v[5] + v[6] + idle) * ticksTo100ns;
    out.user = (v[0] + v[1]) * ticksTo100ns;
    return true;
}

SystemTimesReader::SystemTimesReader()
{
    fd_ = ::open("/proc/stat", O_RDONLY | O_CLOEXEC);
    long hz = sysconf(_SC_CLK_TCK);
    // At 100 ticks per second this gives 100000, the same as the default that stays when sysconf
    // fails.
    if (hz > 0)
        unit_ = 10000000ull / static_cast<uint64_t>(hz);
}

SystemTimesReader::~SystemTimesReader()
{
    if (fd_ >= 0)
        ::close(fd_);
}

bool SystemTimesReader::read(SystemTimes& out)
{
    if (fd_ < 0)
        return false;
    char buf[512];
    // Reading at offset 0 fetches fresh figures without a seek or a reopen. The aggregate line
    // comes first, so a short buffer that cuts off the later lines is enough.
    ssize_t n = ::pread(fd_, buf, sizeof buf, 0);
    if (n <= 0)
        return false;
    return parseSystemTimes(buf, static_cast<size_t>(n), unit_, out);
}

std::string modulePathOf(const void* address)
{
    Dl_info info{};
    if (dladdr(address, &info) == 0 || !info.dli_fname || !*info.dli_fname)
        return {};
    std::string path = info.dli_fname;
    if (path.find('/') == std::string::npos) {
        // The main program reports its name as given; resolve it.
        char buf[4096];
        // readlink writes no terminator, so the path is built from the returned length. On failure
        // the bare name is kept.
        ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
        if (n > 0)
            path.assign(buf, static_cast<size_t>(n));
    } else if (path[0] != '/') {
        char buf[4096];
        if (realpath(path.c_str(), buf))
            path = buf;
    }
    return path;
}

}  // namespace platform
