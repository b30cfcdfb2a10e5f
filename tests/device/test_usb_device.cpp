// The USB device layer against the virtual cameras: identifiers, open and close, vendor
// requests and their errors, the driver form, register access and device memory.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/usb/usb_clock.h"
#include "sdk/device/cusb.h"
#include "tests/virtual/library_model.h"
#include "virtual/virtual_usb.h"

using qv::virt::TraceEntry;
using qv::virt::VirtualBus;
using qv::virt::VirtualCamera;

namespace {

// Drives the device classes as a caller would, then checks both ends: the returned codes and the
// control requests the emulated camera recorded. The fixture puts four cameras on the virtual bus
// and installs a manual clock, so pauses are measured exactly instead of being waited for. A
// typical test opens a device by its camera's identifier, clears the trace, calls an operation and
// compares request, wValue and wIndex. Error paths are reached by telling the camera to fail a
// coming request. The tests at the end do without the fixture and set up the bus themselves where
// they need it.
std::u16string wide(const std::string& s)
{
    return std::u16string(s.begin(), s.end());
}

// Copies the code out of the pointer during the callback, so a test can look at it after the
// sender's variable is gone.
struct Sink : ICamEventSink {
    std::vector<uint32_t> codes;
    void EvtCallback(const uint32_t* code) override { codes.push_back(*code); }
};

class UsbDevice : public ::testing::Test {
protected:
    void SetUp() override
    {
        platform::usb::SetUsbClock(&clock_);
        // 0: AsterA by path, 1: AsterA by driver name, 2: ElvanCV4 (2630 bridge), 3: row 1 by pid.
        ASSERT_EQ(VirtualBus().configure("AsterA, AsterA:kd, ElvanCV4, 0x1171"), 4u);
    }
    void TearDown() override
    {
        VirtualBus().configure("");
        // The clock is a member of the fixture, so the USB layer has to let go of it before the
        // fixture is destroyed.
        platform::usb::SetUsbClock(nullptr);
    }
    VirtualCamera* cam(size_t i) { return VirtualBus().camera(i); }
    // Builds the device without opening it; the test has to do that. Passing a model pairs the
    // camera with another model's record, which lets a test pick flags the camera's own record may
    // not have.
    std::unique_ptr<CUsb> make(size_t i, const ModelRecord* model = nullptr)
    {
        std::u16string id = wide(cam(i)->identifier());
        const ModelRecord* m = model ? model : LibraryModel(cam(i));
        return std::make_unique<CUsb>(&res_, 0x40000, 1, m, nullptr, id.c_str(), 4, 0);
    }
    // Picks one request code out of the trace in the order sent, so a test can count it among the
    // other requests an open or a read makes.
    static std::vector<TraceEntry> requests(VirtualCamera* c, uint8_t request)
    {
        std::vector<TraceEntry> out;
        for (const auto& t : c->trace())
            if (t.request == request)
                out.push_back(t);
        return out;
    }

