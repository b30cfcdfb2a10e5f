// The device memories and ports of a GigE camera through libquendelvis.so, with qvgigecam processes
// of the model GemT on loopback: its flash areas (erase, write, read back, busy, and the refused
// requests), the whole flash through the camera object's flash operations, a firmware update by
// 1024-byte flash blocks, the stored defect table repaired in its frames, the IO lines and the
// serial port, the EEPROM, and the raw user and text blocks.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "sdk/camera/ikorvis.h"
#include "sdk/core/firmware_package.h"
#include "sdk/core/md5.h"
#include "tests/exports/library.h"
#include "tests/gige/gige_process.h"

namespace {

constexpr unsigned kArea0 = 0x00000000, kArea1 = 0x01000000, kUserArea = 0x02000000, kWhole = 0xFF000000;
constexpr unsigned kSize = 0, kEraseBlock = 1, kTransfer = 2, kBusy = 3, kRead = 4, kWrite = 5, kErase = 6;

HRESULT Flash(HQuendelvis h, unsigned code, unsigned offset, unsigned length, void* data)
{
    return QV_FN(Quendelvis_rwc_Flash)(h, code, offset, length, data);
}

// Waits until the flash (or one area) has finished its work: S_OK, or what the camera said.
HRESULT WaitIdle(HQuendelvis h, unsigned area)
{
    HRESULT hr = E_PENDING;
    for (int i = 0; i < 500 && hr == E_PENDING; ++i) {
        hr = Flash(h, area | kBusy, 0, 0, nullptr);
        if (hr == E_PENDING)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return hr;
}

std::vector<uint8_t> Pattern(size_t n, unsigned seed)
{
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = static_cast<uint8_t>((i * 131 + seed * 7 + (i >> 8)) & 0xFF);
    return v;
}

class GigeDevice : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(camera.listed(&record));
        h = QV_FN(Quendelvis_Open)(camera.id().c_str());
        ASSERT_NE(h, nullptr);
    }
    void TearDown() override
    {
        if (h)
            QV_FN(Quendelvis_Close)(h);
    }

    qvtest::GigeCameraProcess camera{{"--model", "GemT"}, "fl"};
    DeviceV2 record{};
    HQuendelvis h = nullptr;
};

}  // namespace

TEST_F(GigeDevice, FlashAreaIsErasedWrittenAndReadBack)
{
    EXPECT_EQ(Flash(h, kArea0 | kSize, 0, 0, nullptr), 65536);
    EXPECT_EQ(Flash(h, kUserArea | kSize, 0, 0, nullptr), 65536);
    EXPECT_EQ(Flash(h, kUserArea | kEraseBlock, 0, 0, nullptr), 4096);
    EXPECT_EQ(Flash(h, kWhole | kTransfer, 0, 0, nullptr), 1024);

    // Two erase blocks of the user area, written block by block and read back.
    const unsigned at = 8192, n = 8192;
    uint8_t block[1024];
    ASSERT_EQ(Flash(h, kUserArea | kErase, at, n, block), S_OK);
    ASSERT_EQ(WaitIdle(h, kUserArea), S_OK);
    for (unsigned o = 0; o < n; o += 1024) {
        ASSERT_EQ(Flash(h, kUserArea | kRead, at + o, 1024, block), 1024);
        EXPECT_EQ(std::count(block, block + 1024, 0xFF), 1024) << "not erased at " << o;
    }
    const std::vector<uint8_t> data = Pattern(n, 1);
    for (unsigned o = 0; o < n; o += 1024) {
        ASSERT_EQ(Flash(h, kUserArea | kWrite, at + o, 1024, const_cast<uint8_t*>(data.data() + o)), S_OK);
        ASSERT_EQ(WaitIdle(h, kUserArea), S_OK);
    }
    std::vector<uint8_t> back(n);
    for (unsigned o = 0; o < n; o += 1024)
        ASSERT_EQ(Flash(h, kUserArea | kRead, at + o, 1024, back.data() + o), 1024);
    EXPECT_EQ(back, data);

    // Flash programs bits to zero only: writing over written data without an erase mixes them.
    std::vector<uint8_t> over(1024, 0xF0);
    ASSERT_EQ(Flash(h, kUserArea | kWrite, at, 1024, over.data()), S_OK);
    ASSERT_EQ(WaitIdle(h, kUserArea), S_OK);
    ASSERT_EQ(Flash(h, kUserArea | kRead, at, 1024, block), 1024);
    EXPECT_EQ(block[5], data[5] & 0xF0);
    // The neighbouring area was left alone.
    ASSERT_EQ(Flash(h, kArea0 | kRead, at, 1024, block), 1024);
    EXPECT_EQ(std::count(block, block + 1024, 0xFF), 1024);
}

