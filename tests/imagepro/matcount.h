// A counter of OpenCV matrix allocations for the tests that check a warm path allocates none.
#pragma once

#include <atomic>

#include <opencv2/core.hpp>

// Counts the matrix allocations made while it is installed as OpenCV's default allocator.
class CountingAllocator : public cv::MatAllocator {
public:
    CountingAllocator() : inner(cv::Mat::getDefaultAllocator()) { cv::Mat::setDefaultAllocator(this); }
    ~CountingAllocator() override { cv::Mat::setDefaultAllocator(const_cast<cv::MatAllocator*>(inner)); }
    cv::UMatData* allocate(int dims, const int* sizes, int type, void* data, size_t* step, cv::AccessFlag flags,
                           cv::UMatUsageFlags usage) const override
    {
        if (!data)
            ++count;
        // The matrix keeps the inner allocator as its own, so it may outlive this counter.
        return inner->allocate(dims, sizes, type, data, step, flags, usage);
    }
    bool allocate(cv::UMatData* data, cv::AccessFlag flags, cv::UMatUsageFlags usage) const override
    {
        return inner->allocate(data, flags, usage);
    }
    void deallocate(cv::UMatData* data) const override { inner->deallocate(data); }
    mutable std::atomic<int> count{0};

private:
    const cv::MatAllocator* inner;
};
