// The stitching canvas: background, motion and merge-queue rules, growth, the canvas thread
// with its flow refinement and seam blend, and the copy-out for the view.
#include "imagepro/livestitch/stitchcanvas.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <new>
#include <vector>

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <opencv2/imgproc.hpp>
#include <opencv2/video/tracking.hpp>

#include "imagepro/frameconv.h"
#include "imagepro/pyramidblender.h"

namespace imagepro {

namespace {

int channelsOf(int format)
{
    return format == FrameRgb8 ? 3 : 4;
}

// Row pitch of a destination picture of 8-bit samples, rows padded to 4 bytes.
std::size_t paddedPitch(int width, int channels)
{
    return (static_cast<std::size_t>(width) * channels * 8 + 31) / 32 * 4;
}

}  // namespace

CStitchCanvas::CStitchCanvas(int format, int frameWidth, int frameHeight, int canvasWidth, int canvasHeight,
                             int originX, int originY, int background, EventCallback onEvent, void* processor)
    : format(format),
      frameWidth(frameWidth),
      frameHeight(frameHeight),
      originX(originX),
      originY(originY),
      background(background),
      halfWidth(frameWidth / 2),
      halfHeight(frameHeight / 2),
      lastX(originX),
      lastY(originY),
      right(originX + frameWidth),
      left(originX),
      bottom(originY + frameHeight),
      top(originY),
      canvasWidth(canvasWidth),
      canvasHeight(canvasHeight),
      onEvent(onEvent),
      processor(processor)
{
    coverage = cv::Mat::zeros(canvasHeight, canvasWidth, CV_8UC1);
    mosaic.create(canvasHeight, canvasWidth, channelsOf(format) == 3 ? CV_8UC3 : CV_8UC4);
    fillBackground(mosaic, background);
    publishPicture();
    const int shorter = std::max(1, std::min(frameWidth, frameHeight));
    maxLevels = std::min(static_cast<int>(std::log2(static_cast<double>(shorter)) - 4), 7);
    thread = std::make_unique<std::thread>(&CStitchCanvas::run, this);
}

CStitchCanvas::~CStitchCanvas()
{
    shutdown();
}

void CStitchCanvas::shutdown()
{
    {
        std::lock_guard<std::mutex> guard(lock);
        closing = true;
        running = false;
    }
    wake.notify_all();
    if (thread && thread->joinable())
        thread->join();
}

// White rows (black for background 2); background 0 adds 128 x 128 squares of 204 laid out
// from the bottom-left corner: band 0 is the bottom 128 rows, its squares start at column 0,
// odd bands start at column 128.
void CStitchCanvas::fillBackground(cv::Mat& image, int background)
{
    fillBackground(image, cv::Rect(0, 0, image.cols, image.rows), background);
}

void CStitchCanvas::fillBackground(cv::Mat& image, const cv::Rect& wanted, int background)
{
    const cv::Rect area = wanted & cv::Rect(0, 0, image.cols, image.rows);
    if (area.empty())
        return;
    image(area).setTo(cv::Scalar::all(background == StitchBackgroundBlack ? 0 : 255));
    if (background != StitchBackgroundChecker)
        return;
    const int channels = image.channels();
    for (int y = area.y; y < area.y + area.height; ++y) {
        const int band = (image.rows - 1 - y) / kCheckerSize;
        unsigned char* row = image.ptr<unsigned char>(y);
        for (int x0 = (band % 2) * kCheckerSize; x0 < area.x + area.width; x0 += 2 * kCheckerSize) {
            const int from = std::max(x0, area.x);
            const int to = std::min(x0 + kCheckerSize, area.x + area.width);
            if (from < to)
                std::fill(row + static_cast<std::size_t>(from) * channels, row + static_cast<std::size_t>(to) * channels,
                          static_cast<unsigned char>(kCheckerValue));
        }
    }
}

bool CStitchCanvas::updatePosition(int& x, int& y, bool& jumped, bool& needsGrowth)
{
    x += originX;
    y += originY;
    left = std::min(left, x);
    right = std::max(right, x + frameWidth);
    top = std::min(top, y);
    bottom = std::max(bottom, y + frameHeight);

    const int sx = x - lastX;
    const int sy = y - lastY;
    const int previousX = lastX + shiftX;
    const int previousY = lastY + shiftY;
    lastX = x;
    lastY = y;
    moveX += std::abs(sx);
    moveY += std::abs(sy);

    bool candidate;
    if (moveX >= halfWidth || moveY >= halfHeight) {
        candidate = true;
        if (moveX >= halfWidth)
            moveX = 0;
        if (moveY >= halfHeight)
            moveY = 0;
    } else {
        const bool justStopped = sx == 0 && sy == 0 && !(stepX == 0 && stepY == 0);
        candidate = justStopped || force || !accepted;
    }
    stepX = sx;
    stepY = sy;

    if (keyX == -1 && keyY == -1) {
        keyX = x + frameWidth / 10 + 1;
        keyY = y + frameHeight / 10 + 1;
    }

    x += shiftX;
    y += shiftY;
    // A jump lands more than a frame from the last queued frame. A frame one step from the frame
    // before it is no jump, however far the last queued one is: with steps of about half a frame
    // the frames between two merges leave the key behind, and a frame at its right place would
    // otherwise be refused (and every one after it).
    auto far = [this](int ax, int ay, int bx, int by) {
        return std::abs(ax - bx) / static_cast<float>(frameWidth) > 1.0f ||
               std::abs(ay - by) / static_cast<float>(frameHeight) > 1.0f;
    };
    jumped = far(keyX, keyY, x, y) && far(previousX, previousY, x, y);
    if (x < 0 || x + frameWidth > canvasWidth || y < 0 || y + frameHeight > canvasHeight)
        needsGrowth = true;
    return candidate;
}

void CStitchCanvas::restartKey()
{
    keyX = -1;
    keyY = -1;
}

void CStitchCanvas::toRelative(int& x, int& y) const
{
    x -= shiftX + originX;
    y -= shiftY + originY;
}

bool CStitchCanvas::pushFrame(const cv::Mat& frame, int x, int y)
{
    bool queued = false;
    {
        std::lock_guard<std::mutex> guard(lock);
        if (queue.size() > static_cast<std::size_t>(kQueueLimit - 1))
            queue.pop_front();
        if (force || std::abs(x - keyX) > frameWidth / 10 || std::abs(y - keyY) > frameHeight / 10) {
            force = false;
            queue.push_back({frame, x, y});
            keyX = x;
            keyY = y;
            queued = true;
        }
    }
    if (queued)
        wake.notify_all();
    return queued;
}

void CStitchCanvas::grow(int& x, int& y)
{
    int ex = 0;
    int ey = 0;
    int newWidth = canvasWidth;
    int newHeight = canvasHeight;
    if (x < 0) {
        ex = kGrowthFrames * frameWidth;
        newWidth += ex;
    } else if (newWidth < x + frameWidth) {
        newWidth += kGrowthFrames * frameWidth;
    }
    if (y < 0) {
        ey = kGrowthFrames * frameHeight;
        newHeight += ey;
    } else if (newHeight < y + frameHeight) {
        newHeight += kGrowthFrames * frameHeight;
    }

    // Only the allocation happens here (address space, no page touched yet): a failure leaves
    // the canvas as it was. Filling and moving the content is the canvas thread's work.
    auto next = std::make_unique<PendingGrowth>();
    next->mosaic.create(newHeight, newWidth, mosaic.type());
    next->coverage.create(newHeight, newWidth, CV_8UC1);
    bool applyHere = false;
    {
        std::lock_guard<std::mutex> guard(lock);
        growing = true;
        for (QueuedFrame& record : queue) {
            record.x += ex;
            record.y += ey;
        }
        canvasWidth = newWidth;
        canvasHeight = newHeight;
        shiftX += ex;
        shiftY += ey;
        next->shiftX = shiftX;
        next->shiftY = shiftY;
        // A growth still waiting is overtaken: the new pictures hold the old content too.
        pending = std::move(next);
        applyHere = !running;
    }
    keyX += ex;
    keyY += ey;
    x += ex;
    y += ey;
    wake.notify_all();
    if (applyHere)
        applyGrowth();
}

void CStitchCanvas::applyGrowth()
{
    std::lock_guard<std::mutex> serial(growthLock);
    bool grew = false;
    for (;;) {
        std::unique_ptr<PendingGrowth> next;
        {
            std::lock_guard<std::mutex> guard(lock);
            next = std::move(pending);
        }
        if (!next)
            break;
        // Only growth changes the pictures' size and shift, and growth holds growthLock.
        const cv::Rect old(next->shiftX - pictureShiftX, next->shiftY - pictureShiftY, mosaic.cols, mosaic.rows);
        const int width = next->mosaic.cols;
        const int height = next->mosaic.rows;
        // New area: the bands above and below the old content and the pieces left and right of it.
        const cv::Rect parts[] = {
            cv::Rect(0, 0, width, old.y),
            cv::Rect(0, old.y + old.height, width, height - old.y - old.height),
            cv::Rect(0, old.y, old.x, old.height),
            cv::Rect(old.x + old.width, old.y, width - old.x - old.width, old.height),
        };
        for (const cv::Rect& part : parts) {
            if (part.width <= 0 || part.height <= 0)
                continue;
            fillBackground(next->mosaic, part, background);
            next->coverage(part).setTo(0);
        }
        cv::Mat retired;
        cv::Mat retiredCoverage;
        {
            std::lock_guard<std::mutex> guard(pixelLock);
            mosaic.copyTo(next->mosaic(old));
            coverage.copyTo(next->coverage(old));
            retired = std::move(mosaic);
            retiredCoverage = std::move(coverage);
            mosaic = std::move(next->mosaic);
            coverage = std::move(next->coverage);
            pictureShiftX = next->shiftX;
            pictureShiftY = next->shiftY;
            publishPicture();
        }
        grew = true;
    }
    if (!grew)
        return;
    // The event goes out before the growth counts as finished, so whoever waited for the
    // growth has been told about it too.
    bool done;
    {
        std::lock_guard<std::mutex> guard(lock);
        done = !pending;
    }
    if (done && onEvent)
        onEvent(processor, StitchGrown);
    {
        std::lock_guard<std::mutex> guard(lock);
        if (!pending)
            growing = false;
    }
    idle.notify_all();
}

void CStitchCanvas::publishPicture()
{
    picturePitch = mosaic.step[0];
    pictureBase = mosaic.data;
}

void CStitchCanvas::stitchedRect(int& x, int& y, int& w, int& h) const
{
    x = left + shiftX;
    y = top + shiftY;
    w = right - left;
    h = bottom - top;
}

bool CStitchCanvas::copyRegion(unsigned char* destination, int dstWidth, int dstHeight, int x, int y, int w, int h)
{
    if (growing)
        return false;
    if (!destination || dstWidth <= 0 || dstHeight <= 0)
        return false;
    std::lock_guard<std::mutex> guard(pixelLock);
    // A growth that started meanwhile waits for this copy; one that finished changed the
    // coordinates the caller was given, so the caller asks again.
    if (growing || mosaic.empty())
        return false;
    const int canvasWidth = mosaic.cols;
    const int canvasHeight = mosaic.rows;
    const int channels = mosaic.channels();
    cv::Mat target(dstHeight, dstWidth, mosaic.type(), destination, paddedPitch(dstWidth, channels));
    const int interpolation =
        static_cast<double>(dstWidth) * dstHeight >= static_cast<double>(canvasWidth) * canvasHeight ? cv::INTER_AREA
                                                                                                     : cv::INTER_CUBIC;
    cv::Mat source = mosaic;
    if (w != 0) {
        // The requested region is clipped to the canvas; nothing is read outside it.
        if (w < 0 || h <= 0)
            return false;
        const cv::Rect region = cv::Rect(x, y, w, h) & cv::Rect(0, 0, mosaic.cols, mosaic.rows);
        if (region.empty())
            return false;
        source = mosaic(region);
    }
    cv::resize(source, target, target.size(), 0, 0, interpolation);
    return true;
}

bool CStitchCanvas::waitIdle(int timeoutMs)
{
    std::unique_lock<std::mutex> guard(lock);
    return idle.wait_for(guard, std::chrono::milliseconds(timeoutMs),
                         [this] { return (queue.empty() && !merging && !growing) || !running; });
}

void CStitchCanvas::setPaused(bool value)
{
    {
        std::lock_guard<std::mutex> guard(lock);
        paused = value;
    }
    wake.notify_all();
}

std::size_t CStitchCanvas::queuedFrames()
{
    std::lock_guard<std::mutex> guard(lock);
    return queue.size();
}

std::vector<CStitchCanvas::QueuedFrame> CStitchCanvas::queuedSnapshot()
{
    std::lock_guard<std::mutex> guard(lock);
    return std::vector<QueuedFrame>(queue.begin(), queue.end());
}

const unsigned char* CStitchCanvas::pictureData(std::size_t& pitch)
{
    pitch = picturePitch;
    return pictureBase;
}

cv::Mat CStitchCanvas::snapshot()
{
    applyGrowth();
    std::lock_guard<std::mutex> guard(pixelLock);
    return mosaic.clone();
}

cv::Mat CStitchCanvas::coverageSnapshot()
{
    applyGrowth();
    std::lock_guard<std::mutex> guard(pixelLock);
    return coverage.clone();
}

// The canvas thread. A failure while merging is reported to the processor as its error event
// (2 for out of memory, 1 for anything else) and ends the loop; it never escapes the thread.
void CStitchCanvas::run()
{
    // Registration comes first where both share a core: the canvas thread is a batch thread (a
    // wake-up does not preempt registration) with a higher nice value. Both are allowed without
    // privileges and apply to this thread only.
    sched_param batch{};
    pthread_setschedparam(pthread_self(), SCHED_BATCH, &batch);
    const auto self = static_cast<id_t>(::syscall(SYS_gettid));
    errno = 0;
    const int nice = ::getpriority(PRIO_PROCESS, self);
    if (errno == 0)
        ::setpriority(PRIO_PROCESS, self, std::min(nice + kCanvasNice, 19));
    while (running) {
        QueuedFrame record;
        int baseShiftX = 0;
        int baseShiftY = 0;
        {
            std::unique_lock<std::mutex> guard(lock);
            if (pending) {
                // A growth goes before every merge, so records are always taken at the
                // pictures' own geometry.
                guard.unlock();
                applyGrowth();
                continue;
            }
            if (queue.empty() || paused) {
                if (queue.empty())
                    idle.notify_all();
                wake.wait_for(guard, std::chrono::milliseconds(kIdleSleepMs));
                continue;
            }
            record = std::move(queue.front());
            queue.pop_front();
            merging = true;
            baseShiftX = shiftX;
            baseShiftY = shiftY;
        }
        int failure = 0;
        try {
            force = !merge(record.frame, record.x, record.y, baseShiftX, baseShiftY);
            if (onEvent)
                onEvent(processor, StitchMerged);
        } catch (const cv::Exception& e) {
            failure = e.code == cv::Error::StsNoMem ? StitchNoMemory : StitchFailed;
        } catch (const std::bad_alloc&) {
            failure = StitchNoMemory;
        } catch (...) {
            failure = StitchFailed;
        }
        record = QueuedFrame();
        if (failure) {
            running = false;
            if (onEvent)
                onEvent(processor, failure);
        }
        {
            std::lock_guard<std::mutex> guard(lock);
            merging = false;
        }
        idle.notify_all();
    }
    // A growth that came while the thread ended after a failure is still applied, so the pictures
    // match the geometry the registration reported (on shutdown a snapshot applies it if asked).
    if (!closing)
        applyGrowth();
    idle.notify_all();
}

bool CStitchCanvas::merge(const cv::Mat& frame, int x, int y, int baseShiftX, int baseShiftY)
{
    if (frame.empty() || frame.cols != frameWidth || frame.rows != frameHeight)
        return false;
    // Region buffers stay with the merging thread (same frame size every time).
    thread_local cv::Mat crop;
    thread_local cv::Mat maskCrop;
    if (!accessRegion(crop, maskCrop, x, y, false, baseShiftX, baseShiftY))
        return false;
    bool ok = true;
    int nx = x;
    int ny = y;
    if (refineByFlow(crop, frame, maskCrop, nx, ny, ok)) {
        if (!ok)
            return false;
        if (!accessRegion(crop, maskCrop, nx, ny, false, baseShiftX, baseShiftY))
            return false;
        x = nx;
        y = ny;
    }
    thread_local cv::Mat result;
    blendInto(crop, maskCrop, frame, result);
    maskCrop.setTo(255);
    return accessRegion(result, maskCrop, x, y, true, baseShiftX, baseShiftY);
}

// Reads or writes the frame-sized region at (x, y). Positions are in the canvas coordinates of
// the growth shift (baseShiftX, baseShiftY); the pictures stand for their own shift (a growth
// may have moved the content since, or may not have reached the pictures yet), and the region
// is moved by the difference. False without data or when the region does not fit the pictures.
bool CStitchCanvas::accessRegion(cv::Mat& crop, cv::Mat& maskCrop, int x, int y, bool write, int baseShiftX,
                                 int baseShiftY)
{
    std::lock_guard<std::mutex> guard(pixelLock);
    if (mosaic.empty() || coverage.empty())
        return false;
    x += pictureShiftX - baseShiftX;
    y += pictureShiftY - baseShiftY;
    if (x < 0 || y < 0 || x + frameWidth > mosaic.cols || y + frameHeight > mosaic.rows)
        return false;
    const cv::Rect region(x, y, frameWidth, frameHeight);
    if (!write) {
        if (mosaic.channels() == 3)
            mosaic(region).copyTo(crop);
        else
            cv::cvtColor(mosaic(region), crop, cv::COLOR_BGRA2BGR);
        coverage(region).copyTo(maskCrop);
        return true;
    }
    if (mosaic.channels() == 3) {
        crop.copyTo(mosaic(region));
    } else {
        // 16-bit canvases do not exist: every 4-channel canvas holds 8-bit samples.
        matToFrame(FrameBgra8, crop, true).copyTo(mosaic(region));
    }
    maskCrop.copyTo(coverage(region));
    return true;
}

bool CStitchCanvas::refineByFlow(const cv::Mat& canvasCrop, const cv::Mat& frame, const cv::Mat& maskCrop, int& x,
                                 int& y, bool& ok) const
{
    ok = true;
    // Scratch pictures stay with the merging thread from merge to merge.
    thread_local cv::Mat grey;
    thread_local cv::Mat covered;
    cv::cvtColor(canvasCrop, grey, cv::COLOR_RGB2GRAY);
    covered.create(grey.size(), grey.type());
    covered.setTo(0);
    grey.copyTo(covered, maskCrop);

    // The cover ends in a hard edge against the blanked rest, the strongest "texture" of the crop
    // but no feature of the picture: texture and corners are taken only well inside the cover
    // (beyond the tracker's window), or the edge pulls the frame by a pixel or more.
    thread_local cv::Mat inner;
    cv::erode(maskCrop, inner, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(2 * kCoverMargin + 1, 2 * kCoverMargin + 1)),
              cv::Point(-1, -1), 1, cv::BORDER_CONSTANT, cv::Scalar::all(0));
    const cv::Rect texture = findTextureRect(covered, inner);
    if (texture.x < 0 || texture.y < 0 || texture.width > frame.cols || texture.height > frame.rows ||
        texture.x + texture.width > frame.cols || texture.y + texture.height > frame.rows)
        return false;

