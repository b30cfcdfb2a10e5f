// libusb's results as the USB layer's error numbers: only "no device" says the device left, the
// failures a present device gives (stall, overflow, time-out, I/O error) stay apart from it and
// from each other, and "access denied" stays apart from "busy".
#include <gtest/gtest.h>

#include <libusb.h>

#include "platform/usb/usb_backend.h"
#include "platform/usb/usb_libusb.h"
#include "platform/wintypes.h"

namespace {

using namespace platform::usb;

TEST(UsbErrors, LibusbErrorsKeepTheirMeaning)
{
    const std::pair<int, uint32_t> cases[] = {
        {LIBUSB_SUCCESS, 0u},
        {LIBUSB_ERROR_NO_DEVICE, USB_ERROR_NO_DEVICE},
        {LIBUSB_ERROR_IO, USB_ERROR_IO},
        {LIBUSB_ERROR_PIPE, USB_ERROR_STALL},
        {LIBUSB_ERROR_OVERFLOW, USB_ERROR_OVERFLOW},
        {LIBUSB_ERROR_TIMEOUT, USB_ERROR_TIMEOUT},
        {LIBUSB_ERROR_ACCESS, ERROR_ACCESS_DENIED},
        {LIBUSB_ERROR_BUSY, ERROR_BUSY},
        {LIBUSB_ERROR_NOT_FOUND, ERROR_FILE_NOT_FOUND},
    };
    for (const auto& [libusb, expected] : cases)
        EXPECT_EQ(LibusbErrorToWin32(libusb), expected) << libusb;
}

TEST(UsbErrors, TransferStatesKeepTheirMeaning)
{
    const std::pair<int, uint32_t> cases[] = {
        {LIBUSB_TRANSFER_COMPLETED, 0u},
        {LIBUSB_TRANSFER_CANCELLED, ERROR_OPERATION_ABORTED},
        {LIBUSB_TRANSFER_NO_DEVICE, USB_ERROR_NO_DEVICE},
        {LIBUSB_TRANSFER_ERROR, USB_ERROR_IO},
        {LIBUSB_TRANSFER_STALL, USB_ERROR_STALL},
        {LIBUSB_TRANSFER_OVERFLOW, USB_ERROR_OVERFLOW},
        {LIBUSB_TRANSFER_TIMED_OUT, USB_ERROR_TIMEOUT},
    };
    for (const auto& [status, expected] : cases) {
        EXPECT_EQ(LibusbTransferStatusToWin32(status), expected) << status;
        EXPECT_EQ(IsUsbTransferFailure(expected), expected != 0 && expected != ERROR_OPERATION_ABORTED) << status;
    }
}

}  // namespace
