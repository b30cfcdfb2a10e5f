// The virtual slide: a picture seen through the camera's window along a stage path, blurred by
// a focus sweep with a shallow depth of field; the picture file reader and writer, and the
// generator of the slide picture that ships with the build.
#include "virtual/virtual_slide.h"

#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "virtual/virtual_usb.h"

namespace qv::virt {

namespace {

// Index i reflected into 0 .. n - 1 (edge pixels repeated once: ... 1 0 | 0 1 ... n-1 | n-1 ...).
inline int32_t mirror(int64_t i, int64_t n)
{
    if (i >= 0 && i < n)
        return static_cast<int32_t>(i);
    const int64_t period = 2 * n;
    // The remainder takes the sign of i, hence the correction below. With n = 4, i = -1 becomes 7
    // and then 8 - 1 - 7 = 0, the edge pixel again; i = 4 gives 7 - 4 = 3. n must be above 0.
    int64_t m = i % period;
    if (m < 0)
        m += period;
    return static_cast<int32_t>(m < n ? m : period - 1 - m);
}

// Blurs an 8-bit RGB picture (rows packed) with a Gaussian of sigma, borders mirrored.
void gaussianBlur(const std::vector<uint8_t>& in, std::vector<uint8_t>& out, uint32_t w, uint32_t h, double sigma,
                  std::vector<float>& work)
{
    // Three sigmas each side hold nearly all the weight: sigma 1.5 gives r = 5 and 11 weights.
    const int r = std::max(1, static_cast<int>(std::ceil(3.0 * sigma)));
    std::vector<float> k(2 * r + 1);
    double sum = 0;
    for (int i = -r; i <= r; ++i)
        sum += k[i + r] = static_cast<float>(std::exp(-0.5 * i * i / (sigma * sigma)));
    // With weights summing to 1, flat areas keep their level through repeated blurs.
    for (float& v : k)
        v = static_cast<float>(v / sum);
    const size_t row = static_cast<size_t>(w) * 3;
    work.assign(row * h, 0.0f);
    // The padding lets the sums below run without a border test.
    std::vector<float> pad((static_cast<size_t>(w) + 2 * r) * 3);
    // Rows: each row mirrored into a padded row, then sums along it.
    for (uint32_t y = 0; y < h; ++y) {
        const uint8_t* src = in.data() + y * row;
        for (int x = -r; x < static_cast<int>(w) + r; ++x) {
            const int sx = mirror(x, w);
            for (int c = 0; c < 3; ++c)
                pad[(x + r) * 3 + c] = src[sx * 3 + c];
        }
        float* dst = work.data() + y * row;
        // One weight at a time over the whole row: moving p by three floats shifts the picture by
        // one pixel for all three channels.
        for (int i = 0; i <= 2 * r; ++i) {
            const float wk = k[i];
            const float* p = pad.data() + i * 3;
            for (size_t j = 0; j < row; ++j)
                dst[j] += wk * p[j];
        }
    }
    // Columns: each output row is a weighted sum of whole rows.
    out.resize(in.size());
    std::vector<float> acc(row);
    for (uint32_t y = 0; y < h; ++y) {
        std::fill(acc.begin(), acc.end(), 0.0f);
        for (int i = -r; i <= r; ++i) {
            const float wk = k[i + r];
            // The row pass left floats here, so rounding to bytes happens only once, at the end.
            const float* p = work.data() + static_cast<size_t>(mirror(static_cast<int64_t>(y) + i, h)) * row;
            for (size_t j = 0; j < row; ++j)
                acc[j] += wk * p[j];
        }
        uint8_t* dst = out.data() + y * row;
        for (size_t j = 0; j < row; ++j)
            dst[j] = static_cast<uint8_t>(std::clamp(acc[j] + 0.5f, 0.0f, 255.0f));
    }
}

// Two-byte samples are stored low byte first: 0x0ABC becomes BC 0A.
inline void put(uint8_t* p, uint32_t bps, uint32_t v)
{
    if (bps == 1) {
        *p = static_cast<uint8_t>(v);
    } else {
        p[0] = static_cast<uint8_t>(v);
        p[1] = static_cast<uint8_t>(v >> 8);
    }
}

}  // namespace

// Takes over the picture as levels_[0], the sharp one. The blurred levels are built only for a
// focus sweep, as they cost time and a full picture of memory each.
Slide::Slide(std::vector<uint8_t> picture, uint32_t width, uint32_t height, SlideConfig config)
    : width_(width), height_(height), config_(config)
{
    // The negated comparison also catches NaN. A negative, NaN or infinite speed becomes 0, a
    // stage at rest.
    if (!(config_.pathSpeed >= 0) || !std::isfinite(config_.pathSpeed))
        config_.pathSpeed = 0;
    // A buffer of the wrong size is cut or padded with zeros, so later indexing by width and
    // height stays within it.
    picture.resize(static_cast<size_t>(width) * height * 3);
    levels_.push_back(std::move(picture));
    if (config_.focusSteps > 0 && width > 0 && height > 0)
        buildLevels();
}

// Prepares what fill looks up in a sweep: the blurred copies, a depth byte for each pixel, and two
// tables indexed by the distance (0 to 255) between depth and focus. It expects levels_ to hold
// just the sharp picture.
void Slide::buildLevels()
{
    std::vector<float> work;
    // kLevelSigma must rise strictly: the step is a root of a difference of squares (from sigma 3
    // to 5 it is 4), and the blend weight below divides by the gap between neighbours.
    for (int i = 1; i < kLevels; ++i) {
        // Each level from the one before: Gaussians add their variances.
        const double step = std::sqrt(kLevelSigma[i] * kLevelSigma[i] - kLevelSigma[i - 1] * kLevelSigma[i - 1]);
        std::vector<uint8_t> next;
        gaussianBlur(levels_.back(), next, width_, height_, step, work);
        levels_.push_back(std::move(next));
    }
    depth_.resize(static_cast<size_t>(width_) * height_);
    for (uint32_t y = 0; y < height_; ++y)
        for (uint32_t x = 0; x < width_; ++x)
            depth_[static_cast<size_t>(y) * width_ + x] = static_cast<uint8_t>(std::lround(depthAt(x, y) * 255.0));
    for (int d = 0; d < 256; ++d) {
        // Blur grows linearly with the distance from focus and stays at kMaxSigma from
        // kDepthOfField onwards.
        const double sigma = kMaxSigma * std::min(1.0, d / 255.0 / kDepthOfField);
        int i = 0;
        // Stopping at kLevels - 2 keeps level i + 1 valid for the blend in fill.
        while (i < kLevels - 2 && kLevelSigma[i + 1] <= sigma)
            ++i;
        const double t = (sigma - kLevelSigma[i]) / (kLevelSigma[i + 1] - kLevelSigma[i]);
        lowerLevel_[d] = static_cast<uint8_t>(i);
        // A weight in 256ths for the blurrier level. The clamp admits 256 itself, which a byte
        // could not hold.
        upperWeight_[d] = static_cast<uint16_t>(std::lround(std::clamp(t, 0.0, 1.0) * 256.0));
    }
}

// Smooth waves around 0.5 with amplitudes 0.3 and 0.15, so the result lies between 0.05 and 0.95.
// At the origin it is 0.5 + 0.3 * sin(0.7), about 0.693, which buildLevels stores as 177.
double Slide::depthAt(double x, double y)
{
    constexpr double kTwoPi = 6.283185307179586;
    const double d = 0.5 + 0.3 * std::sin(kTwoPi * x / 900.0 + 0.7) * std::cos(kTwoPi * y / 700.0) +
                     0.15 * std::sin(kTwoPi * (x + y) / 1500.0);
    return std::clamp(d, 0.0, 1.0);
}

// A triangle wave over 2p frames: with p = 4, frames 0 to 8 give 0 1 2 3 4 3 2 1 0. The doubled
// period is computed in 64 bits, since 2p may not fit in 32.
uint32_t Slide::focusStep(uint32_t n) const
{
    const uint32_t p = config_.focusSteps;
    if (p == 0)
        return 0;
    const uint64_t m = n % (2ull * p);
    return static_cast<uint32_t>(m <= p ? m : 2ull * p - m);
}

// Scales the step to 0..1, the range of depthAt, so that fill can compare the two.
double Slide::focusAt(uint32_t n) const
{
    return config_.focusSteps ? static_cast<double>(focusStep(n)) / config_.focusSteps : 0.0;
}

// The drift hangs on the focus step alone, so it runs back as the drive does. Steps 1, 2 and 3
// give (1, 1), (3, 2) and (4, 3).
void Slide::driftAt(uint32_t n, int32_t* x, int32_t* y) const
{
    // One or two pixels to the right and one down at each step of the focus drive.
    const uint32_t s = focusStep(n);
    *x = static_cast<int32_t>(3 * s / 2);
    *y = static_cast<int32_t>(s);
}

// Walks a serpentine: along a row, down half a frame, back along the next row, and at the end the
// same way back. The place is worked out from n alone, so a frame number gives the same window in
// whatever order frames are asked for.
void Slide::stageAt(uint32_t n, uint32_t fw, uint32_t fh, int32_t* x, int32_t* y) const
{
    const int64_t W = width_, H = height_;
    // How far the window can travel each way; 0 where the picture is no larger than the frame.
    const int64_t X = std::max<int64_t>(0, W - fw), Y = std::max<int64_t>(0, H - fh);
    // A picture narrower (or lower) than the frame: the window is centred on it.
    const int64_t baseX = W < fw ? (W - static_cast<int64_t>(fw)) / 2 : 0;
    const int64_t baseY = H < fh ? (H - static_cast<int64_t>(fh)) / 2 : 0;
    // At rest the window sits in the middle of its travel.
    if (config_.pathSpeed <= 0) {
        *x = static_cast<int32_t>(baseX + X / 2);
        *y = static_cast<int32_t>(baseY + Y / 2);
        return;
    }
    // At least 1, as it is a divisor below and fh / 2 is 0 for a frame one row high.
    const int64_t rowStep = std::max<int64_t>(1, fh / 2);
    // Rounded up, plus the first row. A 1000 x 700 picture and a 400 x 300 frame give X = 600, Y =
    // 400, rowStep = 150 and 4 rows at 0, 150, 300 and 400; the path is 4 * 600 + 400 = 2800 long.
    const int64_t rows = (Y + rowStep - 1) / rowStep + 1;
    const double length = static_cast<double>(rows * X + Y);
    // Nowhere to go either way; fmod by 0 below would give NaN.
    if (length <= 0) {
        *x = static_cast<int32_t>(baseX);
        *y = static_cast<int32_t>(baseY);
        return;
    }
    double d = std::fmod(config_.pathSpeed * n, 2.0 * length);
    if (d > length)
        d = 2.0 * length - d;  // back along the same path
    for (int64_t k = 0; k < rows; ++k) {
        const int64_t rowY = std::min(k * rowStep, Y);
        // Even rows run right, odd rows left. In the example above a distance of 700 uses up the
        // first row's 600 and ends 100 down its right edge, at (600, 100).
        if (d <= X) {
            *x = static_cast<int32_t>(baseX + static_cast<int64_t>(std::floor(k % 2 == 0 ? d : X - d)));
            *y = static_cast<int32_t>(baseY + rowY);
            return;
        }
        d -= X;
        // The last step down may be shorter than rowStep, because rowY stops at Y.
        const int64_t down = std::min((k + 1) * rowStep, Y) - rowY;
        if (k + 1 < rows && d <= down) {
            *x = static_cast<int32_t>(baseX + (k % 2 == 0 ? X : 0));
            *y = static_cast<int32_t>(baseY + rowY + static_cast<int64_t>(std::floor(d)));
            return;
        }
        // After the last row down is 0. Should rounding leave some distance over, the lines after
        // the loop use the end of the path.
        d -= down;
    }
    *x = static_cast<int32_t>(baseX + ((rows - 1) % 2 == 0 ? X : 0));
    *y = static_cast<int32_t>(baseY + Y);
}

// The window may reach past the picture, through the drift or because the picture is smaller than
// the frame; fill mirrors what lies outside.
void Slide::windowAt(uint32_t n, uint32_t fw, uint32_t fh, int32_t* x, int32_t* y) const
{
    int32_t sx, sy, dx, dy;
    stageAt(n, fw, fh, &sx, &sy);
    driftAt(n, &dx, &dy);
    *x = sx + dx;
    *y = sy + dy;
}

// Renders frame n as raw sensor data: each sample is one colour channel of the slide, blurred by
// its distance from focus, then balanced and shifted to the sample depth. It changes no member;
// unusable sizes leave the buffer untouched.
void Slide::fill(uint8_t* frame, uint32_t w, uint32_t h, uint32_t bps, uint32_t bits, uint8_t bayerCode,
                    const int32_t* wbgain, uint32_t n) const
{
    if (!frame || w == 0 || h == 0 || width_ == 0 || height_ == 0 || (bps != 1 && bps != 2))
        return;
    const uint32_t shift = bits > 8 ? bits - 8 : 0;
    int32_t x0, y0;
    windowAt(n, w, h, &x0, &y0);
    // Levels divided by the model's white-balance gains, as the bars are: a table per channel.
    uint16_t balance[3][256];
    for (int c = 0; c < 3; ++c) {
        uint32_t scale = 256;
        // Gains count relative to green, in 256ths. Gains of 512, 256, 512 give red a scale of
        // 128, so a red level of 200 becomes 100. Codes from 4 up are left unbalanced.
        if (bayerCode < 4 && wbgain && wbgain[1] > 0 && wbgain[c] > 0)
            scale = static_cast<uint32_t>(256LL * wbgain[1] / wbgain[c]);
        // The level is clipped to 255 before the shift, so a 12-bit sample reaches at most 4080.
        for (uint32_t v = 0; v < 256; ++v)
            balance[c][v] = static_cast<uint16_t>(std::min<uint32_t>(255, (v * scale + 128) >> 8) << shift);
    }
    // The full set of levels is required because the blend reads level i + 1.
    const bool sweep = config_.focusSteps > 0 && levels_.size() == kLevels;
    const int focus = static_cast<int>(std::lround(focusAt(n) * 255.0));
    const uint8_t* level[kLevels] = {};
    for (size_t i = 0; i < levels_.size() && i < kLevels; ++i)
        level[i] = levels_[i].data();
    const size_t rowBytes = static_cast<size_t>(w) * bps;
    // A window within the picture sideways needs no mirroring of its columns.
    const bool inside = x0 >= 0 && static_cast<int64_t>(x0) + w <= width_;
    for (uint32_t r = 0; r < h; ++r) {
        // Raw row r shows scene row (h - 1 - r).
        const int32_t sy = mirror(static_cast<int64_t>(y0) + (h - 1 - r), height_);
        const size_t pictureRow = static_cast<size_t>(sy) * width_;
        // The colour pattern follows the raw row and column, not the slide, so it stays put while
        // the window moves. With a code of 4 or more both entries are green.
        const uint8_t channel[2] = {SceneChannel(bayerCode, 0, r), SceneChannel(bayerCode, 1, r)};
        uint8_t* out = frame + static_cast<size_t>(r) * rowBytes;
        for (uint32_t x = 0; x < w; ++x) {
            const int64_t px = static_cast<int64_t>(x0) + x;
            const size_t p = pictureRow + static_cast<size_t>(inside ? px : mirror(px, width_));
            const uint32_t c = channel[x & 1];
            uint32_t v;
            if (sweep) {
                const int d = std::abs(static_cast<int>(depth_[p]) - focus);
                const uint32_t i = lowerLevel_[d], t = upperWeight_[d];
                // Rounded blend of two neighbouring levels: 100 and 60 with t = 64 give (19200 +
                // 3840 + 128) >> 8 = 90.
                v = (level[i][p * 3 + c] * (256 - t) + level[i + 1][p * 3 + c] * t + 128) >> 8;
            } else {
                v = level[0][p * 3 + c];
            }
            v = balance[c][v];
            if (bps == 1)
                out[x] = static_cast<uint8_t>(v);
            else
                put(out + static_cast<size_t>(x) * 2, 2, v);
        }
    }
}

// Returns null on failure and then fills error if the caller passed one. The first libpng call
// reads the header, so the size can be judged before memory is allocated for the pixels.
std::unique_ptr<Slide> Slide::Load(const std::string& path, SlideConfig config, std::string* error)
{
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) {
        if (error)
            *error = "cannot read " + path + ": " + image.message;
        return nullptr;
    }
    // Asks libpng to convert to packed 8-bit RGB, so grey and palette files load too.
    image.format = PNG_FORMAT_RGB;
    // In 64 bits, as 50000 x 40000 pixels already need 6000000000 bytes.
    const uint64_t bytes = static_cast<uint64_t>(image.width) * image.height * 3;
    // A picture this large would not be a slide but a mistake (or a hostile file).
    if (image.width == 0 || image.height == 0 || bytes > (1ull << 30)) {
        // Leaving before the finishing call means the reader's memory must be released by hand.
        png_image_free(&image);
        if (error)
            *error = "picture size not usable: " + path;
        return nullptr;
    }
    std::vector<uint8_t> rgb(bytes);
    if (!png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr)) {
        if (error)
            *error = "cannot decode " + path + ": " + image.message;
        png_image_free(&image);
        return nullptr;
    }
    return std::make_unique<Slide>(std::move(rgb), image.width, image.height, config);
}

