// The firmware update: checks the package, opens the camera in firmware-update mode, checks the
// package's model and hardware range against it, and writes the images into its flash with the
// camera object's flash operations (erase, block writes, busy polling, read-back and compare),
// two attempts at most, reporting progress.
#include "sdk/camera/firmware_update.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/usb/usb_clock.h"
#include "platform/utf.h"
#include "sdk/camera/enumerate.h"
#include "sdk/camera/ikorvis.h"
#include "sdk/core/firmware_package.h"
#include "sdk/core/log.h"

namespace {

constexpr uint64_t kNetworkFlags = 0xFull << 45;  // network-transport model flag bits 45 to 48
constexpr HRESULT kReadBackDiffers = HresultFromWin32(23);  // 0x80070017
// FlashBusy is asked every 10 ms; a flash that stays busy this long has failed.
constexpr unsigned kBusyPolls = 1000;

// The waits of this file all go through here, so they run on the USB layer's clock, not the
// system's sleep.
void Sleep(uint32_t ms) { platform::usb::UsbSleep(ms); }

// One update run on a camera that is already open. run() picks the path for each image,
// flashImage() and gigeFirmware() do the writing, and add() turns their byte counts into progress.
// The camera is borrowed: FirmwareUpdate closes it on success and on failure.
class Updater {
public:
    Updater(IKorvis* cam, const FirmwarePackage& pkg, QUENDELVIS_PROGRESS_CALLBACK progress, void* context)
        : cam_(cam), pkg_(pkg), progress_(progress), context_(context)
    {
        const ModelRecord* model = cam_->query_Model();
        // The transport chooses the erase method, the block size and the address unit used below.
        network_ = model && (model->flag & kNetworkFlags) != 0;
    }

    // The whole write: at most two attempts.
    HRESULT run()
    {
        const FirmwareManifest& m = pkg_.manifest;
        // With both lengths zero nothing is written and the run still ends in success with 100
        // reported.
        HRESULT hr = S_OK;
        bool firmwareWritten = false;
        for (int attempt = 0; attempt < 2; ++attempt) {
            if (attempt > 0)
                Sleep(5000);
            // A second attempt starts over with the firmware, even when the firmware was written
            // and the FPGA image failed.
            hr = S_OK;
            if (m.fwLength > 0) {
                sum_ = 0;
                hr = m.gige ? gigeFirmware() : flashImage(pkg_.firmware(), size_t(m.fwLength), false);
                if (SUCCEEDED(hr))
                    firmwareWritten = true;
            }
            if (SUCCEEDED(hr) && m.fpgaLength > 0) {
                sum_ = 0;
                if (m.mpfspi) {
                    cam_->put_LEDState(0, 2, 500);
                    // This call reports progress by itself through the callback, so add() is not
                    // involved.
                    hr = cam_->FlashImage(4, pkg_.fpga(), progress_, context_);
                    if (FAILED(hr))
                        return hr;  // no second attempt through the programming port
                } else {
                    hr = flashImage(pkg_.fpga(), size_t(m.fpgaLength), true);
                }
            }
            if (SUCCEEDED(hr))
                break;
        }
        if (FAILED(hr))
            return hr;
        Sleep(2000);
        // FlashDone follows a successful run that wrote firmware; an FPGA image alone ends with
        // the Reboot in flashImage().
        if (firmwareWritten) {
            Sleep(10);
            cam_->FlashDone();
        }
        if (progress_)
            progress_(100, context_);
        return S_OK;
    }

private:
    void add(double amount)
    {
        // The sum is in percent, as a double, because one block of a large image is worth far less
        // than one point.
        sum_ += amount;
        // 100 is for the finished update only.
        if (progress_)
            progress_(std::min(99, static_cast<int>(sum_)), context_);
    }