TEST_F(GigeDevice, FlashRequestsOutsideTheRulesAreRefused)
{
    std::vector<uint8_t> buffer(2048);
    void* b = buffer.data();
    const struct {
        const char* what;
        unsigned code, offset, length;
        void* data;
    } cases[] = {
        {"read at an offset inside a block", kUserArea | kRead, 512, 1024, b},
        {"whole-flash read at an offset inside a block", kWhole | kRead, 512, 1024, b},
        {"read longer than a block", kUserArea | kRead, 0, 2048, b},
        {"area read shorter than a block", kUserArea | kRead, 0, 512, b},
        {"read past the area", kUserArea | kRead, 65536, 1024, b},
        {"write past the area", kUserArea | kWrite, 65536, 1024, b},
        {"erase not of whole erase blocks", kUserArea | kErase, 0, 1024, b},
        {"erase at an offset inside an erase block", kUserArea | kErase, 1024, 4096, b},
        {"erase past the area", kUserArea | kErase, 61440, 8192, b},
        {"size of the whole flash", kWhole | kSize, 0, 0, nullptr},
        {"size of an area the camera lacks", 0x03000000 | kSize, 0, 0, nullptr},
        {"read of an area the camera lacks", 0x03000000 | kRead, 0, 1024, b},
        {"busy of an area the camera lacks", 0x09000000 | kBusy, 0, 0, nullptr},
        {"an unknown operation", kUserArea | 7, 0, 0, nullptr},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Flash(h, c.code, c.offset, c.length, c.data), E_INVALIDARG) << c.what;
    // A whole-flash read may be shorter than a block.
    EXPECT_EQ(Flash(h, kWhole | kRead, 0, 100, b), 100);
}

// The camera object's flash operations on the whole flash, as the firmware update uses them.
TEST_F(GigeDevice, WholeFlashThroughTheCameraObject)
{
    ASSERT_EQ(h->FlashErase(0), S_OK);  // returns once the camera is no longer busy
    EXPECT_EQ(h->FlashBusy(), S_OK);
    const std::vector<uint8_t> data = Pattern(2048, 2);
    for (unsigned o = 0; o < 2048; o += 1024) {
        ASSERT_EQ(h->FlashWrite(data.data() + o, 1024, o), S_OK);
        ASSERT_EQ(WaitIdle(h, kWhole), S_OK);
    }
    std::vector<uint8_t> back(2048);
    for (unsigned o = 0; o < 2048; o += 1024)
        ASSERT_EQ(h->FlashRead(back.data() + o, 1024, o), 1024);
    EXPECT_EQ(back, data);
    EXPECT_EQ(h->FlashRead(back.data(), 1024, 100), E_INVALIDARG);
}