    const cv::Mat previous = covered(texture);
    cv::Mat next;
    if (frame.channels() == 1)
        next = frame(texture);
    else
        cv::cvtColor(frame(texture), next, frame.channels() == 4 ? cv::COLOR_RGBA2GRAY : cv::COLOR_RGB2GRAY);

    std::vector<cv::Point2f> corners;
    cv::goodFeaturesToTrack(previous, corners, 30, 0.01, 10.0, inner(texture), 3, false, 0.04);
    if (corners.size() <= 10)
        return false;

    std::vector<cv::Point2f> tracked;
    std::vector<unsigned char> status;
    std::vector<float> error;
    cv::calcOpticalFlowPyrLK(previous, next, corners, tracked, status, error, cv::Size(21, 21), 0,
                             cv::TermCriteria(cv::TermCriteria::COUNT | cv::TermCriteria::EPS, 30, 0.01), 0, 1e-4);

    // Only the points the tracker kept carry a displacement.
    double errorSum = 0;
    double sumX = 0;
    double sumY = 0;
    int kept = 0;
    for (std::size_t i = 0; i < corners.size(); ++i) {
        if (!status[i])
            continue;
        errorSum += error[i];
        sumX += tracked[i].x - corners[i].x;
        sumY += tracked[i].y - corners[i].y;
        ++kept;
    }
    if (kept == 0 || errorSum / kept > kMaxFlowError) {
        ok = false;
        return true;
    }
    const long dx = std::lround(sumX / kept);
    const long dy = std::lround(sumY / kept);
    x -= static_cast<int>(dx);
    y -= static_cast<int>(dy);
    return dx != 0 || dy != 0;
}