    platform::ManualClock clock_;
    uint8_t res_ = 0;
};

TEST_F(UsbDevice, EnumerationShowsBothForms)
{
    auto paths = platform::usb::UsbListInterfacePaths();
    // Camera 1 is reached by driver name, which leaves three cameras to show up as interface
    // paths.
    ASSERT_GE(paths.size(), 3u);
    EXPECT_EQ(paths[0], cam(0)->interfacePath());
    // A search that starts at position 0 and runs backwards can match only there, so this is a
    // prefix test.
    EXPECT_EQ(paths[0].rfind("\\\\?\\usb#vid_0547&pid_1170#", 0), 0u);
    EXPECT_NE(paths[0].find("#{05476310-0000-0000-0000-000000000000}"), std::string::npos);
    // The number before the product id is an index. One camera was configured in driver form, so
    // index 0 exists and index 1 does not.
    EXPECT_TRUE(platform::usb::UsbDriverDeviceExists("korvis-0-1170"));
    EXPECT_FALSE(platform::usb::UsbDriverDeviceExists("korvis-1-1170"));
    EXPECT_EQ(cam(1)->identifier(), "0-1170");
    EXPECT_EQ(cam(3)->productId(), 0x1171);
    EXPECT_EQ(LibraryModel(cam(3)), &ModelTable[1].model);
}

TEST_F(UsbDevice, OpenByPathReadsDescriptor)
{
    // A distinctive value, set before the open, shows later that getRevision reports what the
    // camera holds and not a default.
    cam(0)->setRevision(0x0123);
    auto usb = make(0);
    EXPECT_FALSE(usb->isOpened());
    ASSERT_EQ(usb->OpenInternalHandle(), S_OK);
    EXPECT_EQ(usb->vendorId(), 0x0547);
    EXPECT_EQ(usb->productId(), 0x1170);
    EXPECT_EQ(usb->getRevision(), 0x0123);
    EXPECT_FALSE(usb->isKernelDriver());
    EXPECT_FALSE(usb->isOpened());  // status stays E_UNEXPECTED until the stream is opened
    EXPECT_EQ(usb->OpenInternalHandle(), S_OK);  // already open

    // A second open of the same camera: busy.
    auto other = make(0);
    EXPECT_EQ(other->OpenInternalHandle(), HR_BUSY);
    // Closing frees the camera, and the object whose open was refused can then try again; a failed
    // open does not spoil it.
    usb->CloseInternalHandle();
    EXPECT_EQ(other->OpenInternalHandle(), S_OK);
}

TEST_F(UsbDevice, IdentifierForms)
{
    struct Case {
        const char16_t* id;
        HRESULT hr;
    } cases[] = {
        {u"\\\\?\\usb#vid_0000&pid_1170#x", E_FAIL},  // vendor id 0: nothing is opened
        {u"\\\\?\\usb#vid_0547&pid_0000#x", E_FAIL},
        {u"garbage", E_FAIL},
        {u"", E_FAIL},
        {u"5-1170", HresultFromWin32(ERROR_FILE_NOT_FOUND)},
        {u"\\\\?\\usb#vid_0547&pid_4008#nothing", HresultFromWin32(ERROR_FILE_NOT_FOUND)},
    };
    for (const Case& c : cases) {
        CUsb usb(c.id);
        EXPECT_EQ(usb.OpenInternalHandle(), c.hr);
        // After a failed open there is no handle to send on, so the request is refused with
        // E_UNEXPECTED, whatever the reason for the failed open was.
        EXPECT_EQ(usb.VenReq(VenReqSetup{0, 0x30, 0, 0, 0}, nullptr, 0, nullptr, true), E_UNEXPECTED);
    }
    // The capital form of a path opens too.
    std::string path = cam(0)->identifier();
    // Just the fixed front part is replaced by capitals; the rest of the path, which tells the
    // camera apart, is kept as it was.
    std::string upper = "\\\\?\\USB#VID_0547&PID_1170" + path.substr(std::strlen("\\\\?\\usb#vid_0547&pid_1170"));
    CUsb caps(wide(upper).c_str());
    EXPECT_EQ(caps.OpenInternalHandle(), S_OK);
}

TEST_F(UsbDevice, DriverFormCarriesVendorRequests)
{
    cam(1)->setRevision(0x0300);
    auto usb = make(1);
    ASSERT_EQ(usb->OpenInternalHandle(), S_OK);
    EXPECT_TRUE(usb->isKernelDriver());
    EXPECT_EQ(usb->vendorId(), 0x0547);
    EXPECT_EQ(usb->getRevision(), 0x0300);
    cam(1)->clearTrace();
    EXPECT_EQ(usb->writeReg(0x1234, 0xABCD), S_OK);
    auto t = cam(1)->trace();
    // One register write is one request without a read-back: the value travels in wValue and the
    // register address in wIndex.
    ASSERT_EQ(t.size(), 1u);
    EXPECT_EQ(t[0].direction, 0);
    EXPECT_EQ(t[0].request, 0x0B);
    EXPECT_EQ(t[0].wValue, 0xABCD);
    EXPECT_EQ(t[0].wIndex, 0x1234);

    // The words are stored low byte first: wValue 0x1122 becomes 22 11 at bytes 6 and 7, and
    // wIndex 0x3344 becomes 44 33 at bytes 8 and 9. Byte 0 holds the direction and byte 4 the
    // request code. The comparison covers these first ten bytes, and decoding must give the same
    // fields back.
    KvVendorRecord rec = EncodeKvVendorRecord(VenReqSetup{1, 0x0A, 0x1122, 0x3344, 0});
    const auto* b = reinterpret_cast<const uint8_t*>(&rec);
    const uint8_t expect[10] = {1, 2, 0, 0, 0x0A, 0, 0x22, 0x11, 0x44, 0x33};
    EXPECT_EQ(std::memcmp(b, expect, 10), 0);
    VenReqSetup back = DecodeKvVendorRecord(rec);
    EXPECT_EQ(back.request, 0x0A);
    EXPECT_EQ(back.wValue, 0x1122);
    EXPECT_EQ(back.wIndex, 0x3344);
}

TEST_F(UsbDevice, VenReqErrors)
{
    auto usb = make(0);
    Sink sink;
    usb->eventSink = &sink;
    ASSERT_EQ(usb->OpenInternalHandle(), S_OK);
    VenReqSetup reset{0, 0x30, 0, 0, 0};

    // Each row gives the error the camera injects, whether the caller wants to be notified, the
    // expected result and the number of events. A time-out is reported as a general failure, while
    // access denied keeps its own code and raises no event even with notification on.
    struct Case {
        uint32_t error;
        bool notify;
        HRESULT hr;
        size_t events;
    } cases[] = {
        {ERROR_SEM_TIMEOUT, true, HR_GEN_FAILURE, 1},
        {ERROR_SEM_TIMEOUT, false, HR_GEN_FAILURE, 0},
        {ERROR_GEN_FAILURE, true, HR_GEN_FAILURE, 1},
        {ERROR_ACCESS_DENIED, true, E_ACCESSDENIED, 0},
        {ERROR_NOACCESS, true, HresultFromWin32(ERROR_NOACCESS), 0},  // no data: no second try
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        sink.codes.clear();
        cam(0)->setFailControl(c.error);
        EXPECT_EQ(usb->VenReq(reset, nullptr, 0, nullptr, c.notify), c.hr);
        ASSERT_EQ(sink.codes.size(), c.events);
        if (c.events) {
            // The event carries the general failure code (Win32 error 31, 0x1F) for a time-out as
            // well, so a listener cannot tell the two apart.
            EXPECT_EQ(sink.codes[0], 0x8007001Fu);
        }
    }
    // A buffer the transfer cannot reach: one more try through a copy.
    static const uint8_t readOnly[4] = {1, 2, 3, 4};
    cam(0)->setFailControl(ERROR_NOACCESS);
    cam(0)->clearTrace();
    EXPECT_EQ(usb->VenReq(VenReqSetup{0, 0xEC, 0, 0, 0}, const_cast<uint8_t*>(readOnly), 4, nullptr, true), S_OK);
    // The trace holds both attempts. The injected error is used up by the first one, so the
    // second, made from the copy, succeeds and the caller sees S_OK.
    EXPECT_EQ(requests(cam(0), 0xEC).size(), 2u);
    // The sink may be absent; the camera object's hook gets the code too.
    usb->eventSink = nullptr;
    cam(0)->setFailControl(ERROR_SEM_TIMEOUT);
    EXPECT_EQ(usb->VenReq(reset, nullptr, 0, nullptr, true), HR_GEN_FAILURE);
    std::vector<uint32_t> hooked;
    usb->eventHook = [&](uint32_t code) { hooked.push_back(code); };
    cam(0)->setFailControl(ERROR_GEN_FAILURE);
    EXPECT_EQ(usb->VenReq(reset, nullptr, 0, nullptr, true), HR_GEN_FAILURE);
    // The failure before the hook was set left nothing behind, and the one after it is delivered
    // once.
    EXPECT_EQ(hooked, std::vector<uint32_t>{0x8007001Fu});
}

TEST_F(UsbDevice, OpenAndCloseStream)
{
    // Newer firmware: 0x87 at open, 0x88 at close.
    cam(0)->setRevision(0x0300);
    auto usb = make(0);
    ASSERT_EQ(usb->bOpenUSB(true, false), S_OK);
    // isOpened goes by this field, which the test sets itself after the stream open; CloseUSB puts
    // it back to E_UNEXPECTED.
    usb->status = S_OK;
    EXPECT_TRUE(usb->isOpened());
    EXPECT_EQ(requests(cam(0), 0x87).size(), 1u);
    usb->CloseUSB();
    EXPECT_FALSE(usb->isOpened());
    EXPECT_EQ(usb->status, E_UNEXPECTED);
    EXPECT_EQ(requests(cam(0), 0x88).size(), 1u);

    // Old firmware: bLegacyInit 1, 0, 1; none at all without the legacy-init flag.
    cam(3)->setRevision(0x00F0);
    auto old = make(3);
    // The first argument is the legacy-init flag. Without it this firmware gets neither the 0x01
    // sequence nor 0x87.
    ASSERT_EQ(old->bOpenUSB(false, false), S_OK);
    EXPECT_TRUE(requests(cam(3), 0x01).empty());
    EXPECT_TRUE(requests(cam(3), 0x87).empty());
    ASSERT_EQ(old->bOpenUSB(true, false), S_OK);
    auto legacy = requests(cam(3), 0x01);
    // The trace was not cleared after the first open, but that one sent no 0x01 request, so all
    // three belong to the second open.
    ASSERT_EQ(legacy.size(), 3u);
    EXPECT_EQ(legacy[0].wValue, 1);
    EXPECT_EQ(legacy[1].wValue, 0);
    EXPECT_EQ(legacy[2].wValue, 1);
    EXPECT_EQ(legacy[0].wIndex, 0x000F);
    old->status = S_OK;
    // Drops the three requests of the open, so that the single 0x01 found below must come from the
    // close.
    cam(3)->clearTrace();
    old->CloseUSB();
    legacy = requests(cam(3), 0x01);
    ASSERT_EQ(legacy.size(), 1u);
    EXPECT_EQ(legacy[0].wValue, 0);
    auto fini = requests(cam(3), 0x17);  // revision above 4: the OUT form
    ASSERT_EQ(fini.size(), 1u);
    EXPECT_EQ(fini[0].direction, 0);
}

TEST_F(UsbDevice, DriverFormSelectsAlternateSetting)
{
    const ModelRecord* usb2 = &ModelTable[1].model;  // no FLAG_USB30
    // Camera 1 is in driver form and the model passed here lacks FLAG_USB30; with this pair the
    // open has to select an alternate setting.
    auto usb = make(1, usb2);
    uint64_t before = clock_.nowMs();
    ASSERT_EQ(usb->bOpenUSB(true, true), S_OK);
    // The pause is the evidence: selecting the setting takes 30 ms on the manual clock, and
    // skipping it takes none.
    EXPECT_EQ(clock_.nowMs() - before, 30u);  // the selection was needed and made
    // Closing the stream does not undo the selection, which is why the next open costs no time.
    usb->CloseUSB();
    before = clock_.nowMs();
    ASSERT_EQ(usb->bOpenUSB(true, true), S_OK);
    EXPECT_EQ(clock_.nowMs() - before, 0u);  // already selected
}

TEST_F(UsbDevice, RegisterWritesAndOldFirmware)
{
    cam(0)->setRevision(0x0300);
    auto usb = make(0);
    ASSERT_EQ(usb->OpenInternalHandle(), S_OK);
    cam(0)->clearTrace();
    EXPECT_EQ(usb->writeReg(0x3000, 7), S_OK);
    EXPECT_EQ(usb->writeReg26(0x0100, 2), S_OK);
    auto t = cam(0)->trace();
    ASSERT_EQ(t.size(), 2u);
    // With this revision a register write is a plain OUT request without a data stage. The older
    // revision below needs another form for the same call.
    EXPECT_EQ(t[0].direction, 0);
    EXPECT_EQ(t[0].length, 0u);
    EXPECT_EQ(t[1].request, 0x26);

    cam(3)->setRevision(0x00F0);
    auto old = make(3);
    ASSERT_EQ(old->OpenInternalHandle(), S_OK);
    cam(3)->clearTrace();
    EXPECT_EQ(old->writeReg(0x3000, 7), S_OK);
    t = cam(3)->trace();
    ASSERT_EQ(t.size(), 1u);
    EXPECT_EQ(t[0].direction, 1);  // IN with a 1-byte data stage
    EXPECT_EQ(t[0].length, 1u);
    EXPECT_EQ(t[0].wValue, 7);
    EXPECT_EQ(t[0].wIndex, 0x3000);
    uint16_t v = 0;
    // Although the transfer runs in the IN direction, it is still a write: the camera must now
    // hold 7 in that register.
    EXPECT_TRUE(cam(3)->registerValue(0x3000, &v));
    EXPECT_EQ(v, 7);
}

TEST_F(UsbDevice, RegisterSequences)
{
    auto usb = make(0);
    ASSERT_EQ(usb->OpenInternalHandle(), S_OK);
    cam(0)->clearTrace();
    // The words are read as pairs of register and value, and 0xFFFF in the register place means a
    // pause in milliseconds. These seven words give a 50 ms pause, then 1 to 0x3000 and 2 to
    // 0x3002; 0x3004 has no partner.
    const uint16_t seq[] = {0xFFFF, 50, 0x3000, 1, 0x3002, 2, 0x3004};  // odd last word ignored
    uint64_t before = clock_.nowMs();
    EXPECT_EQ(usb->writeRegSeq(seq, 7), S_OK);
    EXPECT_EQ(clock_.nowMs() - before, 50u);
    auto t = cam(0)->trace();
    // The pause entry is handled on the host and never reaches the camera, so two requests remain
    // from three pairs.
    ASSERT_EQ(t.size(), 2u);
    EXPECT_EQ(t[0].wIndex, 0x3000);
    EXPECT_EQ(t[0].wValue, 1);
    EXPECT_EQ(t[1].wIndex, 0x3002);

    // The second write fails: its failure is returned and nothing after it is written.
    cam(0)->clearTrace();
    // The second argument lets one request through before the error strikes, so register 0x10 is
    // written and 0x11 fails.
    cam(0)->setFailControl(ERROR_ACCESS_DENIED, 1);
    const uint16_t three[] = {0x10, 1, 0x11, 2, 0x12, 3};
    EXPECT_EQ(usb->writeRegSeq(three, 6), E_ACCESSDENIED);
    // A failed request is traced too: the two entries are the good write and the failed one, and
    // the pair for 0x12 was not sent.
    EXPECT_EQ(cam(0)->trace().size(), 2u);
}

TEST_F(UsbDevice, SonyHelpers)
{
    std::u16string id = wide(cam(0)->identifier());
    CSonyCmos sony(&res_, 0x40000, 1, LibraryModel(cam(0)), nullptr, id.c_str(), 4, 0);
    ASSERT_EQ(sony.OpenInternalHandle(), S_OK);
    cam(0)->clearTrace();
    EXPECT_EQ(sony.writeSonyReg(0x3012, 0x05), S_OK);
    auto t = cam(0)->trace();
    ASSERT_EQ(t.size(), 1u);
    EXPECT_EQ(t[0].request, 0x0B);
    // Address and value are spread over both words. For address 0x3012 and value 0x05, the low
    // byte of wIndex takes 0x30, the high byte of wValue takes 0x12 and its low byte takes 0x05.
    EXPECT_EQ(t[0].wIndex, 0x1030);
    EXPECT_EQ(t[0].wValue, 0x1205);

    // readReg asks twice and takes the second answer.
    cam(0)->clearTrace();
    uint16_t id16 = 0;
    EXPECT_EQ(sony.readReg(0xFFFF, &id16), S_OK);
    EXPECT_EQ(id16, 0x287A);
    EXPECT_EQ(requests(cam(0), 0x0A).size(), 2u);

    // A reading of 0 gives 246.312 x 10, truncated.
    const uint16_t regs[6] = {0x3000, 1, 0x3001, 2, 0x321E, 0x321F};
    int16_t temp = 0;
    EXPECT_EQ(sony.readSonyTemperature(&temp, regs), S_OK);
    EXPECT_EQ(temp, 2463);

    // Fan off: the tail ends with 0xE000 and 0xF000, with its pauses.
    cam(0)->clearTrace();
    uint64_t before = clock_.nowMs();
    EXPECT_EQ(sony.setFan(0), S_OK);
    // The terms are the pauses one by one, 180 ms in total, spent around the three writes checked
    // below.
    EXPECT_EQ(clock_.nowMs() - before, 20u + 20u + 100u + 20u + 20u);
    t = cam(0)->trace();
    ASSERT_EQ(t.size(), 3u);
    EXPECT_EQ(t[0].wIndex, 0x2700);
    EXPECT_EQ(t[1].wIndex, 0xE000);
    EXPECT_EQ(t[2].wIndex, 0xF000);
}

TEST_F(UsbDevice, FpgaAndSensorRegisters)
{
    std::u16string id = wide(cam(2)->identifier());
    C2630 bridge(&res_, 0x80000, 1, LibraryModel(cam(2)), nullptr, id.c_str(), 14, 1);
    ASSERT_EQ(bridge.OpenInternalHandle(), S_OK);
    cam(2)->clearTrace();
    EXPECT_EQ(bridge.writeFpgaReg(0x20, 0x1234), S_OK);
    uint16_t v = 0;
    EXPECT_EQ(bridge.bReadFPGA(0x20, &v), S_OK);
    EXPECT_EQ(v, 0x1234);
    cam(2)->setFpgaStatus(3);
    // The register was readable a moment ago; the status alone makes the read fail, so bReadFPGA
    // must check it before reporting success.
    EXPECT_EQ(bridge.bReadFPGA(0x20, &v), E_FAIL);
    // Sent while the FPGA status is still 3: a sensor register write does not depend on it.
    EXPECT_EQ(bridge.writeSensorReg(0x301A, 540), S_OK);
    auto t = cam(2)->trace();
    // The trace still holds the FPGA requests from above, so the last entry is the one to look at.
    EXPECT_EQ(t.back().request, 0x0B);
    EXPECT_EQ(t.back().wIndex, 0x301A);

    // The stream open of a bridge tells it the host's system version.
    cam(2)->clearTrace();
    ASSERT_EQ(bridge.bOpenUSB(true, false), S_OK);
    auto osver = requests(cam(2), 0x17);
    ASSERT_EQ(osver.size(), 1u);
    EXPECT_EQ(osver[0].wValue, 0x5749);
    EXPECT_EQ(osver[0].direction, 0);

    // The bridge's own stream commands.
    cam(2)->clearTrace();
    // On the bridge this call reports 1 without sending anything, unlike the plain device, whose
    // open sends request 0x01 three times on old firmware.
    EXPECT_EQ(bridge.bLegacyInit(1), 1);
    EXPECT_EQ(bridge.bLegacyInit(0), 1);
    EXPECT_TRUE(cam(2)->trace().empty());
    EXPECT_EQ(bridge.Set2630Format(2592, 1944), S_OK);
    t = cam(2)->trace();
    ASSERT_EQ(t.size(), 1u);
    EXPECT_EQ(t[0].request, 0x11);
    EXPECT_EQ(t[0].wValue, 2592);
    EXPECT_EQ(t[0].wIndex, 1944);
    // Width and height went out in a single request, as wValue and wIndex, and the emulated camera
    // took the new size over.
    EXPECT_EQ(cam(2)->width(), 2592u);
}

TEST_F(UsbDevice, VersionsAreBoundedByTheBytesReceived)
{
    auto usb = make(0);
    ASSERT_EQ(usb->OpenInternalHandle(), S_OK);
    // Sixteen bytes for the answer and one guard byte. Filling all of them with Z makes a missing
    // terminator or a write past the end visible.
    char text[17];
    std::memset(text, 'Z', sizeof(text));
    EXPECT_EQ(usb->getFwVersion(text), S_OK);
    // 16 bytes answered: the text ends within the 16-byte buffer, nothing is written past it.
    EXPECT_EQ(std::string(text, 16), std::string("3.2.1.20230326V\0", 16));
    EXPECT_EQ(text[16], 'Z');
    // Five bytes arrive without a terminator. As the buffer is full of Z again, the comparison
    // below passes only if getFwVersion ends the text itself.
    cam(0)->setFirmwareText("1.2.3", 5);
    std::memset(text, 'Z', sizeof(text));
    EXPECT_EQ(usb->getFwVersion(text), S_OK);
    EXPECT_STREQ(text, "1.2.3");
    cam(0)->setFirmwareText("", 0);
    // An answer of zero bytes counts as a failure, not as an empty version.
    EXPECT_EQ(usb->getFwVersion(text), E_FAIL);
    EXPECT_EQ(usb->getFwVersion(nullptr), E_POINTER);
}

TEST_F(UsbDevice, DefectTable)
{
    auto usb = make(0);
    ASSERT_EQ(usb->OpenInternalHandle(), S_OK);
    // Sized to the largest total ReadDefect returns in the cases below, 0x20000 bytes.
    std::vector<uint8_t> buffer(0x20000);
    uint32_t n = usb->ReadDefect(buffer.data());
    ASSERT_GT(n, 41u);
    // The table starts with its length as a 24-bit number, low byte first.
    uint32_t L = buffer[0] | (buffer[1] << 8) | (buffer[2] << 16);
    // The total is the stored length plus 32 more bytes, which begin at offset L with the letters
    // QV.
    EXPECT_EQ(n, L + 32);
    EXPECT_EQ(buffer[4], '2');
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer.data() + L), 2), "QV");

    // Length 10 gives 10 + 32 = 42 bytes in one read. Length 0x1FFF0 would give 0x20010, so the
    // total is cut to 0x20000 and fetched in 32 reads, 4096 bytes each on average. Lengths 0 and
    // 0x20001 are refused after the length read, with a total of 0.
    struct Case {
        uint32_t length;
        uint32_t total;
        size_t reads;
    } cases[] = {{10, 42, 1}, {0x1FFF0, 0x20000, 32}, {0, 0, 0}, {0x20001, 0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        // A reference to the camera's own memory: the writes below change what the next ReadDefect
        // receives.
        auto& mem = cam(0)->deviceMemory();
        // Larger than the largest accepted total, so the limit comes from the length check and not
        // from the end of the memory.
        mem.assign(0x21000, 0x11);
        mem[0] = static_cast<uint8_t>(c.length);
        mem[1] = static_cast<uint8_t>(c.length >> 8);
        mem[2] = static_cast<uint8_t>(c.length >> 16);
        mem[3] = 0;
        cam(0)->clearTrace();
        EXPECT_EQ(usb->ReadDefect(buffer.data()), c.total);
        EXPECT_EQ(requests(cam(0), 0x20).size(), c.reads + 1);  // plus the length read
    }
    EXPECT_EQ(usb->ReadDefect(nullptr), 0u);
}

