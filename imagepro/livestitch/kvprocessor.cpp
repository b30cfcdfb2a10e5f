// Live stitching registration: the registration thread, the shift measurement (coarse phase
// correlation, ORB features, template matching), classification and the canvas bookkeeping.
#include "imagepro/livestitch/kvprocessor.h"

#include <algorithm>
#include <cfloat>
#include <chrono>
#include <cmath>
#include <limits>
#include <new>
#include <random>
#include <tuple>

#include <opencv2/imgproc.hpp>

#include "imagepro/frameconv.h"

namespace imagepro {

namespace {

constexpr double kCentroidEpsilon = 2.220446049250313e-16;
constexpr double kTinySum = 1.1754944e-38;  // start of the histogram sums and the deviation divisor

// Classification thresholds.
constexpr double kLockedMargin = 0.65;    // score - aux of a success while locked
constexpr double kUnlockedMargin = 0.5;   // score - aux of a success while not locked
constexpr double kStrongScore = 0.9;
constexpr double kKeyScore = 0.88;
constexpr double kMinSharpnessLocked = 0.07;
constexpr double kMinKeySharpness = 0.08;
constexpr int kOkRunForKey = 10;
constexpr double kFarFraction = 0.6;
constexpr double kFarScore = 0.35;
constexpr double kLowScore = 0.3;
constexpr int kBadRunForLost = 8;

// Feature matching.
constexpr float kRatioTest = 0.65f;
constexpr int kSuccessors = 7;
constexpr double kAgreement = 0.7;
constexpr int kMaxDisagreements = 4;
constexpr double kMaxChainError = 0.7;
constexpr double kDeviationFloor = 0.6;
constexpr double kMinConfidence = 0.8;

// Template fallback.
constexpr double kRetryScore = 0.5;
constexpr int kPeakWindow = 40;
constexpr double kPeakGap = 0.12;
constexpr double kCertainPeak = 0.96;
constexpr double kAltScore = 0.8;

// Reference renewal and canvas acceptance.
constexpr double kKeyShiftFraction = 0.3;
constexpr double kKeyMinSharpness = 0.1;
constexpr double kKeyOverlapRatio = 0.75;
constexpr double kAcceptRatio = 0.95;
constexpr double kAcceptFarFraction = 0.8;
constexpr double kAcceptFarRatio = 0.9;

bool isOutOfMemory(const cv::Exception& e)
{
    return e.code == cv::Error::StsNoMem;
}

cv::Mat toGrey(const cv::Mat& image)
{
    cv::Mat grey;
    if (image.channels() == 1)
        grey = image.clone();
    else if (image.channels() == 4)
        cv::cvtColor(image, grey, cv::COLOR_RGBA2GRAY);
    else
        cv::cvtColor(image, grey, cv::COLOR_RGB2GRAY);
    return grey;
}

cv::Mat reduced(const cv::Mat& image, int factor, int interpolation = cv::INTER_LINEAR)
{
    cv::Mat out;
    cv::resize(image, out, cv::Size(image.cols / factor, image.rows / factor), 0, 0, interpolation);
    return out;
}

}  // namespace

// The size grows with the fourth root of the area and is a multiple of 10. For 1920 x 1080 the
// root is 37.9 and half of it rounds to 19, so the result is 190; templateSizeFor then gives 300
// and the search window is 570.
int CKvProcessor::matchSizeFor(int frameWidth, int frameHeight)
{
    const double side = std::sqrt(std::sqrt(static_cast<double>(frameWidth) * frameHeight));
    return static_cast<int>(std::lround(side * 0.5)) * 10;
}

int CKvProcessor::templateSizeFor(int matchSize)
{
    if (matchSize < 120)
        return 200;
    if (matchSize >= 300)
        return 400;
    return 300;
}

// Derives the window sizes from the frame size once, which holds because pushFrameAndWait refuses
// frames of any other size. The owner pointer is only stored and handed back to the callbacks, so
// whatever they reach through it must outlive this object's threads.
CKvProcessor::CKvProcessor(int frameWidth, int frameHeight, int canvasWidth, int canvasHeight, int background,
                           ResultCallback onResult, EventCallback onEvent, void* owner, int format)
    : format(format),
      // Incoming frames of every format become 8-bit 3-channel matrices, so the canvas is one too.
      canvas(FrameRgb8, frameWidth, frameHeight, canvasWidth, canvasHeight, canvasWidth / 2, canvasHeight / 2,
             background, &CKvProcessor::canvasEventThunk, this),
      onResult(onResult),
      onEvent(onEvent),
      owner(owner),
      frameWidth(frameWidth),
      frameHeight(frameHeight)
{
    matcher = cv::DescriptorMatcher::create("BruteForce-Hamming");
    // sharpness maps gradients through this table of i * i / 255, which weakens soft gradients
    // against strong ones: 255 stays 255, 128 becomes 64 and 16 becomes 1.
    squareLut.create(1, 256, CV_8U);
    for (int i = 0; i < 256; ++i)
        squareLut.at<unsigned char>(0, i) = static_cast<unsigned char>(std::lround(i * i / 255.0));
    orb = cv::ORB::create(5000, 1.2f, 8, 31, 0, 2, cv::ORB::HARRIS_SCORE, 31, 20);
    const int m = matchSizeFor(frameWidth, frameHeight);
    const int o = templateSizeFor(m);
    tmplSize = tmplSizeY = o;
    searchSizeX = searchSizeY = 3 * m;
    matchSizeX = matchSizeY = m;

    // Everything the first frames need is allocated and touched now, so that no frame pays for
    // page faults of fresh buffers (the first one would otherwise take twice as long).
    if (frameWidth > 0 && frameHeight > 0) {
        greyBytes = cv::Mat::zeros(frameHeight, frameWidth, CV_8UC1);
        greyScratch = cv::Mat::zeros(frameHeight, frameWidth, CV_32FC1);
        refGrey = cv::Mat::zeros(frameHeight, frameWidth, CV_32FC1);
        firstFrame = cv::Mat::zeros(frameHeight, frameWidth, CV_8UC3);
        reducedRef = cv::Mat::zeros(frameHeight / sampleFactor, frameWidth / sampleFactor, CV_32FC1);
        lastGrey = cv::Mat::zeros(frameHeight, frameWidth, CV_32FC1);
        candidateGrey = cv::Mat::zeros(frameHeight, frameWidth, CV_32FC1);
        const std::size_t bytes = static_cast<std::size_t>(frameWidth) * frameHeight;
        // Larger frames mean fewer kept keyframes, but at least 4 and at most kKeyframeLimit. The
        // same number is reserved below, so the vector does not reallocate later.
        keyframeLimit = static_cast<int>(std::clamp<std::size_t>(kKeyframeBytes / bytes, 4, kKeyframeLimit));
        keyframes.reserve(keyframeLimit);
        rankedKeyframes.reserve(keyframeLimit);
        scoreMatcher.prepare(tmplSize + 2 * marginX, tmplSizeY + 2 * marginY);
        templateMatcher.prepare(searchSizeX, searchSizeY);
    }
}

CKvProcessor::~CKvProcessor()
{
    // The registration thread pushes frames into the canvas, so it has to end first.
    stop();
    // The canvas thread reports into this object: end it before the members go.
    canvas.shutdown();
}

void CKvProcessor::canvasEventThunk(void* self, int code)
{
    static_cast<CKvProcessor*>(self)->onCanvasEvent(code);
}

// Reached through the thunk from the canvas thread, so it only sets flags, which updateCanvas
// reads with exchange, and passes on the codes from StitchFailed to StitchGrown. That range test
// relies on the numeric order of the event codes.
void CKvProcessor::onCanvasEvent(int code)
{
    updated = 1;
    if (code == StitchGrowing)
        sizeChanged = 1;
    if (code >= StitchFailed && code <= StitchGrown)
        sendEvent(code);
}

void CKvProcessor::sendEvent(int code)
{
    if (onEvent)
        onEvent(owner, code);
}

// Does nothing while a thread object exists, even one whose loop ended on a failure; stop must
// come first to reset it.
void CKvProcessor::start()
{
    if (worker)
        return;
    running = true;
    worker = std::make_unique<std::thread>(&CKvProcessor::run, this);
    state = 1;
}

// Must not be called from a callback on the registration thread, which would then try to join
// itself. A frame being processed is finished first, as run tests running only between frames.
void CKvProcessor::stop()
{
    {
        std::lock_guard<std::mutex> guard(queueLock);
        running = false;
    }
    queueWake.notify_all();
    taken.notify_all();
    if (worker && worker->joinable())
        worker->join();
    worker.reset();
    // Frames queued before the stop are not registered by a later start, nor held until then.
    std::lock_guard<std::mutex> guard(queueLock);
    queue.clear();
}

void CKvProcessor::getCanvasRect(int& x, int& y, int& w, int& h) const
{
    canvas.stitchedRect(x, y, w, h);
}

void CKvProcessor::pushFrame(const unsigned char* data, int width, int height, int bits, std::size_t stride)
{
    pushFrameAndWait(data, width, height, bits, stride, -1);
}

// Copies the frame into the queue and, with a timeout of 0 or more, waits for the loop to reach
// it. True after waiting means the loop has moved past this frame: it may have been skipped for a
// sharper one or dropped from a full queue. With a negative timeout true only means it was queued.
bool CKvProcessor::pushFrameAndWait(const unsigned char* data, int width, int height, int bits, std::size_t stride,
                                    int timeoutMs)
{
    // A frame of another size than the processor was made for would break the canvas geometry.
    if (!running || !data || width != frameWidth || height != frameHeight)
        return false;
    // A row pitch shorter than a row of pixels cannot be a frame of this size.
    const std::size_t rowBytes = (static_cast<std::size_t>(width) * frameBitsPerPixel(format) + 7) / 8;
    if (stride != 0 && stride < rowBytes)
        return false;
    cv::Mat frame = frameToMat(format, data, width, height, stride, true);
    // For FrameRgb8, frameToMat returns a header over the caller's memory, which may be gone when
    // the registration thread gets to it. The other formats already own new memory and need no
    // second copy.
    if (frame.data == data)
        frame = frame.clone();
    std::uint64_t sequence;
    {
        // running is tested again under the lock, because stop may have run during the conversion
        // above and a frame queued after its clear would stay there.
        std::lock_guard<std::mutex> guard(queueLock);
        if (!running)
            return false;
        // A full queue loses its oldest frame, so pushing does not wait for a slow registration
        // and the queue holds at most kQueueLimit frames.
        if (queue.size() > static_cast<std::size_t>(kQueueLimit - 1))
            queue.pop_front();
        sequence = nextSequence++;
        queue.push_back({std::move(frame), sequence});
    }
    queueWake.notify_all();
    if (timeoutMs < 0)
        return true;
    std::unique_lock<std::mutex> guard(queueLock);
    taken.wait_for(guard, std::chrono::milliseconds(timeoutMs),
                   [&] { return takenSequence >= sequence || !running; });
    return takenSequence >= sequence;
}

// The registration thread. Any error while a frame is processed ends the loop and is reported as
// event 2 (out of memory) or 1.
void CKvProcessor::run()
{
    while (running) {
        cv::Mat winner;
        std::uint64_t sequence = 0;
        int choiceFailure = 0;
        {
            std::unique_lock<std::mutex> guard(queueLock);
            if (queue.empty() || paused) {
                queueWake.wait_for(guard, std::chrono::milliseconds(kIdleSleepMs));
                continue;
            }
            try {
                const int candidates = std::min<int>(kChoiceWindow, static_cast<int>(queue.size()));
                int best = 0;
                double bestSharpness = -1;
                // The sharpest of the oldest kChoiceWindow frames wins, and a tie goes to the
                // older one. With sharpness 0.10, 0.25 and 0.20 the second wins, the first is
                // discarded with it and the third stays queued for the next round.
                for (int i = 0; i < candidates; ++i) {
                    const double s = sharpness(reduced(queue[i].frame, sampleFactor));
                    if (s > bestSharpness) {
                        bestSharpness = s;
                        best = i;
                    }
                }
                frameSharpness = bestSharpness;
                winner = queue[best].frame;
                sequence = queue[best].sequence;
                queue.erase(queue.begin(), queue.begin() + best + 1);
            } catch (const cv::Exception& e) {
                choiceFailure = isOutOfMemory(e) ? StitchNoMemory : StitchFailed;
            } catch (const std::bad_alloc&) {
                choiceFailure = StitchNoMemory;
            } catch (...) {
                choiceFailure = StitchFailed;
            }
            if (choiceFailure) {
                sequence = queue.front().sequence;
                queue.pop_front();
            }
        }
        int failure = choiceFailure;
        try {
            if (!failure)
                processFrame(winner);
        } catch (const cv::Exception& e) {
            failure = isOutOfMemory(e) ? StitchNoMemory : StitchFailed;
        } catch (const std::bad_alloc&) {
            failure = StitchNoMemory;
        } catch (...) {
            failure = StitchFailed;
        }
        winner = cv::Mat();
        // A failure ends the loop, but the frame's sequence is still recorded below, so its waiter
        // need not sit out the timeout.
        if (failure) {
            running = false;
            sendEvent(failure);
        }
        {
            std::lock_guard<std::mutex> guard(queueLock);
            takenSequence = std::max(takenSequence, sequence);
        }
        taken.notify_all();
    }
    taken.notify_all();
}

// While paused, frames are still queued and the oldest fall out at the limit; a frame already
// being processed is completed.
void CKvProcessor::setPaused(bool value)
{
    {
        std::lock_guard<std::mutex> guard(queueLock);
        paused = value;
    }
    queueWake.notify_all();
}

std::size_t CKvProcessor::queuedFrames()
{
    std::lock_guard<std::mutex> guard(queueLock);
    return queue.size();
}

// Registers a frame on the caller's own thread without the queue. It uses the same buffers and
// track as run, so it must not be called while the registration thread works.
void CKvProcessor::registerNow(const cv::Mat& frame)
{
    frameSharpness = sharpness(reduced(frame, sampleFactor));
    processFrame(frame);
}

// Places one frame: the first becomes the reference, later ones are measured against it by
// classifyShift and passed to updateCanvas. Afterwards a sharp keyframe far from the reference may
// replace it. frameSharpness must already hold this frame's value, as both callers see to.
void CKvProcessor::processFrame(const cv::Mat& frame)
{
    // The grey buffers are kept from frame to frame (no large allocation per frame).
    if (frame.channels() == 1)
        frame.copyTo(greyBytes);
    else
        cv::cvtColor(frame, greyBytes, frame.channels() == 4 ? cv::COLOR_RGBA2GRAY : cv::COLOR_RGB2GRAY);
    greyBytes.convertTo(greyScratch, CV_32F);
    const cv::Mat& grey = greyScratch;

    if (refImage.empty()) {
        refImage = frame;
        greyScratch.copyTo(refGrey);
        reducedRefValid = false;
        const cv::Rect centre = cv::Rect((frame.cols - tmplSize) / 2, (frame.rows - tmplSizeY) / 2, tmplSize, tmplSizeY) &
                                cv::Rect(0, 0, frame.cols, frame.rows);
        refSharpness = sharpness(frame(centre));
        // Adding 0.05 before lround moves the rounding limit slightly: 2.46 becomes 3 and -2.52
        // becomes -2.
        updateCanvas(frame, static_cast<int>(std::lround(refX + 0.05)), static_cast<int>(std::lround(refY + 0.05)),
                     QualityKeyframe, refSharpness);
        rememberKeyframe(refX, refY);
        return;
    }

    const int stateBefore = state;
    double dx = 0;
    double dy = 0;
    relocated = false;
    // On success this moves posX and posY; on failure they keep the last good place, which is then
    // what the canvas gets for this frame.
    int quality = classifyShift(grey, refGrey, dx, dy);
    const int x = static_cast<int>(std::lround(posX + 0.05));
    const int y = static_cast<int>(std::lround(posY + 0.05));
    if (relocated) {
        // Found again, possibly far from where the track was: the mosaic's key starts afresh.
        canvas.restartKey();
        jumped = false;
    }
    bool renewed = false;
    // jumped still carries what updatePosition said about the previous frame. The frame after a
    // jump is therefore handed over as lost, and updateCanvas sets jumped afresh for the next one.
    if (jumped) {
        updateCanvas(frame, x, y, QualityLost, frameSharpness);
        quality = QualityLost;
    } else {
        updateCanvas(frame, x, y, quality, frameSharpness);
        // The reference is replaced only once the shift passes 0.3 of the frame on one axis, which
        // is 576 pixels at a width of 1920. A positive dx means the frame's left edge lies dx
        // pixels into the reference: dx = 600 compares reference columns 600 to 1919 with frame
        // columns 0 to 1319.
        if (quality == QualityKeyframe &&
            (std::abs(dx) > kKeyShiftFraction * frame.cols || std::abs(dy) > kKeyShiftFraction * frame.rows)) {
            const int ax = static_cast<int>(std::abs(dx));
            const int ay = static_cast<int>(std::abs(dy));
            const int w = frame.cols - ax;
            const int h = frame.rows - ay;
            if (w > 0 && h > 0) {
                const cv::Rect inRef(dx > 0 ? static_cast<int>(dx) : 0, dy > 0 ? static_cast<int>(dy) : 0, w, h);
                const cv::Rect inFrame(dx <= 0 ? ax : 0, dy <= 0 ? ay : 0, w, h);
                const double refOverlap = sharpness(reduced(refImage(inRef), 4));
                const double frameOverlap = sharpness(reduced(frame(inFrame), 4));
                if (frameSharpness > kKeyMinSharpness && frameOverlap > kKeyOverlapRatio * refOverlap) {
                    refImage = frame;
                    // grey refers to greyScratch, so from here on it shows the old reference and
                    // must not be read again for this frame.
                    std::swap(refGrey, greyScratch);  // the old reference's buffer is reused next frame
                    // Has to be cleared with each change of refGrey, since registerFrame knows the
                    // buffer only by its address.
                    reducedRefValid = false;
                    refSharpness = frameSharpness;
                    // The reference keeps its measured place to a fraction of a pixel: only the
                    // placement on the canvas is whole pixels, so the rounding of each placement
                    // does not add up from reference to reference.
                    refX = posX;
                    refY = posY;
                    renewed = true;
                    rememberKeyframe(posX, posY);
                }
            }
        }
    }

    // The last registered frame that did not become the reference stands by, should the next
    // frame be out of the reference's reach (its buffer is swapped, not copied).
    if ((quality == QualityKeyframe || quality == QualityTracked) && !renewed) {
        std::swap(greyScratch, lastGrey);
        lastImage = frame;
        lastX = posX;
        lastY = posY;
        lastValid = true;
        lastTried = false;
    } else if (renewed) {
        lastValid = false;
        lastImage = cv::Mat();
    }

    // StitchFound needs a full keyframe, not just a tracked frame, and a track that was already
    // lost before this frame.
    if (stateBefore == 2 && state == 2 && quality == QualityKeyframe) {
        state = 1;
        sendEvent(StitchFound);
    }
}

// Turns the measured score into a quality and updates the track. While locked, a clear margin or a
// strong score is enough; without a lock both are needed. With score 0.85 and aux 0.15 the margin
// of 0.70 passes while locked, but without a lock the score is not above 0.9 and relocate is
// tried.
int CKvProcessor::classifyShift(const cv::Mat& cur, const cv::Mat& ref, double& dx, double& dy)
{
    auto [score, aux] = registerFrame(cur, ref, dx, dy);
    bool ok = locked ? ((score - aux > kLockedMargin || score > kStrongScore) && frameSharpness > kMinSharpnessLocked)
                     : (score - aux > kUnlockedMargin && score > kStrongScore);
    // relocate overwrites dx, dy and score only when it succeeds, so otherwise the lost test below
    // still judges the first measurement.
    if (!ok && relocate(cur, dx, dy, score)) {
        // Registered against the last frame or an earlier reference, which is the reference now.
        ok = true;
        relocated = true;
        ++counts.relocated;
    }
    locked = ok;
    if (ok) {
        posX = dx + refX;
        posY = dy + refY;
        okCount += 1;
        // okCount counts successes since the last keyframe and is not reset by a failure between
        // them. A frame with a doubtful peak thus becomes a keyframe at the eleventh success,
        // provided it is sharp enough.
        if (((score > kKeyScore && unique) || okCount > kOkRunForKey) && frameSharpness > kMinKeySharpness) {
            okCount = 0;
            badCount = 0;
            return QualityKeyframe;
        }
        return QualityTracked;
    }
    // Lost means a large shift with some score behind it, or too many poor frames: badCount grows
    // by one for each weak frame scoring below 0.3, so after nine of them the next failure counts
    // as lost. A keyframe sets it back to 0.
    const bool far = ((std::abs(dx) > kFarFraction * cur.cols || std::abs(dy) > kFarFraction * cur.rows) &&
                      score > kFarScore) ||
                     badCount > kBadRunForLost;
    if (state == 2) {
        if (far)
            return QualityLost;
    } else if (far) {
        state = 2;
        sendEvent(StitchLost);
        return QualityLost;
    }
    if (score < kLowScore)
        badCount += 1;
    return QualityWeak;
}

// Stores the current frame as a place to come back to; greyBytes and refGrey must both show it.
// The first keyframe found less than a quarter of the frame away on both axes is overwritten, so
// the list spreads over the mosaic: at 1920 x 1080 a new one at (400, 200) can replace one at (0,
// 0).
void CKvProcessor::rememberKeyframe(double x, double y)
{
    if (greyBytes.empty() || refGrey.empty())
        return;
    Keyframe* slot = nullptr;
    for (Keyframe& k : keyframes)
        if (std::abs(k.x - x) < frameWidth / 4 && std::abs(k.y - y) < frameHeight / 4) {
            slot = &k;
            break;
        }
    if (!slot) {
        if (static_cast<int>(keyframes.size()) >= keyframeLimit) {
            // The oldest goes; its buffers take the new one.
            std::rotate(keyframes.begin(), keyframes.begin() + 1, keyframes.end());
        } else {
            keyframes.emplace_back();
        }
        slot = &keyframes.back();
    }
    greyBytes.copyTo(slot->grey);
    cv::resize(refGrey, slot->reduced, cv::Size(refGrey.cols / sampleFactor, refGrey.rows / sampleFactor), 0, 0,
               cv::INTER_LINEAR);
    // Stored exactly as given, because relocate finds the reference's own entry by comparing these
    // numbers with refX and refY for equality.
    slot->x = x;
    slot->y = y;
}

// Tries other references after the current one failed: first the last registered frame, then the
// best-ranked earlier keyframes. The first that passes takes over as reference, with its place,
// and dx, dy and score then refer to it. On false the reference is unchanged.
bool CKvProcessor::relocate(const cv::Mat& cur, double& dx, double& dy, double& score)
{
    // The strict rule of a frame registered without a track to follow.
    auto registers = [this](double s, double a) {
        return s - a > kUnlockedMargin && s > kStrongScore && frameSharpness > kMinSharpnessLocked;
    };
    // (Places are copied, never recomputed: the reference's own picture has exactly its place.)
    // The last registered frame does not change while frames fail: it is tried once.
    if (lastValid && !lastTried && (lastX != refX || lastY != refY)) {
        lastTried = true;
        double cdx = 0, cdy = 0;
        const auto [s, a] = registerFrame(cur, lastGrey, cdx, cdy);
        if (registers(s, a)) {
            // The swap makes the matched buffer the reference without a copy and leaves the old
            // reference in lastGrey, so lastValid has to be cleared below.
            std::swap(refGrey, lastGrey);
            refImage = lastImage;
            refX = lastX;
            refY = lastY;
            reducedRefValid = false;
            lastValid = false;
            lastImage = cv::Mat();
            dx = cdx;
            dy = cdy;
            score = s;
            return true;
        }
    }
    if (keyframes.empty())
        return false;
    // The earlier references most like the frame, by the peak of the reduced pictures' phase
    // correlation (the reduced frame is still in the coarse stage's buffer: every registration
    // of this frame reduced the same picture).
    const cv::Mat& small = coarse.reducedCur;
    std::vector<std::pair<double, int>>& ranked = rankedKeyframes;
    ranked.clear();
    for (int i = 0; i < static_cast<int>(keyframes.size()); ++i) {
        const Keyframe& k = keyframes[i];
        if ((k.x == refX && k.y == refY) || k.reduced.size() != small.size())
            continue;
        double response = 0;
        cv::phaseCorrelate(small, k.reduced, cv::noArray(), &response);
        ranked.emplace_back(response, i);
    }
    const int tries = std::min<int>(kRelocateCandidates, static_cast<int>(ranked.size()));
    std::partial_sort(ranked.begin(), ranked.begin() + tries, ranked.end(),
                      [](const auto& a, const auto& b) { return a.first > b.first; });

    for (int t = 0; t < tries; ++t) {
        // Pictures with nothing in common peak at about 0.1; overlapping ones well above 0.3.
        if (ranked[t].first < kRelocateResponse)
            break;
        const Keyframe& k = keyframes[ranked[t].second];
        k.grey.convertTo(candidateGrey, CV_32F);
        double cdx = 0, cdy = 0;
        const auto [s, a] = registerFrame(cur, candidateGrey, cdx, cdy);
        if (registers(s, a)) {
            std::swap(refGrey, candidateGrey);
            refImage = k.grey;
            refX = k.x;
            refY = k.y;
            reducedRefValid = false;
            dx = cdx;
            dy = cdy;
            score = s;
            return true;
        }
    }
    return false;
}

// Measures the shift in two steps: coarseShift predicts it on reduced pictures and picks the
// template, then matchFeatures refines it. If the features fail or the prediction lies outside the
// reference, templateShift takes over. The result is the score and a background level aux; dx and
// dy tell where the frame's origin lies in ref.
std::pair<double, double> CKvProcessor::registerFrame(const cv::Mat& cur, const cv::Mat& ref, double& dx, double& dy)
{
    // The reduced reference changes only with the reference.
    if (&ref != &refGrey || !reducedRefValid) {
        cv::resize(ref, reducedRef, cv::Size(ref.cols / sampleFactor, ref.rows / sampleFactor), 0, 0, cv::INTER_LINEAR);
        reducedRefValid = &ref == &refGrey;
    }
    double coarseScore = 0;
    const cv::Point2d coarse = coarseShift(cur, reducedRef, coarseScore);
    const int sx = static_cast<int>(coarse.x);
    const int sy = static_cast<int>(coarse.y);

    const cv::Mat templ = cur(cv::Rect(tmplX, tmplY, tmplSize, tmplSizeY));
    const int predictedX = sampleFactor * sx + tmplX;
    const int predictedY = sampleFactor * sy + tmplY;
    int cornerX = predictedX + tmplSize > ref.cols ? ref.cols - searchSizeX - 1 : predictedX;
    int cornerY = predictedY + tmplSizeY > ref.rows ? ref.rows - searchSizeY - 1 : predictedY;
    cornerX = std::max(cornerX, 0);
    cornerY = std::max(cornerY, 0);
    cv::Point2d match;
    {
        const cv::Mat region = ref(cv::Rect(cornerX, cornerY, tmplSize, tmplSizeY));
        match = matchFeatures(templ, region);
    }
    const bool failed = match.x == kFeatureFailure || predictedX < 0 || predictedX > ref.cols || predictedY < 0 ||
                        predictedY > ref.rows;
    unique = true;

    double score = 0;
    double aux = 0;
    if (!failed) {
        ++counts.featurePath;
        // The feature shift is measured inside the region that was searched; where that region
        // had to be moved back inside the reference, its real corner counts.
        dx = cornerX - tmplX + match.x;
        dy = cornerY - tmplY + match.y;
        // The score window is the template at the found shift plus a margin on each side. With the
        // template at x 400, the region's corner at 700 and a match of 3.4, dx is 303.4 and wx is
        // 703 - marginX.
        int wx = tmplX + static_cast<int>(std::lround(dx)) - marginX;
        int wy = tmplY + static_cast<int>(std::lround(dy)) - marginY;
        const int ww = tmplSize + 2 * marginX;
        const int wh = tmplSizeY + 2 * marginY;
        wx = std::max(wx, 0);
        wy = std::max(wy, 0);
        if (wx + ww > ref.cols)
            wx = ref.cols - ww - 1;
        if (wy + wh > ref.rows)
            wy = ref.rows - wh - 1;
        scoreMatcher.match(ref(cv::Rect(wx, wy, ww, wh)), templ, scoreMap);
        double maxValue = 0;
        cv::Point peakAt;
        cv::minMaxLoc(scoreMap, nullptr, &maxValue, nullptr, &peakAt);
        score = maxValue;
        refineByScorePeak(scoreMap, peakAt, wx - tmplX, wy - tmplY, dx, dy);
        // A map that is high all over raises aux, so score - aux shrinks where the template fits
        // nearly everywhere.
        aux = 1.3 * cv::sum(scoreMap)[0] / (static_cast<double>(matchSizeX) * matchSizeY) * 0.25;
        return {score, aux};
    }

    ++counts.templatePath;
    std::tie(score, aux) = templateShift(cur, ref, dx, dy);
    // Zeros mean that coarseShift was sure enough and chose no alternative. Otherwise the template
    // and window for the second-best coarse shift replace the first ones and are measured once.
    if (score < kRetryScore && (altTmplX != 0 || altTmplY != 0)) {
        ++counts.templateRetry;
        tmplX = altTmplX;
        tmplY = altTmplY;
        searchX = altSearchX;
        searchY = altSearchY;
        std::tie(score, aux) = templateShift(cur, ref, dx, dy);
    }
    return {score, aux};
}

cv::Point2d CKvProcessor::coarseShift(const cv::Mat& cur, const cv::Mat& reducedRef, double& bestScore)
{
    tmplX = tmplY = searchX = searchY = 0;
    altTmplX = altTmplY = altSearchX = altSearchY = 0;
    cv::Mat& small = coarse.reducedCur;
    cv::resize(cur, small, cv::Size(cur.cols / sampleFactor, cur.rows / sampleFactor), 0, 0, cv::INTER_LINEAR);

    const int f = cv::getOptimalDFTSize(small.cols);
    const int g = cv::getOptimalDFTSize(small.rows);
    cv::Point2d phase;
    if (f == small.cols && g == small.rows) {
        phase = cv::phaseCorrelate(small, reducedRef);
    } else {
        cv::copyMakeBorder(small, coarse.paddedCur, 0, g - small.rows, 0, f - small.cols, cv::BORDER_REPLICATE);
        cv::copyMakeBorder(reducedRef, coarse.paddedRef, 0, g - reducedRef.rows, 0, f - reducedRef.cols,
                           cv::BORDER_REPLICATE);
        phase = cv::phaseCorrelate(coarse.paddedCur, coarse.paddedRef);
    }
    const int px = static_cast<int>(std::lround(phase.x));
    const int py = static_cast<int>(std::lround(phase.y));

    // Phase correlation only knows the shift modulo the transform size: try the wrapped ones.
    bestScore = -1;
    double secondScore = -1;
    cv::Point best(px, py);
    altShiftX = px;
    altShiftY = py;
    // Half steps try five values per axis when the transform size is even: with f = 192 and px =
    // -60 these are -252, -156, -60, 36 and 132. Those without enough overlap score 0 in
    // candidateScore.
    const int stepI = std::max(1, f / 2);
    const int stepJ = std::max(1, g / 2);
    for (int i = -f; i <= f; i += stepI) {
        for (int j = -g; j <= g; j += stepJ) {
            const cv::Point candidate(i + px, j + py);
            const double score = candidateScore(reducedRef, small, candidate);
            if (score > bestScore) {
                // The displaced best becomes the second choice, so altShiftX and altShiftY hold
                // the runner-up whatever order the candidates come in.
                secondScore = bestScore;
                altShiftX = best.x;
                altShiftY = best.y;
                bestScore = score;
                best = candidate;
            } else if (score > secondScore) {
                secondScore = score;
                altShiftX = candidate.x;
                altShiftY = candidate.y;
            }
        }
    }

    // Squared Laplacian values measure detail, and the integral image lets chooseTemplate sum a
    // block of any size from four reads.
    cv::Laplacian(small, coarse.laplace, CV_32F, 1, 1, 0, cv::BORDER_DEFAULT);
    cv::multiply(coarse.laplace, coarse.laplace, coarse.laplace);
    cv::integral(coarse.laplace, coarse.energy, CV_64F);
    const cv::Mat& energy = coarse.energy;

    chooseTemplate(energy, best, cur.cols, cur.rows, tmplX, tmplY, searchX, searchY);
    if (bestScore < kAltScore)
        chooseTemplate(energy, cv::Point(static_cast<int>(altShiftX), static_cast<int>(altShiftY)), cur.cols, cur.rows,
                       altTmplX, altTmplY, altSearchX, altSearchY);
    return cv::Point2d(best.x, best.y);
}

// Gives the cosine between the two overlaps at one shift, from 0 to 1. An overlap whose shorter
// side is below a tenth of the reference's longer side gives 0; for 192 x 108 that means below 19
// pixels.
double CKvProcessor::candidateScore(const cv::Mat& reducedRef, const cv::Mat& reducedCur, cv::Point shift)
{
    const int w = reducedCur.cols - std::abs(shift.x);
    const int h = reducedCur.rows - std::abs(shift.y);
    if (std::min(w, h) < std::max(reducedRef.cols / 10, reducedRef.rows / 10) || w <= 0 || h <= 0)
        return 0;
    const cv::Rect inRef(shift.x >= 1 ? shift.x : 0, shift.y >= 1 ? shift.y : 0, w, h);
    const cv::Rect inCur(shift.x < 1 ? -shift.x : 0, shift.y < 1 ? -shift.y : 0, w, h);
    if ((inRef & cv::Rect(0, 0, reducedRef.cols, reducedRef.rows)) != inRef)
        return 0;
    cv::Mat a;
    cv::Mat b;
    // Converting to CV_8U cuts negative differences to 0, so only parts brighter than the mean
    // take part: with a mean of 100, 130 gives 30 and 90 gives 0. A flat overlap becomes all zeros
    // and scores 0.
    cv::Mat(reducedRef(inRef) - cv::mean(reducedRef(inRef))).convertTo(a, CV_8U);
    cv::Mat(reducedCur(inCur) - cv::mean(reducedCur(inCur))).convertTo(b, CV_8U);
    const double ab = a.dot(b);
    const double denominator = std::sqrt(b.dot(b) * a.dot(a));
    return denominator > 0 ? ab / denominator : 0;
}

// Searches the part of the reduced frame that overlaps the reference at shift for the block with
// the most detail, and scales it back by 10, the reduction this method counts on. The block takes
// the larger of match and template size, so both kinds of template fit at the returned corner.
void CKvProcessor::chooseTemplate(const cv::Mat& energy, cv::Point shift, int width, int height, int& outTmplX,
                                  int& outTmplY, int& outSearchX, int& outSearchY) const
{
    const int blockW = matchSizeX < tmplSize ? tmplSize / 10 : matchSizeX / 10;
    const int blockH = matchSizeY < tmplSizeY ? tmplSizeY / 10 : matchSizeY / 10;
    const int sx = shift.x;
    const int sy = shift.y;
    // For sx = -30 the first 30 columns have no counterpart in the reference, so the search starts
    // at 31; for a positive sx the right end is cut instead.
    const int x0 = sx <= 0 ? 1 - sx : 1;
    const int x1 = (sx <= 0 ? energy.cols - 2 : energy.cols - sx - 2) - blockW;
    const int y0 = sy <= 0 ? 1 - sy : 1;
    const int y1 = (sy <= 0 ? energy.rows - 2 : energy.rows - sy - 2) - blockH;
    double best = -1;
    int bestX = 0;
    int bestY = 0;
    for (int x = x0; x <= x1; ++x) {
        for (int y = y0; y <= y1; ++y) {
            const double sum = std::abs(energy.at<double>(y, x + blockW) + energy.at<double>(y + blockH, x) -
                                        energy.at<double>(y + blockH, x + blockW) - energy.at<double>(y, x));
            if (sum > best) {
                best = sum;
                bestX = x;
                bestY = y;
            }
        }
    }
    // Keeps the template off the frame's edges: at width 1920 with a block of 30, the corner goes
    // no further than 1614. An empty search range leaves bestX at 0, which gives 5.
    outTmplX = std::min(std::max(10 * bestX, 5), width - 10 * blockW - 6);
    outTmplY = std::min(std::max(10 * bestY, 5), height - 10 * blockH - 6);
    // Centres the window on the predicted place: a template at 400 with sx = 20 and match size 190
    // starts the window at 410, which leaves 190 pixels on both sides of 600 to 790. Near a border
    // it is pushed back in.
    outSearchX = std::min(std::max(outTmplX + 10 * sx - matchSizeX, 0), width - searchSizeX - 1);
    outSearchY = std::min(std::max(10 * sy + outTmplY - matchSizeY, 0), height - searchSizeY - 1);
}

// Slides a match-size template over the search window and reads the shift from the best peak. It
// needs the template and search corners set by coarseShift or by the retry in registerFrame. aux
// is the mean of the positive map values.
std::pair<double, double> CKvProcessor::templateShift(const cv::Mat& cur, const cv::Mat& ref, double& dx, double& dy)
{
    const cv::Mat templ = cur(cv::Rect(tmplX, tmplY, matchSizeX, matchSizeY));
    const cv::Mat window = ref(cv::Rect(searchX, searchY, searchSizeX, searchSizeY));
    cv::Mat& map = templateMap;
    templateMatcher.match(window, templ, map);

    double peak = 0;
    cv::Point peakAt;
    cv::minMaxLoc(map, nullptr, &peak, nullptr, &peakAt);
    const cv::Point2d centre = weightedCentroid(map, peakAt, cv::Size(5, 5), nullptr);
    dx = searchX - tmplX + centre.x;
    dy = searchY - tmplY + centre.y;
    // The window's centroid leans towards the whole-pixel peak; the parabola through the peak
    // does not (the shift of a stage that stops between pixels).
    refineByScorePeak(map, peakAt, searchX - tmplX, searchY - tmplY, dx, dy);

    double positiveSum = 0;
    int count = 0;
    for (int y = 0; y < map.rows; ++y) {
        const float* row = map.ptr<float>(y);
        for (int x = 0; x < map.cols; ++x) {
            if (row[x] > 0) {
                positiveSum += row[x];
                ++count;
            }
        }
    }
    const double aux = count > 0 ? positiveSum / count : 0;

    // Keeps the blanked square inside the map: with 381 columns and a peak at 375 it starts at 341
    // instead of 355.
    auto corner = [](int at, int size) {
        int c = at - kPeakWindow / 2;
        if (at + kPeakWindow / 2 > size)
            c = size - kPeakWindow;
        return std::max(c, 0);
    };
    const cv::Rect around =
        cv::Rect(corner(peakAt.x, map.cols), corner(peakAt.y, map.rows), kPeakWindow, kPeakWindow) &
        cv::Rect(0, 0, map.cols, map.rows);
    // This destroys the map, so the centroid, the parabola and the mean have to be taken before.
    map(around).setTo(0);
    double second = 0;
    cv::minMaxLoc(map, nullptr, &second);
    // A second peak nearly as high makes the place ambiguous, such as 0.90 against 0.82.
    // classifyShift then withholds the quick way to a keyframe.
    if (std::abs(second - peak) < kPeakGap && peak < kCertainPeak)
        unique = false;
    return {peak, aux};
}

// The feature shift is the mean of displacements between keypoints found at whole pixels, and a
// few of its 20-30 samples one pixel off move it by up to half a pixel; the score's correlation
// of the whole o x o template peaks where the pictures agree best. When that peak lies within
// kRefinePeakReach of the feature shift, it gives the shift: its whole-pixel place refined by a
// parabola through the peak and its two neighbours on each axis. Otherwise the feature shift
// stands.
void CKvProcessor::refineByScorePeak(const cv::Mat& map, cv::Point peak, int offsetX, int offsetY, double& dx,
                                     double& dy)
{
    // A peak on the border has no neighbour on one side, so dx and dy keep their values.
    if (map.type() != CV_32FC1 || peak.x < 1 || peak.y < 1 || peak.x > map.cols - 2 || peak.y > map.rows - 2)
        return;
    const double px = offsetX + peak.x;
    const double py = offsetY + peak.y;
    if (std::abs(px - dx) > kRefinePeakReach || std::abs(py - dy) > kRefinePeakReach)
        return;
    // Vertex of the parabola through three neighbouring values. For 0.80, 0.90 and 0.86 the curve
    // is -0.14 and the result 0.5 * -0.06 / -0.14 = 0.21, towards the larger neighbour. A flat or
    // upward curve has no maximum and gives 0.
    auto vertex = [](double before, double at, double after) {
        const double curve = before - 2 * at + after;
        if (curve >= 0)
            return 0.0;
        return std::clamp(0.5 * (before - after) / curve, -0.5, 0.5);
    };
    const float* row = map.ptr<float>(peak.y);
    const double c = row[peak.x];
    dx = px + vertex(row[peak.x - 1], c, row[peak.x + 1]);
    dy = py + vertex(map.at<float>(peak.y - 1, peak.x), c, map.at<float>(peak.y + 1, peak.x));
}

cv::Point2d CKvProcessor::weightedCentroid(const cv::Mat& map, cv::Point peak, cv::Size window, double* mean)
{
    if (map.type() != CV_32FC1)
        throw cv::Exception(cv::Error::StsAssert, "CV_32FC1 == src.type()", "CKvProcessor::weightedCentroid",
                            __FILE__, __LINE__);
    const int hw = window.width / 2;
    const int hh = window.height / 2;
    const int x0 = std::max(peak.x - hw, 0);
    const int x1 = std::min(peak.x + hw, map.cols - 1);
    const int y0 = std::max(peak.y - hh, 0);
    const int y1 = std::min(peak.y + hh, map.rows - 1);
    // Starting just above 0 makes a window of zeros give 0 / epsilon and not 0 / 0.
    double sum = kCentroidEpsilon;
    double sumX = 0;
    double sumY = 0;
    int cells = 0;
    for (int y = y0; y <= y1; ++y) {
        const float* row = map.ptr<float>(y);
        for (int x = x0; x <= x1; ++x) {
            sum += row[x];
            sumX += x * static_cast<double>(row[x]);
            sumY += y * static_cast<double>(row[x]);
            ++cells;
        }
    }
    if (mean && cells > 0)
        *mean = sum / cells;
    return cv::Point2d(sumX / sum, sumY / sum);
}

// Returns the mean feature displacement from templ to region, or kFeatureFailure in both
// coordinates, which registerFrame tests in x. FAST corners are described by ORB, matched, and
// filtered before estimateShift averages them.
cv::Point2d CKvProcessor::matchFeatures(const cv::Mat& templ, const cv::Mat& region)
{
    const cv::Point2d failure(kFeatureFailure, kFeatureFailure);
    if (templ.empty() || region.empty())
        return failure;
    // The buffers stay with the processor from frame to frame.
    cv::Mat& t8 = features.templ8;
    cv::Mat& r8 = features.region8;
    templ.convertTo(t8, CV_8U);
    region.convertTo(r8, CV_8U);

    std::vector<cv::KeyPoint>& keysT = features.keysT;
    std::vector<cv::KeyPoint>& keysR = features.keysR;
    // Not every OpenCV call empties the lists it fills: they are emptied here.
    keysT.clear();
    keysR.clear();
    cv::FAST(t8, keysT, fastThreshold(t8), true, cv::FastFeatureDetector::TYPE_9_16);
    cv::FAST(r8, keysR, fastThreshold(r8), true, cv::FastFeatureDetector::TYPE_9_16);
    cv::Mat& descT = features.descT;
    cv::Mat& descR = features.descR;
    orb->compute(t8, keysT, descT);
    orb->compute(r8, keysR, descR);
    if (keysT.empty() || keysR.empty() || descT.empty() || descR.empty())
        return failure;

    std::vector<std::vector<cv::DMatch>>& matches = features.matches;
    matches.clear();
    matcher->knnMatch(descT, descR, matches, 2);
    std::vector<cv::Point2f>& p1 = features.p1;
    std::vector<cv::Point2f>& p2 = features.p2;
    p1.clear();
    p2.clear();
    for (const auto& list : matches) {
        // A pair counts only when its best match is clearly nearer than the second: 20 against 40
        // passes, 30 against 40 does not. Two distances of 0 give NaN, which fails the comparison.
        if (list.size() == 2 && list[0].distance / list[1].distance <= kRatioTest) {
            p1.push_back(keysT[list[0].queryIdx].pt);
            p2.push_back(keysR[list[0].trainIdx].pt);
        }
    }
    const double rejectRatio = matches.empty() ? 1.0 : 1.0 - static_cast<double>(p1.size()) / matches.size();
    if (static_cast<int>(p1.size()) <= kMinMatches)
        return failure;

    if (static_cast<int>(p1.size()) >= kManyMatches)
        return estimateShift(p1, p2, p1, p2, kChainLong, rejectRatio);

    // Keep the pairs whose displacement agrees with most of their neighbours in the list.
    const int n = static_cast<int>(p1.size());
    std::vector<cv::Point2f> kept1;
    std::vector<cv::Point2f> kept2;
    for (int i = 0; i < n; ++i) {
        int disagree = 0;
        for (int k = 1; k <= kSuccessors; ++k) {
            // Past the end the comparison goes on near the start of the list. Index k is valid
            // only if n exceeds kSuccessors, so kMinMatches must not be set below kSuccessors.
            const int j = i + k < n ? i + k : k;
            const cv::Point2f u1 = p1[i] - p1[j];
            const cv::Point2f u2 = p2[i] - p2[j];
            const double longer = std::max(std::hypot(u1.x, u1.y), std::hypot(u2.x, u2.y));
            // Equals 1 for equal vectors and falls with both angle and difference in length: (10,
            // 0) against (8, 0) gives 80 / 100 = 0.8 and agrees, against (6, 0) it gives 0.6 and
            // does not.
            const double c = (static_cast<double>(u1.x) * u2.x + static_cast<double>(u1.y) * u2.y) / (longer * longer);
            if (c <= kAgreement)
                ++disagree;
        }
        if (disagree < kMaxDisagreements) {
            kept1.push_back(p1[i]);
            kept2.push_back(p2[i]);
        }
    }
    if (static_cast<int>(kept1.size()) < kMinMatches)
        return failure;
    return estimateShift(kept1, kept2, p1, p2, kChainShort, rejectRatio);
}

// Draws random chains of pairs and keeps the one whose point-to-point distances agree best between
// both pictures, as a pure shift leaves them unchanged. p1 and p2 feed the chains, while all1 and
// all2 check the answer against every ratio-tested pair.
cv::Point2d CKvProcessor::estimateShift(const std::vector<cv::Point2f>& p1, const std::vector<cv::Point2f>& p2,
                                        const std::vector<cv::Point2f>& all1, const std::vector<cv::Point2f>& all2,
                                        int chain, double rejectRatio)
{
    const cv::Point2d failure(kFeatureFailure, kFeatureFailure);
    if (p1.empty() || all1.empty() || chain <= 0)
        return failure;
    // A set randomSeed gives repeatable results; otherwise each call is seeded from the clock.
    const std::uint64_t seed =
        randomSeed ? *randomSeed
                   : static_cast<std::uint64_t>(std::chrono::system_clock::now().time_since_epoch().count());
    std::mt19937_64 generator(seed);
    std::uniform_int_distribution<std::size_t> pick(0, p1.size() - 1);

    double bestError = std::numeric_limits<double>::infinity();
    cv::Point2d bestSum;
    for (int iteration = 0; iteration < kIterations; ++iteration) {
        std::size_t previous = pick(generator);
        cv::Point2d sum(p2[previous].x - p1[previous].x, p2[previous].y - p1[previous].y);
        double error = 0;
        for (int k = 1; k < chain; ++k) {
            const std::size_t next = pick(generator);
            // Drawing the same pair twice in a row adds no error, but its displacement still
            // counts, so sum has exactly chain terms.
            if (next != previous) {
                const double d1 = std::hypot(p1[next].x - p1[previous].x, p1[next].y - p1[previous].y);
                const double d2 = std::hypot(p2[next].x - p2[previous].x, p2[next].y - p2[previous].y);
                error += std::abs(d1 - d2);
                previous = next;
            }
            sum.x += p2[next].x - p1[next].x;
            sum.y += p2[next].y - p1[next].y;
        }
        if (error < bestError) {
            bestError = error;
            bestSum = sum;
        }
    }
    const cv::Point2d estimate(bestSum.x / chain, bestSum.y / chain);
    if (bestError > kMaxChainError * chain)
        return failure;

    cv::Point2d average(0, 0);
    for (std::size_t i = 0; i < all1.size(); ++i) {
        average.x += all2[i].x - all1[i].x;
        average.y += all2[i].y - all1[i].y;
    }
    average.x /= static_cast<double>(all1.size());
    average.y /= static_cast<double>(all1.size());
    // Relative difference, with up to 0.6 pixels forgiven. kTinySum avoids a division by zero; an
    // estimate of 0 with a larger difference gives a huge value, which fails below.
    auto deviation = [](double a, double e) {
        const double d = std::abs(a - e);
        return d > kDeviationFloor ? d / (std::abs(e) + kTinySum) : 0.0;
    };
    const double worst = std::max(deviation(average.x, estimate.x), deviation(average.y, estimate.y));
    // With estimate 20, average 23 and 75 percent rejected, worst is 0.15 and the confidence 0.85
    // * 0.8 + 0.25 * 0.2 = 0.73, a failure. With worst at 0 it would be 0.85.
    const double confidence = (1 - worst) * 0.8 + (1 - rejectRatio) * 0.2;
    if (confidence < kMinConfidence)
        return failure;
    return estimate;
}

// Adapts the FAST threshold to the picture's contrast: differences between pixels 3 apart are
// split into a weak and a strong class, and 0.7 of the dividing value is used, held between
// kFastMin and kFastMax.
int CKvProcessor::fastThreshold(const cv::Mat& image)
{
    const int n = std::min(image.cols, image.rows) - 3;
    if (n <= 0)
        return kFastMin;
    cv::Mat image8;
    if (image.depth() == CV_8U)
        image8 = image;
    else
        image.convertTo(image8, CV_8U);
    cv::Mat across;
    cv::Mat down;
    cv::absdiff(image8(cv::Rect(0, 0, n, n)), image8(cv::Rect(3, 0, n, n)), across);
    cv::absdiff(image8(cv::Rect(0, 0, n, n)), image8(cv::Rect(0, 3, n, n)), down);

    double histogram[256] = {};
    double total = 0;
    for (int y = 0; y < n; ++y) {
        const unsigned char* a = across.ptr<unsigned char>(y);
        const unsigned char* d = down.ptr<unsigned char>(y);
        for (int x = 0; x < n; ++x) {
            const float value = 0.5f * a[x] + 0.5f * d[x];
            histogram[std::min(255, static_cast<int>(value))] += 1;
            total += value;
        }
    }
    int t = static_cast<int>(std::lround(total / (static_cast<double>(n) * n)));
    // Two-class threshold iteration; it may cycle between two values, so it is bounded.
    for (int round = 0; t < kFastMax && round < 256; ++round) {
        // The tiny start values make an empty class average 1 instead of NaN.
        double sum1 = kTinySum, count1 = kTinySum, sum2 = kTinySum, count2 = kTinySum;
        for (int i = 0; i < 256; ++i) {
            if (i <= t) {
                sum1 += i * histogram[i];
                count1 += histogram[i];
            } else {
                sum2 += i * histogram[i];
                count2 += histogram[i];
            }
        }
        // The new divider is midway between the class means: 4 and 40 give 22, and 0.7 of that
        // rounds to 15.
        const int next = static_cast<int>(std::lround((sum1 / count1 + sum2 / count2) * 0.5));
        if (next == t)
            break;
        t = next;
    }
    int result = static_cast<int>(std::lround(0.7 * t));
    result = std::min(result, kFastMax);
    return std::max(result, kFastMin);
}

// Gives 0 for an empty or flat picture and at most 1. The larger of the two Sobel gradients at
// each pixel goes through squareLut, and the root mean square of the result is divided by 255; a
// uniform gradient of 128 becomes 64 and gives 0.25.
double CKvProcessor::sharpness(const cv::Mat& image) const
{
    if (image.empty())
        return 0;
    cv::Mat grey = toGrey(image);
    if (grey.depth() != CV_8U)
        grey.convertTo(grey, CV_8U);
    cv::Mat gx;
    cv::Mat gy;
    cv::Sobel(grey, gx, CV_16S, 1, 0, 3, 1, 0, cv::BORDER_DEFAULT);
    cv::Sobel(grey, gy, CV_16S, 0, 1, 3, 1, 0, cv::BORDER_DEFAULT);
    cv::Mat ax;
    cv::Mat ay;
    cv::convertScaleAbs(gx, ax);
    cv::convertScaleAbs(gy, ay);
    cv::Mat g = cv::max(ax, ay);
    cv::LUT(g, squareLut, g);
    return std::sqrt(g.dot(g) / static_cast<double>(g.total())) / 255.0;
}

// Asks the canvas about the place, decides whether a keyframe is sharp enough to be drawn, grows
// the canvas if needed and reports every non-empty frame through onResult, on the thread that runs
// processFrame.
void CKvProcessor::updateCanvas(const cv::Mat& frame, int x, int y, int quality, double frameValue)
{
    if (frame.empty())
        return;
    bool accept = true;
    bool needsGrowth = false;
    bool wasJumped = false;
    const bool candidate = canvas.updatePosition(x, y, wasJumped, needsGrowth);
    jumped = wasJumped;

    if (candidate && quality == QualityKeyframe) {
        int rx = x;
        int ry = y;
        canvas.toRelative(rx, ry);
        rx = static_cast<int>(rx - refX);
        ry = static_cast<int>(ry - refY);
        const int w = std::min(tmplSize, frame.cols - std::abs(rx));
        const int h = std::min(tmplSizeY, frame.rows - std::abs(ry));
        double inFrame = 0;
        double inRef = 0;
        if (w > 0 && h > 0) {
            inRef = sharpness(refImage(cv::Rect(std::max(rx, 0), std::max(ry, 0), w, h)));
            inFrame = sharpness(frame(cv::Rect(rx <= 0 ? -rx : 0, ry <= 0 ? -ry : 0, w, h)));
        }
        // With inRef at 0.20 the frame needs more than 0.19, or more than 0.18 when it lies beyond
        // 0.8 of the frame on an axis. Without an overlap both values are 0 and the frame is not
        // accepted.
        accept = inFrame > kAcceptRatio * inRef ||
                 ((std::abs(rx) > kAcceptFarFraction * frame.cols || std::abs(ry) > kAcceptFarFraction * frame.rows) &&
                  inFrame > kAcceptFarRatio * inRef);
        canvas.setAccepted(accept);
    }

    if (!placed) {
        placed = true;
        frame.copyTo(firstFrame);
        canvas.pushFrame(frame, x, y);
        okCount = 0;
        refImage = firstFrame;
        refSharpness = frameSharpness;
        refX = posX;
        refY = posY;
    } else if (!jumped) {
        if (needsGrowth) {
            sendEvent(StitchGrowing);
            sizeChanged = 1;
            try {
                // The canvas reports StitchGrown once its thread has moved the pictures.
                canvas.grow(x, y);
            } catch (const cv::Exception& e) {
                // Unlike an exception that reaches run, a failed growth is reported here and
                // registration goes on.
                sendEvent(isOutOfMemory(e) ? StitchNoMemory : StitchGrowFailed);
            } catch (const std::bad_alloc&) {
                sendEvent(StitchNoMemory);
            }
        }
        if (accept && candidate && quality == QualityKeyframe)
            canvas.pushFrame(frame, x, y);
    }

    if (onResult) {
        std::size_t pitch = 0;
        const unsigned char* data = canvas.pictureData(pitch);
        // exchange reads and clears each flag in one step, so a change the canvas thread signals
        // meanwhile is kept for the next frame.
        onResult(owner, data, pitch, canvas.width(), canvas.height(), frame.cols, frame.rows, frame.type(), x, y,
                 quality, static_cast<float>(frameValue), updated.exchange(0), sizeChanged.exchange(0));
    }
}

}  // namespace imagepro
