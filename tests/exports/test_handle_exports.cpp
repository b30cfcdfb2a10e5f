// The exports on a camera handle: the null-handle answer of every one of them, forwarding to the
// right operation with the result unchanged, and the exports with a pattern of their own.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "tests/exports/fake_korvis.h"
#include "tests/exports/library.h"

namespace {

using qvtest::CallWithZeros;
using qvtest::kAnswer;
using qvtest::KorvisDefaults;
using qvtest::RecordingKorvis;

// Calls the exports that take a camera handle, with fake cameras standing behind the handle. Two
// tables of rows, one expanded from the forwarder lists and one written by hand, drive the broad
// checks: the null-handle answer, the operation reached and the result passed back. Exports that
// change, check or add arguments have tests of their own, whose fakes override just the operations
// concerned and record what arrives. Each test builds its own cameras, so the tests share no
// camera state and can run in any order.
struct Row {
    const char* name;
    // Null where the export goes through a further interface; such rows serve the null-handle test
    // only.
    const char* operation;  // the IKorvis operation it forwards to
    // Hides the export's own parameter list, so that functions of different types fit into one
    // table.
    std::function<HRESULT(HQuendelvis)> call;
};

// Every generated forwarder, called with zero arguments after the handle.
std::vector<Row> GeneratedRows()
{
    std::vector<Row> rows;
// The trailing dots take up the format that only the logged rows have, so one macro serves both
// lists.
#define QV_ROW(name, params, args, ...) \
    rows.push_back({"Quendelvis_" #name, #name, [](HQuendelvis h) { return CallWithZeros(QV_FN(Quendelvis_##name), h); }});
    QV_EXPORTS_LOGGED(QV_ROW)
    QV_EXPORTS_PLAIN(QV_ROW)
#undef QV_ROW
    return rows;
}

// The handle exports written out by hand (all but Close and query_Model, which answer no code).
std::vector<Row> SpecialRows()
{
// Makes one row from an export and the operation it should reach. The two names are given
// separately because they often differ: several exports lead to one operation, as Snap, SnapN and
// SnapR do to Snap.
#define QV_SPECIAL(fn, op) {#fn, op, [](HQuendelvis h) { return CallWithZeros(QV_FN(fn), h); }}
    return {
        QV_SPECIAL(Quendelvis_FfcImport, "FfcImport"),
        QV_SPECIAL(Quendelvis_DfcImport, "DfcImport"),
        QV_SPECIAL(Quendelvis_set_Name, "set_Name"),
        QV_SPECIAL(Quendelvis_query_Name, "query_Name"),
        QV_SPECIAL(Quendelvis_AwbOnePush, "AwbOnce"),
        QV_SPECIAL(Quendelvis_AbbOnePush, "AbbOnce"),
        QV_SPECIAL(Quendelvis_FfcOnePush, "FfcOnce"),
        QV_SPECIAL(Quendelvis_DfcOnePush, "DfcOnce"),
        QV_SPECIAL(Quendelvis_put_TempTintInit, "AwbOnce"),
        QV_SPECIAL(Quendelvis_put_LEDState, "put_LEDState"),
        QV_SPECIAL(Quendelvis_ST4PlusGuideState, "ST4PlusGuideState"),
        QV_SPECIAL(HandleST4PlusGuideState, "ST4PlusGuideState"),
        QV_SPECIAL(HandleST4PlusGuide, "ST4PlusGuide"),
        QV_SPECIAL(Quendelvis_get_StillResolutionNumber, nullptr),
        QV_SPECIAL(Quendelvis_get_StillResolution, nullptr),
        QV_SPECIAL(Quendelvis_get_SerialNumber, nullptr),
        QV_SPECIAL(Quendelvis_get_FwVersion, nullptr),
        QV_SPECIAL(Quendelvis_get_HwVersion, nullptr),
        QV_SPECIAL(Quendelvis_get_ProductionDate, nullptr),
        QV_SPECIAL(Quendelvis_get_FpgaVersion, nullptr),
        QV_SPECIAL(Quendelvis_get_Revision, nullptr),
        QV_SPECIAL(DllRwcFlash, "rwc_Flash"),
        QV_SPECIAL(DllGigeWrite, "GigeWrite"),
        QV_SPECIAL(DllGigeRead, "GigeRead"),
        QV_SPECIAL(DllVenReq, "VenReq"),
        QV_SPECIAL(Quendelvis_StartPullModeWithWndMsg, "Start"),
        QV_SPECIAL(Quendelvis_StartPullModeWithCallback, "Start"),
        QV_SPECIAL(DllStartPullModeWithCallback, "Start"),
        QV_SPECIAL(Quendelvis_StartPushMode, "Start"),
        QV_SPECIAL(Quendelvis_StartPushModeV2, "Start"),
        QV_SPECIAL(Quendelvis_StartPushModeV3, "Start"),
        QV_SPECIAL(Quendelvis_StartPushModeV4, "Start"),
        QV_SPECIAL(Quendelvis_Stop, "Stop"),
        QV_SPECIAL(Quendelvis_Pause, "Pause"),
        QV_SPECIAL(Quendelvis_Snap, "Snap"),
        QV_SPECIAL(Quendelvis_SnapN, "Snap"),
        QV_SPECIAL(Quendelvis_SnapR, "Snap"),
        QV_SPECIAL(Quendelvis_Trigger, "Trigger"),
        QV_SPECIAL(Quendelvis_TriggerSync, "TriggerSync"),
        QV_SPECIAL(Quendelvis_PullImageWithRowPitchV2, "PullImageWithRowPitchV2"),
        QV_SPECIAL(DllPullImageWithRowPitchV2, "PullImageWithRowPitchV2"),
        QV_SPECIAL(Quendelvis_PullStillImageWithRowPitchV2, "PullStillImageWithRowPitchV2"),
        QV_SPECIAL(Quendelvis_PullImageV2, "PullImageWithRowPitchV2"),
        QV_SPECIAL(Quendelvis_PullStillImageV2, "PullStillImageWithRowPitchV2"),
        QV_SPECIAL(Quendelvis_PullImageV3, "PullImageV3"),
        QV_SPECIAL(Quendelvis_PullImageWithRowPitch, "PullImageWithRowPitchV2"),
        QV_SPECIAL(Quendelvis_PullStillImageWithRowPitch, "PullStillImageWithRowPitchV2"),
        QV_SPECIAL(Quendelvis_PullImage, "PullImageWithRowPitchV2"),
        QV_SPECIAL(Quendelvis_PullStillImage, "PullStillImageWithRowPitchV2"),
    };
#undef QV_SPECIAL
}

TEST(HandleExports, NullHandleGivesInvalidArg)
{
    std::vector<Row> rows = GeneratedRows();
    std::vector<Row> special = SpecialRows();
    rows.insert(rows.end(), special.begin(), special.end());
    // Guards the tables themselves: a row lost from either would otherwise just go untested. A new
    // handle export has to be added to one of the two numbers.
    EXPECT_EQ(rows.size(), 118u + 49u);  // with Close and query_Model: the 169 handle exports
    for (const Row& row : rows)
        EXPECT_EQ(row.call(nullptr), E_INVALIDARG) << row.name;

    // This export returns a pointer, so its refusal is null and it cannot be a row of the tables.
    EXPECT_EQ(QV_FN(Quendelvis_query_Model)(nullptr), nullptr);
    QV_FN(Quendelvis_Close)(nullptr);  // does nothing
}

TEST(HandleExports, GeneratedForwardersCallTheirOperationAndPassTheResult)
{
    for (const Row& row : GeneratedRows()) {
        // A new camera for each row, so the name and the count below belong to this call alone.
        RecordingKorvis cam;
        EXPECT_EQ(row.call(&cam), kAnswer) << row.name;
        EXPECT_EQ(cam.last, row.operation) << row.name;
        // The last name alone would not show a second operation called before it; the count does.
        EXPECT_EQ(cam.calls, 1) << row.name;
    }
}

TEST(HandleExports, SpecialForwardersCallTheirOperation)
{
    for (const Row& row : SpecialRows()) {
        // The fake used here is asked for operations by name, and these rows have none.
        if (!row.operation)
            continue;  // further interfaces: below
        RecordingKorvis cam;
        // The checks of some exports refuse zero arguments before the operation is reached.
        const std::string name = row.name;
        // "Pull" also matches the pull-mode starts, so all the start and pull exports are left to
        // their own tests further down.
        if (name.find("StartPush") != std::string::npos || name.find("WndMsg") != std::string::npos ||
            name.find("Pull") != std::string::npos)
            continue;
        // The result is not compared, because some of these exports change it: Stop turns most
        // answers into success, and the guide state is reduced to 0 or 1.
        row.call(&cam);
        EXPECT_EQ(cam.last, row.operation) << row.name;
        EXPECT_EQ(cam.calls, 1) << row.name;
    }
}

TEST(HandleExports, ArgumentsPassUnchanged)
{
    // Keeps what arrives, pointers as plain addresses, so that the checks can tell the caller's
    // own object from a copy.
    struct Cam : KorvisDefaults {
        unsigned maxTime = 0, minTime = 0;
        unsigned short maxGain = 0, minGain = 0;
        unsigned short mode = 0;
        const RECT* rect = nullptr;
        const unsigned short* low = nullptr;
        unsigned line = 0, code = 0;
        int value = 0;
        int* out = nullptr;
        HRESULT put_AutoExpoRange(unsigned a, unsigned b, unsigned short c, unsigned short d) override
        {
            maxTime = a, minTime = b, maxGain = c, minGain = d;
            return S_OK;
        }
        // The second level array has no name here and is not recorded; only the first is compared
        // below.
        HRESULT put_LevelRangeV2(unsigned short m, const RECT* r, const unsigned short l[4],
                                 const unsigned short[4]) override
        {
            mode = m, rect = r, low = l;
            return S_OK;
        }
        HRESULT IoControl(unsigned l, unsigned c, int v, int* o) override
        {
            line = l, code = c, value = v, out = o;
            // A success code other than S_OK, to show that the export does not flatten it.
            return S_FALSE;
        }
    } cam;
    // Four different values, so that two swapped arguments would be noticed.
    EXPECT_EQ(QV_FN(Quendelvis_put_AutoExpoRange)(&cam, 350000, 100, 500, 10), S_OK);
    EXPECT_EQ(cam.maxTime, 350000u);
    EXPECT_EQ(cam.minTime, 100u);
    EXPECT_EQ(cam.maxGain, 500);
    EXPECT_EQ(cam.minGain, 10);

    RECT r{1, 2, 3, 4};
    unsigned short low[4] = {1, 2, 3, 4}, high[4] = {5, 6, 7, 8};
    EXPECT_EQ(QV_FN(Quendelvis_put_LevelRangeV2)(&cam, 7, &r, low, high), S_OK);
    EXPECT_EQ(cam.mode, 7);
    // Address against address: the export must hand on the caller's rectangle, not a copy of it.
    // The same goes for the level array and the output pointer below.
    EXPECT_EQ(cam.rect, &r);
    EXPECT_EQ(cam.low, low);

    int read = 0;
    EXPECT_EQ(QV_FN(Quendelvis_IoControl)(&cam, 3, 11, -5, &read), S_FALSE);
    EXPECT_EQ(cam.line, 3u);
    EXPECT_EQ(cam.code, 11u);
    EXPECT_EQ(cam.value, -5);
    EXPECT_EQ(cam.out, &read);
}

// Only state 2 has the lower limit. A period of 499 is raised to 500, while 500 and 800 pass as
// they are; in state 1 a period of 100 stays 100, and in state 0 a period of 0 stays 0.
TEST(HandleExports, LedBlinkPeriodIsAtLeast500)
{
    struct Cam : KorvisDefaults {
        unsigned short index = 0, state = 0, period = 0;
        HRESULT put_LEDState(unsigned short i, unsigned short s, unsigned short p) override
        {
            index = i, state = s, period = p;
            return S_OK;
        }
    } cam;
    auto led = QV_FN(Quendelvis_put_LEDState);
    struct Case {
        // passed is the period that the camera should receive.
        unsigned short state, period, passed;
    } cases[] = {{2, 100, 500}, {2, 499, 500}, {2, 500, 500}, {2, 800, 800}, {1, 100, 100}, {0, 0, 0}};
    for (const Case& c : cases) {
        EXPECT_EQ(led(&cam, 1, c.state, c.period), S_OK);
        EXPECT_EQ(cam.index, 1);
        EXPECT_EQ(cam.state, c.state);
        EXPECT_EQ(cam.period, c.passed) << "state " << c.state << ", period " << c.period;
    }
}

// A camera with a frame waiting: the pulls copy nothing when no buffer is given.
struct PullCam : KorvisDefaults {
    // Starts as an address that no caller passes, so a null found later must have come from the
    // export.
    void* buffer = reinterpret_cast<void*>(1);
    // -1 for bits means that no pull has reached this camera.
    int bits = -1, rowPitch = -1;
    bool still = false;
    HRESULT answer = S_OK;
    // Shared end of the four pull operations; still tells which kind was called. The size is
    // written whenever a record is given, even if the answer is a failure, and the failure check
    // of the size query relies on that.
    HRESULT pull(void* b, int bi, int rp, FrameInfoV2* info, bool s)
    {
        buffer = b, bits = bi, rowPitch = rp, still = s;
        if (info) {
            info->width = 640;
            info->height = 480;
        }
        return answer;
    }
    HRESULT PullImageWithRowPitchV2(void* b, int bi, int rp, FrameInfoV2* info) override
    {
        return pull(b, bi, rp, info, false);
    }
    HRESULT PullStillImageWithRowPitchV2(void* b, int bi, int rp, FrameInfoV2* info) override
    {
        return pull(b, bi, rp, info, true);
    }
    // The V3 record is not filled in; the tests of these two look only at the arguments and the
    // answer.
    HRESULT PullImageV3(void* b, int bi, int rp, FrameInfoV3*) override { return pull(b, bi, rp, nullptr, false); }
    HRESULT PullStillImageV3(void* b, int bi, int rp, FrameInfoV3*) override { return pull(b, bi, rp, nullptr, true); }
};

// PullImage takes separate width and height pointers, while the operation behind it fills a frame
// information record, so the export has to copy the two values out after the call.
TEST(HandleExports, PullImageSizeOnlyQuery)
{
    PullCam cam;
    unsigned w = 0, h = 0;
    auto pull = QV_FN(Quendelvis_PullImage);
    EXPECT_EQ(pull(&cam, nullptr, 24, &w, &h), S_OK);
    EXPECT_EQ(cam.buffer, nullptr);
    // This export has no row pitch parameter and must supply 0 itself.
    EXPECT_EQ(cam.rowPitch, 0);
    EXPECT_EQ(w, 640u);
    EXPECT_EQ(h, 480u);

    // A null buffer with one output missing is refused before the camera is asked.
    PullCam untouched;
    EXPECT_EQ(pull(&untouched, nullptr, 24, &w, nullptr), E_INVALIDARG);
    EXPECT_EQ(pull(&untouched, nullptr, 24, nullptr, &h), E_INVALIDARG);
    // Still the starting value, so neither refused call got as far as the camera.
    EXPECT_EQ(untouched.bits, -1);

    // With a buffer the outputs are optional.
    char frame[16];
    EXPECT_EQ(pull(&cam, frame, 24, nullptr, nullptr), S_OK);
    EXPECT_EQ(cam.buffer, frame);

    // A failure is returned unchanged and leaves the outputs alone.
    PullCam empty;
    // The camera writes 640 x 480 into the record and yet answers E_PENDING. The outputs staying
    // at 7 shows that the export copies them only after success.
    empty.answer = E_PENDING;
    w = h = 7;
    EXPECT_EQ(pull(&empty, frame, 24, &w, &h), E_PENDING);
    EXPECT_EQ(w, 7u);
    EXPECT_EQ(h, 7u);
}

// Checks three things for each export: video or still, the row pitch, and the pixel bits. Exports
// without a pitch parameter must pass 0, the others must hand on the caller's value, a negative
// one included. For PullImageV3 the argument after the buffer chooses between two operations of
// the camera.
TEST(HandleExports, PullVariantsChooseOperationAndRowPitch)
{
    char frame[16];
    FrameInfoV2 info{};
    FrameInfoV3 info3{};
    unsigned w = 0, h = 0;
    struct Case {
        const char* name;
        std::function<HRESULT(HQuendelvis)> call;
        bool still;
        int rowPitch;
    } cases[] = {
        {"PullImageV2", [&](HQuendelvis c) { return QV_FN(Quendelvis_PullImageV2)(c, frame, 24, &info); }, false, 0},
        {"PullStillImageV2", [&](HQuendelvis c) { return QV_FN(Quendelvis_PullStillImageV2)(c, frame, 24, &info); },
         true, 0},
        {"PullImageWithRowPitchV2",
         [&](HQuendelvis c) { return QV_FN(Quendelvis_PullImageWithRowPitchV2)(c, frame, 24, 100, &info); }, false,
         100},
        {"PullStillImageWithRowPitch",
         [&](HQuendelvis c) { return QV_FN(Quendelvis_PullStillImageWithRowPitch)(c, frame, 24, -1, &w, &h); }, true,
         -1},
        {"PullImageV3 video", [&](HQuendelvis c) { return QV_FN(Quendelvis_PullImageV3)(c, frame, 0, 24, 8, &info3); },
         false, 8},
        {"PullImageV3 still", [&](HQuendelvis c) { return QV_FN(Quendelvis_PullImageV3)(c, frame, 1, 24, 8, &info3); },
         true, 8},
    };
    for (const Case& c : cases) {
        // A new camera for each case, so nothing recorded by the one before can satisfy these
        // checks.
        PullCam cam;
        EXPECT_EQ(c.call(&cam), S_OK) << c.name;
        EXPECT_EQ(cam.still, c.still) << c.name;
        EXPECT_EQ(cam.rowPitch, c.rowPitch) << c.name;
        EXPECT_EQ(cam.bits, 24) << c.name;
    }
    // A V2 pull needs a buffer or a frame information record.
    PullCam cam;
    EXPECT_EQ(QV_FN(Quendelvis_PullImageV2)(&cam, nullptr, 24, nullptr), E_INVALIDARG);
    // The record alone is enough: this is the V2 form of asking for the size without taking the
    // pixels.
    EXPECT_EQ(QV_FN(Quendelvis_PullImageV2)(&cam, nullptr, 24, &info), S_OK);
    EXPECT_EQ(QV_FN(Quendelvis_PullImageV3)(&cam, nullptr, 0, 24, 0, nullptr), E_INVALIDARG);
}

// Records what Start received.
struct StartCam : KorvisDefaults {
    // Stays 0 when an export refuses its arguments by itself.
    int starts = 0;
    QUENDELVIS_DATA_CALLBACK v1 = nullptr;
    QUENDELVIS_DATA_CALLBACK_V2 v2 = nullptr;
    QUENDELVIS_DATA_CALLBACK_V4 v4 = nullptr;
    void* pushContext = nullptr;
    QUENDELVIS_EVENT_CALLBACK event = nullptr;
    void* eventContext = nullptr;
    HWND hwnd = nullptr;
    UINT message = 0;
    HRESULT Start(QUENDELVIS_DATA_CALLBACK a, QUENDELVIS_DATA_CALLBACK_V2 b, QUENDELVIS_DATA_CALLBACK_V4 c,
                  QUENDELVIS_DATA_CALLBACK_EX ex, QUENDELVIS_BUFFER_PROVIDER provider, void* pc,
                  QUENDELVIS_EVENT_CALLBACK e, void* ec, HWND w, UINT m, int paused) override
    {
        // All the start exports end in this one operation and differ in which slots they fill. The
        // EXPECTs below run at each start: no extended callback, no buffer provider and no paused
        // start may come from these exports.
        ++starts;
        v1 = a, v2 = b, v4 = c, pushContext = pc, event = e, eventContext = ec, hwnd = w, message = m;
        EXPECT_EQ(ex, nullptr);
        EXPECT_EQ(provider, nullptr);
        EXPECT_EQ(paused, 0);
        return S_OK;
    }
};

// The four callbacks below do nothing; the tests need them for their addresses and for the
// parameter lists of the different versions.
void OnEvent(unsigned, void*) {}
void OnFrame(const void*, const FrameHeader*, BOOL, void*) {}
void OnFrameV2(const void*, const FrameInfoV2*, BOOL, void*) {}
void OnFrameV4(const void*, const FrameInfoV3*, BOOL, void*) {}

TEST(HandleExports, StartPullModeWithWndMsgNeedsWindowAndMessage)
{
    // Any address that is not null serves as a window, since the fake only stores it.
    int window = 0;
    auto start = QV_FN(Quendelvis_StartPullModeWithWndMsg);
    StartCam cam;
    EXPECT_EQ(start(&cam, &window, 0), E_INVALIDARG);
    EXPECT_EQ(start(&cam, nullptr, 0x400), E_INVALIDARG);
    // Counted after both refusals: a missing message and a missing window must each be caught
    // before the camera is started.
    EXPECT_EQ(cam.starts, 0);
    EXPECT_EQ(start(&cam, &window, 0x400), S_OK);
    EXPECT_EQ(cam.starts, 1);
    EXPECT_EQ(cam.hwnd, &window);
    EXPECT_EQ(cam.message, 0x400u);
    // Events are reported either by window message or by callback, so the callback slot stays
    // empty here.
    EXPECT_EQ(cam.event, nullptr);
}

// A null callback is replaced, not refused, so the camera gets something to call in either case.
// The caller's context is handed on even then.
TEST(HandleExports, StartPullModeWithNullCallbackUsesTheLibrarysOwn)
{
    for (auto start : {QV_FN(Quendelvis_StartPullModeWithCallback), QV_FN(DllStartPullModeWithCallback)}) {
        StartCam cam;
        int context = 0;
        EXPECT_EQ(start(&cam, nullptr, &context), S_OK);
        ASSERT_NE(cam.event, nullptr);
        // Called as a camera would call it, to show that the replacement can be run with a context
        // it knows nothing about.
        cam.event(EVENT_IMAGE, &context);  // the library's callback does nothing
        EXPECT_EQ(cam.eventContext, &context);
        // The same camera is started again, which overwrites the replacement recorded above.
        EXPECT_EQ(start(&cam, OnEvent, nullptr), S_OK);
        EXPECT_EQ(cam.event, OnEvent);
        EXPECT_EQ(cam.v1, nullptr);
        EXPECT_EQ(cam.hwnd, nullptr);
    }
}

// Unlike the pull-mode start, push mode refuses a null data callback, for there would be nowhere
// to deliver frames. Each version has its own slot in Start, so the checks look at the slot that
// must be filled and at another that must stay null.
TEST(HandleExports, StartPushModesPassTheirCallback)
{
    int context = 0, eventContext = 0;
    StartCam cam;
    EXPECT_EQ(QV_FN(Quendelvis_StartPushMode)(&cam, nullptr, &context), E_INVALIDARG);
    EXPECT_EQ(QV_FN(Quendelvis_StartPushModeV2)(&cam, nullptr, &context), E_INVALIDARG);
    EXPECT_EQ(QV_FN(Quendelvis_StartPushModeV3)(&cam, nullptr, &context, OnEvent, nullptr), E_INVALIDARG);
    EXPECT_EQ(QV_FN(Quendelvis_StartPushModeV4)(&cam, nullptr, &context, OnEvent, nullptr), E_INVALIDARG);
    EXPECT_EQ(cam.starts, 0);

    EXPECT_EQ(QV_FN(Quendelvis_StartPushMode)(&cam, OnFrame, &context), S_OK);
    EXPECT_EQ(cam.v1, OnFrame);
    EXPECT_EQ(cam.pushContext, &context);
    // This version has no event parameter, so the camera must see null.
    EXPECT_EQ(cam.event, nullptr);

    StartCam v3;
    EXPECT_EQ(QV_FN(Quendelvis_StartPushModeV3)(&v3, OnFrameV2, &context, OnEvent, &eventContext), S_OK);
    // The V3 export takes the V2 data callback type and therefore fills the v2 slot; what V3 adds
    // is the event callback with its own context.
    EXPECT_EQ(v3.v2, OnFrameV2);
    EXPECT_EQ(v3.v1, nullptr);
    EXPECT_EQ(v3.event, OnEvent);
    // The two contexts are different objects, so mixing them up would be noticed.
    EXPECT_EQ(v3.eventContext, &eventContext);

    StartCam v4;
    EXPECT_EQ(QV_FN(Quendelvis_StartPushModeV4)(&v4, OnFrameV4, &context, OnEvent, &eventContext), S_OK);
    EXPECT_EQ(v4.v4, OnFrameV4);
    EXPECT_EQ(v4.v2, nullptr);
    EXPECT_EQ(v4.pushContext, &context);
}

// Stop answers success whatever the camera says, except the refusal from one of the camera's own
// callbacks: the camera goes on streaming then, and the caller must know.
TEST(HandleExports, StopReportsSuccessUnlessRefusedInACallback)
{
    struct Cam : KorvisDefaults {
        HRESULT answer = S_OK;
        int stops = 0;
        HRESULT Stop() override
        {
            ++stops;
            return answer;
        }
    } cam;
    // Pairs of the camera's answer and the answer expected from the export. Even E_FAIL becomes
    // S_OK; RPC_E_WRONG_THREAD alone gets through.
    const std::pair<HRESULT, HRESULT> cases[] = {
        {S_OK, S_OK}, {S_FALSE, S_OK}, {E_FAIL, S_OK}, {RPC_E_WRONG_THREAD, RPC_E_WRONG_THREAD}};
    for (const auto& [answer, expected] : cases) {
        cam.answer = answer;
        EXPECT_EQ(QV_FN(Quendelvis_Stop)(&cam), expected) << std::hex << answer;
    }
    // One stop for each pair: the export always asks the camera and decides on the answer
    // afterwards.
    EXPECT_EQ(cam.stops, 4);
    EXPECT_EQ(QV_FN(Quendelvis_Stop)(nullptr), E_INVALIDARG);
}

// Close passes the camera's answer: a close refused from one of its callbacks must not look
// like one that happened.
TEST(HandleExports, CloseForwardsAndPassesARefusal)
{
    RecordingKorvis cam;
    EXPECT_EQ(QV_FN(Quendelvis_Close)(&cam), kAnswer);
    EXPECT_EQ(cam.last, "Close");
    // Close has no exception like that of Stop: what the camera answers is what the caller gets,
    // and only a null handle is answered by the export itself.
    struct Refusing : KorvisDefaults {
        HRESULT Close() override { return RPC_E_WRONG_THREAD; }
    } refusing;
    EXPECT_EQ(QV_FN(Quendelvis_Close)(&refusing), RPC_E_WRONG_THREAD);
    EXPECT_EQ(QV_FN(Quendelvis_Close)(nullptr), E_INVALIDARG);
}

// The export has one flag and the operation two. The second must arrive as 1 although the caller
// never gives it; both fields start at -1, so a value that was not passed would show.
TEST(HandleExports, PauseAlsoPausesTheDevice)
{
    struct Cam : KorvisDefaults {
        int pause = -1, device = -1;
        HRESULT Pause(int p, uint8_t d) override
        {
            pause = p, device = d;
            return S_OK;
        }
    } cam;
    EXPECT_EQ(QV_FN(Quendelvis_Pause)(&cam, 1), S_OK);
    EXPECT_EQ(cam.pause, 1);
    EXPECT_EQ(cam.device, 1);
}

// Three exports share one operation. Snap asks for one picture, SnapN for the caller's count, and
// SnapR for a count with the raw flag set. The starting values of 99 and -1 occur in none of the
// calls, so the first check cannot pass by accident.
TEST(HandleExports, SnapVariants)
{
    struct Cam : KorvisDefaults {
        unsigned resolution = 99, count = 99;
        int raw = -1;
        HRESULT Snap(unsigned r, unsigned c, uint8_t w, uint64_t reserved) override
        {
            resolution = r, count = c, raw = w;
            // Checked inside the fake, so it holds for each of the three calls.
            EXPECT_EQ(reserved, 0u);
            return S_OK;
        }
    } cam;
    EXPECT_EQ(QV_FN(Quendelvis_Snap)(&cam, 2), S_OK);
    EXPECT_EQ(cam.resolution, 2u);
    EXPECT_EQ(cam.count, 1u);
    EXPECT_EQ(cam.raw, 0);
    EXPECT_EQ(QV_FN(Quendelvis_SnapN)(&cam, 1, 5), S_OK);
    EXPECT_EQ(cam.count, 5u);
    EXPECT_EQ(cam.raw, 0);
    EXPECT_EQ(QV_FN(Quendelvis_SnapR)(&cam, 0, 3), S_OK);
    EXPECT_EQ(cam.count, 3u);
    EXPECT_EQ(cam.raw, 1);
}

// The export turns the operation's answer round: 0 gives 1, and anything else tried here gives 0.
// A failure such as E_FAIL thus looks the same as the answer 1, and the caller gets no error code.
TEST(HandleExports, GuideStateIsOneWhenTheCameraAnswersZero)
{
    struct Cam : KorvisDefaults {
        HRESULT state = 0;
        HRESULT ST4PlusGuideState() override { return state; }
    } cam;
    for (auto fn : {QV_FN(Quendelvis_ST4PlusGuideState), QV_FN(HandleST4PlusGuideState)}) {
        cam.state = 0;
        EXPECT_EQ(fn(&cam), 1);
        cam.state = 1;
        EXPECT_EQ(fn(&cam), 0);
        cam.state = E_FAIL;
        EXPECT_EQ(fn(&cam), 0);
    }
}

TEST(HandleExports, QueryModelAnswersTheCamerasRecord)
{
    struct Cam : KorvisDefaults {
        // An invented address that is only compared and never read through.
        const ModelRecord* model = reinterpret_cast<const ModelRecord*>(0x1000);
        const ModelRecord* query_Model() override { return model; }
    } cam;
    EXPECT_EQ(QV_FN(Quendelvis_query_Model)(&cam), cam.model);
}

// A camera that offers the further interfaces (or not).
struct FurtherCam : KorvisDefaults, IKorvisSerialNumber, IKorvisVersion, IKorvisStillImage {
    // Switched off, the camera behaves as one without the further interfaces.
    bool offer = true;
    // Each interface is a base of its own inside this object, with its own address. The casts give
    // that address; handing out the plain object pointer would make the caller use the wrong
    // function table. Unknown ids, and known ones while offer is off, go to the defaults.
    HRESULT QueryInterface(const GUID& iid, void** out) override
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        if (offer && iid == IID_IKorvisSerialNumber)
            *out = static_cast<IKorvisSerialNumber*>(this);
        else if (offer && iid == IID_IKorvisVersion)
            *out = static_cast<IKorvisVersion*>(this);
        else if (offer && iid == IID_IKorvisStillImage)
            *out = static_cast<IKorvisStillImage*>(this);
        else
            return KorvisDefaults::QueryInterface(iid, out);
        return S_OK;
    }
    // Nothing is counted: the tests keep these cameras on the stack, so a release must never
    // delete them.
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 2; }
    HRESULT get_SerialNumber(char serial[32]) override
    {
        std::strcpy(serial, "SN-1");
        return S_OK;
    }
    HRESULT get_ModelName(char*) override { return E_NOTIMPL; }
    // The comma copies the text first and then returns the number. The getters from here to
    // get_Revision answer 11 to 15, so each code shows which getter was reached and that its
    // result came back unchanged.
    HRESULT get_FwVersion(char v[16]) override { return std::strcpy(v, "1.2"), 11; }
    HRESULT get_HwVersion(char v[16]) override { return std::strcpy(v, "3.4"), 12; }
    // Eight digits and the terminator fill the nine characters exactly.
    HRESULT get_ProductionDate(char v[9]) override { return std::strcpy(v, "20230326"), 13; }
    HRESULT get_FpgaVersion(char v[16]) override { return std::strcpy(v, "0.9"), 14; }
    HRESULT get_Revision(unsigned short* r) override { return *r = 7, 15; }
    HRESULT put_StillSize(int, int) override { return E_NOTIMPL; }
    HRESULT get_StillSize(int*, int*) override { return E_NOTIMPL; }
    HRESULT put_eStillSize(unsigned) override { return E_NOTIMPL; }
    HRESULT get_eStillSize(unsigned*) override { return E_NOTIMPL; }
    HRESULT get_StillResolutionNumber() override { return 3; }
    // The index is worked into the width, so 2 gives 102 and shows that it was passed on.
    HRESULT get_StillResolution(unsigned index, int* w, int* h) override
    {
        *w = 100 + int(index), *h = 50;
        return S_OK;
    }
};

// The same text buffer serves all the string getters. It is read back for three of the four
// version strings' codes' neighbours only where a text is compared; for the others the distinct
// code is the proof.
TEST(HandleExports, FurtherInterfaceForwarders)
{
    FurtherCam cam;
    HQuendelvis h = &cam;
    char text[32] = {};
    unsigned short revision = 0;
    int w = 0, hh = 0;
    EXPECT_EQ(QV_FN(Quendelvis_get_SerialNumber)(h, text), S_OK);
    EXPECT_STREQ(text, "SN-1");
    EXPECT_EQ(QV_FN(Quendelvis_get_FwVersion)(h, text), 11);
    EXPECT_STREQ(text, "1.2");
    EXPECT_EQ(QV_FN(Quendelvis_get_HwVersion)(h, text), 12);
    EXPECT_EQ(QV_FN(Quendelvis_get_ProductionDate)(h, text), 13);
    EXPECT_STREQ(text, "20230326");
    EXPECT_EQ(QV_FN(Quendelvis_get_FpgaVersion)(h, text), 14);
    EXPECT_EQ(QV_FN(Quendelvis_get_Revision)(h, &revision), 15);
    EXPECT_EQ(revision, 7);
    EXPECT_EQ(QV_FN(Quendelvis_get_StillResolutionNumber)(h), 3);
    EXPECT_EQ(QV_FN(Quendelvis_get_StillResolution)(h, 2, &w, &hh), S_OK);
    EXPECT_EQ(w, 102);
    EXPECT_EQ(hh, 50);
}

// A device that sends more text than the caller's buffer holds: the caller gets the documented
// room at most, terminated, and nothing beyond it is touched.
TEST(HandleExports, TextGettersWriteNoMoreThanTheDocumentedRoom)
{
    // The array sizes in these parameters are only notes, as the functions receive plain pointers,
    // and the fakes write past them: 27 bytes for 16, 40 for 9, 100 for 32 and 200 for 64. The
    // export must therefore give the camera a larger buffer of its own and copy from it. The
    // memset ones leave no terminator, so the export has to add it.
    struct Cam : FurtherCam {
        HRESULT get_FwVersion(char v[16]) override { return std::strcpy(v, "0123456789abcdefghijklmnop"), S_OK; }
        HRESULT get_ProductionDate(char v[9]) override { return std::memset(v, '7', 40), S_OK; }
        HRESULT get_SerialNumber(char v[32]) override { return std::memset(v, 'S', 100), S_OK; }
        HRESULT query_Name(char name[64]) override { return std::memset(name, 'n', 200), S_OK; }
        // Tells a null buffer from a real one, for the last check of the test.
        HRESULT get_HwVersion(char v[16]) override { return v ? S_OK : E_POINTER; }
    } cam;
    struct Case {
        const char* name;
        std::function<HRESULT(char*)> call;
        // Size of the caller's buffer that the export may use, terminator included.
        size_t room;
    } cases[] = {
        {"get_FwVersion", [&](char* b) { return QV_FN(Quendelvis_get_FwVersion)(&cam, b); }, 16},
        {"get_ProductionDate", [&](char* b) { return QV_FN(Quendelvis_get_ProductionDate)(&cam, b); }, 9},
        {"get_SerialNumber", [&](char* b) { return QV_FN(Quendelvis_get_SerialNumber)(&cam, b); }, 32},
        {"query_Name", [&](char* b) { return QV_FN(Quendelvis_query_Name)(&cam, b); }, 64},
    };
    for (const Case& c : cases) {
        char buffer[128];
        // The filler occurs in none of the texts, so each byte that was touched can be recognised.
        std::memset(buffer, '#', sizeof buffer);
        EXPECT_EQ(c.call(buffer), S_OK) << c.name;
        // The text is cut, not refused: with room for 16, 15 characters and the terminator arrive.
        EXPECT_EQ(std::strlen(buffer), c.room - 1) << c.name;
        for (size_t i = c.room; i < sizeof buffer; ++i)
            ASSERT_EQ(buffer[i], '#') << c.name << " wrote byte " << i;
    }
    // A missing buffer is the operation's to answer.
    EXPECT_EQ(QV_FN(Quendelvis_get_HwVersion)(&cam, nullptr), E_POINTER);
}

TEST(HandleExports, MissingFurtherInterfaceGivesNotImpl)
{
    FurtherCam cam;
    cam.offer = false;
    HQuendelvis h = &cam;
    // Filled beforehand, to show at the end that no getter wrote to it on the way to its refusal.
    char text[32] = "unchanged";
    unsigned short revision = 0;
    int w = 0, hh = 0;
    EXPECT_EQ(QV_FN(Quendelvis_get_SerialNumber)(h, text), E_NOTIMPL);
    EXPECT_EQ(QV_FN(Quendelvis_get_FwVersion)(h, text), E_NOTIMPL);
    EXPECT_EQ(QV_FN(Quendelvis_get_HwVersion)(h, text), E_NOTIMPL);
    EXPECT_EQ(QV_FN(Quendelvis_get_ProductionDate)(h, text), E_NOTIMPL);
    EXPECT_EQ(QV_FN(Quendelvis_get_FpgaVersion)(h, text), E_NOTIMPL);
    EXPECT_EQ(QV_FN(Quendelvis_get_Revision)(h, &revision), E_NOTIMPL);
    // This export returns its count as the result, so the error code arrives in the same place as
    // the number.
    EXPECT_EQ(QV_FN(Quendelvis_get_StillResolutionNumber)(h), E_NOTIMPL);
    EXPECT_EQ(QV_FN(Quendelvis_get_StillResolution)(h, 0, &w, &hh), E_NOTIMPL);
    EXPECT_STREQ(text, "unchanged");
}

}  // namespace
