// Call lines of the exports: written to the log file at the information level, before the
// handle test, as "Quendelvis_<operation>: arg = (<arguments>)".
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/exports/fake_korvis.h"
#include "tests/exports/library.h"

namespace {

using qvtest::CallWithZeros;
using qvtest::RecordingKorvis;

// Checks the text that exports append to the library's log file. The suite set-up names one log
// file and raises the level once; each test then notes the file's length, calls exports on fake
// cameras and compares only what was appended after that. The file, the level and the loaded
// library are shared by the whole suite, so a test that changes the level has to put it back.
// Expected handle and pointer texts are built at run time, since addresses differ from run to run.
std::string LogPath()
{
    // With QV_TEST_TMP unset the log is /tmp/calls.log.
    const char* tmp = std::getenv("QV_TEST_TMP");
    return std::string(tmp ? tmp : "/tmp") + "/calls.log";
}

// Null goes through here as well: the C library chooses how %p prints it, so the tests do not
// spell it out.
std::string Pointer(const void* p)
{
    // A 64-bit address needs at most 18 characters with its 0x, so 32 leaves room for the
    // terminator.
    char text[32];
    std::snprintf(text, sizeof text, "%p", p);
    return text;
}

class CallLines : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        const std::string path = LogPath();
        // Each byte becomes one UTF-16 unit, which keeps the path intact only while it is plain
        // ASCII.
        std::u16string wide(path.begin(), path.end());
        ASSERT_EQ(QV_FN(Quendelvis_log_File)(wide.c_str()), S_OK);
        ASSERT_EQ(QV_FN(Quendelvis_log_Level)(2), S_OK);
    }

    // Taking the length here keeps lines of the set-up and of earlier tests out of this test's
    // result.
    void SetUp() override { mark_ = Contents().size(); }

    static std::string Contents()
    {
        // The file is opened anew for each reading, so the text includes what was written up to
        // now. A file that does not exist yet reads as empty.
        std::ifstream in(LogPath());
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    // The lines written since the test began (or since the last call of NewLines).
    std::vector<std::string> NewLines()
    {
        std::string all = Contents();
        // With a mark of 120 and a file of 180 bytes this takes the last 60. The min keeps substr
        // from throwing if the file has become shorter than the mark.
        std::string fresh = all.substr(std::min(mark_, all.size()));
        mark_ = all.size();
        std::vector<std::string> lines;
        std::istringstream in(fresh);
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }

    // The text of the one new line after its "[time][thread]" prefix.
    std::string OneNewLine()
    {
        std::vector<std::string> lines = NewLines();
        // An EXPECT, because the ASSERT macros return without a value and cannot be used in a
        // function that returns a string.
        EXPECT_EQ(lines.size(), 1u);
        if (lines.empty())
            return {};
        const std::string& line = lines.back();
        // The inner find gives the first bracket and the outer one starts just after it. In
        // "[12:00:01][77]Quendelvis_Stop" they are at 9 and 13, so the text from 14 on is
        // returned. Without any bracket, npos + 1 wraps to 0, the second search fails too, and the
        // whole line comes back.
        size_t end = line.find(']', line.find(']') + 1);
        return end == std::string::npos ? line : line.substr(end + 1);
    }

    // Length of the log, in bytes, up to which its lines have already been looked at.
    size_t mark_ = 0;
};

TEST_F(CallLines, NullHandleIsLoggedBeforeItIsRefused)
{
    EXPECT_EQ(QV_FN(Quendelvis_put_Hue)(nullptr, 5), E_INVALIDARG);
    EXPECT_EQ(OneNewLine(), "Quendelvis_put_Hue: arg = (" + Pointer(nullptr) + ", 5)");
}