// rgb must hold width * height * 3 bytes without row padding (the stride of 0 says so).
bool WriteRgbPng(const std::string& path, const uint8_t* rgb, uint32_t width, uint32_t height)
{
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = width;
    image.height = height;
    image.format = PNG_FORMAT_RGB;
    return png_image_write_to_file(&image, path.c_str(), 0, rgb, 0, nullptr) != 0;
}

// The environment is read at the first call only; later changes have no effect and a failed load
// is not tried again. The slide belongs to this function, and null means there is none.
const Slide* ActiveSlide()
{
    static std::unique_ptr<Slide> slide;
    static std::once_flag once;
    std::call_once(once, [] {
        const char* file = std::getenv("QUENDELVIS_VIRTUAL_SLIDE");
        if (!file || !*file)
            return;
        SlideConfig config;
        if (const char* s = std::getenv("QUENDELVIS_VIRTUAL_SLIDE_PATH")) {
            const double v = std::strtod(s, nullptr);
            // Text that is no number parses as 0 and, like values out of range, keeps the default
            // speed.
            if (std::isfinite(v) && v > 0 && v < 1000)
                config.pathSpeed = v;
        }
        if (const char* s = std::getenv("QUENDELVIS_VIRTUAL_SLIDE_FOCUS")) {
            const long v = std::strtol(s, nullptr, 10);
            if (v > 0 && v <= 100000)
                config.focusSteps = static_cast<uint32_t>(v);
        }
        std::string error;
        slide = Slide::Load(file, config, &error);
        if (!slide)
            std::fprintf(stderr, "virtual slide: %s (the cameras show their test bars)\n", error.c_str());
    });
    return slide.get();
}

