// A HID device that the system refuses to the user (the fault a platform backend answers for a
// node without read and write rights) is reported in one line that says what to do, on stderr
// and to the caller; a device that is merely gone or busy is not reported as a rights problem.
// The hidraw backend tells refused nodes from the others by their error number.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "platform/hid/hid_backend.h"
#include "sdk/camera/st4_port.h"
#include "sdk/device/model.h"

namespace {

using namespace platform::hid;

class OkDevice : public IHidDevice {
public:
    bool setOutputReport(const uint8_t*, size_t) override { return true; }
    bool getInputReport(uint8_t*, size_t) override { return true; }
};

// A backend with one listed device whose open answers as the test says.
class FaultBackend : public IHidBackend {
public:
    enum class Answer { Opens, Denied, Fails };
    explicit FaultBackend(Answer a) : answer(a) {}
    std::vector<HidDeviceInfo> list(uint16_t vid, uint16_t pid) override
    {
        return {{"/dev/hidraw7", vid, pid}};
    }
    std::unique_ptr<IHidDevice> open(const std::string&) override
    {
        ++opens;
        return answer == Answer::Opens ? std::make_unique<OkDevice>() : nullptr;
    }
    bool accessDenied(const std::string& path) override { return answer == Answer::Denied && path == "/dev/hidraw7"; }
    Answer answer;
    int opens = 0;
};

class HidAccess : public ::testing::Test {
protected:
    void TearDown() override { SetHidBackendsForTest({}); }
};

size_t countLines(const std::string& text)
{
    size_t n = 0;
    for (char c : text)
        n += c == '\n';
    return n;
}

}  // namespace

TEST_F(HidAccess, OnlyARefusedDeviceIsReportedAndInOneLine)
{
    struct Case {
        FaultBackend::Answer answer;
        bool opened;
        bool reported;
    } cases[] = {
        {FaultBackend::Answer::Opens, true, false},
        {FaultBackend::Answer::Denied, false, true},
        {FaultBackend::Answer::Fails, false, false},  // gone or busy: no advice about rights
    };
    for (const Case& c : cases) {
        FaultBackend backend(c.answer);
        SetHidBackendsForTest({&backend});
        std::string problem = "unchanged";
        testing::internal::CaptureStderr();
        std::unique_ptr<IHidDevice> d = OpenFirstHid(0x10C4, 0x82CD, &problem);
        const std::string err = testing::internal::GetCapturedStderr();
        SCOPED_TRACE(static_cast<int>(c.answer));
        EXPECT_EQ(d != nullptr, c.opened);
        EXPECT_EQ(backend.opens, 1);
        if (!c.reported) {
            EXPECT_EQ(err, "");
            EXPECT_EQ(problem, "unchanged");
            continue;
        }
        EXPECT_EQ(problem, AccessDeniedLine(0x10C4, 0x82CD, "/dev/hidraw7"));
        EXPECT_EQ(err, problem + "\n");
        EXPECT_EQ(countLines(err), 1u);
        // The line names the device, the cause and the fix.
        for (const char* part : {"10c4:82cd", "/dev/hidraw7", "access denied", "udev rules", "plugdev"})
            EXPECT_NE(problem.find(part), std::string::npos) << part;
    }
}

// The library's guide port meets the refused accessory: it binds nothing and the user reads why.
TEST_F(HidAccess, GuidePortReportsARefusedAccessory)
{
    ModelTableInit();
    FaultBackend backend(FaultBackend::Answer::Denied);
    SetHidBackendsForTest({&backend});
    testing::internal::CaptureStderr();
    EXPECT_EQ(ST4PortConnect(1), 0);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(AccessDeniedLine(0x10C4, 0x82CD, "/dev/hidraw7")), std::string::npos) << err;
    EXPECT_EQ(ST4PortConnect(0), 1);
}

// The hidraw backend's own judgement, on files standing in for device nodes: one the user may
// read and write, one without rights, and one that does not exist. Root passes every permission
// check, so as root the judgement runs in a child that has become the user "nobody".
TEST_F(HidAccess, HidrawBackendTellsARefusedNodeFromOthers)
{
    SetHidBackendsForTest({});
    IHidBackend* hidraw = HidBackends().back();  // the real backend is always the last
    char dirTemplate[] = "/tmp/qvhid.XXXXXX";
    ASSERT_NE(mkdtemp(dirTemplate), nullptr);
    const std::string dir = dirTemplate;
    chmod(dir.c_str(), 0755);
    const std::string open = dir + "/hidraw-open", closed = dir + "/hidraw-closed", absent = dir + "/hidraw-absent";
    close(::open(open.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0666));
    close(::open(closed.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600));
    chmod(open.c_str(), 0666);
    chmod(closed.c_str(), 0);

    // Bit 0: the closed node is refused; bit 1: the open one; bit 2: the absent one.
    auto judge = [&] {
        return (hidraw->accessDenied(closed) ? 1 : 0) | (hidraw->accessDenied(open) ? 2 : 0) |
               (hidraw->accessDenied(absent) ? 4 : 0);
    };
    int verdict = -1;
    if (geteuid() != 0) {
        verdict = judge();
    } else {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            if (setgid(65534) != 0 || setuid(65534) != 0)
                _exit(100);
            _exit(judge());
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        verdict = WEXITSTATUS(status);
    }
    EXPECT_EQ(verdict, 1) << "only the node without rights is refused";
    unlink(open.c_str());
    unlink(closed.c_str());
    rmdir(dir.c_str());
}