TEST_F(UsbDevice, StoredName)
{
    std::u16string id = wide(cam(0)->identifier());
    char name[64];
    // Takes an identifier and not a device object, so it has to reach the camera itself. That is
    // why the device below lives in an inner scope: it must be gone before the next such call.
    EXPECT_EQ(GetStoredName(id.c_str(), name), E_UNEXPECTED);  // no record yet
    {
        auto usb = make(0);
        ASSERT_EQ(usb->OpenInternalHandle(), S_OK);
        EXPECT_EQ(usb->putName(""), S_OK);
        EXPECT_EQ(usb->getName(name), S_FALSE);
        // One character too many: the name buffer holds 64 bytes including the terminator, so 63
        // characters are the limit.
        std::string longName(64, 'a');
        EXPECT_EQ(usb->putName(longName.c_str()), E_INVALIDARG);
        EXPECT_EQ(usb->getName(name), S_FALSE);  // the refused name wrote nothing
        std::string max(63, 'b');
        EXPECT_EQ(usb->putName(max.c_str()), S_OK);
        // The terminator of the longest name lands at byte 71, which fits a name starting at byte
        // 8: 8 + 63 = 71.
        EXPECT_EQ(cam(0)->eeprom()[71], 0);
        EXPECT_EQ(usb->putName("Bench scope"), S_OK);
        // EEPROM requests do not raise the lost-transfer event.
        Sink sink;
        usb->eventSink = &sink;
        cam(0)->setFailControl(ERROR_SEM_TIMEOUT);
        // The same time-out that VenReq reports as a general failure comes back from the name read
        // as E_NOTIMPL.
        EXPECT_EQ(usb->getName(name), E_NOTIMPL);
        EXPECT_TRUE(sink.codes.empty());
    }
    std::memset(name, 0, sizeof(name));
    EXPECT_EQ(GetStoredName(id.c_str(), name), S_OK);
    EXPECT_STREQ(name, "Bench scope");
    EXPECT_EQ(GetStoredName(u"9-1170", name), HresultFromWin32(ERROR_FILE_NOT_FOUND));
}

