// Facts about the machine and the process: processor count, system version, the strings of the
// log header, system-wide processor times, and the path of a loaded module.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

// Number of logical processors online (at least 1).
uint32_t logicalProcessorCount();
// Number of processors this process may run on (its affinity mask; at least 1): fewer than the
// machine's when the process is pinned, e.g. by taskset or a container's CPU set.
uint32_t usableProcessorCount();

struct SystemVersion {
    uint32_t major = 0;
    uint32_t minor = 0;
    uint32_t build = 0;
};
// Kernel release from uname, e.g. "6.1.0-18-amd64" gives 6.1.0.
SystemVersion systemVersion();
// Parses the leading "major.minor.build" of a release string; missing parts are 0.
SystemVersion parseSystemVersion(const char* release);

// Contents of a small text file (first max bytes) with trailing white space removed; empty when
// it cannot be read.
std::string readTextFile(const char* path, size_t max = 256);

// Machine description for the log header, from the firmware's vendor, product and family
// strings (/sys/class/dmi/id). Empty when the product name is missing.
std::string computerDescription();
// Composition: product required; "vendor product", then ", family" unless the family is empty
// or already contained in the text.
std::string composeComputerDescription(const std::string& vendor, const std::string& product,
                                       const std::string& family);

// The processor's model name (/proc/cpuinfo "model name"); empty when not found.
std::string processorName();
// The first "model name" value of cpuinfo text.
std::string parseProcessorName(const std::string& cpuinfo);

// System-wide processor times in 100-nanosecond units, as the Windows system-times query gives
// them: kernel includes idle. False when /proc/stat cannot be read.
struct SystemTimes {
    uint64_t idle = 0;
    uint64_t kernel = 0;
    uint64_t user = 0;
};
class SystemTimesReader {
public:
    SystemTimesReader();
    ~SystemTimesReader();
    SystemTimesReader(const SystemTimesReader&) = delete;
    SystemTimesReader& operator=(const SystemTimesReader&) = delete;
    // Reads the aggregate line of /proc/stat without allocating.
    bool read(SystemTimes& out);

private:
    int fd_ = -1;
    uint64_t unit_ = 100000;  // 100-ns units per clock tick
};
// Parses the "cpu " line of /proc/stat text; ticksTo100ns converts its clock ticks.
bool parseSystemTimes(const char* text, size_t len, uint64_t ticksTo100ns, SystemTimes& out);

// Full path of the file of the module (executable or shared library) that contains address.
std::string modulePathOf(const void* address);

}  // namespace platform
