// The per-camera settings store: parameters, the four places, getters, blobs and dumps.
#include <gtest/gtest.h>

#include <bzlib.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "platform/registry.h"
#include "sdk/core/implcfg.h"

namespace fs = std::filesystem;

namespace {

// Widens each byte to one UTF-16 unit without decoding UTF-8, so callers may pass ASCII text only.
std::u16string w(const std::string& s)
{
    return std::u16string(s.begin(), s.end());
}

std::unique_ptr<Implcfg> make(const std::string& params, const char16_t* model = u"X")
{
    // The named string keeps the pointer valid until this function returns and no longer. The
    // tests read sourceText() afterwards, so they depend on the store holding its own copy.
    std::u16string p = w(params);
    return std::make_unique<Implcfg>(model, p.c_str());
}

std::string readFile(const fs::path& p)
{
    // A file that cannot be opened yields an empty string, so callers cannot tell it from an empty
    // file and check existence separately where that matters.
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Relative source paths resolve against this folder. It need not exist yet, so tests that place
// files in it directly call create_directories first.
fs::path settings()
{
    return Implcfg::settingsFolder();
}

// A camera EEPROM in memory that records its writes.
class FakeEeprom : public CfgEeprom {
public:
    // The default is two 64 KiB blocks plus 64 bytes, that is 131136. The 0xFF fill means that a
    // region nobody wrote does not start with the CFBZ magic.
    explicit FakeEeprom(size_t size = 65536 * 2 + 64) : mem(size, 0xFF) {}
    HRESULT cfgReadEeprom(uint32_t address, void* buffer, uint32_t length) override
    {
        ++reads;
        if (address >= mem.size())
            return E_INVALIDARG;
        // A read that runs past the end is shortened and returns the byte count as a positive
        // HRESULT: with 100 bytes of memory, address 90 and length 20 give 10. The truncated-image
        // test needs this short count.
        uint32_t n = std::min<uint32_t>(length, static_cast<uint32_t>(mem.size() - address));
        memcpy(buffer, mem.data() + address, n);
        return static_cast<HRESULT>(n);
    }
    HRESULT cfgWriteEeprom(uint32_t address, const void* data, uint32_t length) override
    {
        // Counted before the bounds check, so a test that sees writes == 0 knows that no write was
        // even attempted.
        ++writes;
        // The sum is taken in 64 bits so that a large address cannot wrap round. Unlike a read, a
        // write that does not fit entirely is refused and changes nothing.
        if (address + uint64_t{length} > mem.size())
            return E_INVALIDARG;
        memcpy(mem.data() + address, data, length);
        return S_OK;
    }
    uint32_t cfgEepromCapacity() const override { return capacity; }
    // Plants an image without touching the read and write counters. There is no bounds check:
    // address plus the size of bytes must stay within mem.
    void put(uint32_t address, const std::vector<uint8_t>& bytes)
    {
        std::copy(bytes.begin(), bytes.end(), mem.begin() + address);
    }
    std::vector<uint8_t> mem;
    // The capacity reported to the store, independent of mem.size(). Dumps succeed with the
    // default 0, so 0 sets no limit; a test sets a small value to provoke a refusal.
    uint32_t capacity = 0;
    int reads = 0;
    int writes = 0;
};

// Builds an EEPROM image: the magic, then n (packed length) and m (unpacked length) as
// little-endian 32-bit numbers, then the payload from offset 12. For example, n = 258 gives the
// bytes 02 01 00 00. Neither number is checked against the payload, which lets the damage tests
// write headers that lie.
std::vector<uint8_t> cfbz(uint32_t n, uint32_t m, const std::vector<uint8_t>& payload)
{
    std::vector<uint8_t> v = {'C', 'F', 'B', 'Z'};
    for (int i = 0; i < 4; ++i)
        v.push_back(static_cast<uint8_t>(n >> (8 * i)));
    for (int i = 0; i < 4; ++i)
        v.push_back(static_cast<uint8_t>(m >> (8 * i)));
    v.insert(v.end(), payload.begin(), payload.end());
    return v;
}

std::vector<uint8_t> bz(const std::string& text)
{
    // bzip2 may enlarge its input by about 1% plus 600 bytes, so twice the size plus 1024 is
    // enough even for very short texts.
    std::vector<uint8_t> out(text.size() * 2 + 1024);
    unsigned int n = static_cast<unsigned int>(out.size());
    // n goes in as the buffer size and comes back as the packed length. The cast is needed because
    // the C interface takes a non-const source, which it only reads. The last three arguments
    // select 900k blocks, no messages and work factor 30.
    EXPECT_EQ(BZ2_bzBuffToBuffCompress(reinterpret_cast<char*>(out.data()), &n, const_cast<char*>(text.data()),
                                       static_cast<unsigned int>(text.size()), 9, 0, 30),
              BZ_OK);
    out.resize(n);
    return out;
}

}  // namespace

// ------------------------------------------------------------------------------------------
// Parameters

struct ParamCase {
    const char* params;
    // The first letter of the source word that won ('e', 'i' or 'r' here), or 0 when the
    // parameters name no usable source.
    char kind;
    const char* text;
    uint8_t temptint, ae, updatefw, god;
    // Whether a store exists straight after construction. An EEPROM source has one before anything
    // is loaded, but with updatefw set the source is still parsed while no store is opened.
    bool store;
};

TEST(ImplcfgParams, Table)
{
    const ParamCase cases[] = {
        {"", 0, "", 1, 1, 0, 0, false},
        {"wb=temptint;ae=true", 0, "", 1, 1, 0, 0, false},
        {"wb=rgb;ae=false", 0, "", 0, 0, 0, 0, false},
        {"wb=rgb;wb=temptint", 0, "", 1, 1, 0, 0, false},   // later items override
        {"wb=RGB;ae=no", 0, "", 1, 1, 0, 0, false},         // unknown values leave the flags
        {"WB=rgb;AE=false", 0, "", 1, 1, 0, 0, false},      // keys are case-sensitive
        {"wb=rgb=1", 0, "", 1, 1, 0, 0, false},             // two '=': ignored
        {"eeprom=16", 'e', "16", 1, 1, 0, 0, true},
        {"eeprom", 'e', "", 1, 1, 0, 0, true},
        {"ini", 'i', "", 1, 1, 0, 0, false},                // a file source needs a path
        {"ini=a.ini;eeprom", 'e', "a.ini", 1, 1, 0, 0, true},  // the text stays with the last value
        {"updatefw", 0, "", 1, 1, 0, 0, false},             // needs '='
        {"updatefw=;eeprom=0", 'e', "0", 1, 1, 1, 0, false},
        {"god", 0, "", 1, 1, 0, 0, false},
        {"god=;;;", 0, "", 1, 1, 0, 1, false},
        {"registry=Software\\Quendel\\t\\params;updatefw=1", 'r', "Software\\Quendel\\t\\params", 1, 1, 1, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.params);
        auto cfg = make(c.params);
        EXPECT_EQ(cfg->sourceKind(), c.kind);
        EXPECT_EQ(cfg->sourceText(), c.text);
        EXPECT_EQ(cfg->temptint, c.temptint);
        EXPECT_EQ(cfg->ae, c.ae);
        EXPECT_EQ(cfg->updatefw, c.updatefw);
        EXPECT_EQ(cfg->god, c.god);
        EXPECT_EQ(cfg->hasStore(), c.store);
        // No parameter in the table touches these two fields, so each case must show their initial
        // values.
        EXPECT_EQ(cfg->raw, 0);
        EXPECT_EQ(cfg->cfgFlag, 1);
    }
    // updatefw with a registry source opens no key.
    EXPECT_FALSE(platform::RegKey::open(platform::Hive::CurrentUser, "Software\\Quendel\\t\\params"));
}

TEST(ImplcfgParams, NullParametersAndNoStore)
{
    Implcfg cfg(u"X", nullptr);
    EXPECT_FALSE(cfg.hasStore());
    auto none = make("wb=temptint;ae=true");
    // Without a store a put is silently dropped. The getters then behave as for a missing key: the
    // caller's default, 0 where there is no default parameter, or an empty blob.
    none->putUInt32("A", 5);
    EXPECT_EQ(none->getUInt32("A", 7), 7u);
    EXPECT_EQ(none->getUChar("A"), 0);
    EXPECT_TRUE(none->getBlob("A").empty());
    EXPECT_EQ(none->dump(nullptr), E_INVALIDARG);
    EXPECT_EQ(none->dump_to_file((settings() / "none.ini").c_str()), E_INVALIDARG);
}

TEST(ImplcfgParams, OverlongParametersAreCut)
{
    // The limit counts the whole parameter string, key included, so the 4 characters of "ini=" are
    // taken off what remains for the path. This input has 5008 characters and must stay longer
    // than the limit to prove the cut.
    std::string params = "ini=" + std::string(5000, 'a') + ".ini";
    auto cfg = make(params);
    EXPECT_EQ(cfg->sourceText().size(), Implcfg::kMaxParamChars - 4);
}

// ------------------------------------------------------------------------------------------
// Files

TEST(ImplcfgFile, IniRoundTrip)
{
    auto cfg = make("wb=temptint;ae=true;ini=round.ini");
    ASSERT_TRUE(cfg->hasStore());
    EXPECT_EQ(cfg->sourceStatus(), S_OK);
    EXPECT_EQ(cfg->filePath(), (settings() / "round.ini").string());
    cfg->putUInt32("Expo", 123456);
    cfg->putInt32("Hue", -180);
    cfg->putUChar("Speed", 200);
    cfg->putUShort("Gain", 65535);
    // The length is passed explicitly because blobs are raw bytes and may contain zeros.
    cfg->putBlob("pgt", "\x01\xab", 2);
    cfg->putUInt32("Expo", 1000);  // replaces in place
    EXPECT_EQ(cfg->dump(nullptr), S_OK);
    // Lines come out in the order of first insertion, so the replaced Expo stays on top. Numbers
    // are decimal text, and a blob is 'x' followed by lower-case hex digits.
    EXPECT_EQ(readFile(settings() / "round.ini"), "Expo=1000\nHue=-180\nSpeed=200\nGain=65535\npgt=x01ab\n");

    // The absolute form of the same path is accepted too, because it lies inside the settings
    // folder.
    auto again = make("ini=" + (settings() / "round.ini").string());
    EXPECT_EQ(again->size(), 5u);
    EXPECT_EQ(again->getUInt32("Expo", 0), 1000u);
    EXPECT_EQ(again->getInt32Range("Hue", 0, -180, 180), -180);
    EXPECT_EQ(again->getUCharRange("Speed", 0, 0, 255), 200);
    EXPECT_EQ(again->getUShortRange("Gain", 0, 0, 65535), 65535);
    EXPECT_EQ(again->getBlob("pgt"), (std::vector<uint8_t>{0x01, 0xab}));
}

TEST(ImplcfgFile, JsonRoundTripAndBrokenFile)
{
    auto cfg = make("json=sub/cam.json");
    ASSERT_TRUE(cfg->hasStore());
    cfg->putInt32("Hue", -5);
    // An empty blob is stored as a lone "x", which keeps it distinct from a key that is absent.
    cfg->putBlob("b", nullptr, 0);
    EXPECT_EQ(cfg->dump(nullptr), S_OK);  // creates the sub-folder
    std::string json = readFile(settings() / "sub/cam.json");
    // Numbers are written as JSON strings, since the tree holds text for every value.
    EXPECT_NE(json.find("\"Hue\": \"-5\""), std::string::npos) << json;
    auto again = make("json=sub/cam.json");
    EXPECT_EQ(again->getInt32("Hue", 0), -5);
    EXPECT_EQ(*again->text("b"), "x");

    // A syntax error gives an empty store that a dump writes anew.
    fs::create_directories(settings());
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // store opens the file.
    std::ofstream(settings() / "broken.json") << "{ \"a\": ";
    auto broken = make("json=broken.json");
    ASSERT_TRUE(broken->hasStore());
    EXPECT_EQ(broken->size(), 0u);
    EXPECT_EQ(broken->getUInt32("a", 9), 9u);
    broken->putUInt32("a", 1);
    EXPECT_EQ(broken->dump(nullptr), S_OK);
    EXPECT_EQ(make("json=broken.json")->getUInt32("a", 9), 1u);
}

TEST(ImplcfgFile, DumpToFileChoosesFormatByExtension)
{
    // An EEPROM source has a tree but no file of its own, which shows that dump_to_file depends
    // only on the path it is given.
    auto cfg = make("eeprom=0");
    cfg->putUInt32("A", 1);
    std::string dir = std::getenv("QV_TEST_TMP") ? std::getenv("QV_TEST_TMP") : "/tmp";
    // The upper-case extension checks that the comparison ignores case. The second name has no
    // extension at all and must get the INI form.
    const std::string json = dir + "/out.JSON", ini = dir + "/outini";
    EXPECT_EQ(cfg->dump_to_file(json.c_str()), S_OK);
    EXPECT_EQ(readFile(json).front(), '{');
    EXPECT_EQ(cfg->dump_to_file(ini.c_str()), S_OK);
    EXPECT_EQ(readFile(ini), "A=1\n");
    // dump_to_file does not create missing folders, whereas dump(nullptr) does so for the store's
    // own file.
    EXPECT_EQ(cfg->dump_to_file((dir + "/no/such/dir/x.ini").c_str()), E_FAIL);
}

TEST(ImplcfgFile, PathsOutsideTheSettingsFolderAreRefused)
{
    std::string tmp = std::getenv("QV_TEST_TMP") ? std::getenv("QV_TEST_TMP") : "/tmp";
    fs::create_directories(settings());
    // This throws if the link already exists, so the test needs a settings folder that no earlier
    // run has used.
    fs::create_symlink(tmp, settings() / "escape");
    const std::string outside[] = {
        tmp + "/victim.ini",
        "../victim.ini",
        "sub/../../victim.ini",
        "escape/victim.ini",   // a link inside the folder that leads out of it
        settings().string(),   // the folder itself
        platform::registryFile(platform::Hive::CurrentUser),
    };
    for (const auto& p : outside) {
        SCOPED_TRACE(p);
        for (const char* kind : {"ini=", "json="}) {
            auto cfg = make(kind + p);
            EXPECT_EQ(cfg->sourceStatus(), E_INVALIDARG);
            EXPECT_FALSE(cfg->hasStore());
            cfg->putUInt32("A", 1);
            EXPECT_EQ(cfg->dump(nullptr), E_INVALIDARG);
        }
    }
    // Checking two places covers the refused victim paths: the absolute path and the link both
    // lead to the temporary folder, and both ".." forms lead to the parent of the settings folder.
    EXPECT_FALSE(fs::exists(tmp + "/victim.ini"));
    EXPECT_FALSE(fs::exists(settings().parent_path() / "victim.ini"));

    // The program's own folder is allowed.
    fs::path own = fs::read_symlink("/proc/self/exe").parent_path() / "implcfg-own.ini";
    // The store is only opened here and never dumped, so the test itself asks for no file beside
    // the executable.
    auto cfg = make("ini=" + own.string());
    EXPECT_EQ(cfg->sourceStatus(), S_OK);
    EXPECT_TRUE(cfg->hasStore());
}

// ------------------------------------------------------------------------------------------
// Registry

TEST(ImplcfgRegistry, DefaultKeyAndApplicationName)
{
    auto cfg = make("registry", u"Model X");
    ASSERT_TRUE(cfg->hasRegistry());
    // A bare "registry" builds the key from the fixed prefix, the application name ("capi" by
    // default) and the model name.
    EXPECT_EQ(cfg->registryPath(), "Software\\Quendel\\capi\\Model X");
    cfg->putUInt32("PreviewSize", 2);
    EXPECT_EQ(cfg->dump(nullptr), S_OK);
    auto key = platform::RegKey::open(platform::Hive::CurrentUser, "Software\\Quendel\\capi\\Model X");
    ASSERT_TRUE(key);
    EXPECT_EQ(key->queryDword("PreviewSize"), 2u);

    Implcfg::setAppName("Viewer");
    EXPECT_EQ(make("registry", u"Y")->registryPath(), "Software\\Quendel\\Viewer\\Y");
    // The application name is static and shared by all stores in the process. Setting it to empty
    // restores the default, so that later tests see "capi" again.
    Implcfg::setAppName("");
    EXPECT_EQ(Implcfg::appName(), "capi");
}

TEST(ImplcfgRegistry, KeysOutsideTheSubtreeAreRefused)
{
    // Besides foreign keys, the refused forms are the subtree root itself, a path with "..", an
    // empty component between two backslashes, a relative name and a component of 300 characters.
    const std::string bad[] = {
        "Software\\Other\\Cam",
        "Software\\Quendel",
        "Software\\Quendel\\..\\..\\Other",
        "Software\\Quendel\\\\Cam",
        "Cam",
        "Software\\Quendel\\" + std::string(300, 'k'),
    };
    for (const auto& k : bad) {
        SCOPED_TRACE(k);
        auto cfg = make("registry=" + k);
        EXPECT_EQ(cfg->sourceStatus(), E_INVALIDARG);
        EXPECT_FALSE(cfg->hasStore());
        EXPECT_FALSE(cfg->hasRegistry());
    }
    EXPECT_FALSE(platform::RegKey::open(platform::Hive::CurrentUser, "Software\\Other"));
    // The prefix comparison ignores case, as registry key names do.
    auto ok = make("registry=software\\QUENDEL\\App\\Cam");
    EXPECT_EQ(ok->sourceStatus(), S_OK);
    EXPECT_TRUE(ok->hasRegistry());
}

TEST(ImplcfgRegistry, FallBackToDwordValues)
{
    const std::string path = "Software\\Quendel\\t\\fallback";
    auto key = platform::RegKey::open(platform::Hive::CurrentUser, path, true);
    ASSERT_TRUE(key);
    key->setDword("Speed", 300);
    key->setDword("Wide", 300);
    key->setDword("Mixed", 77);
    key->setString("Text", u"5");
    key->setBinary("Short", "\x01\x02", 2);
    key->setBinary("Blob", "\xde\xad", 2);

    auto cfg = make("registry=" + path);
    // 300 is 0x12C, and its low byte 0x2C is 44. A DWORD is thus narrowed to the type first and
    // clamped afterwards, while the same getter refuses a tree text beyond 8 bits and returns the
    // default.
    EXPECT_EQ(cfg->getUCharRange("Speed", 1, 0, 255), 44);  // low byte of 300
    EXPECT_EQ(*cfg->text("Speed"), "44");                    // served from the tree next time
    EXPECT_EQ(cfg->getUShortRange("Wide", 1, 0, 100), 100);  // clamped
    EXPECT_EQ(*cfg->text("Wide"), "100");
    cfg->putBlob("Mixed", "\x12\xab", 2);                  // a text that is no number...
    EXPECT_EQ(cfg->getUInt32("Mixed", 9), 77u);              // ...falls back to the registry
    EXPECT_EQ(cfg->getUInt32("Text", 9), 9u);                // only DWORD values count
    EXPECT_EQ(cfg->getUInt32("Short", 9), 9u);
    EXPECT_EQ(cfg->getUInt32("Absent", 9), 9u);
    EXPECT_EQ(cfg->text("Absent"), std::nullopt);
    uint32_t out = 5;
    key->setDword("Limit", 1000);
    EXPECT_FALSE(cfg->readUInt("Limit", &out, 0, 10));       // out of range: refused...
    EXPECT_EQ(out, 5u);
    EXPECT_EQ(*cfg->text("Limit"), "1000");                  // ...but cached before the test
    // The cached text holds the full 1000 rather than a clamped value, so a later call with a
    // wider range succeeds from the tree.
    EXPECT_TRUE(cfg->readUInt("Limit", &out, 0, 1000));
    EXPECT_EQ(out, 1000u);
    // Blobs: any value type, stored into the tree in blob form.
    EXPECT_EQ(cfg->getBlob("Blob"), (std::vector<uint8_t>{0xde, 0xad}));
    EXPECT_EQ(*cfg->text("Blob"), "xdead");
    // Raw registry data is returned unconverted: the string "5" is UTF-16LE, hence '5' and a zero
    // high byte, without a terminator.
    EXPECT_EQ(cfg->getBlob("Text"), (std::vector<uint8_t>{'5', 0}));
    EXPECT_TRUE(cfg->getBlob("Nothing").empty());
}

TEST(ImplcfgRegistry, SignedValuesRoundTrip)
{
    const std::string path = "Software\\Quendel\\t\\signed";
    {
        auto cfg = make("registry=" + path);
        cfg->putInt32("Hue", -180);
        // The first byte is zero, so a length taken with strlen would lose the whole blob.
        cfg->putBlob("Blob", "\x00\x01", 2);
        cfg->putBlob("Empty", nullptr, 0);
        cfg->putUInt32("Big", 4000000000u);
        EXPECT_EQ(cfg->dump(nullptr), S_OK);
    }
    auto key = platform::RegKey::open(platform::Hive::CurrentUser, path);
    ASSERT_TRUE(key);
    // A negative number is stored as its two's complement: 2^32 - 180 is 0xFFFFFF4C. Reading it
    // back as signed gives -180 again.
    EXPECT_EQ(key->queryDword("Hue"), 0xFFFFFF4Cu);
    EXPECT_EQ(key->queryDword("Big"), 4000000000u);
    auto blob = key->query("Blob");
    ASSERT_TRUE(blob);
    EXPECT_EQ(blob->type, platform::RegType::Binary);
    EXPECT_EQ(blob->data, (std::vector<uint8_t>{0, 1}));
    auto empty = key->query("Empty");
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->data.empty());

