// The front-buffer pool, the frame counters with their sample ring, and the frame-rate limiter.
#include "sdk/camera/frontbuffer.h"

#include <bit>
#include <cstdlib>
#include <cstring>

#include "platform/ticks.h"
#include "sdk/core/log.h"
#include "sdk/core/startup.h"
#include "sdk/device/model.h"

namespace {

// Indexed by raw format; RawFormatBytesPerPixel handles values past the end.
constexpr uint8_t kBytesPerPixel[12] = {1, 2, 2, 2, 2, 2, 2, 3, 3, 1, 2, 2};
constexpr uint8_t kBitsPerSample[8] = {8, 10, 12, 14, 16, 12, 16, 24};

// Model flags of raw samples wider than 8 bits: bits 12-15, 27-29, 33, 34.
constexpr uint64_t kWideRawFlags = FLAG_RAW10 | FLAG_RAW12 | FLAG_RAW14 | FLAG_RAW16 | FLAG_FMT5 | FLAG_FMT6 |
                                   FLAG_FMT7 | FLAG_FMT10 | FLAG_FMT11;

// The n lowest bits set: mask(3) is 7 and mask(0) is 0. Widths from 64 up are handled apart
// because shifting a 64-bit value by 64 is undefined.
constexpr uint64_t mask(uint32_t n)
{
    return n >= 64 ? ~uint64_t{0} : (uint64_t{1} << n) - 1;
}

}  // namespace

// Formats from 12 up, an unknown one included, count as one byte.
uint32_t RawFormatBytesPerPixel(uint32_t rawFormat)
{
    return rawFormat < 12 ? kBytesPerPixel[rawFormat] : 1;
}

// Formats 8 to 11 have no entry of their own and use their storage size: format 8 takes 3 bytes
// and gives 24 bits.
uint32_t RawFormatBits(uint32_t rawFormat)
{
    return rawFormat < 8 ? kBitsPerSample[rawFormat] : 8 * RawFormatBytesPerPixel(rawFormat);
}

// ---------------------------------------------------------------------------------------------
// Counters and the sample ring

uint32_t CFrameRate::now() const
{
    // A tick source, when set, replaces the platform's clock.
    return tickSource ? tickSource() : platform::tickCount();
}

// The caller holds statsLock_ and has already raised its counter, so a sample includes the frame
// that caused it.
void CFrameRate::sampleLocked(uint32_t tick)
{
    if (ringCount_ != 0) {
        const StatisticsSample& newest = ring_[(ringWrite_ + kRingSize - 1) % kRingSize];
        // Unsigned subtraction stays right when the tick counter wraps: from 0xFFFFFFFB to 5 is 10
        // ms. Samples too close together are skipped, so the ring covers a longer time.
        if (tick - newest.tick < kSampleSpacingMs)
            return;
    }
    ring_[ringWrite_] = {tick, static_cast<uint32_t>(grabbed_), delivered_};
    ringWrite_ = (ringWrite_ + 1) % kRingSize;
    // In a full ring the slot to be written next holds the oldest sample; until then the oldest
    // stays where it is and the count grows.
    if (ringCount_ == kRingSize)
        ringOldest_ = ringWrite_;
    else
        ++ringCount_;
}

void CFrameRate::countGrabbed(uint32_t tick)
{
    std::lock_guard<std::mutex> g(statsLock_);
    if (firstTick_ == 0)
        firstTick_ = tick;
    ++grabbed_;
    sampleLocked(tick);
}

void CFrameRate::countDelivered(uint32_t tick)
{
    std::lock_guard<std::mutex> g(statsLock_);
    ++delivered_;
    sampleLocked(tick);
}

void CFrameRate::reset()
{
    std::lock_guard<std::mutex> g(statsLock_);
    firstTick_ = 0;
    grabbed_ = 0;
    delivered_ = 0;
    ringWrite_ = ringOldest_ = ringCount_ = 0;
}

HRESULT CFrameRate::frameRate(unsigned* frames, unsigned* milliseconds, unsigned* total) const
{
    // Any of the outputs may be null, but not all three.
    if (!frames && !milliseconds && !total)
        return E_POINTER;
    const uint32_t t = now();
    std::lock_guard<std::mutex> g(statsLock_);
    const uint32_t grabbed = static_cast<uint32_t>(grabbed_);
    if (total)
        *total = grabbed;
    if (ringCount_ != 0) {
        // The rate covers the span since the oldest sample: 100 frames at tick 5000 then, 160 at
        // tick 7000 now, give 60 frames in 2000 ms. The total counts from the last reset().
        if (frames)
            *frames = grabbed - oldestLocked().grabbed;
        if (milliseconds)
            *milliseconds = t - oldestLocked().tick;
    } else {
        if (frames)
            *frames = grabbed;
        if (milliseconds)
            *milliseconds = t - firstTick_;
    }
    return S_OK;
}

