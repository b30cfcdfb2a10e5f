// The stored preset blob: the current format's bytes and CRC-32, what the loader accepts and
// refuses (size, checksum, camera name), and every older format upgraded into 480-byte records.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "sdk/core/implcfg.h"
#include "sdk/pipeline/plbase.h"

namespace {

// The zlib/IEEE CRC-32, bit by bit.
uint32_t Crc(const uint8_t* p, size_t n)
{
    // The register starts at all ones and is inverted at the end, so an empty input gives 0.
    uint32_t c = 0xFFFFFFFFu;
    for (size_t i = 0; i < n; ++i) {
        c ^= p[i];
        // 0u - (c & 1) is all ones when the low bit is set and zero otherwise, so the polynomial
        // is mixed in only for a set bit, without a branch.
        for (int k = 0; k < 8; ++k)
            c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
    }
    return ~c;
}

// Overwrites the last four bytes with the CRC of all bytes before them. The blob must already hold
// those four bytes, or the end of its data is lost. Sealing again after a change makes the
// checksum good, which leaves the refusal to another check.
void Seal(std::vector<uint8_t>& blob)
{
    const uint32_t crc = Crc(blob.data(), blob.size() - 4);
    std::memcpy(blob.data() + blob.size() - 4, &crc, 4);
}

// The name is copied without its terminator; the zero fill supplies it. The name must fit into
// nameBytes, as the copy does not check.
std::vector<uint8_t> Header(uint64_t id0, uint64_t id1, const char16_t* name, size_t nameBytes)
{
    std::vector<uint8_t> b(16 + nameBytes, 0);
    std::memcpy(b.data(), &id0, 8);
    std::memcpy(b.data() + 8, &id1, 8);
    std::memcpy(b.data() + 16, name, std::char_traits<char16_t>::length(name) * 2);
    return b;
}

// The full 64 units, 128 bytes with the zero padding, are compared with the blob's name field
// below.
const char16_t kName[64] = u"AsterA";

// Copies the value out, so the offset need not be aligned for T.
template <typename T>
T At(const PresetRecord& r, size_t offset)
{
    T v;
    std::memcpy(&v, r.bytes + offset, sizeof v);
    return v;
}

TEST(PresetBlob, CurrentFormatBytesAndChecks)
{
    std::vector<PresetRecord> list(2);
    // Neighbouring records differ in every byte, so swapped or shifted records show. Record 1 has
    // no early terminator: its bytes 254 and 255 are 243 and 250.
    for (size_t i = 0; i < list.size(); ++i)
        for (size_t k = 0; k < kPlPresetSize; ++k)
            list[i].bytes[k] = static_cast<uint8_t>(k * 7 + i);
    std::memcpy(list[0].bytes, u"one", 8);
    const std::vector<uint8_t> blob = Preset::Encode(list, kName);
    // 148 is 16 bytes of id, 128 of name and 4 of CRC.
    ASSERT_EQ(blob.size(), 148 + 2 * kPlPresetSize);
    const uint8_t id[16] = {0xf3, 0xea, 0x1c, 0x26, 0x57, 0x0d, 0x15, 0x4e,
                            0xab, 0xa1, 0x83, 0x8b, 0x13, 0x71, 0x9c, 0xd1};
    EXPECT_EQ(std::memcmp(blob.data(), id, 16), 0);
    EXPECT_EQ(std::memcmp(blob.data() + 16, kName, 128), 0);
    uint32_t crc;
    std::memcpy(&crc, blob.data() + blob.size() - 4, 4);
    EXPECT_EQ(crc, Crc(blob.data(), blob.size() - 4));

    std::vector<PresetRecord> back;
    ASSERT_EQ(Preset::Decode(blob.data(), blob.size(), kName, back), 0);
    ASSERT_EQ(back.size(), 2u);
    // Bytes 254 and 255 hold the last character of the name field, which the loader sets to zero,
    // so the comparisons leave them out.
    EXPECT_EQ(std::memcmp(back[0].bytes, list[0].bytes, 254), 0);
    EXPECT_EQ(std::memcmp(back[1].bytes + 256, list[1].bytes + 256, kPlPresetSize - 256), 0);
    EXPECT_EQ(At<char16_t>(back[1], 254), 0) << "a name that fills its field is cut to end";

    // An empty list is 148 bytes and loads as empty; the loader refuses a byte less, a bad
    // checksum, a size between records and another camera's (or white-balance form's) name,
    // leaving the list as it was.
    const std::vector<uint8_t> empty = Preset::Encode({}, kName);
    ASSERT_EQ(empty.size(), 148u);
    ASSERT_EQ(Preset::Decode(empty.data(), empty.size(), kName, back), 0);
    EXPECT_TRUE(back.empty());
    // A filled list, so that a refused load that cleared it would be noticed.
    back = list;
    std::vector<uint8_t> badCrc = blob;
    // Byte 200 lies in the first record (144 + 56), so size, id and name stay right and only the
    // checksum fails.
    badCrc[200] ^= 1;
    std::vector<uint8_t> between = blob;
    // Three more bytes make 963 bytes of records, no multiple of 480. Sealing afterwards keeps the
    // checksum right, so only the size is wrong.
    between.insert(between.end() - 4, 3, 0);
    Seal(between);
    const char16_t other[64] = u"AsterA@WBRGB";
    struct Case {
        std::vector<uint8_t> bytes;
        const char16_t* name;
    };
    for (const Case& c : {Case{std::vector<uint8_t>(empty.begin(), empty.end() - 1), kName}, Case{badCrc, kName},
                          Case{between, kName}, Case{blob, other}, Case{std::vector<uint8_t>(100, 0), kName}}) {
        EXPECT_NE(Preset::Decode(c.bytes.data(), c.bytes.size(), c.name, back), 0) << c.bytes.size();
        EXPECT_EQ(back.size(), 2u);
    }
}

TEST(PresetBlob, EveryOlderFormatUpgrades)
{
    // Per format: id, record size, where the speed byte (record 416), the trigger-mode time
    // (428) and the AE time maximum (436) came from (0: not stored), and whether binning 1 and
    // the AE policy defaults are filled in.
    struct Old {
        uint64_t id0, id1;
        size_t size, speed, trigger, aeMax;
        bool binningOne, aeDefaults;
    };
    // Sizes 400, 456 and 464 occur under more than one id with different expectations or layouts,
    // so the size alone does not tell the format.
    const Old formats[] = {
        {0x496d5a1046df005e, 0x2d7400dc6e3ddba8, 376, 368, 0, 0, true, true},
        {0x45e2d235b510fc6a, 0x157f39ebe5e5e485, 384, 376, 0, 0, true, true},
        {0x41002ca5f3ea2626, 0x577dca9a3305b488, 392, 376, 0, 0, true, true},
        {0x4bd8f63fdaa4ff31, 0x161409b3dd0a3f80, 400, 376, 388, 0, true, true},
        {0x47534f0133a78603, 0xafb193b78279ff8c, 400, 376, 388, 0, true, true},
        {0x4e55d0f37b7df5c5, 0x88b2ee97adb874bb, 416, 392, 404, 0, true, true},
        {0x4012517aae84a8cd, 0x2532a4cae7801285, 432, 400, 412, 420, false, true},
        {0x4d852d7c958dec2a, 0x5d45c1cb01b7b5b4, 440, 408, 420, 428, false, true},
        {0x4d3863a4ffadeb38, 0xcb329d46bd1d1489, 448, 416, 428, 436, false, true},
        {0x4bf4db59e921124d, 0x5601af45833b7380, 456, 416, 428, 436, false, true},
        {0x451c291b475e4fbf, 0xa8afad264fbcf38a, 456, 416, 428, 436, false, false},
        {0x4b4e1de1c64206b8, 0x4bc035f7d528249a, 464, 416, 428, 436, false, false},
        {0x4a6f504ce62eb917, 0x5806cd6c22c123b9, 464, 416, 428, 436, false, false},
    };
    for (const Old& f : formats) {
        SCOPED_TRACE(f.size);
        // 60 records of 456 bytes are 27360 bytes, exactly 57 records of 480, so the length of the
        // records alone does not reveal their size.
        const size_t count = f.size == 456 ? 60 : 2;
        // The older formats have a 64-byte name field, so their records start at byte 80 and not
        // at 144.
        std::vector<uint8_t> blob = Header(f.id0, f.id1, kName, 64);
        for (size_t i = 0; i < count; ++i) {
            std::vector<uint8_t> r(f.size);
            for (size_t k = 0; k < f.size; ++k)
                r[k] = static_cast<uint8_t>(k * 13 + i + 1);
            std::memcpy(r.data(), u"old", 8);
            blob.insert(blob.end(), r.begin(), r.end());
        }
        // Room for the CRC must be added before sealing, or Seal would overwrite the end of the
        // last record.
        blob.resize(blob.size() + 4);
        Seal(blob);
        std::vector<PresetRecord> list;
        ASSERT_EQ(Preset::Decode(blob.data(), blob.size(), kName, list), 0);
        ASSERT_EQ(list.size(), count);
        // The second record is checked, because a wrong record size or header length would shift
        // it.
        const PresetRecord& r = list[1];
        const uint8_t* src = blob.data() + 80 + f.size;
        EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(r.bytes)), u"old");
        EXPECT_EQ(r.bytes[260], src[260]) << "the settings block stays where it was";
        EXPECT_EQ(r.bytes[416], src[f.speed]);
        uint32_t v;
        // With a source offset of 0 this reads the start of the name, and the value is not used.
        std::memcpy(&v, src + f.trigger, 4);
        EXPECT_EQ(At<uint32_t>(r, 428), f.trigger ? v : 0u);
        std::memcpy(&v, src + f.aeMax, 4);
        EXPECT_EQ(At<uint32_t>(r, 436), f.aeMax ? v : 350000u);
        if (!f.aeMax)
            EXPECT_EQ(At<uint32_t>(r, 440), 500u);
        if (f.binningOne)
            EXPECT_EQ(r.bytes[421], 1);
        if (f.aeDefaults) {
            EXPECT_EQ(r.bytes[400], 1);
            EXPECT_EQ(At<uint32_t>(r, 408), 5u);
        }
        // Only this one of the two 400-byte formats carries the 16-bit value. In record 1 the
        // bytes are 0x68 and 0x75, giving 0x7568.
        if (f.size == 400 && f.id0 == 0x47534f0133a78603)
            EXPECT_EQ(At<uint16_t>(r, 422), src[382] | src[383] << 8);