    auto cfg = make("registry=" + path);
    EXPECT_EQ(cfg->getInt32Range("Hue", 0, -180, 180), -180);
    // The bits are reinterpreted, not clamped: 4000000000 - 2^32 is -294967296.
    EXPECT_EQ(cfg->getInt32("Big", 0), static_cast<int32_t>(4000000000u));
    EXPECT_EQ(cfg->getLongCapped("Hue", 5), 0);
}

// ------------------------------------------------------------------------------------------
// Getters

TEST(ImplcfgGetters, RangesAndTypes)
{
    fs::create_directories(settings());
    std::ofstream(settings() / "get.ini") << "U8=256\nU16=70000\nNeg=-1\nSp= 42 \nMix=12ab\nBig=99999999999\n"
                                             "Heat=-3\nHeat2=9\nCap=20000000\nHex=0x10\nEmpty=\nPlus=+7\n";
    auto cfg = make("ini=get.ini");
    // All twelve lines are kept, including those that are not numbers. Parsing happens in the
    // getters, not at load.
    ASSERT_EQ(cfg->size(), 12u);
    // A missing value returns the default, even outside the range.
    EXPECT_EQ(cfg->getUInt32Range("None", 500, 0, 100), 500u);
    EXPECT_EQ(cfg->getInt32Range("None", -9, 0, 100), -9);
    EXPECT_EQ(cfg->getUCharRange("None", 250, 0, 10), 250);
    // 8-bit and 16-bit getters refuse numbers beyond their type.
    EXPECT_EQ(cfg->getUCharRange("U8", 3, 0, 255), 3);
    EXPECT_EQ(cfg->getUChar("U8"), 0);
    EXPECT_EQ(cfg->getUShortRange("U16", 3, 0, 65535), 3);
    EXPECT_EQ(cfg->getUInt32("U16", 3), 70000u);
    EXPECT_EQ(cfg->getUShortRange("U8", 3, 0, 100), 100);  // clamped
    // The 16-bit getter sees -1 as outside its type and returns the default, while the 32-bit
    // unsigned getter below wraps it to 4294967295 and clamps that to 10.
    EXPECT_EQ(cfg->getUShortRange("Neg", 3, 0, 100), 3);
    EXPECT_EQ(cfg->getInt32("Neg", 3), -1);
    EXPECT_EQ(cfg->getUInt32Range("Neg", 3, 0, 10), 10u);  // unsigned comparison
    EXPECT_EQ(cfg->getInt32Range("Neg", 3, 0, 10), 0);      // signed comparison
    EXPECT_EQ(cfg->getUInt32("Sp", 0), 42u);                // white space around is allowed
    EXPECT_EQ(cfg->getUInt32("Plus", 0), 7u);
    // None of these parse as a 32-bit decimal: trailing letters, too many digits, a hex prefix and
    // an empty text. Each must give the default rather than a partial number such as 12.
    for (const char* k : {"Mix", "Big", "Hex", "Empty"}) {
        SCOPED_TRACE(k);
        EXPECT_EQ(cfg->getUInt32(k, 11), 11u);
        EXPECT_EQ(cfg->getInt32(k, -11), -11);
    }
    // The result is held between 0 and 10000000, so 20000000 comes down to the cap and -1 goes up
    // to 0.
    EXPECT_EQ(cfg->getLongCapped("Cap", 1), 10000000);
    EXPECT_EQ(cfg->getLongCapped("Neg", 1), 0);
    // The arguments are the default and the upper bound, and the lower bound is 0. So -3 gives 0
    // and 9 gives 8, but 70000 is rejected as a value and gives the default 5 instead of the
    // bound.
    EXPECT_EQ(cfg->getHeat(5, 8), 0);
    cfg->putInt32("Heat", 9);
    EXPECT_EQ(cfg->getHeat(5, 8), 8);
    cfg->putInt32("Heat", 70000);
    EXPECT_EQ(cfg->getHeat(5, 8), 5);
    uint32_t out = 1;
    EXPECT_FALSE(cfg->readUInt("None", &out, 0, 10));
    // Both bounds are inclusive, so a range holding just 42 accepts 42.
    EXPECT_TRUE(cfg->readUInt("Sp", &out, 42, 42));
    EXPECT_EQ(out, 42u);
}

