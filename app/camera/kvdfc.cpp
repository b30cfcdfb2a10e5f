// The application's dark-field correction: averaging, hot-pixel search, subtraction and repair.
#include "app/camera/kvdfc.h"

#include <algorithm>

// Returns false once averaging has begun and true when it has not. A call made while averaging
// ends the run early, and the dark frame is then built from the frames added so far.
bool KvDfc::start(int w, int h, int n, Callback cb, void* ctx)
{
    callback = cb;
    context = ctx;
    if (isAveraging()) {
        finish();
        return true;
    }
    if (w <= 0 || h <= 0)
        return true;
    // A dark frame of another size cannot correct these frames.
    if (w != width || h != height) {
        darkFrame.clear();
        hotPixels.clear();
    }
    width = w;
    height = h;
    sums.assign(size_t(w) * size_t(h) * 3, 0);
    // The cap of 255 keeps the 16-bit sums from wrapping: 255 frames of value 255 add up to 65025,
    // below 65535.
    targetCount = std::clamp(n, 1, 255);
    count = 0;
    return false;
}

bool KvDfc::addFrame(const uint8_t* frame)
{
    if (!isAveraging())
        return true;
    const size_t stride = strideOf(width);
    const size_t rowBytes = size_t(width) * 3;
    for (int y = 0; y < height; ++y) {
        const uint8_t* src = frame + stride * size_t(y);
        // Rows of the sums are packed at width * 3, while the frame's rows are strideOf(width)
        // apart, so each side needs its own step.
        uint16_t* dst = sums.data() + rowBytes * size_t(y);
        for (size_t i = 0; i < rowBytes; ++i)
            dst[i] = uint16_t(dst[i] + src[i]);
    }
    ++count;
    if (count < targetCount) {
        if (callback)
            callback(context, count, targetCount, nullptr);
    } else {
        finish();
    }
    return false;
}

void KvDfc::finish()
{
    // Dividing by count rather than targetCount keeps the average right after an early stop. With
    // no frames added, an earlier dark frame stays and is reported again below.
    if (count > 0 && !sums.empty()) {
        darkFrame.resize(sums.size());
        for (size_t i = 0; i < sums.size(); ++i)
            darkFrame[i] = uint8_t(sums[i] / count);
        findHotPixels();
    }
    // Swapping with an empty vector releases the memory, which clear() would keep.
    std::vector<uint16_t>().swap(sums);
    targetCount = 0;
    count = 0;
    if (!darkFrame.empty() && callback)
        callback(context, width, height, darkFrame.data());
}

void KvDfc::setDarkFrame(std::vector<uint8_t> frame)
{
    darkFrame = std::move(frame);
    findHotPixels();
}

void KvDfc::findHotPixels()
{
    hotPixels.clear();
    if (darkFrame.size() != size_t(width) * size_t(height) * 3)
        return;
    auto luma = [this](int x, int y) {
        const uint8_t* p = darkFrame.data() + (size_t(y) * size_t(width) + size_t(x)) * 3;
        // Each term truncated on its own, as a table per colour would hold it.
        return unsigned(0.299 * p[2]) + unsigned(0.587 * p[1]) + unsigned(0.114 * p[0]);
    };
    uint64_t total = 0;
    for (int y = 1; y < height - 1; ++y)
        for (int x = 1; x < width - 1; ++x)
            total += luma(x, y);
    const uint64_t mean = total / (uint64_t(width) * uint64_t(height));
    // Too bright an average yields no hot pixels, though correct() still subtracts the frame.
    if (mean > 64)
        return;
    // The border is left out because the repair reads all four neighbours. With a mean of 10, luma
    // 27 is listed and 26 is not.
    for (int y = 1; y < height - 1; ++y)
        for (int x = 1; x < width - 1; ++x)
            if (luma(x, y) > mean + 16)
                hotPixels.emplace_back(x, y);
}

void KvDfc::correct(uint8_t* frame) const
{
    if (!enabled || darkFrame.empty())
        return;
    const size_t stride = strideOf(width);
    const size_t rowBytes = size_t(width) * 3;
    for (int y = 0; y < height; ++y) {
        uint8_t* row = frame + stride * size_t(y);
        const uint8_t* dark = darkFrame.data() + rowBytes * size_t(y);
        // Clamps at 0, as 10 - 12 would otherwise wrap to 254.
        for (size_t i = 0; i < rowBytes; ++i)
            row[i] = row[i] < dark[i] ? 0 : uint8_t(row[i] - dark[i]);
    }
    // Runs after the subtraction so that the neighbours are already corrected: 10, 12, 14 and 16
    // give 52 >> 2 = 13.
    for (const auto& [x, y] : hotPixels) {
        uint8_t* p = frame + stride * size_t(y) + size_t(x) * 3;
        for (int c = 0; c < 3; ++c)
            p[c] = uint8_t((p[c + stride] + p[c - stride] + p[c + 3] + p[c - 3]) >> 2);
    }
}