cv::Rect CStitchCanvas::findTextureRect(const cv::Mat& grey)
{
    return findTextureRect(grey, cv::Mat());
}

cv::Rect CStitchCanvas::findTextureRect(const cv::Mat& grey, const cv::Mat& mask)
{
    cv::Mat small;
    cv::resize(grey, small, cv::Size(grey.cols / 10, grey.rows / 10), 0, 0, cv::INTER_LINEAR);
    cv::Mat laplace;
    cv::Laplacian(small, laplace, CV_32F, 1, 1, 0, cv::BORDER_DEFAULT);
    laplace = laplace.mul(laplace);
    if (!mask.empty()) {
        // Only reduced pixels whose whole 10 x 10 cell (and their Laplacian neighbours) lie in
        // the mask count.
        cv::Mat cells;
        cv::resize(mask, cells, small.size(), 0, 0, cv::INTER_AREA);
        cv::erode(cells, cells, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(3, 3)), cv::Point(-1, -1), 1,
                  cv::BORDER_CONSTANT, cv::Scalar::all(0));
        laplace.setTo(0, cells < 255);
    }
    cv::Mat sums;
    cv::integral(laplace, sums, CV_64F);

    const int g = static_cast<int>(std::lround(std::sqrt(std::sqrt(static_cast<double>(grey.cols) * grey.rows)) * 0.5)) * 10;
    const int b = g / 10;
    double best = -1;
    int bestI = 0;
    int bestJ = 0;
    for (int i = 1; i <= small.cols - b - 2; ++i) {
        for (int j = 1; j <= small.rows - b - 2; ++j) {
            const double sum = std::abs(sums.at<double>(j, i + b) + sums.at<double>(j + b, i) -
                                        sums.at<double>(j + b, i + b) - sums.at<double>(j, i));
            if (sum > best) {
                best = sum;
                bestI = i;
                bestJ = j;
            }
        }
    }
    const int x = std::min(std::max(10 * bestI, 10), 10 * small.cols - g - 6);
    const int y = std::min(std::max(10 * bestJ, 10), 10 * small.rows - g - 6);
    return cv::Rect(x, y, g, g);
}