namespace {

// A package for the model names of MODEL with one firmware image (and further manifest lines).
std::string WritePackage(const std::string& models, const std::vector<uint8_t>& image, const std::string& more = "")
{
    const std::string manifest = "MODEL:" + models + "\nHARDWARE:1.0:2.5\n" + more + "FIRMWARE:1.4.2.0:0:" +
                                 std::to_string(image.size()) + "\n";
    std::vector<uint8_t> body(kFirmwareImageBase + image.size(), 0);
    std::memcpy(body.data(), manifest.data(), manifest.size());
    std::memcpy(body.data() + kFirmwareImageBase, image.data(), image.size());
    FirmwareScramble(body.data(), body.size());
    const Md5Digest digest = Md5(body.data(), body.size());
    const char* tmp = std::getenv("QV_TEST_TMP");
    static int made = 0;
    const std::string path = std::string(tmp ? tmp : "/tmp") + "/gige" + std::to_string(getpid()) + "-" +
                             std::to_string(++made) + ".pkg";
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return {};
    std::fwrite(digest.data(), 1, 16, f);
    std::fwrite(body.data(), 1, body.size(), f);
    std::fclose(f);
    return path;
}

std::string PlainName(const DeviceV2& record)
{
    std::string name;
    for (const char16_t* c = record.model->name; *c; ++c)
        if (*c != u' ')
            name += static_cast<char>(*c);
    return name;
}

}  // namespace

// The image goes into the flash in 1024-byte blocks (a last partial one filled up with 0xFF) and is
// read back; the camera's flash holds it afterwards. The progress shows the steps: the erase, each
// block written, each block read back, then 100.
TEST_F(GigeDevice, FirmwareUpdateByFlashBlocks)
{
    QV_FN(Quendelvis_Close)(h);
    h = nullptr;
    const auto onProgress = [](int p, void* v) { static_cast<std::vector<int>*>(v)->push_back(p); };
    const struct {
        size_t length;
        std::vector<int> steps;
    } cases[] = {
        {2048, {4, 28, 51, 75, 98, 100}},  // two blocks, no padding block
        {4999, {4, 14, 24, 33, 43, 51, 61, 71, 80, 90, 98, 100}},  // four blocks and a padded one
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.length);
        const std::vector<uint8_t> image = Pattern(c.length, static_cast<unsigned>(c.length));
        const std::string path = WritePackage("Other " + PlainName(record), image);
        ASSERT_FALSE(path.empty());
        const std::u16string wide(path.begin(), path.end());
        std::vector<int> progress;
        ASSERT_EQ(QV_FN(Quendelvis_Update)(camera.id().c_str(), wide.c_str(), onProgress, &progress), S_OK);
        std::remove(path.c_str());
        // A failed first attempt would start again from 0: the last attempt's steps end the list.
        ASSERT_GE(progress.size(), c.steps.size());
        EXPECT_TRUE(std::equal(c.steps.begin(), c.steps.end(), progress.end() - c.steps.size()))
            << ::testing::PrintToString(progress);
        EXPECT_EQ(std::count(progress.begin(), progress.end(), 100), 1);

        h = QV_FN(Quendelvis_Open)(camera.id().c_str());
        ASSERT_NE(h, nullptr);
        std::vector<uint8_t> back((c.length + 1023) / 1024 * 1024);
        for (unsigned o = 0; o < back.size(); o += 1024)
            ASSERT_EQ(Flash(h, kWhole | kRead, o, 1024, back.data() + o), 1024);
        EXPECT_TRUE(std::equal(image.begin(), image.end(), back.begin()));
        EXPECT_EQ(std::count(back.begin() + c.length, back.end(), 0xFF), back.size() - c.length);
        QV_FN(Quendelvis_Close)(h);
        h = nullptr;
    }

    // Firmware that goes over the control channel as the raw user block, in two 1024-byte blocks,
    // and is read back in one.
    const std::vector<uint8_t> small = Pattern(1100, 7);
    const std::string channel = WritePackage(PlainName(record), small, "GIGE:1\n");
    const std::u16string channelWide(channel.begin(), channel.end());
    std::vector<int> progress;
    ASSERT_EQ(QV_FN(Quendelvis_Update)(camera.id().c_str(), channelWide.c_str(), onProgress, &progress), S_OK);
    EXPECT_EQ(progress.back(), 100);
    h = QV_FN(Quendelvis_Open)(camera.id().c_str());
    ASSERT_NE(h, nullptr);
    std::vector<uint8_t> user(1100);
    ASSERT_EQ(QV_FN(DllGigeRead)(h, 3, 1100, user.data()), 1100);
    EXPECT_EQ(user, small);
    QV_FN(Quendelvis_Close)(h);
    h = nullptr;
    std::remove(channel.c_str());

    // A package for another model is refused before anything is written.
    const std::string other = WritePackage("GemZ", Pattern(2048, 4));
    const std::u16string otherWide(other.begin(), other.end());
    EXPECT_EQ(QV_FN(Quendelvis_Update)(camera.id().c_str(), otherWide.c_str(), nullptr, nullptr), E_INVALIDARG);
    std::remove(other.c_str());
}