    HRESULT gigeFirmware()
    {
        const size_t length = size_t(pkg_.manifest.fwLength);
        // Percent per byte: writing and reading back count the length once each and erasing a
        // tenth of it, together 2.1 lengths for 99 points. There is no erase step here, so the two
        // steps add 47.14 each and progress stops at 94 until run() reports 100.
        const double e = 99.0 / (2.1 * double(length));
        cam_->put_LEDState(0, 2, 500);
        HRESULT hr = cam_->GigeWrite(3, unsigned(length), pkg_.firmware());
        if (FAILED(hr))
            return hr;
        add(double(length) * e);
        std::vector<uint8_t> back(length);
        hr = cam_->GigeRead(3, unsigned(length), back.data());
        if (FAILED(hr))
            return hr;
        // A successful GigeRead carries the number of bytes read in its result, so a short read is
        // caught here before the compare.
        if (static_cast<size_t>(hr) != length)
            return E_FAIL;
        add(double(length) * e);
        return std::memcmp(back.data(), pkg_.firmware(), length) == 0 ? S_OK : kReadBackDiffers;
    }

    // A network camera needs the single FlashErase(0); a USB camera is then erased in sectors of
    // 64 KiB.
    HRESULT erase(size_t length, double e)
    {
        HRESULT hr = cam_->FlashErase(0);
        if (FAILED(hr))
            return hr;
        if (network_) {
            // The tenth of the length that the scale reserves for erasing, added in one piece.
            add(double(length / 10) * e);
            return S_OK;
        }
        // Rounds up to whole sectors: 100000 bytes give (100000 + 65535) / 65536 = 2.
        const size_t sectors = (length + 0xFFFF) / 0x10000;
        for (size_t i = 0; i < sectors; ++i) {
            Sleep(10);
            // ImagesFit holds USB images to 16 MiB, which is 256 sectors, so the remainder does
            // not wrap for an accepted image.
            hr = cam_->FlashErase(unsigned(i % 256));
            if (FAILED(hr))
                return hr;
            // 6553.6 is a tenth of a sector. The last sector counts in full, so a small image can
            // overshoot: 1000 bytes give about 309 points for one sector, which add() caps at 99.
            add(6553.6 * e);
        }
        return S_OK;
    }

    // S_OK means the flash is ready. E_PENDING and other success codes keep the loop going, and
    // any other failure is returned at once. With 10 ms between polls the limit is about 10
    // seconds.
    HRESULT waitNotBusy()
    {
        for (unsigned polls = 0; polls < kBusyPolls; ++polls) {
            const HRESULT hr = cam_->FlashBusy();
            if (hr == S_OK)
                return S_OK;
            if (hr != E_PENDING && FAILED(hr))
                return hr;  // the camera no longer answers
            Sleep(10);
        }
        return HresultFromWin32(ERROR_SEM_TIMEOUT);
    }

