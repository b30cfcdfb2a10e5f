// The per-camera settings store: parameter parsing, the four backing places, typed getters
// with registry fall-back, blobs and the dumps.
#include "sdk/core/implcfg.h"

#include <bzlib.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#define BOOST_BIND_GLOBAL_PLACEHOLDERS  // quiets a deprecation note inside the JSON reader
#include <boost/property_tree/ini_parser.hpp>
#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include "platform/registry.h"
#include "platform/utf.h"
#include "sdk/core/library_names.h"
#include "sdk/core/log.h"

namespace fs = std::filesystem;
namespace pt = boost::property_tree;

namespace {

// The application name last given to DllAppName (process-wide), and the one used when none was.
constexpr char kDefaultApp[] = "capi";
// Guards g_appName, which setAppName and appName may touch from different threads.
std::mutex g_appLock;
std::string g_appName;

// The maker's name, the first part of the store's registry subtree.
const std::string& company()
{
    // Converted once, on first use; initialisation of a local static is thread-safe, so no lock is
    // needed.
    static const std::string name = platform::utf16ToUtf8(qvlib::kCompany);
    return name;
}

bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// The whole text as one decimal integer (white space around it allowed).
std::optional<int64_t> parseInteger(std::string_view s)
{
    // Trims both ends, then takes one optional sign and digits up to the end: " -12 " gives -12,
    // while "1.5", "0x10", "--5" and a lone "-" give nothing.
    while (!s.empty() && isSpace(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && isSpace(s.back()))
        s.remove_suffix(1);
    if (s.empty())
        return std::nullopt;
    bool negative = false;
    if (s.front() == '+' || s.front() == '-') {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    if (s.empty())
        return std::nullopt;
    int64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9')
            return std::nullopt;
        v = v * 10 + (c - '0');
        // Testing after each digit keeps v at or below 2^40 before the next multiplication by 10,
        // so a long digit string cannot overflow int64_t.
        if (v > (int64_t{1} << 40))
            return std::nullopt;  // far beyond every getter's type
    }
    return negative ? -v : v;
}

int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    // decodeBlob relies on a negative result to recognise a character that is not a hex digit.
    return -1;
}

bool equalsNoCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    // The casts to unsigned char are needed because std::tolower is undefined for negative values,
    // which a plain char above 0x7F may be.
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// Cuts UTF-8 text to at most `max` bytes without splitting a character.
void cutUtf8(std::string& s, size_t max)
{
    if (s.size() <= max)
        return;
    // s[n] is the first byte to go. While it is a UTF-8 continuation byte (10xxxxxx), the cut
    // would fall inside a character, so n moves back to the lead byte and that goes too. With max
    // = 10 and a two-byte character at bytes 9 and 10, the text is cut to 9 bytes.
    size_t n = max;
    while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80)
        --n;
    s.resize(n);
}

// True when `p` lies strictly inside folder `base` (both absolute and normalised).
bool isInside(const fs::path& p, const fs::path& base)
{
    if (base.empty())
        return false;
    auto b = base.begin(), be = base.end();
    auto q = p.begin(), qe = p.end();
    // Compares whole path components, not characters, so /a/bc does not count as inside /a/b.
    for (; b != be; ++b, ++q) {
        if (b->empty())
            continue;  // trailing separator of the base
        if (q == qe || *q != *b)
            return false;
    }
    // At least one more named component must follow; the base folder itself is not inside itself.
    for (; q != qe; ++q)
        if (!q->empty())
            return true;
    return false;
}

fs::path normalised(const fs::path& p)
{
    std::error_code ec;
    // Resolves "..", and also symbolic links for the part of the path that exists, so the target
    // need not exist yet. If that fails, the path is only tidied as text.
    fs::path r = fs::weakly_canonical(p, ec);
    if (ec)
        r = p.lexically_normal();
    return r;
}

fs::path programFolder()
{
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    // The empty path makes isInside answer false, so confineFile then accepts the settings folder
    // alone.
    if (ec)
        return {};
    return normalised(exe.parent_path());
}