HRESULT CFrameRate::frameStatistics(unsigned* frames, unsigned* milliseconds, unsigned* totalGrabbed,
                                    unsigned* delivered, unsigned* totalDelivered) const
{
    // Unlike frameRate(), this accepts a call with every output null.
    const uint32_t t = now();
    std::lock_guard<std::mutex> g(statsLock_);
    const uint32_t grabbed = static_cast<uint32_t>(grabbed_);
    const bool ring = ringCount_ != 0;
    if (frames)
        *frames = ring ? grabbed - oldestLocked().grabbed : grabbed;
    if (milliseconds)
        *milliseconds = t - (ring ? oldestLocked().tick : firstTick_);
    if (totalGrabbed)
        *totalGrabbed = grabbed;
    if (delivered)
        *delivered = ring ? delivered_ - oldestLocked().delivered : delivered_;
    if (totalDelivered)
        *totalDelivered = delivered_;
    return S_OK;
}

uint32_t CFrameRate::grabbedCount() const
{
    std::lock_guard<std::mutex> g(statsLock_);
    return static_cast<uint32_t>(grabbed_);
}

uint32_t CFrameRate::deliveredCount() const
{
    std::lock_guard<std::mutex> g(statsLock_);
    return delivered_;
}

uint32_t CFrameRate::sampleCount() const
{
    std::lock_guard<std::mutex> g(statsLock_);
    return ringCount_;
}

// ---------------------------------------------------------------------------------------------
// The frame-rate limiter: one history bit per 10 ms slot, bit 0 the newest slot.

void CFrameRate::setFrameRateLimit(uint32_t limit)
{
    std::lock_guard<std::mutex> g(statsLock_);
    limit_ = limit > kMaxLimit ? kMaxLimit : limit;
    // The spacing in slots of 10 ms, rounded down: a limit of 30 gives 3, a limit of 1 gives 100.
    // Zero stands for no limit, and admit() returns before it uses the period.
    period_ = limit_ ? 100 / limit_ : 0;
    lastSlot_ = 0;
    // With the history and the schedule cleared, the first frame after a change of limit is
    // admitted.
    history_ = 0;
    nextSlot_ = 0;
    scheduled_ = false;
}

uint32_t CFrameRate::frameRateLimit() const
{
    std::lock_guard<std::mutex> g(statsLock_);
    return limit_;
}

void CFrameRate::setFrameRateLimitOff(uint8_t off)
{
    std::lock_guard<std::mutex> g(statsLock_);
    // A separate switch: the limit and its history are kept while it is on.
    limiterOff_ = off;
}

uint8_t CFrameRate::frameRateLimitOff() const
{
    std::lock_guard<std::mutex> g(statsLock_);
    return limiterOff_;
}

bool CFrameRate::admit(bool force, uint32_t tick)
{
    // A forced frame passes without a mark in the history, so it does not delay the frames after
    // it.
    if (force)
        return true;
    std::lock_guard<std::mutex> g(statsLock_);
    if (limiterOff_ || limit_ == 0)
        return true;
    const uint32_t s = tick / 10;
    if (period_ >= 64) {
        // A period longer than the 64-slot history (a limit of 1 frame a second): admit on a
        // fixed schedule, one period after the previous admission, so the average rate holds.
        if (scheduled_ && static_cast<int32_t>(s - nextSlot_) < 0)
            return false;
        // With a limit of 1, an admission at slot 1000 sets 1100. A frame at 1130 passes and sets
        // 1200, not 1230, so lateness does not add up. A frame at 1250 instead is a whole period
        // late and restarts the schedule at 1350.
        nextSlot_ = (scheduled_ && s - nextSlot_ < period_) ? nextSlot_ + period_ : s + period_;
        scheduled_ = true;
        return true;
    }
    // Slots since the previous call, whether that frame was admitted or not; refused frames must
    // move lastSlot_ too, or the history would be shifted twice for the same time.
    const uint32_t d = s - lastSlot_;
    lastSlot_ = s;
    // All marks have aged out by now, and a shift by 64 or more would be undefined.
    if (d >= 64) {
        history_ = 1;
        return true;
    }
    history_ <<= d;
    // After the shift, a mark's bit number is its age in slots. No mark among the newest period_
    // bits means that a full period has passed.
    if ((history_ & mask(period_)) == 0) {
        history_ |= 1;
        return true;
    }
    // A mark newer than period_ - 1 slots refuses the frame. One exactly that old may still pass,
    // to absorb jitter of one slot, if it is alone in the wider window below. With a limit of 20
    // the period is 5 and the window 10 - 3 = 7 bits: a single mark at bit 4 lets the frame
    // through.
    if (history_ & mask(period_ - 1))
        return false;
    // Widths beyond the history (limit 2: 97 slots) look at the whole history.
    if (std::popcount(history_ & mask(200 / limit_ - 3)) == 1) {
        history_ |= 1;
        return true;
    }
    return false;
}

