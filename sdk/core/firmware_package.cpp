// Firmware packages: reading the file, checking its digest, unscrambling the body and reading
// the manifest.
#include "sdk/core/firmware_package.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <strings.h>

#include "sdk/core/md5.h"

namespace {

// The scrambling's character table (64 characters and the terminator) and constants.
constexpr char16_t kTable[65] = u"Kq7Vn2Zr9Xe4Lw1Tb8Ym3Hs6Pd0Jc5Ga!Fu#Ri%Ok&Nt*Ej+Ml=Sh?Dy@Bx$Cz^W";
// KeyByte indexes the table with 64 - m, which reaches this terminator when m is 0, so the key
// stream depends on it being zero.
static_assert(kTable[64] == 0);
constexpr uint32_t kA = 0x9E3779B9, kB = 0x7F4A7C15, kC = 0xC2B2AE3D, kD = 0x165667B1;
constexpr uint16_t kE = 0xA5C3, kF = 0x3C6E;

// The key byte follows from the body offset and fixed constants alone, not from neighbouring
// bytes; offsets count modulo 2^32.
inline uint8_t KeyByte(size_t j)
{
    const uint32_t p = static_cast<uint32_t>(j);
    const uint32_t m = p % 64;
    // One entry comes from each end of the table: m = 1 takes entries 1 and 63, m = 0 takes
    // entries 0 and 64.
    const uint32_t t1 = kTable[m], t2 = kTable[64 - m];
    const uint32_t x = ((p ^ kA) & (t1 << 3 | kE)) | (~(p ^ t2) & kB);
    const uint32_t y = ((x >> 7) ^ (x >> 13) ^ kC) & ~(t2 ^ kF);
    const uint32_t z = (y | (p >> 8)) ^ (kD & ~x) ^ (t1 ^ (p >> 16));
    return static_cast<uint8_t>(z ^ (z >> 8) ^ (z >> 16) ^ (z >> 24));
}

bool IEquals(const std::string& a, const char* b)
{
    return strcasecmp(a.c_str(), b) == 0;
}

// A decimal number that is the whole token (at most 15 digits, so sums stay far from wrapping).
bool ReadDecimal(const std::string& t, uint64_t* out)
{
    // Testing the size first keeps v below 10^15, so the multiplication below cannot overflow.
    // Leading zeros count as digits.
    if (t.empty() || t.size() > 15)
        return false;
    uint64_t v = 0;
    for (char c : t) {
        if (c < '0' || c > '9')
            return false;
        v = v * 10 + uint64_t(c - '0');
    }
    *out = v;
    return true;
}

// "n.n..." with exactly `parts` numbers (unsigned, decimal, each within 32 bits).
bool ReadDotted(const std::string& t, size_t parts, unsigned* values)
{
    size_t at = 0;
    for (size_t i = 0; i < parts; ++i) {
        size_t end = t.find('.', at);
        if ((end == std::string::npos) != (i + 1 == parts))
            return false;
        uint64_t v = 0;
        if (!ReadDecimal(t.substr(at, end == std::string::npos ? std::string::npos : end - at), &v) ||
            v > 0xFFFFFFFFu)
            return false;
        if (values)
            values[i] = unsigned(v);
        // After the last number end is npos and this wraps to 0, but the loop is then over.
        at = end + 1;
    }
    return true;
}

// A hardware version "major.minor": a part that does not read stays 0.
void ReadHardware(const std::string& t, unsigned* v)
{
    v[0] = v[1] = 0;
    const size_t dot = t.find('.');
    uint64_t n = 0;
    // Without a dot the whole text is the major number, so "3" gives 3 and 0.
    if (ReadDecimal(t.substr(0, dot), &n) && n <= 0xFFFFFFFFu)
        v[0] = unsigned(n);
    if (dot != std::string::npos) {
        std::string minor = t.substr(dot + 1);
        size_t digits = 0;
        // Only the leading digits of the minor part count: "3.10a" gives 3 and 10.
        while (digits < minor.size() && minor[digits] >= '0' && minor[digits] <= '9')
            ++digits;
        if (ReadDecimal(minor.substr(0, digits), &n) && n <= 0xFFFFFFFFu)
            v[1] = unsigned(n);
    }
}

std::vector<std::string> Tokens(const std::string& line)
{
    // Starting with one empty token gives tokens.back() something to append to and lets the parser
    // read t[0] even for an empty line. Adjacent separators give empty tokens: "MODEL: A" becomes
    // "MODEL", "" and "A".
    std::vector<std::string> tokens(1);
    for (char c : line) {
        if (c == ':' || c == ' ' || c == '\t')
            tokens.emplace_back();
        else
            tokens.back() += c;
    }
    return tokens;
}

// An image line's offset and length, checked against the body in 64-bit arithmetic.
bool ReadRange(const std::vector<std::string>& t, size_t bodyLength, uint64_t* offset, uint64_t* length)
{
    // Needs four tokens, which the callers check first. When the length does not read, *offset is
    // already set.
    if (!ReadDecimal(t[2], offset) || !ReadDecimal(t[3], length))
        return false;
    // Two numbers of 15 digits cannot wrap this sum. With a body of 5000 bytes and offset 1000,
    // length 2976 just fits and 2977 is refused.
    return *offset + *length + kFirmwareImageBase <= uint64_t(bodyLength);
}

}  // namespace

