// The frame road allocates nothing per frame: neither the reader nor the virtual camera.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "platform/event.h"
#include "sdk/device/cusb.h"
#include "sdk/device/model_params.h"
#include "tests/virtual/library_model.h"
#include "virtual/virtual_usb.h"

namespace {
// Counts heap allocations that go through the global operator new and checks that repeated frame
// reads add none. The replaced operators raise one atomic counter shared by all threads of the
// process, so work done off the calling thread counts too. The test opens a virtual camera, reads
// one warm-up frame, and compares the counter before and after five more. Direct malloc calls pass
// unnoticed.
std::atomic<long> g_allocations{0};
}

void* operator new(std::size_t n)
{
    ++g_allocations;
    // malloc(0) may return null, which would look like exhausted memory here, so a request for 0
    // bytes asks for 1.
    if (void* p = std::malloc(n ? n : 1))
        return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t n)
{
    // The counting is left to the single-object form; raising the counter here as well would count
    // an array twice.
    return operator new(n);
}
void* operator new(std::size_t n, const std::nothrow_t&) noexcept
{
    ++g_allocations;
    return std::malloc(n ? n : 1);
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept
{
    ++g_allocations;
    return std::malloc(n ? n : 1);
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace {

TEST(FrameRoad, NoAllocationPerFrame)
{
    for (const char* code : {"AsterA", "ElvanCV4"}) {
        SCOPED_TRACE(code);
        ASSERT_EQ(qv::virt::VirtualBus().configure(code), 1u);
        qv::virt::VirtualCamera* cam = qv::virt::VirtualBus().camera(0);
        const UsbModelParams* p = FindUsbModelParams(code);
        std::string id = cam->identifier();
        std::u16string wid(id.begin(), id.end());
        uint8_t res = 0;
        std::unique_ptr<CUsb> usb;
        if (p->bridge2630)
            usb = std::make_unique<C2630>(&res, p->transferSize, p->frameEndpoint, LibraryModel(cam), nullptr, wid.c_str(),
                                          p->transferCount, 1);
        else
            usb = std::make_unique<CUsb>(&res, p->transferSize, p->frameEndpoint, LibraryModel(cam), nullptr, wid.c_str(),
                                         p->transferCount, 0);
        ASSERT_EQ(usb->bOpenUSB(true, false), S_OK);
        usb->status = S_OK;
        ASSERT_EQ(usb->VenReq(VenReqSetup{0, 0x8A, 0, 0, 0}, nullptr, 0, nullptr, true), S_OK);
        std::vector<uint8_t> frame(cam->frameLength());
        platform::Event stop(true, false);
        // The first frame sizes the camera's buffers.
        ASSERT_EQ(usb->UsbGrabFrame(frame.data(), &stop, p->transferSize, cam->frameLength(), 1000), GRAB_FRAME);
        // Taken after the warm-up frame, so its one-time allocations stay out of the comparison.
        long before = g_allocations.load();
        for (int i = 0; i < 5; ++i)
            ASSERT_EQ(usb->UsbGrabFrame(frame.data(), &stop, p->transferSize, cam->frameLength(), 1000), GRAB_FRAME);
        EXPECT_EQ(g_allocations.load(), before);
        usb.reset();
        qv::virt::VirtualBus().configure("");
    }
}

}  // namespace