TEST_F(UsbDevice, SmallRequests)
{
    auto usb = make(0);
    ASSERT_EQ(usb->OpenInternalHandle(), S_OK);
    cam(0)->clearTrace();
    EXPECT_EQ(usb->ST4PlusGuide(2, 95), S_OK);
    EXPECT_EQ(usb->putLedState(1, 3, 500), S_OK);
    EXPECT_EQ(usb->FeedPipe(7), S_OK);
    auto t = cam(0)->trace();
    ASSERT_EQ(t.size(), 3u);
    EXPECT_EQ(t[0].request, 0x84);
    EXPECT_EQ(t[0].wValue, 3);
    EXPECT_EQ(t[0].wIndex, 5);
    EXPECT_EQ(t[1].request, 0xED);
    EXPECT_EQ(t[1].wValue, 500);
    // The first two arguments share wIndex, 1 in the high byte and 3 in the low byte, while 500
    // goes into wValue.
    EXPECT_EQ(t[1].wIndex, 0x0103);
    EXPECT_EQ(t[2].request, 0x36);
    EXPECT_EQ(t[2].wValue, 7);
    EXPECT_EQ(usb->ST4PlusGuideState(), 1);  // the pulse lasts 95 ms; 4 stops it
    EXPECT_EQ(usb->ST4PlusGuide(4, 0), S_OK);
    EXPECT_EQ(usb->ST4PlusGuideState(), 0);
    const uint8_t msg[3] = {'a', 'b', 'c'};
    // The return value is a byte count. The emulated port hands back what was written, so the read
    // below asks for 8 bytes and gets 3.
    EXPECT_EQ(usb->writeUart(msg, 3), 3);
    uint8_t back[8] = {};
    EXPECT_EQ(usb->readUart(back, 8), 3);
    EXPECT_EQ(back[2], 'c');
    EXPECT_EQ(usb->setHeartbeat(0x1234), S_OK);
    uint32_t hb = 0;
    EXPECT_EQ(usb->getHeartbeat(&hb), S_OK);
    EXPECT_EQ(hb, 0x1234u);
}