// The camera's stored table (flash area 1) lists two pixels stuck at full scale; the frames the
// caller pulls have them repaired from their neighbours, in the full and in the binned resolution,
// and no longer once the table is erased.
TEST_F(GigeDevice, StoredDefectsAreRepairedInTheFrames)
{
    uint8_t head[1024];
    ASSERT_EQ(Flash(h, kArea1 | kRead, 0, 1024, head), 1024);
    EXPECT_EQ(head[4], '2');  // the stored table the camera object read at open

    ASSERT_EQ(QV_FN(Quendelvis_put_Option)(h, OPTION_RAW, 1), S_OK);
    const struct {
        unsigned resolution, width, height;
        unsigned stuck[2][2];
    } cases[] = {{0, 640, 480, {{101, 77}, {400, 300}}}, {1, 320, 240, {{50, 38}, {200, 150}}}};
    for (const auto& c : cases) {
        ASSERT_EQ(QV_FN(Quendelvis_put_eSize)(h, c.resolution), S_OK);
        ASSERT_GE(QV_FN(Quendelvis_StartPullModeWithCallback)(h, [](unsigned, void*) {}, nullptr), 0);
        std::vector<uint8_t> frame(c.width * c.height);
        int checked = 0, pulls = 0;
        for (int i = 0; i < 1000 && checked < 6; ++i) {
            FrameInfoV2 info{};
            if (QV_FN(Quendelvis_PullImageWithRowPitchV2)(h, frame.data(), 8, 0, &info) != S_OK) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                continue;
            }
            ++pulls;
            ASSERT_EQ(info.width, c.width);
            const auto truth = [&](unsigned x, unsigned y) { return static_cast<uint8_t>(x + 2 * y + 3 * info.seq); };
            ASSERT_EQ(frame[10 * c.width + 10], truth(10, 10)) << "not the camera's raw frame";
            for (const auto& p : c.stuck) {
                // Away from the pattern's wrap the neighbours' mean is the pixel's true value.
                const uint8_t want = truth(p[0], p[1]);
                if (want < 2 || want > 253)
                    continue;
                EXPECT_EQ(frame[p[1] * c.width + p[0]], want) << c.resolution << ": " << p[0] << ", " << p[1];
                ++checked;
            }
        }
        EXPECT_GE(checked, 6) << "frames pulled: " << pulls;
        EXPECT_EQ(QV_FN(Quendelvis_Stop)(h), S_OK);
    }

    // With the table erased, a camera opened again repairs nothing: the pixel shows stuck.
    ASSERT_EQ(Flash(h, kArea1 | kErase, 0, 4096, head), S_OK);
    ASSERT_EQ(WaitIdle(h, kArea1), S_OK);
    QV_FN(Quendelvis_Close)(h);
    h = QV_FN(Quendelvis_Open)(camera.id().c_str());
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(QV_FN(Quendelvis_put_Option)(h, OPTION_RAW, 1), S_OK);
    ASSERT_EQ(QV_FN(Quendelvis_put_eSize)(h, 0), S_OK);
    ASSERT_GE(QV_FN(Quendelvis_StartPullModeWithCallback)(h, [](unsigned, void*) {}, nullptr), 0);
    std::vector<uint8_t> frame(640 * 480);
    bool pulled = false;
    for (int i = 0; i < 1000 && !pulled; ++i) {
        FrameInfoV2 info{};
        pulled = QV_FN(Quendelvis_PullImageWithRowPitchV2)(h, frame.data(), 8, 0, &info) == S_OK;
        if (!pulled)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(pulled);
    EXPECT_EQ(frame[77 * 640 + 101], 0xFF);
    EXPECT_EQ(frame[300 * 640 + 400], 0xFF);
    EXPECT_EQ(QV_FN(Quendelvis_Stop)(h), S_OK);
}