// ---------------------------------------------------------------------------------------------
// The pool

void FrontBufferImpl::List::pushHead(FrontBuffer* b)
{
    // The links are inside the buffer, so it can be on one list at a time and must be off any list
    // when pushed. The list has no lock of its own; its callers hold poolLock_.
    b->prev = nullptr;
    b->next = head;
    if (head)
        head->prev = b;
    else
        tail = b;
    head = b;
    ++count;
}

void FrontBufferImpl::List::pushTail(FrontBuffer* b)
{
    b->next = nullptr;
    b->prev = tail;
    if (tail)
        tail->next = b;
    else
        head = b;
    tail = b;
    ++count;
}

FrontBuffer* FrontBufferImpl::List::popHead()
{
    FrontBuffer* b = head;
    if (!b)
        return nullptr;
    head = b->next;
    if (head)
        head->prev = nullptr;
    else
        tail = nullptr;
    // Cleared links keep a buffer that is in use from pointing into the list.
    b->next = b->prev = nullptr;
    --count;
    return b;
}

FrontBufferImpl::FrontBufferImpl(uint32_t frontSize, const ModelRecord* model)
    : frontModel_(model),
      frontSize_(frontSize),
      hasRealSizeTable_(model && model->realtable ? 1 : 0),
      frontCount_(static_cast<int32_t>(g_FrontEnd))
{
    // A startup value outside the range falls back to 4, while setFrontBufferCount ignores such a
    // value and keeps the old count.
    if (frontCount_ < 2 || frontCount_ > kMaxFrontBuffers)
        frontCount_ = 4;
}

FrontBufferImpl::~FrontBufferImpl()
{
    fini_frontbuffer();
}

void FrontBufferImpl::setFrontBufferCount(int32_t count)
{
    // The buffers themselves change in number at the next init_frontbuffer().
    if (count >= 2 && count <= kMaxFrontBuffers)
        frontCount_ = count;
}

uint32_t FrontBufferImpl::frontBufferSizeFor(uint32_t previewIndex, uint32_t rawFormat) const
{
    if (!frontModel_)
        return frontSize_;
    auto standard = [this](uint32_t r, uint32_t bytes) -> uint64_t {
        if (r >= MODEL_MAX_RESOLUTIONS)
            return 0;
        const ResolutionSize& rs = frontModel_->res[r];
        // One extra row and 512 extra pixels, computed in 64 bits: 1920 x 1080 at 2 bytes gives
        // (1081 * 1920 + 512) * 2 = 4152064.
        return ((uint64_t{rs.height} + 1) * rs.width + 512) * bytes;
    };
    const uint64_t flags = frontModel_->flag;
    uint64_t size = frontSize_;
    if (flags & (FLAG_FMT8 | kWideRawFlags)) {
        const uint32_t b0 = (flags & FLAG_FMT8) ? 3 : 2;
        // The size is adapted only if the configured one equals the standard size of resolution 0;
        // any other size was set on its own terms and is kept.
        if (frontSize_ == standard(0, b0))
            size = standard(previewIndex, RawFormatBytesPerPixel(rawFormat));
    } else if (!hasRealSizeTable_ && previewIndex != 0 && frontSize_ == standard(0, 1)) {
        size = standard(previewIndex, 1);
    }
    // Zero comes from a resolution index past the table. The upper bound leaves room to round up
    // to the alignment within 32 bits.
    if (size == 0 || size > UINT32_MAX - kAlignment)
        size = frontSize_;
    return static_cast<uint32_t>(size);
}