cv::Mat CStitchCanvas::blendInto(const cv::Mat& canvasCrop, const cv::Mat& maskCrop, const cv::Mat& frame) const
{
    cv::Mat result;
    blendInto(canvasCrop, maskCrop, frame, result);
    return result;
}

void CStitchCanvas::blendInto(const cv::Mat& canvasCrop, const cv::Mat& maskCrop, const cv::Mat& frame,
                              cv::Mat& result) const
{
    const int difference = brightnessDifference(canvasCrop, frame, maskCrop);
    int width = 0;
    int levels = 0;
    bool touches = false;
    seamParameters(maskCrop, difference, width, levels, touches);

    thread_local cv::Mat mask3;
    thread_local cv::Mat weighted;
    thread_local cv::Mat seamMask;
    cv::Mat a = canvasCrop;
    cv::Mat m;
    if (touches) {
        cv::cvtColor(maskCrop, mask3, cv::COLOR_GRAY2BGR);
        cv::multiply(canvasCrop, mask3, weighted, 1.0 / 255.0);
        a = weighted;
        cv::erode(maskCrop, seamMask, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(std::max(width, 1), std::max(width, 1))),
                  cv::Point(-1, -1), 1, cv::BORDER_CONSTANT, cv::morphologyDefaultBorderValue());
        m = seamMask;
    } else {
        const int last = maskCrop.cols - 1;
        const int bottomRow = maskCrop.rows - 1;
        if (maskCrop.at<unsigned char>(0, 0) == 0 && maskCrop.at<unsigned char>(0, last) == 0 &&
            maskCrop.at<unsigned char>(bottomRow, 0) == 0 && maskCrop.at<unsigned char>(bottomRow, last) == 0) {
            frame.copyTo(result);
            return;
        }
        maskCrop.copyTo(seamMask);
        m = seamMask;
        const cv::Rect interior =
            cv::Rect(width / 2, width / 2, maskCrop.cols - width, maskCrop.rows - width) & cv::Rect(0, 0, m.cols, m.rows);
        if (!interior.empty())
            m(interior).setTo(0);
    }
    thread_local PyramidBlender blender;  // keeps its pyramids from merge to merge
    blender.blendTo8(levels, a, frame, m, result);
}