TEST_F(GigeDevice, IoLinesAndSerialPort)
{
    // Opened with a settings file, the camera gets its stored IO settings at open: the IO mode
    // (5 by default) and each line's stored values.
    QV_FN(Quendelvis_Close)(h);
    h = QV_FN(Quendelvis_Open)((camera.id() + u";ini=gige-io.ini").c_str());
    ASSERT_NE(h, nullptr);
    int value = -1;
    ASSERT_EQ(QV_FN(Quendelvis_IoControl)(h, 0, 13, 0, &value), S_OK);
    EXPECT_EQ(value, 5);
    // In trigger mode the mode can be changed.
    ASSERT_EQ(QV_FN(Quendelvis_put_Option)(h, OPTION_TRIGGER, 2), S_OK);
    ASSERT_EQ(QV_FN(Quendelvis_IoControl)(h, 0, 14, 3, nullptr), S_OK);
    ASSERT_EQ(QV_FN(Quendelvis_IoControl)(h, 0, 13, 0, &value), S_OK);
    EXPECT_EQ(value, 3);
    // A line's own value: line 1 changes, line 0 keeps its own.
    ASSERT_EQ(QV_FN(Quendelvis_IoControl)(h, 1, 4, 1, nullptr), S_OK);
    ASSERT_EQ(QV_FN(Quendelvis_IoControl)(h, 1, 3, 0, &value), S_OK);
    EXPECT_EQ(value, 1);
    ASSERT_EQ(QV_FN(Quendelvis_IoControl)(h, 0, 3, 0, &value), S_OK);
    EXPECT_EQ(value, 0);
    ASSERT_EQ(QV_FN(Quendelvis_IoControl)(h, 1, 12, 1500, nullptr), S_OK);
    ASSERT_EQ(QV_FN(Quendelvis_IoControl)(h, 1, 11, 0, &value), S_OK);
    EXPECT_EQ(value, 1500);
    // Values of the camera as a whole, whatever the line: the plain set, the sequencer group and
    // the second group.
    const struct {
        unsigned write, read;
        int value;
    } plain[] = {{10, 9, 1}, {18, 17, 250}, {40, 39, 7}, {48, 47, 1}, {52, 51, 1234}};
    for (const auto& p : plain) {
        ASSERT_EQ(QV_FN(Quendelvis_IoControl)(h, 1, p.write, p.value, nullptr), S_OK) << p.write;
        value = -1;
        ASSERT_EQ(QV_FN(Quendelvis_IoControl)(h, 0, p.read, 0, &value), S_OK) << p.read;
        EXPECT_EQ(value, p.value) << p.read;
    }
    ASSERT_EQ(QV_FN(Quendelvis_IoControl)(h, 1, 44, 3, nullptr), S_OK);
    ASSERT_EQ(QV_FN(Quendelvis_IoControl)(h, 1, 43, 0, &value), S_OK);
    EXPECT_EQ(value, 3);
    // Codes without a parameter and lines the camera lacks.
    EXPECT_EQ(QV_FN(Quendelvis_IoControl)(h, 0, 23, 0, &value), E_INVALIDARG);
    EXPECT_EQ(QV_FN(Quendelvis_IoControl)(h, 0, 2, 0, nullptr), E_INVALIDARG);
    EXPECT_EQ(QV_FN(Quendelvis_IoControl)(h, 2, 3, 0, &value), E_INVALIDARG);

    // The serial port (looped back by the emulated camera).
    const char text[] = "focus 1200";
    ASSERT_EQ(QV_FN(Quendelvis_write_UART)(h, reinterpret_cast<const unsigned char*>(text), 10), S_OK);
    unsigned char in[64] = {};
    const HRESULT got = QV_FN(Quendelvis_read_UART)(h, in, sizeof in);
    ASSERT_GE(got, 10);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(in), 10), "focus 1200");
    EXPECT_EQ(QV_FN(Quendelvis_write_UART)(h, reinterpret_cast<const unsigned char*>(text), 0), E_INVALIDARG);
}