    // Erase, write block by block, read back and compare one image.
    HRESULT flashImage(const uint8_t* image, size_t length, bool fpga)
    {
        // The same scale as in gigeFirmware(), with the erase share used as well.
        const double e = 99.0 / (2.1 * double(length));
        if (fpga) {
            cam_->FlashMode(1);
            cam_->put_LEDState(0, 2, 1500);
        } else {
            cam_->FlashMode(0);
            Sleep(10);
        }
        HRESULT hr = erase(length, e);
        if (FAILED(hr))
            return hr;
        Sleep(10);
        cam_->put_LEDState(0, 2, 500);
        const size_t block = network_ ? 1024 : 4096;
        // The address step for one block: network cameras count bytes, USB cameras count units of
        // 256 bytes, and 4096 / 256 = 16. Block 3 is thus at address 3072 on a network camera and
        // at 48 on USB, which is byte 12288.
        const unsigned step = network_ ? 1024 : 16;
        const size_t whole = length / block, rest = length % block;
        for (size_t i = 0; i < whole; ++i) {
            hr = cam_->FlashWrite(image + i * block, unsigned(block), unsigned(i * step));
            if (FAILED(hr))
                return hr;
            Sleep(10);
            // The next block may go out only when the flash has finished this one.
            if (FAILED(hr = waitNotBusy()))
                return hr;
            add(double(block) * e);
        }
        // Reading back works in whole blocks, so the buffer is rounded up. On USB 10000 bytes are
        // 2 whole blocks and a rest of 1808, which needs 12288 bytes.
        std::vector<uint8_t> buffer((whole + (rest ? 1 : 0)) * block, 0);
        if (rest) {
            // The last block is sent at full size; 0xFF is the value of erased flash, so the
            // filler leaves those bytes as the erase did.
            std::vector<uint8_t> last(block, 0xFF);
            std::memcpy(last.data(), image + whole * block, rest);
            hr = cam_->FlashWrite(last.data(), unsigned(block), unsigned(whole * step));
            if (FAILED(hr))
                return hr;
            Sleep(10);
            add(double(rest) * e);
            if (FAILED(hr = waitNotBusy()))
                return hr;
        }
        for (size_t i = 0; i < whole + (rest ? 1 : 0); ++i) {
            hr = cam_->FlashRead(buffer.data() + i * block, unsigned(block), unsigned(i * step));
            if (FAILED(hr))
                return hr;
            Sleep(10);
            add(double(i < whole ? block : rest) * e);
        }
        // Compares the image's own length, leaving out the filler of the last block.
        if (std::memcmp(buffer.data(), image, length) != 0)
            return kReadBackDiffers;
        // Reached only after a matching compare, so the camera does not restart on an FPGA image
        // that differs.
        if (fpga) {
            cam_->FlashMode(0);
            Sleep(10);
            cam_->Reboot();
        }
        return S_OK;
    }

    IKorvis* cam_;
    // A reference: the package must outlive the updater.
    const FirmwarePackage& pkg_;
    QUENDELVIS_PROGRESS_CALLBACK progress_;
    void* context_;
    bool network_ = false;
    // Percent reached for the current image; run() clears it before each image.
    double sum_ = 0;
};

// The camera's model name without spaces and without "(USB2.0)" or "(USB3.0)".
std::string PlainModelName(IKorvis* cam)
{
    // Any failure gives an empty string, which ModelFits matches with nothing but "*".
    void* itf = nullptr;
    char name[64] = {};
    if (FAILED(cam->QueryInterface(IID_IKorvisSerialNumber, &itf)) || !itf ||
        FAILED(static_cast<IKorvisSerialNumber*>(itf)->get_ModelName(name)))
        return {};
    name[sizeof name - 1] = 0;
    std::string s(name);
    for (const char* tag : {"(USB2.0)", "(USB3.0)"})
        for (size_t at; (at = s.find(tag)) != std::string::npos;)
            s.erase(at, std::strlen(tag));
    s.erase(std::remove(s.begin(), s.end(), ' '), s.end());
    return s;
}

// Names must match exactly, including case, and an empty model list accepts no camera.
bool ModelFits(IKorvis* cam, const FirmwareManifest& m)
{
    const std::string name = PlainModelName(cam);
    for (const std::string& accepted : m.models)
        if (accepted == "*" || (!name.empty() && accepted == name))
            return true;
    return false;
}

bool HardwareFits(IKorvis* cam, const FirmwareManifest& m)
{
    // Four zeros mean that the package sets no hardware range.
    if (!(m.hwFrom[0] | m.hwFrom[1] | m.hwTo[0] | m.hwTo[1]))
        return true;
    void* itf = nullptr;
    char text[QUENDELVIS_VERSION_SIZE + 1] = {};
    if (FAILED(cam->QueryInterface(IID_IKorvisVersion, &itf)) || !itf ||
        FAILED(static_cast<IKorvisVersion*>(itf)->get_HwVersion(text)))
        return false;
    text[QUENDELVIS_VERSION_SIZE] = 0;
    unsigned major = 0, minor = 0;
    if (std::sscanf(text, "%u.%u", &major, &minor) != 2)
        return false;
    // Major goes into the upper half, so versions compare as numbers and not as text: 1.10 is
    // above 1.9. Both ends are included; a range of 1.5 to 2.0 takes 1.10 and refuses 2.1.
    const auto key = [](unsigned a, unsigned b) { return (uint64_t(a) << 32) | b; };
    return key(major, minor) >= key(m.hwFrom[0], m.hwFrom[1]) && key(major, minor) <= key(m.hwTo[0], m.hwTo[1]);
}

// Image sizes the flash can hold, a firmware image for the network channel only on a camera that
// has one, and an FPGA image for the programming port only on a USB camera and inside the package
// by its own header.
bool ImagesFit(const FirmwarePackage& pkg, bool network)
{
    const FirmwareManifest& m = pkg.manifest;
    if (m.gige && m.fwLength > 0 && !network)
        return false;
    const uint64_t limit = network ? uint64_t{0xFFFFFFFF} : kFirmwareUsbFlashLimit;
    if (!m.gige && m.fwLength > limit)
        return false;
    if (m.fpgaLength > 0 && m.mpfspi) {
        // The length field below ends at byte 28, so a shorter image has no complete header.
        if (network || m.fpgaLength < 29)  // the programming port is on USB cameras only
            return false;
        const uint8_t* h = pkg.fpga();
        // Little-endian length at offset 25: the bytes 00 00 10 00 give 0x100000. The top byte is
        // widened before its shift to keep it out of an int's sign bit. FlashImage receives a
        // pointer without a length, so this value is checked against the package.
        const uint64_t declared = h[25] | (h[26] << 8) | (h[27] << 16) | (uint64_t(h[28]) << 24);
        return declared <= m.fpgaLength;
    }
    return m.fpgaLength <= limit;
}

}  // namespace