TEST_F(UsbDevice, ReadPipeWithoutAbortEventIsBounded)
{
    auto usb = make(0);
    ASSERT_EQ(usb->OpenInternalHandle(), S_OK);
    // With no abort event there is no way to stop the read from outside, so this limit has to end
    // it; 30 ms keeps the test short.
    usb->readPipeMaxWaitMs = 30;
    uint8_t buf[64];
    // The camera is not streaming: nothing arrives, and the read gives up instead of hanging.
    HRESULT hr = usb->ReadPipe(1, buf, sizeof(buf), nullptr);
    EXPECT_LT(hr, 0);
    // The event is already set when the read starts, so the read ends with E_UNEXPECTED instead of
    // waiting.
    platform::Event abort(true, true);
    EXPECT_EQ(usb->ReadPipe(1, buf, sizeof(buf), &abort), E_UNEXPECTED);
}

TEST_F(UsbDevice, StateDefaults)
{
    auto usb = make(0, &ModelTable[10].model);  // ElvanA: no hardware region
    EXPECT_EQ(usb->setSequencerNumber(3), E_UNEXPECTED);  // closed: the register write fails
    // Naming the base class skips the override and its register write, so the state changes even
    // on a closed device.
    EXPECT_EQ(usb->ICam::setSequencerNumber(3), S_OK);
    // The lists hold one entry fewer than the sequencer number: 3 gives two entries and 1 gives
    // none.
    EXPECT_EQ(usb->seqExpoTime.size(), 2u);
    EXPECT_EQ(usb->ICam::setSequencerNumber(1), S_OK);
    EXPECT_TRUE(usb->seqExpoGain.empty());
    EXPECT_EQ(usb->getField(nullptr, nullptr, nullptr), 1);
    EXPECT_EQ(usb->getRectAlign(), 4);
    EXPECT_EQ(usb->setExpoTime(1000), E_NOTIMPL);
    EXPECT_EQ(usb->firstPush(), 1);
    EXPECT_EQ(usb->getPreciseFrameRateMin(), 1u);
    RECT r{0, 0, 64, 64};
    RECT a = usb->alignRoi(r);
    // Without a hardware region the aligned rectangle comes back empty instead of being rounded to
    // a near size.
    EXPECT_EQ(a.right, 0);
    CamStat s;
    usb->stat(&s);
    for (uint32_t c : s.counter)
        EXPECT_EQ(c, 0u);
}

}  // namespace