TEST_F(GigeDevice, EepromReadsAndWritesInBlocks)
{
    std::vector<uint8_t> back(4096);
    ASSERT_EQ(QV_FN(Quendelvis_read_EEPROM)(h, 0, back.data(), 3000), 3000);  // three requests
    EXPECT_EQ(std::count(back.begin(), back.begin() + 3000, 0xFF), 3000);
    const std::vector<uint8_t> data = Pattern(2100, 5);
    ASSERT_EQ(QV_FN(Quendelvis_write_EEPROM)(h, 1000, data.data(), 2100), 2100);
    ASSERT_EQ(QV_FN(Quendelvis_read_EEPROM)(h, 0, back.data(), 4096), 4096);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), back.begin() + 1000));
    EXPECT_EQ(back[999], 0xFF);
    EXPECT_EQ(back[3100], 0xFF);
    EXPECT_EQ(QV_FN(Quendelvis_read_EEPROM)(h, 4000, back.data(), 200), E_INVALIDARG);  // past the end
    EXPECT_EQ(QV_FN(Quendelvis_write_EEPROM)(h, 0, data.data(), 5000), E_INVALIDARG);
}

TEST_F(GigeDevice, UserAndTextBlocks)
{
    char text[64] = {};
    static const char first[] = "first note", second[] = "second", name[] = "bench 4";
    ASSERT_EQ(QV_FN(DllGigeWrite)(h, 0, sizeof first, first), S_OK);
    ASSERT_EQ(QV_FN(DllGigeWrite)(h, 1, sizeof second, second), S_OK);
    ASSERT_GE(QV_FN(DllGigeRead)(h, 0, sizeof text, text), 11);
    EXPECT_STREQ(text, "first note");
    ASSERT_GE(QV_FN(DllGigeRead)(h, 1, sizeof text, text), 7);
    EXPECT_STREQ(text, "second");

    // The raw user block, in two 1024-byte blocks, and read back at the length asked for.
    const std::vector<uint8_t> data = Pattern(1200, 6);
    ASSERT_EQ(QV_FN(DllGigeWrite)(h, 3, 1200, data.data()), S_OK);
    std::vector<uint8_t> back(1200);
    ASSERT_EQ(QV_FN(DllGigeRead)(h, 3, 1200, back.data()), 1200);
    EXPECT_EQ(back, data);

    // The stored name.
    ASSERT_EQ(QV_FN(DllGigeWrite)(h, 2, sizeof name, name), S_OK);
    ASSERT_GE(QV_FN(DllGigeRead)(h, 2, sizeof text, text), 7);
    EXPECT_STREQ(text, "bench 4");

    EXPECT_EQ(QV_FN(DllGigeWrite)(h, 4, sizeof name, name), E_INVALIDARG);
    EXPECT_EQ(QV_FN(DllGigeRead)(h, 0, 0, text), E_INVALIDARG);
    static const char empty[] = "";
    EXPECT_EQ(QV_FN(DllGigeWrite)(h, 0, sizeof empty, empty), E_INVALIDARG);
}