// Mean HSV value (V) of B minus that of A over the covered pixels. For 8-bit pictures V is the
// largest of the three samples, so it is taken directly instead of converting both pictures.
int CStitchCanvas::brightnessDifference(const cv::Mat& a, const cv::Mat& b, const cv::Mat& mask)
{
    CV_Assert(a.type() == CV_8UC3 && b.type() == CV_8UC3 && mask.type() == CV_8UC1);
    CV_Assert(a.size() == b.size() && a.size() == mask.size());
    std::uint64_t sumA = 0;
    std::uint64_t sumB = 0;
    std::uint64_t count = 0;
    for (int y = 0; y < mask.rows; ++y) {
        const unsigned char* m = mask.ptr<unsigned char>(y);
        const unsigned char* pa = a.ptr<unsigned char>(y);
        const unsigned char* pb = b.ptr<unsigned char>(y);
        for (int x = 0; x < mask.cols; ++x) {
            if (!m[x])
                continue;
            const unsigned char* qa = pa + 3 * x;
            const unsigned char* qb = pb + 3 * x;
            sumA += std::max(qa[0], std::max(qa[1], qa[2]));
            sumB += std::max(qb[0], std::max(qb[1], qb[2]));
            ++count;
        }
    }
    if (count == 0)
        return 0;
    return static_cast<int>(static_cast<double>(sumB) / count - static_cast<double>(sumA) / count);
}