        // The same blob with a damaged checksum or under another camera's name is refused.
        std::vector<PresetRecord> none;
        // Byte 90 is byte 10 of the first record, behind the terminator of its name, so nothing
        // but the checksum is affected.
        blob[90] ^= 0x40;
        EXPECT_EQ(Preset::Decode(blob.data(), blob.size(), kName, none), -5);
        Seal(blob);
        EXPECT_NE(Preset::Decode(blob.data(), blob.size(), u"AsterA(USB2.0)", none), 0);
        EXPECT_TRUE(none.empty());
    }
}

TEST(PresetBlob, TheStoreKeepsOneListPerWhiteBalanceForm)
{
    std::vector<PresetRecord> list(1);
    std::memcpy(list[0].bytes, u"kept", 10);
    {
        // The inner scope destroys both objects before the next Implcfg is built, so the record
        // found later cannot come from them. The list must start empty for the same proof.
        Implcfg cfg(u"Test camera", u"wb=temptint;ini=presets.ini");
        Preset p(&cfg);
        EXPECT_TRUE(p.presets.empty());
        p.presets = list;
        EXPECT_EQ(p.Store(), 0);
        ASSERT_EQ(cfg.dump(nullptr), S_OK);
    }
    Implcfg same(u"Test camera", u"wb=temptint;ini=presets.ini");
    EXPECT_EQ(Preset(&same).presets.size(), 1u);
    // Same camera and same ini, but the suffix in the preset name keeps the list stored above from
    // being loaded here.
    Implcfg rgb(u"Test camera", u"wb=rgb;ini=presets.ini");
    const Preset other(&rgb);
    EXPECT_TRUE(other.presets.empty());
    EXPECT_EQ(std::u16string(other.presetName), u"Test camera@WBRGB");
}

}  // namespace