HRESULT FirmwareUpdate(const char16_t* id, const char16_t* packagePath, QUENDELVIS_PROGRESS_CALLBACK progress,
                       void* context)
{
    FirmwarePackage pkg;
    // The package is loaded first, so a bad one fails before any camera is opened.
    HRESULT hr = LoadFirmwarePackage(platform::utf16ToUtf8(packagePath), &pkg);
    if (FAILED(hr))
        return hr;

    // The parameter puts the open into update mode, in which BaseImpl::FirstOpen stops before it
    // restores any settings.
    const std::u16string openId = std::u16string(id) + u";updatefw=";
    if (LogInfoOn())
        LogApiCall("Korvis_Open", "%s", platform::utf16ToUtf8(openId.c_str()).c_str());
    IKorvis* cam = OpenCamera(openId.c_str());
    if (!cam)
        return E_INVALIDARG;

    int status = 0;
    // An open can yield an object whose device failed; the negative status is then the result of
    // the update.
    if (SUCCEEDED(cam->get_Option(OPTION_DEVICE_STATUS, &status)) && status < 0) {
        if (LogInfoOn())
            LogMessage("%s: hr = 0x%08x", "update", unsigned(status));
        cam->Close();
        return status;
    }
    const ModelRecord* model = cam->query_Model();
    const bool network = model && (model->flag & kNetworkFlags) != 0;
    // All three checks come before the first erase, so a refused package leaves the flash as it
    // was.
    if (!ModelFits(cam, pkg.manifest) || !HardwareFits(cam, pkg.manifest) || !ImagesFit(pkg, network)) {
        cam->Close();
        return E_INVALIDARG;
    }
    // The updater's block buffers can fail to allocate; catching that here lets the LED reset and
    // Close below still run.
    try {
        hr = Updater(cam, pkg, progress, context).run();
    } catch (const std::bad_alloc&) {
        hr = E_OUTOFMEMORY;
    }
    cam->put_LEDState(0, 0, 0);
    cam->Close();
    return hr;
}