TEST(ImplcfgGetters, LevelRangeAndPreciseKeys)
{
    auto cfg = make("eeprom");
    const uint16_t low[4] = {1, 2, 3, 4}, high[4] = {255, 254, 253, 252};
    cfg->putLevelRange(2, low, high);
    EXPECT_EQ(*cfg->text("LevelRange"), "2");
    // The four levels are packed one byte each with the first in the lowest byte: 1, 2, 3, 4
    // become 0x04030201, which is 67305985.
    EXPECT_EQ(*cfg->text("LevelRangeLow"), std::to_string(0x04030201));
    // The packed number is written as signed text, so a last level of 128 or more makes it
    // negative; here it is -50462977.
    EXPECT_EQ(*cfg->text("LevelRangeHigh"), std::to_string(static_cast<int32_t>(0xFCFDFEFFu)));
    // A null array must be tolerated, and the range number is still updated.
    cfg->putLevelRange(0, low, nullptr);
    EXPECT_EQ(*cfg->text("LevelRange"), "0");
    // The arguments are value, index and a flag that selects the key: true writes PreciseA plus
    // the index, false writes PreciseB plus the index.
    cfg->putPrecise(250, 3, true);
    cfg->putPrecise(7, 0, false);
    EXPECT_EQ(*cfg->text("PreciseA3"), "250");
    EXPECT_EQ(*cfg->text("PreciseB0"), "7");
}