void FrontBufferImpl::init_frontbuffer(uint32_t previewIndex, uint32_t rawFormat)
{
    const uint32_t size = frontBufferSizeFor(previewIndex, rawFormat);
    if (LogInfoOn())
        LogMessage("%s: frontend = %d, size = %u", "init_frontbuffer", frontCount_, size);
    std::lock_guard<std::mutex> g(poolLock_);
    // The lists are emptied before the buffers they link are released and reset.
    ready_.clear();
    free_.clear();
    // A pool left from an earlier start is released first.
    for (auto& b : buffers_) {
        free(b.buffer);
        b = FrontBuffer{};
    }
    bufferSize_ = size;
    allocated_ = 0;
    const size_t bytes = (size_t{size} + kAlignment - 1) / kAlignment * kAlignment;
    for (int32_t i = 0; i < frontCount_; ++i) {
        FrontBuffer& b = buffers_[i];
        b.rawFormat = kRawFormatUnknown;
        void* p = nullptr;
        // A failure ends the loop with a smaller pool; allocated_ holds the number obtained.
        if (bytes == 0 || posix_memalign(&p, kAlignment, bytes) != 0) {
            if (LogErrorOn())
                LogMessage("%s: failed to alloc front buffer, %d", "init_frontbuffer", i);
            break;
        }
        b.buffer = static_cast<uint8_t*>(p);
        b.data = b.buffer;
        free_.pushTail(&b);
        ++allocated_;
    }
    freeEvent_.set();
    readyEvent_.reset();
}

void FrontBufferImpl::fini_frontbuffer()
{
    if (LogInfoOn())
        LogMessage("%s: frontend = %d", "fini_frontbuffer", frontCount_);
    std::lock_guard<std::mutex> g(poolLock_);
    // This goes through the whole array and not the lists, so buffers that were taken and not
    // returned are freed too; nobody may still be using one. A repeated call, such as the
    // destructor's, finds null pointers and frees nothing.
    for (auto& b : buffers_) {
        free(b.buffer);
        b = FrontBuffer{};
    }
    ready_.clear();
    free_.clear();
    allocated_ = 0;
    bufferSize_ = 0;
}

FrontBuffer* FrontBufferImpl::takeFree(uint8_t binningByte)
{
    std::lock_guard<std::mutex> g(poolLock_);
    FrontBuffer* b = free_.popHead();
    if (!b)
        return nullptr;
    // The data pointer may have been moved within the buffer by the previous frame, so it goes
    // back to the start.
    b->data = b->buffer;
    b->cropped = 0;
    b->wantsReadArea = 0;
    b->trailerLength = 0;
    b->info = FrameInfoV3{};  // a frame's marks (still, sequence, timestamp) stay with that frame
    b->rawFormat = kRawFormatUnknown;
    // The upper four bits are the mode, left in place, and the lower four the factor: 0x42 gives
    // 0x40 and 2.
    b->binningMode = binningByte & 0xF0;
    b->binningFactor = binningByte & 0x0F;
    return b;
}

void FrontBufferImpl::giveFree(FrontBuffer* buffer)
{
    if (!buffer)
        return;
    {
        std::lock_guard<std::mutex> g(poolLock_);
        // With a deep pool the buffer used last is reused first (still warm in the cache);
        // with a shallow one the buffers rotate.
        if (frontCount_ > 4)
            free_.pushHead(buffer);
        else
            free_.pushTail(buffer);
    }
    // Signalled after the lock is released, so a woken thread does not run straight into it.
    freeEvent_.set();
}

void FrontBufferImpl::pushFree(FrontBuffer* buffer)
{
    if (!buffer)
        return;
    std::lock_guard<std::mutex> g(poolLock_);
    // Goes back to the head, so the next takeFree() returns this buffer again; no event is
    // signalled.
    free_.pushHead(buffer);
}

void FrontBufferImpl::pushReady(FrontBuffer* buffer, bool dropOlder)
{
    if (!buffer)
        return;
    countGrabbed(now());  // statistics lock, released before the pool lock
    bool dropped = false;
    {
        std::lock_guard<std::mutex> g(poolLock_);
        // Waiting frames return to the free list and only the new one stays ready. They remain in
        // the grabbed count.
        if (dropOlder) {
            while (ready_.count) {
                FrontBuffer* b = ready_.popHead();
                free_.pushHead(b);
                dropped = true;
            }
        }
        ready_.pushTail(buffer);
    }
    if (dropped)
        freeEvent_.set();
    readyEvent_.set();
}

FrontBuffer* FrontBufferImpl::takeReady()
{
    std::lock_guard<std::mutex> g(poolLock_);
    // The oldest ready frame, or null when there is none. The buffer is then on neither list until
    // the caller gives it back.
    return ready_.popHead();
}

uint32_t FrontBufferImpl::freeCount() const
{
    std::lock_guard<std::mutex> g(poolLock_);
    // A snapshot: other threads can change the number as soon as the lock is released.
    return free_.count;
}

uint32_t FrontBufferImpl::readyCount() const
{
    std::lock_guard<std::mutex> g(poolLock_);
    return ready_.count;
}
