// The camera object's front-buffer pool and frame statistics.
//
// `FrontBufferImpl` (a base of the camera object) holds the pool of raw frame buffers between
// the device read (grab thread, or the network stream engine) and processing (fill thread,
// pullax); `CFrameRate` and `CFrameCount` hold the frame counters, a ring of 20 samples for
// frame-rate reporting and the 64-slot frame-rate limiter. Nothing here allocates per frame:
// the buffers are allocated when the pool is built at start, the lists are intrusive and the
// statistics ring is fixed.
#pragma once

#include <cstdint>
#include <mutex>

#include "platform/event.h"
#include "platform/wintypes.h"
#include "sdk/include/quendelvis.h"
#include "sdk/pipeline/frame_records.h"

struct ModelRecord;

struct StatisticsSample {
    uint32_t tick;
    uint32_t grabbed;
    uint32_t delivered;
};

// Raw sample formats: bytes per pixel (index 0..11) and bits per sample (index 0..7).
constexpr uint8_t kRawFormatUnknown = 12;
uint32_t RawFormatBytesPerPixel(uint32_t rawFormat);
uint32_t RawFormatBits(uint32_t rawFormat);

class CFrameCount {
protected:
    uint32_t firstTick_ = 0;  // tick of the first grabbed frame since the last reset
    int32_t grabbed_ = 0;     // frames put on the ready list since the last reset
    uint32_t delivered_ = 0;  // frames admitted for delivery since the last reset
};

class CFrameRate : public CFrameCount {
public:
    static constexpr uint32_t kRingSize = 20;
    static constexpr uint32_t kSampleSpacingMs = 200;
    static constexpr uint32_t kMaxLimit = 63;

    // The millisecond tick used where the operations take "now" (tests replace it).
    uint32_t (*tickSource)() = nullptr;
    uint32_t now() const;

    void countGrabbed(uint32_t tick);
    void countDelivered(uint32_t tick);
    void reset();
    // Whether a processed frame is delivered (true) or only shown to the frame callback.
    bool admit(bool force, uint32_t tick);

    // Option FRAMERATE: the limit in frames a second (0 = none, at most 63).
    void setFrameRateLimit(uint32_t limit);
    uint32_t frameRateLimit() const;
    void setFrameRateLimitOff(uint8_t off);
    uint8_t frameRateLimitOff() const;

    // get_FrameRate and get_FrameStatistics over the current counters (null outputs skipped).
    HRESULT frameRate(unsigned* frames, unsigned* milliseconds, unsigned* total) const;
    HRESULT frameStatistics(unsigned* frames, unsigned* milliseconds, unsigned* totalGrabbed, unsigned* delivered,
                            unsigned* totalDelivered) const;

    uint32_t grabbedCount() const;
    uint32_t deliveredCount() const;
    uint32_t sampleCount() const;

protected:
    void sampleLocked(uint32_t tick);
    const StatisticsSample& oldestLocked() const { return ring_[ringOldest_]; }

    mutable std::mutex statsLock_;
    StatisticsSample ring_[kRingSize] = {};
    uint32_t ringWrite_ = 0;
    uint32_t ringOldest_ = 0;
    uint32_t ringCount_ = 0;
    uint8_t limiterOff_ = 0;
    uint32_t limit_ = 0;       // frames a second, 0 = no limit
    uint32_t period_ = 0;      // 100 / limit, in 10 ms slots
    uint32_t lastSlot_ = 0;    // tick / 10 of the last tested frame
    uint64_t history_ = 0;     // one bit per 10 ms slot, bit 0 = newest
    uint32_t nextSlot_ = 0;    // periods beyond the history (limit 1): slot of the next admission
    bool scheduled_ = false;
};

class FrontBufferImpl : public CFrameRate {
public:
    static constexpr int32_t kMaxFrontBuffers = 1024;
    static constexpr size_t kAlignment = 256;

    // `frontSize` is the model's raw buffer size; `model` supplies the resolutions and flags.
    FrontBufferImpl(uint32_t frontSize, const ModelRecord* model);
    ~FrontBufferImpl();
    FrontBufferImpl(const FrontBufferImpl&) = delete;
    FrontBufferImpl& operator=(const FrontBufferImpl&) = delete;

    // Builds the pool for a preview resolution and raw format; frees it.
    void init_frontbuffer(uint32_t previewIndex, uint32_t rawFormat);
    void fini_frontbuffer();
    // The size one buffer gets for a preview resolution and raw format.
    uint32_t frontBufferSizeFor(uint32_t previewIndex, uint32_t rawFormat) const;

    FrontBuffer* takeFree(uint8_t binningByte);
    void giveFree(FrontBuffer* buffer);
    void pushFree(FrontBuffer* buffer);
    void pushReady(FrontBuffer* buffer, bool dropOlder);
    FrontBuffer* takeReady();

    // Option FRONTEND_DEQUE_LENGTH (2..1024; takes effect at the next pool build).
    void setFrontBufferCount(int32_t count);
    int32_t frontBufferCount() const { return frontCount_; }
    uint32_t frontBufferSize() const { return frontSize_; }
    uint32_t currentBufferSize() const { return bufferSize_; }
    int32_t allocatedBuffers() const { return allocated_; }
    uint32_t freeCount() const;
    uint32_t readyCount() const;

    platform::Event& freeEvent() { return freeEvent_; }
    platform::Event& readyEvent() { return readyEvent_; }

protected:
    struct List {
        FrontBuffer* head = nullptr;
        FrontBuffer* tail = nullptr;
        uint32_t count = 0;
        void pushHead(FrontBuffer* b);
        void pushTail(FrontBuffer* b);
        FrontBuffer* popHead();
        void clear() { head = tail = nullptr, count = 0; }
    };

    const ModelRecord* frontModel_;
    uint32_t frontSize_;         // per-model size given at construction
    uint8_t hasRealSizeTable_;
    int32_t frontCount_;
    uint32_t bufferSize_ = 0;    // size of the buffers of the current pool
    int32_t allocated_ = 0;      // buffers of the current pool
    List ready_;
    List free_;
    mutable std::mutex poolLock_;
    FrontBuffer buffers_[kMaxFrontBuffers] = {};
    platform::Event freeEvent_{false, true};
    platform::Event readyEvent_{false, false};
};