// ------------------------------------------------------------------------------------------
// Blobs

TEST(ImplcfgBlob, Decoding)
{
    const std::pair<const char*, std::vector<uint8_t>> cases[] = {
        {"x0aff", {0x0a, 0xff}},
        {"0aff", {0x0a, 0xff}},
        {"x0AfF", {0x0a, 0xff}},
        {"x0af", {}},    // 'x' and an odd number of digits
        {"x", {}},
        {"", {}},
        {"0", {}},
        {"x0g", {}},
        {"xz1", {}},
        {"x00", {0x00}},
    };
    for (const auto& [text, bytes] : cases) {
        SCOPED_TRACE(text);
        // Starts non-empty to prove that decodeBlob discards old content even when the text is
        // malformed.
        std::vector<uint8_t> out{9};
        Implcfg::decodeBlob(text, out);
        EXPECT_EQ(out, bytes);
    }
    EXPECT_EQ(Implcfg::encodeBlob("\x0a\xff", 2), "x0aff");
    EXPECT_EQ(Implcfg::encodeBlob(nullptr, 5), "x");

    auto cfg = make("eeprom");
    std::vector<uint8_t> all(256);
    for (int i = 0; i < 256; ++i)
        all[i] = static_cast<uint8_t>(i);
    cfg->putBlob("all", all.data(), all.size());
    EXPECT_EQ(cfg->getBlob("all"), all);
    // Numbers and blobs share one text form, so the decimal text "12" reads back as the single
    // byte 0x12, not as 12. "123" has an odd number of digits and gives an empty blob.
    cfg->putUInt32("num", 12);
    EXPECT_EQ(cfg->getBlob("num"), (std::vector<uint8_t>{0x12}));  // plain hex of even length
    cfg->putUInt32("num", 123);
    EXPECT_TRUE(cfg->getBlob("num").empty());
}

