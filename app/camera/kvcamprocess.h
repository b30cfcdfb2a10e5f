// The live stitching worker as the stitching canvas sees it: the registration worker with its
// mosaic, owned by the camera controller while live stitching runs.
#pragma once

#include <memory>

#include "app/views/kvstitchwidget.h"
#include "imagepro/livestitch/kvprocessor.h"

class KvStitchRunner : public KvStitchSource {
public:
    // A worker for frames of w x h with a mosaic of 8 x that size; throws when it cannot be made
    // (the mosaic's memory, a thread).
    KvStitchRunner(int w, int h, imagepro::CKvProcessor::ResultCallback onResult,
                   imagepro::CKvProcessor::EventCallback onEvent, void* owner);
    bool copyRegion(uchar* dst, int dstW, int dstH, int x, int y, int w, int h) override;
    void stop() override;
    void canvasRect(int& x, int& y, int& w, int& h) override;

    imagepro::CKvProcessor& worker() { return *processor; }

    // The mosaic is this many frame sizes wide and high.
    static constexpr int kMosaicFrames = 8;
    // How long stop waits for the merges still queued.
    static constexpr int kFinishWaitMs = 2000;

private:
    std::unique_ptr<imagepro::CKvProcessor> processor;
};