namespace {

// The SplitMix64 step: neighbouring inputs give unrelated outputs. The unsigned overflow is
// intended.
uint64_t mix(uint64_t x)
{
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

// Uniform in [0, 1) for a lattice point.
inline float lattice(int32_t x, int32_t y, uint32_t seed)
{
    // y is made unsigned before widening; otherwise a negative y would spread its sign bits over
    // the half that holds x.
    const uint64_t h = mix((static_cast<uint64_t>(static_cast<uint32_t>(x)) << 32) ^ static_cast<uint32_t>(y) ^
                           (static_cast<uint64_t>(seed) << 17));
    // The top 24 bits fit a float exactly, so the largest result is 16777215 / 16777216, still
    // below 1.
    return static_cast<float>(h >> 40) * (1.0f / 16777216.0f);
}

// Smooth value noise in [0, 1).
float valueNoise(float x, float y, uint32_t seed)
{
    // floor, not a plain cast, keeps the fractions in 0..1 for negative coordinates too.
    const float fx = std::floor(x), fy = std::floor(y);
    const int32_t ix = static_cast<int32_t>(fx), iy = static_cast<int32_t>(fy);
    float tx = x - fx, ty = y - fy;
    // The curve is flat at both ends, so no creases show along the lattice lines; 0.25 becomes
    // 0.15625.
    tx = tx * tx * (3 - 2 * tx);
    ty = ty * ty * (3 - 2 * ty);
    const float a = lattice(ix, iy, seed), b = lattice(ix + 1, iy, seed);
    const float c = lattice(ix, iy + 1, seed), d = lattice(ix + 1, iy + 1, seed);
    return (a + (b - a) * tx) + ((c + (d - c) * tx) - (a + (b - a) * tx)) * ty;
}

// Each octave is about twice as fine and half as strong, with its own seed. Dividing by the summed
// amplitudes (0.9375 for four octaves) brings the result back to the range of a single one.
// octaves must be at least 1, or this is 0 / 0.
float fractalNoise(float x, float y, uint32_t seed, int octaves)
{
    float sum = 0, amplitude = 0.5f, norm = 0;
    for (int o = 0; o < octaves; ++o) {
        sum += amplitude * valueNoise(x, y, seed + 101u * o);
        norm += amplitude;
        x *= 2.03f;
        y *= 1.97f;
        amplitude *= 0.5f;
    }
    return sum / norm;
}

// e0 may be the larger edge, which turns the ramp round: with 1.02 and 0.94 the result is 1 inside
// a cell and 0 outside. Equal edges would divide by 0.
inline float smoothstep(float e0, float e1, float v)
{
    const float t = std::clamp((v - e0) / (e1 - e0), 0.0f, 1.0f);
    return t * t * (3 - 2 * t);
}

}  // namespace

// Paints from back to front: ground, cells, loose granules. Chance comes from the seed alone, so
// equal arguments repeat the picture, and adding or moving a draw changes everything drawn after
// it.
std::vector<uint8_t> MakeSlidePicture(uint32_t width, uint32_t height, uint32_t seed)
{
    const size_t n = static_cast<size_t>(width) * height;
    std::vector<float> img(n * 3);
    // The ground: a pale stain varying slowly, with fibres running mostly one way and fine grain.
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) {
            const float stain = fractalNoise(x / 96.0f, y / 96.0f, seed, 4);
            // Features about 5 pixels wide and 40 high; the slow noise added to x makes them bend.
            const float fibre = fractalNoise(x / 5.0f + 3 * valueNoise(x / 80.0f, y / 80.0f, seed + 7), y / 40.0f,
                                             seed + 13, 3);
            const float grain = lattice(static_cast<int32_t>(x), static_cast<int32_t>(y), seed + 29) - 0.5f;
            // Stain 0.5, fibre 0.65 and no grain give 0.82 + 0.15 - 0.07 = 0.90, a red of about
            // 214.
            const float light = 0.82f + 0.3f * stain - 0.35f * std::max(0.0f, fibre - 0.45f) + 0.06f * grain;
            float* p = &img[(static_cast<size_t>(y) * width + x) * 3];
            p[0] = 238 * light;
            p[1] = 196 * light;
            p[2] = 214 * light;
        }
    uint64_t state = mix(seed);
    auto uniform = [&state](float lo, float hi) {
        state = mix(state);
        return lo + (hi - lo) * static_cast<float>(state >> 40) * (1.0f / 16777216.0f);
    };
    // Cells: cytoplasm with granules, a darker membrane and a nucleus with chromatin.
    const uint32_t cells = static_cast<uint32_t>(n / 4500);
    // One cell for every 4500 pixels: 400 in a picture of 1500 x 1200. Later cells cover earlier
    // ones.
    for (uint32_t i = 0; i < cells; ++i) {
        const float cx = uniform(0, static_cast<float>(width)), cy = uniform(0, static_cast<float>(height));
        const float a = uniform(11, 27), b = a * uniform(0.6f, 1.0f), angle = uniform(0, 3.1415927f);
        const float na = a * uniform(0.32f, 0.5f), nb = na * uniform(0.7f, 1.0f);
        const float nx = uniform(-0.25f, 0.25f) * a, ny = uniform(-0.25f, 0.25f) * b;
        const float tone = uniform(0.85f, 1.1f);
        const float cyto[3] = {206 * tone, 138 * tone, 188 * tone};
        const float nucleus[3] = {84 * tone, 46 * tone, 118 * tone};
        const float cs = std::cos(angle), sn = std::sin(angle);
        // b never exceeds a, so a box of a plus 2 pixels each way holds the cell at every angle.
        const int x0 = std::max(0, static_cast<int>(cx - a - 2)), x1 = std::min<int>(width - 1, static_cast<int>(cx + a + 2));
        const int y0 = std::max(0, static_cast<int>(cy - a - 2)), y1 = std::min<int>(height - 1, static_cast<int>(cy + a + 2));
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x) {
                const float dx = x - cx, dy = y - cy;
                // Turned into the cell's own axes, which makes rho 1 on the ellipse's outline.
                const float u = dx * cs + dy * sn, v = -dx * sn + dy * cs;
                const float rho = std::sqrt((u / a) * (u / a) + (v / b) * (v / b));
                if (rho > 1.05f)
                    continue;
                float* p = &img[(static_cast<size_t>(y) * width + x) * 3];
                const float cover = smoothstep(1.02f, 0.94f, rho) * 0.85f;
                const float granule = 0.85f + 0.3f * valueNoise(x / 2.2f, y / 2.2f, seed + i);
                // A narrow band that peaks just inside the outline, at rho = 0.93.
                const float membrane = std::exp(-((rho - 0.93f) / 0.045f) * ((rho - 0.93f) / 0.045f));
                const float rn = std::sqrt(((u - nx) / na) * ((u - nx) / na) + ((v - ny) / nb) * ((v - ny) / nb));
                const float inNucleus = smoothstep(1.05f, 0.9f, rn);
                const float chromatin = 0.7f + 0.6f * valueNoise(x / 1.6f, y / 1.6f, seed + 7 * i + 3);
                for (int c = 0; c < 3; ++c) {
                    float value = p[c] + (cyto[c] * granule - p[c]) * cover;
                    value *= 1.0f - 0.35f * membrane;
                    // The nucleus comes last, so it covers both cytoplasm and membrane.
                    value += (nucleus[c] * chromatin - value) * inNucleus;
                    p[c] = value;
                }
            }
    }
    // Loose dark granules between the cells.
    const uint32_t dots = static_cast<uint32_t>(n / 900);
    for (uint32_t i = 0; i < dots; ++i) {
        const float cx = uniform(0, static_cast<float>(width)), cy = uniform(0, static_cast<float>(height));
        const float r = uniform(0.8f, 2.4f), dark = uniform(0.4f, 0.75f);
        for (int y = std::max(0, static_cast<int>(cy - r - 1)); y <= std::min<int>(height - 1, static_cast<int>(cy + r + 1)); ++y)
            for (int x = std::max(0, static_cast<int>(cx - r - 1)); x <= std::min<int>(width - 1, static_cast<int>(cx + r + 1)); ++x) {
                const float d = std::hypot(x - cx, y - cy);
                // The factor is dark at the centre and 1 outside, with an edge one pixel wide.
                const float k = 1.0f - (1.0f - dark) * smoothstep(r + 0.5f, r - 0.5f, d);
                float* p = &img[(static_cast<size_t>(y) * width + x) * 3];
                p[0] *= k;
                p[1] *= k * 0.95f;
                p[2] *= k;
            }
    }
    std::vector<uint8_t> out(n * 3);
    // Bright ground can exceed a byte (238 * 1.15 is about 274), so values are clipped here, after
    // all painting.
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<uint8_t>(std::clamp(img[i] + 0.5f, 0.0f, 255.0f));
    return out;
}

}  // namespace qv::virt