// ------------------------------------------------------------------------------------------
// The EEPROM form

TEST(ImplcfgEeprom, RoundTripAtItsAddress)
{
    FakeEeprom mem;
    auto cfg = make("wb=rgb;eeprom=1000");
    cfg->putUInt32("Expo", 5000);
    cfg->putBlob("pgt@WBRGB", "\x01\x02\x03", 3);
    EXPECT_EQ(cfg->dump(&mem), S_OK);
    EXPECT_EQ(memcmp(mem.mem.data() + 1000, "CFBZ", 4), 0);
    // An EEPROM source has nowhere to write without a device, so the caller must pass one.
    EXPECT_EQ(cfg->dump(nullptr), E_INVALIDARG);

    auto again = make("eeprom=1000abc");  // the number at the start of the text
    // Construction has no access to the device, so the tree stays empty until init() reads the
    // image.
    EXPECT_EQ(again->size(), 0u);
    again->init(mem);
    EXPECT_EQ(again->getUInt32("Expo", 0), 5000u);
    EXPECT_EQ(again->getBlob("pgt@WBRGB"), (std::vector<uint8_t>{1, 2, 3}));

    // Only the 'e' source loads.
    auto ini = make("ini=e.ini");
    // The counter is compared instead of the tree, because an unwanted read could also leave the
    // tree empty.
    int reads = mem.reads;
    ini->init(mem);
    EXPECT_EQ(mem.reads, reads);
    // dump_to_eeprom writes the image whatever the source (address from the text: 0 here).
    ini->putUInt32("A", 1);
    EXPECT_EQ(ini->dump_to_eeprom(mem), S_OK);
    auto zero = make("eeprom");
    zero->init(mem);
    EXPECT_EQ(zero->getUInt32("A", 0), 1u);
}