#include "sdk/device/filterwheel.h"

#include "sdk/core/log.h"
#include "tests/device/stderr_capture.h"

namespace {

TEST(DeviceLog, BusyAndRequestTrace)
{
    ASSERT_EQ(VirtualBus().configure("AsterA"), 1u);
    std::string id = VirtualBus().camera(0)->identifier();
    std::u16string wid(id.begin(), id.end());
    // The log flags are global to the process, so they are saved here and put back before later
    // tests run.
    uint32_t saved = PrivateFlags.load();
    std::string text;
    {
        CUsb first(wid.c_str());
        ASSERT_EQ(first.OpenInternalHandle(), S_OK);
        StderrCapture capture;
        // Up to the restore there are only EXPECT checks, which go on after a failure. An ASSERT
        // there would return early and leave the flags changed.
        PrivateFlags.store(FLAG_LOG_DEBUG | FLAG_LOG_TRACE);
        CUsb second(wid.c_str());
        // The first device is still open in this scope, which is what makes the second open busy.
        EXPECT_EQ(second.OpenInternalHandle(), HR_BUSY);
        first.VenReq(VenReqSetup{0, 0x8A, 0x12, 0x34, 0}, nullptr, 0, nullptr, true);
        PrivateFlags.store(saved);
        text = capture.text();
    }
    EXPECT_NE(text.find("OpenInternalHandle: busy"), std::string::npos) << text;
    // The log line prints wIndex before wValue, so 0x12 and 0x34 appear in reverse order.
    EXPECT_NE(text.find("VenReq(OUT): 0x8a, 0x0034, 0x0012"), std::string::npos) << text;
    EXPECT_NE(text.find("VenReq: 0x8a, errno = 0"), std::string::npos) << text;
    VirtualBus().configure("");
}

TEST(LibusbBackend, EnumeratesAndRefusesUnknownPaths)
{
    platform::usb::IUsbBackend* lib = platform::usb::LibusbBackend();
    if (!lib)
        GTEST_SKIP() << "libusb cannot be initialised here";
    // The machine may have no matching device at all, so the number is not checked, just the form
    // of whatever is listed.
    for (const std::string& p : lib->listInterfacePaths())
        EXPECT_EQ(p.rfind("\\\\?\\usb#vid_0547&pid_", 0), 0u) << p;
    std::unique_ptr<platform::usb::IUsbDevice> dev;
    EXPECT_EQ(lib->open("\\\\?\\usb#vid_0547&pid_1170#250-250#{05476310-0000-0000-0000-000000000000}", dev),
              ERROR_FILE_NOT_FOUND);
    // This backend does not know the driver form: such a name is not found here, though the
    // virtual bus offers it.
    EXPECT_EQ(lib->open("\\\\.\\korvis-0-1170", dev), ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(lib->driverDeviceExists("korvis-0-1170"));
}

TEST(FilterWheel, SlotsAndPositions)
{
    ASSERT_EQ(VirtualBus().configure("FILTERWHEEL"), 1u);
    VirtualCamera* cam = VirtualBus().camera(0);
    std::string id = cam->identifier();
    std::u16string wid(id.begin(), id.end());
    uint8_t res = 0;
    CFILTERWHEEL wheel(&res, 0x40000, 1, LibraryModel(cam), nullptr, wid.c_str(), 4, 0);
    ASSERT_EQ(wheel.openWheel(), S_OK);
    EXPECT_TRUE(wheel.isOpened());
    // Positions are checked against the slot count, which has to be set first.
    EXPECT_EQ(wheel.put_Position(2), E_INVALIDARG);  // no slots yet
    EXPECT_EQ(wheel.put_Slot(5), S_OK);
    EXPECT_EQ(wheel.get_Slot(), 5);
    cam->clearTrace();
    EXPECT_EQ(wheel.put_Position(4), S_OK);
    auto t = cam->trace();
    ASSERT_EQ(t.size(), 2u);
    EXPECT_EQ(t[0].request, 0x0D);
    EXPECT_EQ(t[0].wIndex, 3);
    EXPECT_EQ(t[0].wValue, 0);
    EXPECT_EQ(t[1].wIndex, 2);
    EXPECT_EQ(t[1].wValue, 4);
    // A reading of -1 means the wheel is still turning. The emulated wheel moves on with each
    // query, so slot 4 takes three such answers before it is reported.
    for (int i = 1; i < 4; ++i)
        EXPECT_EQ(wheel.get_Position(), -1);  // spinning past slot i
    EXPECT_EQ(wheel.get_Position(), 4);       // arrived
    EXPECT_EQ(wheel.put_Position(5), E_INVALIDARG);
    // The refused position 5 must not replace the target already commanded.
    EXPECT_EQ(wheel.commandedPosition(), 4u);
    cam->clearTrace();
    // The value is split over the two requests: 0x104 sends its high byte 1 with wIndex 3 and its
    // low byte 4 with wIndex 2. The plain position 4 above sent 0 and 4.
    EXPECT_EQ(wheel.put_Position(0x104), S_OK);
    t = cam->trace();
    ASSERT_EQ(t.size(), 2u);
    EXPECT_EQ(t[0].wValue, 1);
    EXPECT_EQ(t[1].wValue, 4);
    EXPECT_EQ(wheel.put_Position(-1), S_OK);  // home
    EXPECT_EQ(wheel.commandedPosition(), 0u);
    EXPECT_EQ(wheel.get_Position(), 0);
    cam->setFpgaStatus(0);
    // A failed status read gives E_FAIL, which callers must keep apart from -1, the answer of a
    // moving wheel.
    EXPECT_EQ(wheel.get_Position(), E_FAIL);
    wheel.CloseUSB();
    wheel.CloseInternalHandle();
    VirtualBus().configure("");
}

}  // namespace
