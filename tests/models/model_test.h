// What the model tests share: one request as a virtual camera saw it, whether wanted requests
// appear in order among the ones seen, and a fixture that opens the camera of a virtual list
// entry through the library's open on the virtual USB clock.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/usb/usb_clock.h"
#include "sdk/camera/enumerate.h"
#include "virtual/virtual_usb.h"

namespace model_test {

inline std::u16string Wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// One request as the camera saw it: (request, wIndex, wValue).
struct Req {
    uint8_t request;
    uint16_t index;
    uint16_t value;
    bool operator==(const Req&) const = default;
};
inline std::ostream& operator<<(std::ostream& o, const Req& r)
{
    return o << std::hex << "0x" << int(r.request) << " [0x" << r.index << "] = 0x" << r.value << std::dec;
}

// Whether `want` appears in `seen` in this order (other requests may lie between).
inline ::testing::AssertionResult InOrder(const std::vector<Req>& seen, const std::vector<Req>& want)
{
    auto it = seen.begin();
    for (const Req& w : want) {
        it = std::find(it, seen.end(), w);
        if (it == seen.end())
            return ::testing::AssertionFailure() << "missing, or out of order: " << w;
        ++it;
    }
    return ::testing::AssertionSuccess();
}

class VirtualModelTest : public ::testing::Test {
protected:
    void SetUp() override { platform::usb::SetUsbClock(&clock_); }
    void TearDown() override
    {
        closeAll();
        qv::virt::VirtualBus().configure("");
        platform::usb::SetUsbClock(nullptr);
    }
    void closeAll()
    {
        for (IKorvis* h : handles_)
            h->Close();
        handles_.clear();
    }
    // Opens the one camera of a virtual list entry (a model code or a product id) with an
    // identifier suffix, after `prepare` has set the virtual camera up; null when it does not.
    IKorvis* openEntry(const std::string& entry, const std::string& suffix = "",
                       const std::function<void(qv::virt::VirtualCamera*)>& prepare = {})
    {
        closeAll();  // the bus changes only while none of its cameras is open
        if (qv::virt::VirtualBus().configure(entry) != 1)
            return nullptr;
        cam_ = qv::virt::VirtualBus().camera(0);
        if (prepare)
            prepare(cam_);
        const std::u16string id = Wide(cam_->identifier() + suffix);
        IKorvis* h = OpenInternal(id.c_str());
        if (h)
            handles_.push_back(h);
        return h;
    }
    IKorvis* handle() { return handles_.empty() ? nullptr : handles_.back(); }

    platform::ManualClock clock_;
    std::vector<IKorvis*> handles_;
    qv::virt::VirtualCamera* cam_ = nullptr;
};

}  // namespace model_test