TEST(ImplcfgEeprom, DamagedImagesLeaveTheStoreEmpty)
{
    const std::string text = "A=1\nB=2\n";
    const std::vector<uint8_t> packed = bz(text);
    const uint32_t n = static_cast<uint32_t>(packed.size()), m = static_cast<uint32_t>(text.size());
    std::vector<uint8_t> badMagic = cfbz(n, m, packed);
    badMagic[3] = 'X';
    std::vector<uint8_t> corrupt = cfbz(n, m, packed);
    // Offset 20 is byte 8 of the payload, behind the 12-byte header. The lengths and magic stay
    // valid, so only decompression can notice the damage.
    corrupt[20] ^= 0xFF;
    // This image unpacks correctly to the 3 bytes "[a\n" and fails only in the INI parser. That is
    // why the unpackCfbz check below leaves it out.
    const std::vector<uint8_t> garbageIni = cfbz(static_cast<uint32_t>(bz("[a\n").size()), 3, bz("[a\n"));
    const std::pair<const char*, std::vector<uint8_t>> cases[] = {
        {"N = 0", cfbz(0, m, packed)},
        {"M = 0", cfbz(n, 0, packed)},
        {"M = 65536", cfbz(n, 65536, packed)},
        {"N = 65536", cfbz(65536, m, packed)},
        {"M too small", cfbz(n, m - 1, packed)},
        {"M too large", cfbz(n, m + 1, packed)},
        {"bad magic", badMagic},
        {"corrupt data", corrupt},
        {"INI syntax error", garbageIni},
    };
    for (const auto& [name, image] : cases) {
        SCOPED_TRACE(name);
        FakeEeprom mem;
        mem.put(0, image);
        auto cfg = make("eeprom=0");
        cfg->init(mem);
        // A failed load keeps the store usable but empty, so settings can be put and dumped again.
        EXPECT_TRUE(cfg->hasStore());
        EXPECT_EQ(cfg->size(), 0u);
        if (std::string(name) != "INI syntax error") {
            EXPECT_FALSE(Implcfg::unpackCfbz(image.data(), image.size()));
        }
    }
    // Truncated: the memory ends inside the compressed data.
    std::vector<uint8_t> good = cfbz(n, m, packed);
    ASSERT_TRUE(Implcfg::unpackCfbz(good.data(), good.size()));
    EXPECT_EQ(*Implcfg::unpackCfbz(good.data(), good.size()), text);
    EXPECT_FALSE(Implcfg::unpackCfbz(good.data(), good.size() - 1));
    // One byte short of the image, so the device returns fewer bytes than the header promises and
    // the load must notice.
    FakeEeprom small(good.size() - 1);
    std::copy(good.begin(), good.end() - 1, small.mem.begin());
    auto cfg = make("eeprom=0");
    cfg->init(small);
    EXPECT_EQ(cfg->size(), 0u);
    // The good image loads.
    FakeEeprom mem;
    mem.put(0, good);
    auto ok = make("eeprom=0");
    ok->init(mem);
    EXPECT_EQ(ok->getUInt32("B", 0), 2u);
}