void CStitchCanvas::seamParameters(const cv::Mat& mask, int difference, int& width, int& levels, bool& touches) const
{
    // Kept by the merging thread from merge to merge (the same frame size every time).
    thread_local cv::Mat eroded;
    thread_local cv::Mat boundary;
    thread_local std::vector<std::vector<cv::Point>> contours;
    cv::erode(mask, eroded, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(3, 3)), cv::Point(-1, -1), 1,
              cv::BORDER_CONSTANT, cv::morphologyDefaultBorderValue());
    cv::subtract(mask, eroded, boundary);
    cv::findContours(boundary, contours, cv::RETR_LIST, cv::CHAIN_APPROX_SIMPLE);

    const int cols = mask.cols;
    const int rows = mask.rows;
    int ex = cols;
    int ey = rows;
    int leftMost = cols;
    int rightMost = 0;
    int topMost = rows;
    int bottomMost = 0;
    touches = false;
    for (const auto& contour : contours) {
        for (const cv::Point& p : contour) {
            ex = std::min(ex, std::min(p.x, cols - p.x));
            ey = std::min(ey, std::min(p.y, rows - p.y));
            if ((p.y == 0 || p.y == rows - 1) && p.x >= 1 && p.x <= cols - 2) {
                touches = true;
                if (mask.at<unsigned char>(p.y, p.x - 1) == 255)
                    leftMost = std::min(leftMost, p.x);
                if (mask.at<unsigned char>(p.y, p.x + 1) == 255)
                    rightMost = std::max(rightMost, p.x);
            }
            if ((p.x == 0 || p.x == cols - 1) && p.y >= 1 && p.y <= rows - 2) {
                touches = true;
                if (mask.at<unsigned char>(p.y - 1, p.x) == 255)
                    topMost = std::min(topMost, p.y);
                if (mask.at<unsigned char>(p.y + 1, p.x) == 255)
                    bottomMost = std::max(bottomMost, p.y);
            }
        }
    }

    if (touches) {
        const int u = std::max(1, std::min(std::min(rows - bottomMost + 1, topMost), std::min(cols - rightMost + 1, leftMost)));
        int j = static_cast<int>(std::log2(static_cast<double>(u)) - 2);
        if (difference < -1)
            j -= 1;
        levels = std::abs(difference) > 1 ? std::min(j, maxLevels) : std::min(j, maxLevels - 1);
        levels = std::max(levels, 1);
        width = 1 << (levels + 2);
        return;
    }
    const int distance = std::min(ex, ey);
    if (distance <= 0) {
        levels = 0;
        width = 0;
        return;
    }
    levels = std::min(static_cast<int>(std::log2(static_cast<double>(distance)) - 2), maxLevels);
    width = static_cast<int>(std::ldexp(1.0, levels + 2));
}

}  // namespace imagepro