void FirmwareScramble(uint8_t* data, size_t length, size_t position)
{
    // XOR with a key that depends on position alone undoes itself, and lets a body be handled in
    // pieces when each piece passes its own offset.
    for (size_t i = 0; i < length; ++i)
        data[i] ^= KeyByte(position + i);
}

bool ParseFirmwareManifest(const uint8_t* body, size_t length, FirmwareManifest* out)
{
    *out = FirmwareManifest{};
    const size_t textLength = strnlen(reinterpret_cast<const char*>(body), length);
    const std::string text(reinterpret_cast<const char*>(body), textLength);
    size_t lines = 0, counting = 0, at = 0;
    bool reading = true;
    // The <= gives a text that ends in LF one more, empty line, so "MODEL:A\n" counts as two
    // lines.
    while (at <= text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        const std::string line = text.substr(at, end - at);
        at = end + 1;
        ++lines;
        // Lines after the stop are still counted, so `lines` covers the whole text.
        if (!reading)
            continue;
        const std::vector<std::string> t = Tokens(line);
        const std::string& key = t[0];
        if (IEquals(key, "MODEL")) {
            if (t.size() < 2) {
                reading = false;
                continue;
            }
            out->models.insert(out->models.end(), t.begin() + 1, t.end());
            ++counting;
        } else if (IEquals(key, "FIRMWARE")) {
            unsigned v[4];
            if (t.size() != 4 || !(ReadDotted(t[1], 4, v) || ReadDotted(t[1], 3, v)) ||
                !ReadRange(t, length, &out->fwOffset, &out->fwLength)) {
                // ReadRange may have stored an offset before it failed; both go back to 0, which
                // means no image.
                out->fwOffset = out->fwLength = 0;
                reading = false;
                continue;
            }
            out->fwVersion = t[1];
            ++counting;
        } else if (IEquals(key, "FPGA")) {
            if (t.size() != 4 || !ReadDotted(t[1], 2, nullptr) ||
                !ReadRange(t, length, &out->fpgaOffset, &out->fpgaLength)) {
                out->fpgaOffset = out->fpgaLength = 0;
                reading = false;
                continue;
            }
            out->fpgaVersion = t[1];
            ++counting;
        } else if (IEquals(key, "HARDWARE")) {
            if (t.size() < 3) {
                reading = false;
                continue;
            }
            ReadHardware(t[1], out->hwFrom);
            ReadHardware(t[2], out->hwTo);
        } else if (IEquals(key, "MPFSPI") || IEquals(key, "GIGE")) {
            if (t.size() < 2) {
                reading = false;
                continue;
            }
            (IEquals(key, "GIGE") ? out->gige : out->mpfspi) = t[1] == "1";
        }
    }
    return lines >= 2 && counting >= 2;
}

HRESULT LoadFirmwarePackage(const std::string& path, FirmwarePackage* out)
{
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "rb"), std::fclose);
    if (!file)
        return E_INVALIDARG;
    if (std::fseek(file.get(), 0, SEEK_END) != 0)
        return E_INVALIDARG;
    const long size = std::ftell(file.get());
    // Passing this test means at least 1041 bytes, so size - 16 cannot wrap and the image base
    // lies inside the body.
    if (size < 0 || uint64_t(size) <= kFirmwareMinFileSize || uint64_t(size) > kFirmwareMaxFileSize ||
        std::fseek(file.get(), 0, SEEK_SET) != 0)
        return E_INVALIDARG;
    uint8_t digest[16];
    std::vector<uint8_t> body;
    try {
        body.resize(size_t(size) - 16);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    if (std::fread(digest, 1, 16, file.get()) != 16 || std::fread(body.data(), 1, body.size(), file.get()) != body.size())
        return E_INVALIDARG;
    // The digest covers the body as stored, so it must be computed before unscrambling changes the
    // bytes in place.
    const Md5Digest sum = Md5(body.data(), body.size());
    if (std::memcmp(sum.data(), digest, 16) != 0)
        return E_INVALIDARG;
    FirmwareScramble(body.data(), body.size());
    if (!ParseFirmwareManifest(body.data(), body.size(), &out->manifest))
        return E_INVALIDARG;
    // The body is handed over only on success, while out->manifest has been overwritten even when
    // parsing fails.
    out->body.swap(body);
    return S_OK;
}