TEST(ImplcfgEeprom, ImagesTheLoaderWouldRefuseAreNeverWritten)
{
    // A text over 65535 bytes.
    FakeEeprom mem;
    auto big = make("eeprom=0");
    // Each line has 12 fixed characters plus the 1 to 4 digits of its index, 78890 bytes in all.
    // The unpacked text is over the limit, however well it compresses.
    for (int i = 0; i < 5000; ++i)
        big->putUInt32(("Key" + std::to_string(i)).c_str(), 1000000u + i);
    EXPECT_EQ(big->dump(&mem), E_FAIL);
    EXPECT_EQ(mem.writes, 0);

    // Larger than the memory.
    auto fits = make("eeprom=100");
    fits->putUInt32("A", 1);
    // The address counts against the capacity: 120 - 100 leaves 20 bytes, too few for the 12-byte
    // header and a bzip2 stream.
    mem.capacity = 120;
    EXPECT_EQ(fits->dump(&mem), E_FAIL);
    EXPECT_EQ(mem.writes, 0);
    mem.capacity = 4096;
    EXPECT_EQ(fits->dump(&mem), S_OK);
    // The whole image goes out in a single write call.
    EXPECT_EQ(mem.writes, 1);

    // An empty tree has nothing to write.
    EXPECT_EQ(make("eeprom=0")->dump(&mem), E_FAIL);
    EXPECT_EQ(mem.writes, 1);
}