// Key lookups: the key is a '.'-separated path of the tree.
pt::ptree::path_type keyPath(const char* key)
{
    return pt::ptree::path_type(key, '.');
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Construction and parameters

Implcfg::Implcfg(const char16_t* modelName, const char16_t* params) : modelName_(modelName)
{
    // Without parameters no tree is made: getters give their defaults, puts are dropped and dumps
    // fail or do nothing.
    if (!params || !*params)
        return;
    std::string text = platform::utf16ToUtf8(params);
    cutUtf8(text, kMaxParamChars);
    parse(text);
    // With updatefw set no backing place is opened, even when the parameters name one.
    if (updatefw)
        return;
    switch (sourceKind_) {
    case 'e':
        if (LogInfoOn())
            LogMessage("%s: %c, %s", "Implcfg", sourceKind_, sourceText_.c_str());
        // Starts empty because the camera memory cannot be read here; init() fills the tree once
        // it is given the camera.
        tree_ = std::make_unique<Tree>();
        break;
    case 'i':
    case 'j':
        if (LogInfoOn())
            LogMessage("%s: %c, %s", "Implcfg", sourceKind_, sourceText_.c_str());
        openFile(sourceKind_);
        break;
    case 'r':
        if (LogInfoOn())
            LogMessage("%s: %c, %s", "Implcfg", sourceKind_, sourceText_.c_str());
        openRegistry();
        break;
    default:
        break;
    }
}

Implcfg::~Implcfg() = default;

// Reads "key=value" items separated by ';' into the option fields; unknown keys are skipped.
// "ini=cam.ini;wb=rgb" gives sourceKind_ 'i', sourceText_ "cam.ini" and temptint 0. Nothing is
// opened here; the constructor does that afterwards from the final fields.
void Implcfg::parse(const std::string& params)
{
    size_t pos = 0;
    while (pos <= params.size()) {
        size_t end = params.find(';', pos);
        if (end == std::string::npos)
            end = params.size();
        std::string_view item(params.data() + pos, end - pos);
        pos = end + 1;
        if (item.empty())
            continue;
        size_t eq = item.find('=');
        if (eq != std::string_view::npos && item.find('=', eq + 1) != std::string_view::npos)
            continue;  // more than one '='
        // Without '=' eq is npos, so the key is the whole item.
        std::string_view key = item.substr(0, eq);
        bool hasValue = eq != std::string_view::npos;
        std::string_view value = hasValue ? item.substr(eq + 1) : std::string_view();
        if (key == "eeprom" || key == "ini" || key == "json" || key == "registry") {
            // The four names differ in their first letter, which becomes the kind that the
            // constructor, init and dump test. When several sources are named, the last one sets
            // the kind; one without '=' leaves an earlier sourceText_ in place.
            sourceKind_ = key[0];
            if (hasValue)
                sourceText_.assign(value);
            if (LogInfoOn())
                LogMessage("%s: %c, %s", "parse", sourceKind_, sourceText_.c_str());
        } else if (key == "wb" && hasValue) {
            if (value == "temptint")
                temptint = 1;
            else if (value == "rgb")
                temptint = 0;
            if (LogInfoOn())
                LogMessage("%s: temptint = %s", "parse", temptint ? "true" : "false");
        } else if (key == "ae" && hasValue) {
            // "false" is the one value that has an effect; other values leave the field as it was.
            if (value == "false")
                ae = 0;
        } else if (key == "updatefw" && hasValue) {
            // The value itself is not looked at: "updatefw=0" sets the field too. The same holds
            // for god below.
            updatefw = 1;
        } else if (key == "god" && hasValue) {
            god = 1;
        }
    }
}

std::string Implcfg::settingsFolder()
{
    const char* xdg = getenv("XDG_CONFIG_HOME");
    fs::path base;
    // A relative XDG_CONFIG_HOME is ignored, as the folder would then depend on the working
    // directory. Without a usable HOME the base becomes /tmp/.config.
    if (xdg && *xdg == '/')
        base = xdg;
    else {
        const char* home = getenv("HOME");
        base = fs::path(home && *home ? home : "/tmp") / ".config";
    }
    return (base / "quendelvis").string();
}

// Turns the text of an ini or json parameter into an absolute path and accepts it only inside the
// settings folder or the program's folder. `resolved` is written only on success.
bool Implcfg::confineFile(const std::string& text, std::string& resolved) const
{
    // System calls end a path at the first zero byte, so the file opened would differ from the
    // path checked here.
    if (text.find('\0') != std::string::npos)
        return false;
    fs::path folder = normalised(settingsFolder());
    fs::path p(text);
    // "cam.ini" means a file in the settings folder, whatever the working directory is.
    if (p.is_relative())
        p = folder / p;
    // Must come before the folder tests: "../x.ini" begins with the settings folder as text and
    // shows that it leads outside only once normalised.
    p = normalised(p);
    if (!p.has_filename())
        return false;
    bool inside = isInside(p, folder) || isInside(p, programFolder());
    if (!inside)
        return false;
    // The registry stand-in keeps its files in the same folder: never a settings file.
    for (auto hive : {platform::Hive::CurrentUser, platform::Hive::LocalMachine})
        if (p == normalised(platform::registryFile(hive)))
            return false;
    resolved = p.string();
    return true;
}

void Implcfg::openFile(char kind)
{
    if (sourceText_.empty())
        return;
    // A refused path leaves tree_ null and filePath_ empty, so there is no store and dump has no
    // file to write.
    if (!confineFile(sourceText_, filePath_)) {
        filePath_.clear();
        sourceStatus_ = E_INVALIDARG;
        if (LogErrorOn())
            LogMessage("%s: settings file refused, outside %s: %s", "Implcfg", settingsFolder().c_str(),
                       sourceText_.c_str());
        return;
    }
    // Made before reading, so that a missing or malformed file still gives an empty store which
    // can take values and be written by dump.
    tree_ = std::make_unique<Tree>();
    try {
        if (kind == 'i')
            pt::read_ini(filePath_, *tree_);
        else
            pt::read_json(filePath_, *tree_);
    } catch (const std::exception& e) {
        if (LogInfoOn())
            LogMessage("%s: ex = %s, %c, %s", "Implcfg", e.what(), kind, sourceText_.c_str());
        tree_->clear();
    }
}

// Accepts a key of at least three parts below Software and the maker's name, ignoring case in
// those two. The maker's own key has two parts and is refused.
bool Implcfg::confineRegistry(const std::string& key) const
{
    if (key.empty() || key.size() > kMaxRegistryKey)
        return false;
    std::vector<std::string_view> parts;
    size_t pos = 0;
    while (true) {
        size_t end = key.find('\\', pos);
        std::string_view part(key.data() + pos, (end == std::string::npos ? key.size() : end) - pos);
        // Empty parts come from a leading, doubled or trailing backslash.
        if (part.empty() || part == "." || part == "..")
            return false;
        for (char c : part)
            if (static_cast<unsigned char>(c) < 0x20)
                return false;
        parts.push_back(part);
        if (end == std::string::npos)
            break;
        pos = end + 1;
    }
    return parts.size() >= 3 && equalsNoCase(parts[0], "Software") && equalsNoCase(parts[1], company());
}

void Implcfg::openRegistry()
{
    std::string key = sourceText_;
    // The default key goes through the same check as a given one, because the application and
    // model names may add parts or be empty. An empty model name leaves a trailing backslash and
    // is refused.
    if (key.empty())
        key = "Software\\" + company() + "\\" + appName() + "\\" +
              platform::utf16ToUtf8(modelName_);
    if (!confineRegistry(key)) {
        sourceStatus_ = E_INVALIDARG;
        if (LogErrorOn())
            LogMessage("%s: registry key refused, outside Software\\%s: %s", "Implcfg", company().c_str(),
                       key.c_str());
        return;
    }
    regKey_ = platform::RegKey::open(platform::Hive::CurrentUser, key, true);
    if (regKey_) {
        registryPath_ = key;
        // The tree starts empty and acts as a cache: getters copy values in from the key as they
        // are asked for, and dump writes the tree back.
        tree_ = std::make_unique<Tree>();
    }
}

void Implcfg::setAppName(const char* name)
{
    std::lock_guard<std::mutex> g(g_appLock);
    // An empty name makes appName return the default again. A store that is already open keeps the
    // key it was opened with.
    g_appName = (name && *name) ? name : "";
}

std::string Implcfg::appName()
{
    std::lock_guard<std::mutex> g(g_appLock);
    return g_appName.empty() ? std::string(kDefaultApp) : g_appName;
}

bool Implcfg::hasStore() const
{
    std::lock_guard<std::mutex> g(lock_);
    return tree_ != nullptr;
}

size_t Implcfg::size() const
{
    std::lock_guard<std::mutex> g(lock_);
    // Counts top-level entries; an INI section counts as one, however many keys it holds.
    return tree_ ? tree_->size() : 0;
}

// Returns the text as the tree holds it, without asking the registry, so a registry value shows up
// only after a getter has cached it or a put has set it. The text is copied out while the lock is
// held.
std::optional<std::string> Implcfg::text(const char* key) const
{
    std::lock_guard<std::mutex> g(lock_);
    if (!tree_ || !key)
        return std::nullopt;
    try {
        if (auto child = tree_->get_child_optional(keyPath(key)))
            return child->data();
    } catch (const std::exception&) {
    }
    return std::nullopt;
}

// ---------------------------------------------------------------------------------------------
// Getters

std::optional<Implcfg::Found> Implcfg::lookup(const char* key, int64_t lo, int64_t hi)
{
    if (!tree_ || !key)
        return std::nullopt;
    try {
        if (auto child = tree_->get_child_optional(keyPath(key))) {
            if (auto v = parseInteger(child->data()); v && *v >= lo && *v <= hi)
                return Found{*v, false};
        }
    } catch (const std::exception&) {
        return std::nullopt;
    }
    if (regKey_) {
        // lo and hi apply to tree texts alone; the DWORD is returned whole and narrowed by the
        // getter.
        if (auto dw = regKey_->queryDword(key))
            return Found{static_cast<int64_t>(*dw), true};
    }
    return std::nullopt;
}

// Sets the value in the tree, creating missing nodes along the path. The caller holds lock_, a
// plain mutex that must not be taken twice. Without a tree the value is dropped.
void Implcfg::putText(const char* key, std::string text)
{
    if (!tree_ || !key)
        return;
    try {
        tree_->put(keyPath(key), std::move(text));
    } catch (const std::exception&) {
    }
}

namespace {
// Together these bounds cover both 32-bit types, so a setting may be written signed or unsigned.
constexpr int64_t kI32Min = INT32_MIN;
constexpr int64_t kU32Max = UINT32_MAX;
}  // namespace

uint32_t Implcfg::getUInt32(const char* key, uint32_t def)
{
    std::lock_guard<std::mutex> g(lock_);
    auto f = lookup(key, kI32Min, kU32Max);
    if (!f)
        return def;
    // Negative texts wrap: "-1" becomes 4294967295.
    uint32_t v = static_cast<uint32_t>(f->value);
    if (f->fromRegistry)
        putText(key, std::to_string(v));
    return v;
}

int32_t Implcfg::getInt32(const char* key, int32_t def)
{
    std::lock_guard<std::mutex> g(lock_);
    auto f = lookup(key, kI32Min, kU32Max);
    if (!f)
        return def;
    // Going through uint32_t keeps the bit pattern: "4294967295" becomes -1, as does a registry
    // DWORD of 0xFFFFFFFF.
    int32_t v = static_cast<int32_t>(static_cast<uint32_t>(f->value));
    if (f->fromRegistry)
        putText(key, std::to_string(v));
    return v;
}

uint32_t Implcfg::getUInt32Range(const char* key, uint32_t def, uint32_t min, uint32_t max)
{
    std::lock_guard<std::mutex> g(lock_);
    auto f = lookup(key, kI32Min, kU32Max);
    if (!f)
        return def;
    // std::clamp needs min <= max; std::max ensures that, and reversed bounds give min. A negative
    // text wraps before clamping: "-5" with 0 to 100 becomes 4294967291 and then 100. The default
    // above is returned unclamped.
    uint32_t v = std::clamp(static_cast<uint32_t>(f->value), min, std::max(min, max));
    // Caches the clamped value, not the one found, so a later dump writes the clamped one to the
    // registry.
    if (f->fromRegistry)
        putText(key, std::to_string(v));
    return v;
}

uint32_t Implcfg::getULongRange(const char* key, uint32_t def, uint32_t min, uint32_t max)
{
    // Takes no lock here, since the called getter locks the same non-recursive mutex.
    return getUInt32Range(key, def, min, max);
}

int32_t Implcfg::getInt32Range(const char* key, int32_t def, int32_t min, int32_t max)
{
    std::lock_guard<std::mutex> g(lock_);
    auto f = lookup(key, kI32Min, kU32Max);
    if (!f)
        return def;
    // Unlike the unsigned getter, this one clamps "-5" with 0 to 100 to 0, because the sign is
    // restored first.
    int32_t v = std::clamp(static_cast<int32_t>(static_cast<uint32_t>(f->value)), min, std::max(min, max));
    if (f->fromRegistry)
        putText(key, std::to_string(v));
    return v;
}

uint16_t Implcfg::getUShortRange(const char* key, uint16_t def, uint16_t min, uint16_t max)
{
    std::lock_guard<std::mutex> g(lock_);
    // The bounds are those of the type, so "70000" or "-1" in the tree is passed over rather than
    // wrapped.
    auto f = lookup(key, 0, UINT16_MAX);
    if (!f)
        return def;
    uint16_t v = std::clamp(static_cast<uint16_t>(f->value), min, std::max(min, max));
    if (f->fromRegistry)
        putText(key, std::to_string(v));
    return v;
}

uint8_t Implcfg::getUCharRange(const char* key, uint8_t def, uint8_t min, uint8_t max)
{
    std::lock_guard<std::mutex> g(lock_);
    auto f = lookup(key, 0, UINT8_MAX);
    if (!f)
        return def;
    uint8_t v = std::clamp(static_cast<uint8_t>(f->value), min, std::max(min, max));
    if (f->fromRegistry)
        putText(key, std::to_string(v));
    return v;
}

uint8_t Implcfg::getUChar(const char* key)
{
    std::lock_guard<std::mutex> g(lock_);
    auto f = lookup(key, 0, UINT8_MAX);
    // There is no default parameter; a missing value and a stored 0 look the same to the caller.
    if (!f)
        return 0;
    uint8_t v = static_cast<uint8_t>(f->value);
    if (f->fromRegistry)
        putText(key, std::to_string(v));
    return v;
}

int32_t Implcfg::getLongCapped(const char* key, int32_t def)
{
    std::lock_guard<std::mutex> g(lock_);
    auto f = lookup(key, kI32Min, kU32Max);
    if (!f)
        return def;
    // Values from 2^31 upwards turn negative in the cast and end at 0: "3000000000" becomes
    // -1294967296 and then 0.
    int32_t v = std::clamp(static_cast<int32_t>(static_cast<uint32_t>(f->value)), 0, 10000000);
    if (f->fromRegistry)
        putText(key, std::to_string(v));
    return v;
}

int16_t Implcfg::getHeat(int16_t def, int16_t max)
{
    static constexpr char kKey[] = "Heat";
    std::lock_guard<std::mutex> g(lock_);
    auto f = lookup(kKey, INT16_MIN, INT16_MAX);
    if (!f)
        return def;
    // Narrowing to 16 bits restores the sign of a registry DWORD: 0xFFFFFFFF becomes -1 and is
    // then raised to 0.
    int16_t v = static_cast<int16_t>(static_cast<uint16_t>(f->value));
    if (v < 0)
        v = 0;
    else if (v > max)
        v = max;
    if (f->fromRegistry)
        putText(kKey, std::to_string(v));
    return v;
}

bool Implcfg::readUInt(const char* key, uint32_t* out, uint32_t min, uint32_t max)
{
    std::lock_guard<std::mutex> g(lock_);
    auto f = lookup(key, kI32Min, kU32Max);
    if (!f)
        return false;
    uint32_t v = static_cast<uint32_t>(f->value);
    if (f->fromRegistry)
        putText(key, std::to_string(v));  // cached before the range test
    // Refuses instead of clamping and leaves *out untouched. With 0 to 100, a registry value of
    // 500 gives false, yet "500" is now in the tree. A null out just tests for a usable value.
    if (v < min || v > max)
        return false;
    if (out)
        *out = v;
    return true;
}

// ---------------------------------------------------------------------------------------------
// Putters

void Implcfg::putUInt32(const char* key, uint32_t value)
{
    std::lock_guard<std::mutex> g(lock_);
    // Like the other putters, changes the tree alone; the backing place is written when a dump
    // method is called.
    putText(key, std::to_string(value));
}

void Implcfg::putInt32(const char* key, int32_t value)
{
    std::lock_guard<std::mutex> g(lock_);
    // Negative numbers are stored with their sign; dumpToRegistryLocked turns "-1" into the DWORD
    // 0xFFFFFFFF, which getInt32 reads back as -1.
    putText(key, std::to_string(value));
}

void Implcfg::putUShort(const char* key, uint16_t value)
{
    std::lock_guard<std::mutex> g(lock_);
    putText(key, std::to_string(value));
}

void Implcfg::putUChar(const char* key, uint8_t value)
{
    std::lock_guard<std::mutex> g(lock_);
    putText(key, std::to_string(static_cast<unsigned>(value)));
}

void Implcfg::putLong(const char* key, int32_t value)
{
    // Must not lock first, because putInt32 takes the lock itself.
    putInt32(key, value);
}

void Implcfg::putULong(const char* key, uint32_t value)
{
    putUInt32(key, value);
}

void Implcfg::putPrecise(uint32_t value, uint32_t number, bool flag)
{
    char key[32];
    // flag = true with number 3 gives "PreciseA3". The longest key has 18 characters, so the
    // buffer is large enough.
    snprintf(key, sizeof key, "Precise%s%u", flag ? "A" : "B", number);
    putUInt32(key, value);
}

void Implcfg::putLevelRange(uint16_t mode, const uint16_t* low, const uint16_t* high)
{
    // Each put locks on its own, so another thread may see the new mode with the old limits. If
    // either array is null, the mode alone is stored.
    putUShort("LevelRange", mode);
    if (!low || !high)
        return;
    auto pack = [](const uint16_t* l) {
        uint32_t v = 0;
        // Packs the low bytes of four values, the first in the lowest byte: {1, 2, 3, 4} gives
        // 0x04030201, stored as 67305985. A fourth value with bit 7 set makes the stored number
        // negative.
        for (int i = 0; i < 4; ++i)
            v |= static_cast<uint32_t>(l[i] & 0xFF) << (8 * i);
        return static_cast<int32_t>(v);
    };
    putInt32("LevelRangeLow", pack(low));
    putInt32("LevelRangeHigh", pack(high));
}

// ---------------------------------------------------------------------------------------------
// Blobs

std::string Implcfg::encodeBlob(const void* data, size_t length)
{
    static constexpr char kHex[] = "0123456789abcdef";
    std::string s;
    s.reserve(1 + 2 * length);
    // The 'x' marks a blob: bytes 12 34 become "x1234", where a bare "1234" would be written to
    // the registry as a number.
    s.push_back('x');
    if (!data)
        return s;
    const auto* p = static_cast<const uint8_t*>(data);
    for (size_t i = 0; i < length; ++i) {
        s.push_back(kHex[p[i] >> 4]);
        s.push_back(kHex[p[i] & 0xF]);
    }
    return s;
}

bool Implcfg::decodeBlob(std::string_view text, std::vector<uint8_t>& out)
{
    out.clear();
    std::string_view digits;
    // The prefix makes the length odd, so "x1234" is taken as prefixed and "1234" as bare digits.
    // Empty text decodes to no bytes; a lone "x" fails, also with no bytes.
    if (!text.empty() && text[0] == 'x' && text.size() > 1 && (text.size() & 1))
        digits = text.substr(1);
    else if ((text.size() & 1) == 0)
        digits = text;
    else
        return false;
    out.reserve(digits.size() / 2);
    for (size_t i = 0; i < digits.size(); i += 2) {
        int hi = hexDigit(digits[i]), lo = hexDigit(digits[i + 1]);
        if (hi < 0 || lo < 0) {
            // Drops the bytes decoded so far, so a failure never leaves a partial blob.
            out.clear();
            return false;
        }
        out.push_back(static_cast<uint8_t>(hi << 4 | lo));
    }
    return true;
}

void Implcfg::putBlob(const char* key, const void* data, size_t length)
{
    std::lock_guard<std::mutex> g(lock_);
    putText(key, encodeBlob(data, data ? length : 0));
}

std::vector<uint8_t> Implcfg::getBlob(const char* key)
{
    std::lock_guard<std::mutex> g(lock_);
    std::vector<uint8_t> out;
    if (!tree_ || !key)
        return out;
    try {
        if (auto child = tree_->get_child_optional(keyPath(key))) {
            // An entry in the tree settles the matter even when it does not decode: the result is
            // then empty and the registry is not asked, unlike in lookup.
            decodeBlob(child->data(), out);
            return out;
        }
    } catch (const std::exception&) {
        return out;
    }
    if (regKey_) {
        if (auto v = regKey_->query(key)) {
            out = std::move(v->data);
            // Cached as hex text, so the next call finds it in the tree.
            putText(key, encodeBlob(out.data(), out.size()));
        }
    }
    return out;
}

// ---------------------------------------------------------------------------------------------
// The EEPROM form

uint32_t Implcfg::eepromAddress() const
{
    uint64_t a = 0;
    for (char c : sourceText_) {
        if (c < '0' || c > '9')
            break;
        a = a * 10 + static_cast<uint64_t>(c - '0');
        // Stops at the maximum instead of wrapping to a low address; dumpToEepromLocked then
        // refuses it, because address plus image passes UINT32_MAX.
        if (a > UINT32_MAX)
            return UINT32_MAX;
    }
    return static_cast<uint32_t>(a);
}

namespace {

// Needs 12 readable bytes: the mark, the compressed length n and the text length m, both
// little-endian, so 00 01 00 00 reads as 256. Both lengths are bounded here, before callers
// allocate buffers of those sizes.
bool readHeader(const uint8_t* p, uint32_t& n, uint32_t& m)
{
    if (memcmp(p, "CFBZ", 4) != 0)
        return false;
    n = uint32_t(p[4]) | uint32_t(p[5]) << 8 | uint32_t(p[6]) << 16 | uint32_t(p[7]) << 24;
    m = uint32_t(p[8]) | uint32_t(p[9]) << 8 | uint32_t(p[10]) << 16 | uint32_t(p[11]) << 24;
    return n >= 1 && n <= Implcfg::kMaxCfbzLength && m >= 1 && m <= Implcfg::kMaxCfbzLength;
}

std::optional<std::string> decompress(const uint8_t* data, uint32_t n, uint32_t m)
{
    std::string text(m, '\0');
    unsigned int outLen = m;
    int rc = BZ2_bzBuffToBuffDecompress(text.data(), &outLen, const_cast<char*>(reinterpret_cast<const char*>(data)),
                                        n, 0, 0);
    // bzip2 fails when the text would exceed m bytes, and the length test catches a shorter one,
    // so the header's m must match exactly.
    if (rc != BZ_OK || outLen != m)
        return std::nullopt;
    return text;
}

}  // namespace

std::optional<std::string> Implcfg::unpackCfbz(const uint8_t* image, size_t size)
{
    uint32_t n, m;
    if (!image || size < sizeof(CfbzHeader) || !readHeader(image, n, m))
        return std::nullopt;
    // The header size was checked above, so this subtraction cannot wrap. Bytes beyond the n
    // compressed ones are ignored.
    if (size - sizeof(CfbzHeader) < n)
        return std::nullopt;
    return decompress(image + sizeof(CfbzHeader), n, m);
}

std::optional<std::vector<uint8_t>> Implcfg::packCfbz(const std::string& text)
{
    if (text.empty() || text.size() > kMaxCfbzLength)
        return std::nullopt;
    // bzip2 asks for room of 1 percent over the input plus 600 bytes, as data that does not
    // compress grows; this gives more, for example 2124 bytes for a text of 1000.
    unsigned int room = static_cast<unsigned int>(11 * text.size() / 10 + 1024);
    std::vector<uint8_t> image(sizeof(CfbzHeader) + room);
    // On input n is the room available; on return it is the compressed length, which goes into the
    // header and cuts the image to size below.
    unsigned int n = room;
    int rc = BZ2_bzBuffToBuffCompress(reinterpret_cast<char*>(image.data() + sizeof(CfbzHeader)), &n,
                                      const_cast<char*>(text.data()), static_cast<unsigned int>(text.size()), 9, 0, 30);
    if (rc != BZ_OK || n == 0 || n > kMaxCfbzLength)
        return std::nullopt;
    uint32_t m = static_cast<uint32_t>(text.size());
    memcpy(image.data(), "CFBZ", 4);
    for (int i = 0; i < 4; ++i) {
        image[4 + i] = static_cast<uint8_t>(n >> (8 * i));
        image[8 + i] = static_cast<uint8_t>(m >> (8 * i));
    }
    image.resize(sizeof(CfbzHeader) + n);
    return image;
}

// Loads the settings from the camera memory when the source is the EEPROM; for other sources it
// just logs. A failed read, a bad header or a failed decompression leaves the tree as it was. The
// lock is held during the camera reads, so getters on other threads wait.
void Implcfg::init(CfgEeprom& camera)
{
    std::lock_guard<std::mutex> g(lock_);
    if (LogInfoOn())
        LogMessage("%s: %c, %s", "init", sourceKind_ ? sourceKind_ : '-', sourceText_.c_str());
    if (sourceKind_ != 'e' || !tree_)
        return;
    const uint32_t a = eepromAddress();
    uint8_t header[sizeof(CfbzHeader)];
    // The read returns the number of bytes read in the HRESULT, so anything but the full count is
    // a failure.
    if (camera.cfgReadEeprom(a, header, sizeof header) != static_cast<HRESULT>(sizeof header))
        return;
    uint32_t n, m;
    if (!readHeader(header, n, m))
        return;
    // The payload address a + header size must not wrap around to the start of the memory.
    if (a > UINT32_MAX - sizeof header)
        return;
    std::vector<uint8_t> payload(n);
    if (camera.cfgReadEeprom(a + static_cast<uint32_t>(sizeof header), payload.data(), n) != static_cast<HRESULT>(n))
        return;
    auto text = decompress(payload.data(), n, m);
    if (!text)
        return;
    Tree loaded;
    try {
        std::istringstream in(*text);
        pt::read_ini(in, loaded);
        // Parsed into a separate tree and swapped in when complete. This replaces the whole tree,
        // including values put before init.
        tree_->swap(loaded);
    } catch (const std::exception& e) {
        if (LogInfoOn())
            LogMessage("%s: ex = %s, %c, %s", "init", e.what(), sourceKind_, sourceText_.c_str());
        tree_->clear();
    }
}

// The caller holds lock_ and has checked that tree_ exists. Keys nested deeper than section and
// key, such as "a.b.c", have no INI form and make write_ini throw.
std::optional<std::string> Implcfg::writeIni(const char* tag) const
{
    try {
        std::ostringstream out;
        pt::write_ini(out, *tree_);
        // The INI writer does not look at the texts: a key or value with a line break or a key
        // with '=' would give a text that the reader refuses, and everything would be lost at
        // the next open. Such a text is refused here instead.
        Tree check;
        std::istringstream in(out.str());
        pt::read_ini(in, check);
        // A single entry "a" with the value "1\nb=2" reads back as two entries, so the counts
        // differ.
        if (check.size() != tree_->size())
            throw std::runtime_error("settings do not survive the INI form");
        return out.str();
    } catch (const std::exception& e) {
        if (LogErrorOn())
            LogMessage("%s: ex = %s", tag, e.what());
        return std::nullopt;
    }
}

// Turns the tree into INI text, packs it and writes it at the address from the source text. The
// caller holds lock_. All size checks come before the write, so a refused image leaves the camera
// memory unchanged.
HRESULT Implcfg::dumpToEepromLocked(CfgEeprom& camera)
{
    if (!tree_)
        return E_INVALIDARG;
    auto text = writeIni("dump_to_eeprom");
    if (!text || text->empty())
        return E_FAIL;
    if (text->size() > kMaxCfbzLength) {
        if (LogErrorOn())
            LogMessage("%s: settings text too long for the camera memory, %zu bytes", "dump_to_eeprom", text->size());
        return E_FAIL;
    }
    auto image = packCfbz(*text);
    if (!image) {
        if (LogErrorOn())
            LogMessage("%s: settings image cannot be packed within %u bytes", "dump_to_eeprom", kMaxCfbzLength);
        return E_FAIL;
    }
    const uint64_t a = eepromAddress();
    const uint32_t capacity = camera.cfgEepromCapacity();
    // A capacity of 0 skips this test. The address is 64-bit, so the sum cannot wrap: an image of
    // 200 bytes at 4000 ends at 4200 and is refused for a memory of 4096.
    if (capacity != 0 && a + image->size() > capacity) {
        if (LogErrorOn())
            LogMessage("%s: settings image of %zu bytes at %u exceeds the camera memory of %u bytes",
                       "dump_to_eeprom", image->size(), static_cast<uint32_t>(a), capacity);
        return E_FAIL;
    }
    if (a + image->size() > UINT32_MAX)
        return E_FAIL;
    return camera.cfgWriteEeprom(static_cast<uint32_t>(a), image->data(), static_cast<uint32_t>(image->size()));
}

HRESULT Implcfg::dump_to_eeprom(CfgEeprom& camera)
{
    // Does not look at the source kind; a source text without leading digits gives address 0.
    std::lock_guard<std::mutex> g(lock_);
    return dumpToEepromLocked(camera);
}

// ---------------------------------------------------------------------------------------------
// Files and the registry

HRESULT Implcfg::writeTreeFile(const std::string& path, bool json, const char* tag) const
{
    std::string text;
    if (json) {
        try {
            std::ostringstream out;
            pt::write_json(out, *tree_, true);
            text = out.str();
        } catch (const std::exception& e) {
            if (LogErrorOn())
                LogMessage("%s: ex = %s", tag, e.what());
            return E_FAIL;
        }
    } else {
        auto ini = writeIni(tag);
        if (!ini)
            return E_FAIL;
        text = std::move(*ini);
    }
    // Written beside the target and renamed over it, so a failed write never leaves half a file.
    std::string tmp = path + ".tmp" + std::to_string(getpid());
    try {
        {
            std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
            if (!out)
                throw std::runtime_error("cannot open " + tmp);
            out.write(text.data(), static_cast<std::streamsize>(text.size()));
            // Buffered data may fail to reach the file only now, so the stream is tested again
            // after the flush. The enclosing block closes the file before it is renamed.
            out.flush();
            if (!out)
                throw std::runtime_error("cannot write " + tmp);
        }
        std::error_code ec;
        fs::rename(tmp, path, ec);
        if (ec)
            throw std::runtime_error(ec.message());
    } catch (const std::exception& e) {
        std::error_code ec;
        // The error code is passed so that a missing temporary file raises nothing; the old target
        // is still in place.
        fs::remove(tmp, ec);
        if (LogErrorOn())
            LogMessage("%s: ex = %s", tag, e.what());
        return E_FAIL;
    }
    return S_OK;
}

// Writes the tree back to the place it was opened from. The camera is needed for the EEPROM source
// alone and may be null otherwise.
HRESULT Implcfg::dump(CfgEeprom* camera)
{
    std::lock_guard<std::mutex> g(lock_);
    if (LogInfoOn())
        LogMessage("%s: %c, %s", "dump", sourceKind_ ? sourceKind_ : '-', sourceText_.c_str());
    if (!tree_)
        return E_INVALIDARG;
    if (sourceKind_ == 'e')
        return camera ? dumpToEepromLocked(*camera) : E_INVALIDARG;
    if (regKey_) {
        // Calls the Locked form because lock_ is already held here.
        dumpToRegistryLocked();
        return S_OK;
    }
    if (!filePath_.empty() && (sourceKind_ == 'i' || sourceKind_ == 'j')) {
        std::error_code ec;
        // The settings folder may not exist before the first save. An error is not reported here;
        // opening the temporary file then fails.
        fs::create_directories(fs::path(filePath_).parent_path(), ec);
        return writeTreeFile(filePath_, sourceKind_ == 'j', "dump") == S_OK ? S_OK : E_INVALIDARG;
    }
    return E_INVALIDARG;
}

HRESULT Implcfg::dump_to_file(const char* path)
{
    if (!path || !*path)
        return E_INVALIDARG;
    std::lock_guard<std::mutex> g(lock_);
    if (LogInfoOn())
        LogMessage("%s: %s", "dump_to_file", path);
    if (!tree_)
        return E_INVALIDARG;
    std::string_view p(path);
    size_t dot = p.rfind('.');
    // The text from the last dot decides: "a.JSON" is written as JSON, "a.json.bak" as INI.
    bool json = dot != std::string_view::npos && equalsNoCase(p.substr(dot), ".json");
    return writeTreeFile(path, json, "dump_to_file");
}

void Implcfg::dumpToRegistryLocked()
{
    if (!tree_ || !regKey_)
        return;
    std::vector<uint8_t> bytes;
    // Covers top-level entries alone; keys inside a section are not written. Registry values that
    // have no entry in the tree stay as they are.
    for (const auto& [name, node] : *tree_) {
        const std::string& v = node.data();
        if (v.empty())
            continue;
        if (v[0] == 'x') {
            decodeBlob(v, bytes);
            regKey_->setBinary(name, bytes.data(), bytes.size());
        } else if (auto n = parseInteger(v); n && *n >= kI32Min && *n <= kU32Max) {
            // The cast stores negative numbers as their 32-bit pattern. Texts that are neither
            // blobs nor integers within 32 bits are left out.
            regKey_->setDword(name, static_cast<uint32_t>(*n));
        }
    }
}

void Implcfg::dump_to_registry()
{
    std::lock_guard<std::mutex> g(lock_);
    dumpToRegistryLocked();
}