TEST_F(CallLines, EveryLoggingForwarderWritesItsName)
{
// Expanded once for each row of the logged list, with a new camera each time. Searching backwards
// from position 0 can only match at the start, so this is a "starts with" test: name and handle
// are compared, the remaining arguments are not.
#define QV_CHECK_LOGGED(name, params, args, format)                                          \
    {                                                                                        \
        RecordingKorvis cam;                                                                 \
        CallWithZeros(QV_FN(Quendelvis_##name), &cam);                                       \
        EXPECT_EQ(OneNewLine().rfind("Quendelvis_" #name ": arg = (" + Pointer(&cam), 0), 0u) \
            << #name;                                                                        \
    }
    QV_EXPORTS_LOGGED(QV_CHECK_LOGGED)
#undef QV_CHECK_LOGGED
}

TEST_F(CallLines, PlainForwardersWriteNothing)
{
#define QV_CHECK_PLAIN(name, params, args)                        \
    {                                                             \
        RecordingKorvis cam;                                      \
        CallWithZeros(QV_FN(Quendelvis_##name), &cam);            \
        EXPECT_TRUE(NewLines().empty()) << #name;                 \
    }
    QV_EXPORTS_PLAIN(QV_CHECK_PLAIN)
#undef QV_CHECK_PLAIN
    RecordingKorvis cam;
    // These exports are not rows of the plain list, so they are called one by one; a single check
    // after the last covers all six.
    QV_FN(DllRwcFlash)(&cam, 2, 0, 0, nullptr);
    QV_FN(DllGigeWrite)(&cam, 3, 0, nullptr);
    QV_FN(DllVenReq)(&cam, nullptr, nullptr, 0, nullptr);
    QV_FN(Quendelvis_query_Model)(&cam);
    QV_FN(Quendelvis_ST4PlusGuideState)(&cam);
    QV_FN(Quendelvis_get_SerialNumber)(&cam, nullptr);
    EXPECT_TRUE(NewLines().empty());
}

// Compares whole argument lists, separators included. The option number 5 appears as 0x05, and the
// temperature -5 as 65531, which is 65536 - 5. A name of "%s%n" must come out as it is, which
// shows that caller text is not used as a format. The OnePush and shorter pull exports log the
// name of the operation they lead to, the pulls with a row pitch of 0.
TEST_F(CallLines, ArgumentFormats)
{
    RecordingKorvis cam;
    HQuendelvis h = &cam;
    const std::string p = Pointer(h);
    const std::string null = Pointer(nullptr);
    char frame[8];
    FrameInfoV2 info{};
    unsigned w = 0, hh = 0;
    struct Case {
        std::function<void()> call;
        // Expected end of the log line, without the time and thread prefix.
        std::string line;
    } cases[] = {
        {[&] { QV_FN(Quendelvis_put_AutoExpoRange)(h, 1000, 20, 300, 4); },
         "Quendelvis_put_AutoExpoRange: arg = (" + p + ", 1000 20, 300, 4)"},
        {[&] { QV_FN(Quendelvis_put_Option)(h, 5, -1); }, "Quendelvis_put_Option: arg = (" + p + ", 0x05, -1)"},
        {[&] { QV_FN(Quendelvis_put_Temperature)(h, -5); }, "Quendelvis_put_Temperature: arg = (" + p + ", 65531)"},
        {[&] { QV_FN(Quendelvis_put_RoiMode)(h, -1, 2, 3); }, "Quendelvis_put_RoiMode: arg = (" + p + ", -1, 2, 3)"},
        {[&] { QV_FN(Quendelvis_AwbOnePush)(h, nullptr, nullptr); },
         "Quendelvis_AwbOnce: arg = (" + p + ", " + null + ", " + null + ")"},
        {[&] { QV_FN(Quendelvis_AbbOnePush)(h, nullptr, nullptr); },
         "Quendelvis_AbbOnce: arg = (" + p + ", " + null + ", " + null + ")"},
        {[&] { QV_FN(Quendelvis_FfcOnePush)(h); }, "Quendelvis_FfcOnce: arg = (" + p + ")"},
        {[&] { QV_FN(Quendelvis_DfcOnePush)(h); }, "Quendelvis_DfcOnce: arg = (" + p + ")"},
        {[&] { QV_FN(Quendelvis_put_TempTintInit)(h, nullptr, nullptr); },
         "Quendelvis_put_TempTintInit: arg = (" + p + ", " + null + ", " + null + ")"},
        {[&] { QV_FN(Quendelvis_put_LEDState)(h, 1, 2, 100); },
         "Quendelvis_put_LEDState: arg = (" + p + ", 1, 2, 100)"},
        {[&] { QV_FN(HandleST4PlusGuide)(h, 1, 100); }, "Quendelvis_ST4PlusGuide: arg = (" + p + ", 1, 100)"},
        {[&] { QV_FN(Quendelvis_FfcImport)(h, u"/tmp/fl\u00e4t.ffc"); },
         "Quendelvis_FfcImport: arg = (" + p + ", /tmp/fl\xc3\xa4t.ffc)"},
        {[&] { QV_FN(Quendelvis_set_Name)(h, "%s%n"); }, "Quendelvis_set_Name: arg = (" + p + ", %s%n)"},
        {[&] { QV_FN(Quendelvis_Stop)(h); }, "Quendelvis_Stop: arg = (" + p + ")"},
        {[&] { QV_FN(Quendelvis_Pause)(h, 1); }, "Quendelvis_Pause: arg = (" + p + ", 1)"},
        {[&] { QV_FN(Quendelvis_SnapR)(h, 1, 3); }, "Quendelvis_SnapR: arg = (" + p + ", 1, 3)"},
        {[&] { QV_FN(Quendelvis_Trigger)(h, 7); }, "Quendelvis_Trigger: arg = (" + p + ", 7)"},
        {[&] { QV_FN(Quendelvis_PullImageV2)(h, frame, 24, &info); },
         "Quendelvis_PullImageWithRowPitchV2: arg = (" + p + ", " + Pointer(frame) + ", 24, 0, " + Pointer(&info) +
             ")"},
        {[&] { QV_FN(Quendelvis_PullStillImage)(h, nullptr, 32, &w, &hh); },
         "Quendelvis_PullStillImageWithRowPitch: arg = (" + p + ", " + null + ", 32, 0, " + Pointer(&w) + ", " +
             Pointer(&hh) + ")"},
        {[&] { QV_FN(Quendelvis_StartPullModeWithWndMsg)(h, nullptr, 0); },
         "Quendelvis_StartPullModeWithWndMsg: arg = (" + p + ", " + null + ", 0)"},
        {[&] { QV_FN(Quendelvis_Close)(nullptr); }, "Quendelvis_Close: arg = (" + null + ")"},
        {[&] { QV_FN(Quendelvis_Open)(u"7-1a2b"); }, "Quendelvis_Open: arg = (7-1a2b)"},
        {[&] { QV_FN(Quendelvis_OpenByIndex)(3); }, "Quendelvis_OpenByIndex: arg = (3)"},
        {[&] { QV_FN(Quendelvis_Update)(u"1-0001", u"fw.pkg", nullptr, nullptr); },
         "Quendelvis_Update: arg = (1-0001, fw.pkg, " + null + ", " + null + ")"},
        {[&] { QV_FN(Quendelvis_put_Name)(u"1-0001", "bench"); }, "Quendelvis_put_Name: arg = (1-0001, bench)"},
    };
    for (const Case& c : cases) {
        c.call();
        // Reading after each call moves the mark, so a line of one case cannot satisfy the next.
        std::vector<std::string> lines = NewLines();
        bool found = false;
        // Any new line may match, so a call is free to log more than its call line. The length is
        // tested first because the subtraction would wrap for a line shorter than the expected
        // text.
        for (const std::string& line : lines)
            found = found || (line.size() >= c.line.size() && line.compare(line.size() - c.line.size(), std::string::npos, c.line) == 0);
        EXPECT_TRUE(found) << "expected a line ending in: " << c.line << "\ngot: " << ::testing::PrintToString(lines);
    }
}

TEST_F(CallLines, NothingIsWrittenBelowTheInformationLevel)
{
    ASSERT_EQ(QV_FN(DllputPrivateFlag)(0x100, 0x48300), S_OK);  // errors only
    RecordingKorvis cam;
    QV_FN(Quendelvis_put_Hue)(&cam, 1);
    QV_FN(Quendelvis_Stop)(&cam);
    EXPECT_TRUE(NewLines().empty());
    // Restores the level for the rest of the suite. The same call now giving one line shows that
    // the silence above came from the level.
    ASSERT_EQ(QV_FN(Quendelvis_log_Level)(2), S_OK);
    QV_FN(Quendelvis_put_Hue)(&cam, 1);
    EXPECT_EQ(NewLines().size(), 1u);
}

}  // namespace