TEST(ImplcfgEeprom, TextsTheIniFormCannotHoldAreRefused)
{
    // A JSON file may hold texts that the INI form cannot carry; dumping them as INI would give
    // an image or file that the loader refuses, losing every setting at the next open.
    fs::create_directories(settings());
    // The doubled backslash puts the JSON escape \n into the file, so the loaded text of B
    // contains a real line feed, which would split an INI line in two.
    std::ofstream(settings() / "lines.json") << "{ \"A\": \"1\", \"B\": \"two\\nlines\" }";
    auto cfg = make("json=lines.json");
    ASSERT_EQ(cfg->size(), 2u);
    FakeEeprom mem;
    EXPECT_EQ(cfg->dump_to_eeprom(mem), E_FAIL);
    EXPECT_EQ(mem.writes, 0);
    std::string dir = std::getenv("QV_TEST_TMP") ? std::getenv("QV_TEST_TMP") : "/tmp";
    EXPECT_EQ(cfg->dump_to_file((dir + "/lines.ini").c_str()), E_FAIL);
    // The refusal must come before the file is created, or an empty or partial file would be left
    // behind.
    EXPECT_FALSE(fs::exists(dir + "/lines.ini"));
    EXPECT_EQ(cfg->dump_to_file((dir + "/lines.json").c_str()), S_OK);  // JSON carries it
    EXPECT_EQ(cfg->dump(nullptr), S_OK);
    EXPECT_EQ(*make("json=lines.json")->text("B"), "two\nlines");
}

TEST(ImplcfgConcurrency, FrameThreadWritesWhileTheCallerReadsAndDumps)
{
    // The frame-processing thread writes white-balance keys while the caller reads and dumps.
    auto cfg = make("ini=concurrent.ini");
    std::atomic<bool> stop{false};
    // Set only after both puts of a round. The main thread waits for it, so both keys exist before
    // its first dump and the final file must hold exactly two entries.
    std::atomic<uint32_t> written{0};
    std::thread writer([&] {
        for (uint32_t i = 0; !stop; ++i) {
            cfg->putUInt32("WBGain0", i);
            cfg->putBlob("WBGains", &i, sizeof i);
            written = i + 1;
        }
    });
    while (written == 0)
        std::this_thread::yield();
    for (int i = 0; i < 200; ++i) {
        (void)cfg->getUInt32("WBGain0", 0);
        (void)cfg->getBlob("WBGains");
        ASSERT_EQ(cfg->dump(nullptr), S_OK);
    }
    stop = true;
    writer.join();
    auto again = make("ini=concurrent.ini");
    EXPECT_EQ(again->size(), 2u);
    // The blob is the raw 4 bytes of a uint32_t counter. A text torn by the other thread could
    // decode to another length or to nothing.
    EXPECT_EQ(again->getBlob("WBGains").size(), 4u);
}
