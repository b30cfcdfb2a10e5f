// Auto exposure: statistics, anti-flicker quantisation, the controller (AeControl) and the step
// of one grabbed frame (AutoExposure). See pl_autoexpo.h.
//
// The controller first steps in proportion to the brightness error; once two measurements lie
// on either side of the target it interpolates between them (state 2), and with policy 1 under
// flicker quantisation it refines the gain at the last time step (states 3 and 4). It does
// constant work per frame and allocates nothing.
#include "sdk/pipeline/pl_autoexpo.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "sdk/core/log.h"
#include "sdk/device/model.h"
#include "sdk/kernels/sum_bytes.h"
#include "sdk/pipeline/frame_records.h"
#include "sdk/pipeline/pipeline.h"

namespace {

// A reading above this shows that the exposure is too large but not by how much. AeControl
// therefore uses it to drop straight to the least exposure, and next() splits the interval by a
// fixed fraction instead of interpolating when the brighter reference lies above it.
constexpr int kOver = 230;  // brightness above which a frame counts as over-exposed

// The rectangle clamped to the frame; false when nothing is left.
bool ClampRect(const RECT& r, int width, int height, RECT& out)
{
    out.left = std::max<LONG>(r.left, 0);
    out.right = std::min<LONG>(r.right, width);
    out.top = std::max<LONG>(r.top, 0);
    out.bottom = std::min<LONG>(r.bottom, height);
    // Negative coordinates and edges beyond the frame are cut off first, so an empty, inverted or
    // fully outside rectangle ends here. The averages below rely on this test: it keeps their
    // pixel count, the divisor, above zero.
    return out.left < out.right && out.top < out.bottom;
}

void LogBad(const char* name, int width, int height, const RECT& r)
{
    if (LogErrorOn())
        LogMessage("%s: bad, w = %d, h = %d, rc = [%d, %d, %d, %d]", name, width, height, r.left, r.top, r.right,
                   r.bottom);
}

uint64_t Pixels(const RECT& r)
{
    // Each side is widened before the product, so a large frame cannot overflow 32 bits. The
    // rectangle must be one that ClampRect accepted, since a negative side would turn into a huge
    // unsigned number.
    return static_cast<uint64_t>(r.right - r.left) * static_cast<uint64_t>(r.bottom - r.top);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Quantisation

uint32_t PL_QuantizeExpoTime(const PlContext* c, uint32_t t)
{
    // Without a flicker grid the time passes through untouched, so callers may quantise
    // unconditionally.
    if (!c || c->settings.lightFrequency >= 2)
        return t;
    const uint64_t limit = c->expoTimeMax;
    if (c->settings.lightFrequency == 1) {
        // Rounds to the nearest multiple of 10000, halves upwards: 14999 gives n = 1 and 15000
        // gives n = 2.
        uint64_t n = t / 10000u + (t % 10000u >= 5000u ? 1 : 0);
        // Rounding down to zero would mean no exposure at all, so one step is the least result.
        // AeControl also uses this branch to learn the step size, by quantising 1.
        if (n == 0)
            return 10000;
        // Takes back a rounding up past the limit: with a limit of 25000, t = 25000 rounds to n =
        // 3, which is 30000, and drops to 20000. One step is enough for any t within the limit.
        if (n * 10000u > limit && n > 1)
            --n;
        return static_cast<uint32_t>(n * 10000u);
    }
    // This grid has steps of 25000 / 3, which is no whole number. Counting in thirds keeps the
    // error from adding up: n = 1, 2, 3 give 8333, 16666 and 25000, where multiples of 8333 would
    // reach only 24999. Neighbouring steps are thus 8333 or 8334 apart.
    const uint64_t t3 = static_cast<uint64_t>(t) * 3u;
    uint64_t n = t3 / 25000u + (t3 % 25000u >= 12500u ? 1 : 0);
    if (n == 0)
        return 8333;
    if (n * 25000u / 3u > limit && n > 1)
        --n;
    return static_cast<uint32_t>(n * 25000u / 3u);
}

// ---------------------------------------------------------------------------------------------
// Statistics

namespace {
// The two overloads let SumRect pick the summing loop by sample type; both return 64 bits so that
// a whole frame fits.
uint64_t SumRun(const uint8_t* p, size_t n) { return SumBytes(p, n); }
uint64_t SumRun(const uint16_t* p, size_t n)
{
    uint64_t s = 0;
    for (size_t i = 0; i < n; ++i)
        s += p[i];
    return s;
}

// Sum of the samples of a clamped rectangle, a row at a time.
template <typename T>
uint64_t SumRect(const T* frame, int width, const RECT& r)
{
    const size_t stride = static_cast<size_t>(width);
    const size_t n = static_cast<size_t>(r.right - r.left);
    // In a clamped rectangle a width equal to the stride implies left = 0, so the rows follow each
    // other without gaps and a single call covers them.
    if (n == stride)  // whole rows: one run
        return SumRun(frame + stride * static_cast<size_t>(r.top), n * static_cast<size_t>(r.bottom - r.top));
    uint64_t sum = 0;
    for (LONG y = r.top; y < r.bottom; ++y)
        sum += SumRun(frame + stride * static_cast<size_t>(y) + r.left, n);
    return sum;
}
}  // namespace

// Mean of 8-bit samples, truncated. The result is -1 when there is no frame or nothing of the
// rectangle lies inside it; AutoExposure then leaves the exposure alone.
int32_t GetAverageIntensityByte(const uint8_t* frame, int width, int height, const RECT& rect)
{
    RECT r;
    if (!frame || !ClampRect(rect, width, height, r)) {
        LogBad("GetAverageIntensityByte", width, height, rect);
        return -1;
    }
    const uint64_t mean = SumRect<uint8_t>(frame, width, r) / Pixels(r);
    if (LogDetailOn())
        LogMessage("%s = %u", "GetAverageIntensityByte", static_cast<unsigned>(mean));
    return static_cast<int32_t>(std::min<uint64_t>(mean, 255));
}

int32_t GetAverageIntensityUshort(const uint16_t* frame, int width, int height, const RECT& rect, int bits)
{
    RECT r;
    if (!frame || !ClampRect(rect, width, height, r)) {
        LogBad("GetAverageIntensityUshort", width, height, rect);
        return -1;
    }
    uint64_t mean = SumRect<uint16_t>(frame, width, r) / Pixels(r);
    // Brings deeper samples to the 0..255 scale of the target: a 12-bit mean of 2048 is shifted by
    // 4 and becomes 128. The shift stops at 8, as a 16-bit sample has no more to give up.
    if (bits > 8)
        mean >>= std::min(bits - 8, 8);
    if (LogDetailOn())
        LogMessage("%s = %lld", "GetAverageIntensityUshort", static_cast<long long>(mean));
    return static_cast<int32_t>(std::min<uint64_t>(mean, 255));
}

// Both accepted formats take two bytes per pixel and differ in where the luma lies. Each luma goes
// through lumaTable before it is summed; the sum is signed, so negative table entries are allowed,
// and the final clamp brings the mean back to 0..255.
int32_t GetAverageIntensityYuv(const int32_t lumaTable[256], const uint8_t* frame, int width, int height,
                               const RECT& rect, int format)
{
    RECT r;
    if (!frame || !lumaTable || !ClampRect(rect, width, height, r) || (format != 6 && format != 11))
        return -1;
    const size_t stride = 2 * static_cast<size_t>(width);
    int64_t sum = 0;
    for (LONG y = r.top; y < r.bottom; ++y) {
        const uint8_t* row = frame + stride * static_cast<size_t>(y);
        if (format == 6) {
            // Two pixels per 4-byte group: bytes 2 and 3 are their lumas.
            const int groups = ((r.right - r.left - 1) >> 1) + 1;
            const uint8_t* g = row + 2 * static_cast<size_t>(r.left);
            for (int i = 0; i < groups; ++i, g += 4)
                sum += lumaTable[g[2]] + lumaTable[g[3]];
        } else {
            for (LONG x = r.left; x < r.right; ++x)
                sum += lumaTable[row[2 * static_cast<size_t>(x) + 1]];
        }
    }
    const int64_t mean = sum / static_cast<int64_t>(Pixels(r));
    if (LogDetailOn())
        LogMessage("%s = %llu", "GetAverageIntensityYuv", static_cast<unsigned long long>(mean));
    return static_cast<int32_t>(std::clamp<int64_t>(mean, 0, 255));
}

int32_t GetAverageIntensityPacked(const uint8_t* frame, int width, int height, const RECT& rect)
{
    RECT r;
    if (!frame || !ClampRect(rect, width, height, r))
        return -1;
    const uint64_t sum = SumRect<uint8_t>(frame, width, r);
    // The mean byte is scaled by 1.5 before the division, which keeps the fraction until the end:
    // a mean of 100 gives 150, and from a mean of 170 on the result stays at 255.
    return static_cast<int32_t>(std::min<uint64_t>((sum * 3 >> 1) / Pixels(r), 255));
}

// Reads no pixels: stats points at three ready-made sums, for red, green and blue. The rectangle
// supplies only the pixel count to divide by, so it must be the area over which the sums were
// taken. At least 24 bytes must be readable at stats.
int32_t GetAverageIntensityIsp(const uint8_t* stats, int width, int height, const RECT& rect, int bits)
{
    RECT r;
    if (!stats || !ClampRect(rect, width, height, r)) {
        LogBad("GetAverageIntensityIsp", width, height, rect);
        return -1;
    }
    int64_t rgb[3];
    // A copy instead of a cast, because the block follows the image data and need not be aligned
    // for 64-bit reads.
    std::memcpy(rgb, stats, sizeof rgb);  // little-endian signed sums, as the device sends them
    if (LogDetailOn())
        LogMessage("%s: %lld, %lld, %lld", "GetAverageIntensityIsp", static_cast<long long>(rgb[0]),
                   static_cast<long long>(rgb[1]), static_cast<long long>(rgb[2]));
    const double x = 0.299 * static_cast<double>(rgb[0]) + 0.587 * static_cast<double>(rgb[1]) +
                     0.114 * static_cast<double>(rgb[2]);
    int64_t mean = static_cast<int64_t>(x) / static_cast<int64_t>(Pixels(r));
    // Same scaling as for 16-bit samples: with 10 bits a mean of 400 is shifted by 2 and becomes
    // 100.
    if (bits >= 9)
        mean >>= std::min(bits - 8, 8);
    if (LogDetailOn())
        LogMessage("%s = %lld", "GetAverageIntensityIsp", static_cast<long long>(mean));
    return static_cast<int32_t>(std::clamp<int64_t>(mean, 0, 255));
}

// ---------------------------------------------------------------------------------------------
// Controller

namespace {

// One controller step's view of the context: the knobs it moves and the limits it honours.
struct Ae {
    PlContext* c;
    // Target brightness, policy and tolerance. Policy 0 moves only the time and 2 only the gain; 1
    // moves both with the time first, 3 both with the gain first.
    int T, P, thr;
    bool quant;    // mains-flicker quantisation on
    int64_t step;  // one flicker step (1 without quantisation)
    // The time limits already rounded to the flicker grid. The controller compares the current
    // time with them for equality, which works only because both sides are on the same grid.
    int64_t tMinQ, tMaxQ;
    int64_t gMin, gMax;
    // Working copies of the exposure in the settings; a change takes effect only through store().
    int64_t t, G;  // the exposure being worked on
    int nBri;

    int64_t Q(int64_t v) const
    {
        // The clamp matters for callers that have just subtracted a step or scaled a time up: the
        // result may be negative or exceed 32 bits.
        return PL_QuantizeExpoTime(c, static_cast<uint32_t>(std::clamp<int64_t>(v, 0, UINT32_MAX)));
    }
    bool usesTime() const { return P != 2; }
    bool usesGain() const { return P != 0; }
    // Value 2 of aeEnable asks for a single run, which ends with a result of 1 or -1 from
    // AeControl.
    bool once() const { return c->settings.aeEnable == 2; }

    // Reference k takes the measurement.
    void take(int k)
    {
        // References work in pairs: 0 and 1 are the darker and the brighter side of the target in
        // state 2, 2 and 3 the same in state 4. A knob the policy does not use keeps its older
        // entry, so such entries must not be compared.
        c->aeRefBri[k] = nBri;
        if (P != 2)
            c->aeRefExpoTime[k] = static_cast<int32_t>(t);
        if (P != 0)
            c->aeRefGain[k] = static_cast<int32_t>(G);
    }
    // Must run before take() overwrites the source, as when reference 0 turns out to be the
    // brighter side and moves to 1.
    void copyRef(int to, int from)
    {
        c->aeRefBri[to] = c->aeRefBri[from];
        c->aeRefExpoTime[to] = c->aeRefExpoTime[from];
        c->aeRefGain[to] = c->aeRefGain[from];
    }
    // The exposure is unchanged since reference k (the knobs of the policy).
    bool unchangedSince(int k) const
    {
        const bool time = t == c->aeRefExpoTime[k], gain = G == c->aeRefGain[k];
        switch (P) {
        case 0: return time;
        case 2: return gain;
        default: return time && gain;
        }
    }
    // The time with the gain brought back to its minimum: G x t / gMin, rounded; 0 when the
    // minimum is 0 or the quotient does not fit 32 bits.
    int64_t timeAtMinGain() const
    {
        if (gMin == 0)
            return 0;
        // Keeps the product of gain and time: G = 200 and t = 10000 with gMin = 100 give 20000.
        // Adding half of gMin first rounds the quotient to nearest.
        const uint64_t q = (static_cast<uint64_t>(G) * static_cast<uint64_t>(t) + static_cast<uint64_t>(gMin / 2)) /
                           static_cast<uint64_t>(gMin);
        return q > UINT32_MAX ? 0 : Q(static_cast<int64_t>(q));
    }
    // A gain above the minimum can give way to a longer time: always without quantisation;
    // with it, only when the exposure reaches a whole flicker step more (a gain that makes up a
    // part of one step is the refinement between two steps).
    bool gainReplaceable() const
    {
        if (!quant || gMin == 0)
            return true;
        // Compared as products to avoid a division. With t = 10000, step = 10000 and gMin = 100, a
        // gain of 150 stays, since 1500000 is below 2000000, while a gain of 200 can be traded for
        // one more step.
        return static_cast<uint64_t>(G) * static_cast<uint64_t>(t) >=
               static_cast<uint64_t>(t + step) * static_cast<uint64_t>(gMin);
    }
    // The gain with the time brought down to its minimum.
    int64_t gainAtMinTime() const
    {
        // Guards the division when the least time is 0. The result again keeps the product: t =
        // 40000, G = 100 and tMinQ = 10000 give 400, and anything beyond 16 bits saturates.
        const double base = tMinQ > 0 ? static_cast<double>(tMinQ) : 1.0;
        const double g = static_cast<double>(t) / base * static_cast<double>(G);
        return g >= 65535.0 ? 65535 : static_cast<int64_t>(g);
    }
    void store() const
    {
        c->settings.expoTime = static_cast<uint32_t>(std::clamp<int64_t>(t, 0, UINT32_MAX));
        c->settings.expoGain = static_cast<uint16_t>(std::clamp<int64_t>(G, 0, 65535));
    }

    bool conditionChanged() const;
    bool timeTest(int b0, int b1, int64_t e0, int64_t e1, bool gainNext, int64_t g0, int64_t g1) const;
    bool gainTest(int b0, int b1, int64_t g0, int64_t g1, bool timeNext, int64_t e0, int64_t e1) const;
    void next(int64_t& tOut, int64_t& gOut) const;
};

// Tells whether a bracket between two references has become useless, judged by time. e0 and b0
// belong to the darker reference, e1 and b1 to the brighter one. It and gainTest can each hand
// over to the other once; the false in that call stops the recursion.
bool Ae::timeTest(int b0, int b1, int64_t e0, int64_t e1, bool gainNext, int64_t g0, int64_t g1) const
{
    // An interval wider than a factor of 5 is too coarse to interpolate in: 10000 to 60000 counts
    // as changed, 10000 to 40000 does not. The zero test comes first to avoid dividing by it.
    if (e1 > e0)
        return e0 <= 0 || static_cast<double>(e1) / static_cast<double>(e0) > 5.0;
    // With equal times at the upper limit only the gain can tell the two references apart, so the
    // question goes to gainTest if the policy has a gain to move.
    if (e1 >= c->aeTimeMax)
        return gainNext ? gainTest(b0, b1, g0, g1, false, e0, e1) : false;
    // Here the brighter reference had no longer time than the darker one. If their brightness
    // still differs by more than the threshold, the light has changed between them.
    return b1 - b0 > thr;
}

// The mirror of timeTest with the gain as the leading knob, used by policies 2 and 3 and for the
// gain bracket of state 4.
bool Ae::gainTest(int b0, int b1, int64_t g0, int64_t g1, bool timeNext, int64_t e0, int64_t e1) const
{
    if (g1 > g0)
        return g0 <= 0 || static_cast<double>(g1) / static_cast<double>(g0) > 5.0;
    if (g1 >= gMax)
        return timeNext ? timeTest(b0, b1, e0, e1, false, g0, g1) : false;
    return b1 - b0 > thr;
}

bool Ae::conditionChanged() const
{
    // Margin for noise in the brightness. It is wider on the flicker grid.
    const int m = quant ? 4 : 2;
    const int status = c->aeStatus;
    if (status == 1 || status == 3) {
        // With one reference, the last step should have moved the brightness towards the target.
        // Moving away by more than the margin means the scene changed: T = 120, reference 140 and
        // m = 4 make a reading of 145 a change, 144 not.
        const int b0 = c->aeRefBri[status == 1 ? 0 : 2];
        return (b0 > T && nBri > b0 + m) || (b0 <= T && nBri < b0 - m);
    }
    if (status != 2 && status != 4)
        return false;
    const int lo = status == 2 ? 0 : 2, hi = lo + 1;
    const int b0 = c->aeRefBri[lo], b1 = c->aeRefBri[hi];
    const int64_t e0 = c->aeRefExpoTime[lo], e1 = c->aeRefExpoTime[hi];
    const int64_t g0 = c->aeRefGain[lo], g1 = c->aeRefGain[hi];
    // The target and the new reading must both lie inside the bracket, widened by the margin;
    // otherwise the references no longer enclose the answer.
    if (T > b1 + m || T < b0 - m || nBri < b0 - m || nBri > b1 + m)
        return true;
    if (status == 2) {
        // The darker reference must not have the larger exposure.
        bool wrongOrder = false;
        // Policy 1 compares gain before time because its gain leaves the minimum only once the
        // time is at its maximum, so more gain means more exposure. Policy 3 is the reverse.
        switch (P) {
        case 0: wrongOrder = e0 > e1; break;
        case 1: wrongOrder = g0 > g1 || (g0 == g1 && e0 > e1); break;
        case 2: wrongOrder = g0 > g1; break;
        default: wrongOrder = e0 > e1 || (e0 == e1 && g0 > g1); break;
        }
        if (wrongOrder)
            return true;
    }
    const int d = std::abs(nBri - c->aeLastBri);
    // The brightness moved, but if it moved by less than a tenth of what is still missing, the
    // bracket is given up: a move of 2 with 30 to go gives 0.067 and restarts. Larger moves let
    // the interpolation go on.
    if (d > 0) {
        const int err = std::abs(nBri - T);
        return err > 0 && static_cast<double>(d) / err < 0.1;  // the last step gained too little
    }
    if (nBri > kOver)
        return true;
    // Reached only when the reading is the same as last time. The references are then checked
    // against each other, by the knob the policy moves first.
    if (status == 4)
        return gainTest(b0, b1, g0, g1, false, e0, e1);
    switch (P) {
    case 0: return timeTest(b0, b1, e0, e1, false, g0, g1);
    case 1: return timeTest(b0, b1, e0, e1, true, g0, g1);
    case 2: return gainTest(b0, b1, g0, g1, false, e0, e1);
    default: return gainTest(b0, b1, g0, g1, true, e0, e1);
    }
}

// Interpolation at the target between two references: v1 + (T - b1) x (v1 - v0) / (b1 - b0),
// in 64 bits (the product overflows 32 bits for exposures of several seconds).
int64_t Interpolate(int T, int b0, int b1, int64_t v0, int64_t v1)
{
    // Equal brightness gives no slope and would divide by zero. Otherwise, with T = 120,
    // brightness 100 and 140 and times 10000 and 30000, the result is 30000 - 20 x 20000 / 40 =
    // 20000.
    if (b1 == b0)
        return v1;
    return v1 + static_cast<int64_t>(T - b1) * (v1 - v0) / static_cast<int64_t>(b1 - b0);
}

int64_t Times(int64_t v, double f) { return static_cast<int64_t>(static_cast<double>(v) * f); }

// Proposes the next exposure from the state and the references alone, without changing either.
// AeControl must therefore have recorded the current measurement first, and it clamps the proposal
// to the limits afterwards.
void Ae::next(int64_t& tOut, int64_t& gOut) const
{
    tOut = t;
    gOut = G;
    const int status = c->aeStatus;
    const int b0 = c->aeRefBri[0], b1 = c->aeRefBri[1], b2 = c->aeRefBri[2], b3 = c->aeRefBri[3];
    const int64_t e0 = c->aeRefExpoTime[0], e1 = c->aeRefExpoTime[1], e2 = c->aeRefExpoTime[2];
    const int64_t g0 = c->aeRefGain[0], g1 = c->aeRefGain[1], g2 = c->aeRefGain[2], g3 = c->aeRefGain[3];
    if (status == 1) {
        // Assumes brightness proportional to exposure: T = 120 and b0 = 40 give a factor of 3. One
        // step is held between a tenth and ten times, and the max() keeps a black reference from
        // dividing by zero.
        const double f = std::clamp(static_cast<double>(T) / std::max(b0, 1), 0.1, 10.0);
        if (f > 1) {
            switch (P) {
            case 0: tOut = Times(e0, f); break;
            case 1:
                // When too dark, the time grows first and the gain moves only once the time has
                // reached its maximum.
                if (e0 == tMaxQ) {
                    tOut = e0;
                    gOut = Times(g0, f);
                } else {
                    tOut = Q(Times(e0, f));
                    // Rounding can swallow a small correction: 20000 x 1.2 = 24000 falls back to
                    // 20000. Adding a step gives 30000, so the controller does not propose the
                    // same exposure for ever.
                    if (quant && tOut == e0)
                        tOut += step;
                    gOut = gMin;
                }
                break;
            case 2: gOut = Times(g0, f); break;
            default:
                if (g0 == gMax) {
                    tOut = Times(e0, f);
                    gOut = g0;
                } else {
                    tOut = tMinQ;
                    gOut = Times(g0, f);
                }
                break;
            }
        } else {
            switch (P) {
            case 0: tOut = Times(e0, f); break;
            case 1:
                // The way down undoes the way up: a gain above the minimum is lowered first, and
                // only then does the time get shorter.
                if (g0 == gMin) {
                    tOut = Q(Times(e0, f));
                    if (quant && tOut == e0)
                        tOut -= step;
                    gOut = gMin;
                } else {
                    tOut = Q(e0);
                    gOut = Times(g0, f);
                }
                break;
            case 2: gOut = Times(g0, f); break;
            default:
                if (e0 == tMinQ) {
                    tOut = e0;
                    gOut = Times(g0, f);
                } else {
                    tOut = Times(e0, f);
                    gOut = g0;
                }
                break;
            }
        }
    } else if (status == 2) {
        // A clipped brighter reference gives no usable slope, so the time goes a quarter of the
        // way up from the darker one: 10000 and 50000 give 20000. The gain takes the midpoint in
        // that case.
        const int64_t ti = b1 > kOver ? e0 + (e1 - e0) / 4 : Interpolate(T, b0, b1, e0, e1);
        const int64_t gi = b1 > kOver ? (g1 + g0) / 2 : Interpolate(T, b0, b1, g0, g1);
        switch (P) {
        case 0: tOut = ti; break;
        case 1:
            // The darker reference is already at the longest time, so only the gain can close the
            // rest of the gap.
            if (e0 == tMaxQ) {
                tOut = e0;
                gOut = gi;
            } else {
                tOut = Q(ti);
                gOut = gMin;
                if (quant) {
                    // Within one step there is no grid time left between the references. Going to
                    // the darker one lets AeControl start the gain refinement from there, as gain
                    // can only add brightness.
                    if (e1 - e0 <= step)
                        tOut = e0;
                    else if (tOut == e0)
                        tOut += step;
                    else if (tOut == e1)
                        tOut -= step;
                }
            }
            break;
        case 2: gOut = gi; break;
        default:
            if (g0 == gMax) {
                gOut = g0;
                tOut = ti;
            } else {
                tOut = tMinQ;
                gOut = gi;
            }
            break;
        }
    } else if (status == 3) {
        tOut = Q(e2);
        // State 3 holds the time and raises the gain in proportion, at most tenfold: g2 = 100, T =
        // 120 and b2 = 80 give 150.
        gOut = Times(g2, std::min(10.0, static_cast<double>(T) / std::max(b2, 1)));
    } else if (status == 4) {
        gOut = b3 > kOver ? (g3 + g2) / 2 : Interpolate(T, b2, b3, g2, g3);
        tOut = Q(e2);
    }
    // Puts a time that was moved by one step back on the grid: 16666 + 8333 = 24999 becomes 25000.
    // Without quantisation the value stays as it is, apart from the 32-bit clamp.
    if (P != 2)
        tOut = Q(tOut);
    gOut = std::clamp<int64_t>(gOut, 0, 65535);
}

}  // namespace

// Compares one measurement with the target and writes the next exposure into the settings. Returns
// 1 when stable, 0 when the search goes on or the frame does not count, and -1 when a single run
// ends without success. It takes no lock itself; the caller holds settingsLock, as AutoExposure
// does.
int AeControl(PlContext* c, int nBri, uint32_t frameTime, uint16_t frameGain)
{
    if (!c)
        return 0;
    const bool log = LogDetailOn();
    Ae a{};
    a.c = c;
    a.T = c->settings.aeTarget;
    a.P = std::min<int>(c->settings.aePolicy, 3);
    a.thr = static_cast<int>(c->settings.aeThreshold);
    a.quant = c->settings.lightFrequency <= 1;
    a.step = PL_QuantizeExpoTime(c, 1);
    a.tMinQ = a.Q(c->aeTimeMin);
    // The upper limits are raised to the lower ones if need be, because std::clamp requires an
    // ordered range and SetRange does not compare the two.
    a.tMaxQ = std::max(a.tMinQ, a.Q(c->aeTimeMax));
    // A gain of 0 amplifies nothing: the least gain is the model's minimum, and at least 1.
    a.gMin = std::max<int64_t>({c->aeGainMin, c->model ? c->model->gainmin : 0, 1});
    a.gMax = std::max<int64_t>(a.gMin, c->aeGainMax);
    a.t = c->settings.expoTime;
    a.G = c->settings.expoGain;
    a.nBri = nBri;
    const int P = a.P, T = a.T;

    // 1. A frame taken with an older exposure counts only every aeInterval frames.
    bool evaluate = frameTime == a.t && frameGain == a.G;
    const uint32_t interval = c->model ? c->model->aeInterval : 0;
    if (!evaluate && interval != 0) {
        ++c->aeStepCounter;
        evaluate = c->aeStepCounter % interval == 0;
    }
    // Cleared on each call and set again only in step 6. AutoExposure reads the old value
    // beforehand to notice the change to stable.
    c->aeStable = 0;

    // 2. Over-exposure: straight to the least exposure.
    if (nBri > kOver) {
        if (log)
            LogMessage("%s: over exposure, nBri = %d, aeStatus = %d, autoexpo = %d", "AutoExposure", nBri, c->aeStatus,
                       static_cast<int>(c->settings.aeEnable));
        if (a.once() && evaluate && a.t == a.tMinQ && a.G == a.gMin) {
            if (log)
                LogMessage("%s: once ae exit without stable, over exposure: %d, threshold = %d", "AutoExposure", nBri,
                           a.thr);
            c->aeStatus = 0;
            return -1;
        }
        // Only without a usable reference. In the later states the bracket already limits the
        // step, and the frame goes on to the normal evaluation.
        if (c->aeStatus == 0 || (c->aeStatus == 1 && c->aeRefBri[0] > kOver)) {
            if (a.usesTime())
                a.t = a.tMinQ;
            if (a.usesGain())
                a.G = a.gMin;
            a.store();
            return 0;
        }
    }
    // 3. The time on the flicker grid.
    if (a.usesTime() && a.quant && std::llabs(a.t - a.Q(a.t)) >= 10) {
        a.t = a.Q(a.t);
        c->aeStatus = 0;
        a.store();
        return 0;
    }
    // 4. Limits.
    if (a.usesTime() && (a.t < a.tMinQ || a.t > a.tMaxQ)) {
        a.t = std::clamp(a.t, a.tMinQ, a.tMaxQ);
        c->aeStatus = 0;
        a.store();
        return 0;
    }
    if (a.usesGain() && (a.G < a.gMin || a.G > a.gMax)) {
        a.G = std::clamp(a.G, a.gMin, a.gMax);
        c->aeStatus = 0;
        a.store();
        return 0;
    }
    // 5. One knob at a time: time first (policy 1) or gain first (policy 3). Under flicker
    //    quantisation a gain above the minimum that no whole time step can replace is the gain
    //    refinement between two steps (states 3 and 4), and stays.
    if (P == 1 && a.G != a.gMin && a.t < a.tMaxQ && a.gainReplaceable()) {
        // Trades the extra gain for time at equal exposure, so the picture should keep its
        // brightness while the search starts again with the gain at its minimum.
        a.t = std::clamp(a.timeAtMinGain(), a.tMinQ, a.tMaxQ);
        a.G = a.gMin;
        c->aeStatus = 0;
        a.store();
        return 0;
    }
    // Policy 3 the other way round: as long as the gain has room, a longer time is converted into
    // gain and the time returns to its minimum.
    if (P == 3 && a.t != a.tMinQ && a.G < a.gMax) {
        a.G = std::clamp(a.gainAtMinTime(), a.gMin, a.gMax);
        a.t = a.tMinQ;
        c->aeStatus = 0;
        a.store();
        return 0;
    }
    // The corrections above need only the settings or an obvious over-exposure and apply on each
    // frame. From here on the brightness is taken as the answer to the current exposure, so it
    // must belong to it.
    if (!evaluate)
        return 0;

    // 6. Stable.
    if (a.nBri == 0)
        a.nBri = 1;
    const int n = a.nBri;
    // The comparison is strict: T = 120 with a threshold of 4 accepts 117 to 123. The state goes
    // back to 0, so a later deviation starts with fresh references.
    if (std::abs(n - T) < a.thr) {
        c->aeStatus = 0;
        if (log)
            LogMessage(a.once() ? "%s: stable now, once finish: %d, threshold = %d" : "%s: stable now: %d, threshold = %d",
                       "AutoExposure", n, a.thr);
        c->aeStable = 1;
        return 1;
    }
    if (log) {
        LogMessage("%s: nBri = %d, aeStatus = %d, aeRefBri[0] = %d, aeRefBri[1] = %d, aeRefBri[2] = %d, aeRefBri[3] = %d",
                   "AutoExposure", n, c->aeStatus, c->aeRefBri[0], c->aeRefBri[1], c->aeRefBri[2], c->aeRefBri[3]);
        LogMessage("%s: nBri = %d, aeStatus = %d, aeRefExpoTime[0] = %d, aeRefExpoTime[1] = %d, aeRefExpoTime[2] = %d, "
                   "aeRefExpoTime[3] = %d",
                   "AutoExposure", n, c->aeStatus, c->aeRefExpoTime[0], c->aeRefExpoTime[1], c->aeRefExpoTime[2],
                   c->aeRefExpoTime[3]);
        LogMessage("%s: nBri = %d, aeStatus = %d, aeRefGain[0] = %d, aeRefGain[1] = %d, aeRefGain[2] = %d, "
                   "aeRefGain[3] = %d",
                   "AutoExposure", n, c->aeStatus, c->aeRefGain[0], c->aeRefGain[1], c->aeRefGain[2], c->aeRefGain[3]);
    }
    // 7. Once mode with nothing left to move.
    if (a.once()) {
        const bool tMax = a.t == a.tMaxQ, gMax = a.G == a.gMax, tMin = a.t == a.tMinQ, gMin = a.G == a.gMin;
        const bool dark = n < T;
        // Stuck means that each knob the policy may move is at the limit in the needed direction.
        // With two knobs both must be there, because one of them could still help.
        const bool stuck = dark ? (P == 0 ? tMax : P == 2 ? gMax : (tMax && gMax))
                                : (P == 0 ? tMin : P == 2 ? gMin : (tMin && gMin));
        if (stuck) {
            if (log)
                LogMessage(dark ? "%s: once ae exit without stable, too dark: %d, threshold = %d"
                                : "%s: once ae exit without stable, too bright : %d, threshold = %d",
                           "AutoExposure", n, a.thr);
            c->aeStatus = 0;
            return -1;
        }
    }

    // 8. State update.
    auto restart = [&](int policy) -> bool {
        // true: AeControl returns 0 at once.
        if (n > kOver) {
            if (policy != 2)
                a.t = a.tMinQ;
            if (policy != 0)
                a.G = a.gMin;
            c->aeStatus = 0;
            a.store();
            return true;
        }
        if (policy == 1 && a.G != a.gMin && a.t < a.tMaxQ && a.gainReplaceable()) {
            a.t = a.timeAtMinGain();
            a.G = a.gMin;
            a.store();
            return true;
        }
        if (policy == 3 && a.t != a.tMinQ && a.G < a.gMax) {
            a.G = a.gainAtMinTime();
            a.t = a.tMinQ;
            a.store();
            return true;
        }
        a.take(0);
        c->aeStatus = 1;
        return false;
    };
    // The scene moved away from the references: 0 no, 1 restarted (go on), 2 return 0 now.
    auto changed = [&](int policy) -> int {
        if (!a.conditionChanged())
            return 0;
        if (log)
            LogMessage("%s: condition changed from %d: %d", "AutoExposure", c->aeStatus, n);
        return restart(policy) ? 2 : 1;
    };
    switch (c->aeStatus) {
    case 0:
        a.take(0);
        c->aeStatus = 1;
        break;
    case 1:
        if (const int k = changed(P); k != 0) {
            if (k == 2)
                return 0;
        } else if (n < T && T < c->aeRefBri[0] && !a.unchangedSince(0)) {
            a.copyRef(1, 0);
            c->aeStatus = 2;
            c->aeLastBri = n;
            a.take(0);
        } else if (c->aeRefBri[0] < T && T <= n && !a.unchangedSince(0)) {
            a.take(1);
            c->aeStatus = 2;
            c->aeLastBri = n;
        } else {
            // Still on the same side: the next proportional step starts from the newest
            // measurement.
            a.take(0);
        }
        break;
    case 2:
        if (const int k = changed(P); k != 0) {
            if (k == 2)
                return 0;
            break;
        }
        // Replaces the reference on the same side of the target, which narrows the bracket: with T
        // = 120 and references 80 and 160, a reading of 100 replaces the 80.
        a.take(n < T ? 0 : 1);
        c->aeLastBri = n;
        // The references are one flicker step apart and the time sits on the lower one, so time
        // alone cannot come closer. Reference 2 starts the gain search at this time with the least
        // gain.
        if (a.quant && P == 1 && c->aeRefExpoTime[1] - c->aeRefExpoTime[0] == a.step &&
            a.t == c->aeRefExpoTime[0]) {
            c->aeStatus = 3;
            c->aeRefGain[2] = static_cast<int32_t>(a.gMin);
            c->aeRefBri[2] = n;
            c->aeRefExpoTime[2] = c->aeRefExpoTime[0];
        }
        break;
    case 3:
        if (P != 1)
            return 0;
        if (const int k = changed(1); k != 0) {
            if (k == 2)
                return 0;
        } else if (n < T && T < c->aeRefBri[2] && !a.unchangedSince(2)) {
            a.copyRef(3, 2);
            c->aeStatus = 4;
            c->aeLastBri = n;
            a.take(2);
        } else if (c->aeRefBri[2] < T && T <= n) {
            // Same exposure but on the other side of the target: the light changed, so the frame
            // only renews reference 2.
            if (a.unchangedSince(2)) {
                a.take(2);
            } else {
                a.take(3);
                c->aeStatus = 4;
                c->aeLastBri = n;
            }
        } else {
            a.take(2);
        }
        break;
    case 4:
        if (P != 1)
            return 0;
        if (const int k = changed(1); k != 0) {
            if (k == 2)
                return 0;
            break;
        }
        // Narrows the gain bracket as state 2 does the time bracket; the time stays at that of
        // reference 2.
        a.take(n < T ? 2 : 3);
        c->aeLastBri = n;
        break;
    default:
        c->aeStatus = 0;
        return 0;
    }

    // 9. The next exposure, and its application.
    int64_t tn, gn;
    a.next(tn, gn);
    if (a.once()) {
        // A proposal equal to the current exposure would repeat without end in a single run, so
        // the run is closed with -1. Only knobs the policy uses are compared.
        const bool same = P == 0 ? tn == a.t : P == 2 ? gn == a.G : (tn == a.t && gn == a.G);
        if (same) {
            if (log)
                LogMessage("%s: once ae exit without stable, step is too big and cal result is the same as the previous "
                           "one: %d, threshold = %d",
                           "AutoExposure", n, a.thr);
            c->aeStatus = 0;
            return -1;
        }
    }
    if (a.usesTime())
        a.t = std::clamp(tn, a.tMinQ, a.tMaxQ);
    if (a.usesGain())
        a.G = std::clamp(gn, a.gMin, a.gMax);
    // Restores the rule that the second knob rests at its minimum while the first has room, so
    // step 5 has nothing to convert on the next frame. With quantisation this is left out, because
    // states 3 and 4 need a raised gain below the longest time.
    if (!a.quant) {
        if (P == 1 && a.t < a.tMaxQ)
            a.G = a.gMin;
        if (P == 3 && a.G < a.gMax)
            a.t = c->aeTimeMin;
    }
    a.store();
    return 0;
}

// ---------------------------------------------------------------------------------------------
// The step of one frame

RECT PL_PictureToBuffer(const RECT& r, int width, int height, uint8_t mirror)
{
    RECT b = r;
    // A clear bit 0x02 means the rows lie bottom-up in the buffer. With a height of 1000, top 100
    // and bottom 300 become 700 and 900; the edges swap roles so that top stays below bottom in
    // value.
    if (!(mirror & 0x02)) {
        b.top = height - r.bottom;
        b.bottom = height - r.top;
    }
    if (mirror & 0x01) {
        b.left = width - r.right;
        b.right = width - r.left;
    }
    return b;
}

namespace {

// The exposure the frame was taken with: its own record when the device filled one, else the
// exposure handed to the device, once kAeLatencyFrames frames have come since.
void FrameExposure(PlContext* c, const FrontBuffer* frame, uint32_t& time, uint16_t& gain)
{
    uint32_t cur;
    uint16_t curGain;
    {
        // The lock covers just the copy of the current exposure. The aePend and aeFrame fields are
        // used outside it, so calls for one context must not overlap.
        std::lock_guard<std::mutex> lock(c->settingsLock);
        cur = c->curExpoTime;
        curGain = c->curGain;
    }
    if (cur != c->aePendTime || curGain != c->aePendGain) {
        // Nothing is known about earlier frames yet, so the first exposure seen is adopted at once
        // instead of after the delay.
        const bool first = c->aePendTime == 0 && c->aePendGain == 0 && c->aeFrameTime == 0;
        c->aePendTime = cur;
        c->aePendGain = curGain;
        // Each new exposure restarts the countdown. One that is replaced while still waiting never
        // becomes the frame exposure.
        c->aePendFrames = first ? 0 : kAeLatencyFrames;
        if (first) {
            c->aeFrameTime = cur;
            c->aeFrameGain = curGain;
        }
    } else if (c->aePendFrames > 0 && --c->aePendFrames == 0) {
        c->aeFrameTime = c->aePendTime;
        c->aeFrameGain = c->aePendGain;
    }
    // Time and gain are chosen separately, since the device may have filled in only one of them.
    time = (frame->info.flag & FRAMEINFO_FLAG_EXPOTIME) ? frame->info.expoTime : c->aeFrameTime;
    gain = (frame->info.flag & FRAMEINFO_FLAG_EXPOGAIN) ? frame->info.expoGain : c->aeFrameGain;
}

}  // namespace

// Measures one frame, lets AeControl act on the result and returns an event code, or 0 when there
// is nothing to report. The lock is not held while pixels are summed, so settings can change
// meanwhile; it is taken again for the control step.
uint32_t AutoExposure(PlContext* c, const uint8_t* data, const RECT* region, FrontBuffer* frame)
{
    if (!c || !data || !frame)
        return 0;
    uint32_t frameTime;
    uint16_t frameGain;
    FrameExposure(c, frame, frameTime, frameGain);

    int32_t nBri = -1;
    const uint8_t format = frame->rawFormat;
    if (c->hasAePercent) {
        nBri = static_cast<int32_t>(c->settings.aePercent == 0 || c->settings.aePercent == 100 ? frame->info.value5
                                                                                               : frame->info.reserved);
    } else {
        RECT ae;
        uint8_t mirror;
        {
            std::lock_guard<std::mutex> lock(c->settingsLock);
            ae = c->aeRectPx;
            mirror = c->settings.mirrorDirection;
        }
        const bool raw = format <= 4 || PL_ModelHas(c, FLAG_ISP);
        const bool measured = raw || format == 6 || format == 11 || format == 9 || format == 10;
        if (!measured)
            return 0;  // no statistic for this format: auto exposure holds the exposure
        // Device-processed frames come in the delivered size, raw ones in the sensor's.
        int w = raw ? c->frameWidth : c->outWidth, h = raw ? c->frameHeight : c->outHeight;
        // The rectangle on the buffer of the whole frame; a region is given on that buffer.
        RECT b = PL_PictureToBuffer(ae, w, h, mirror);
        if (region) {
            // The measured area must lie wholly inside the region. A part of it would give a mean
            // of something else, so the exposure is held instead.
            if (b.left < region->left || b.right > region->right || b.top < region->top ||
                b.bottom > region->bottom) {
                if (LogErrorOn())
                    LogMessage("%s: bad roi, ae = [%d, %d, %d, %d], roi = [%d, %d, %d, %d]", "AutoExposure", ae.left,
                               ae.top, ae.right, ae.bottom, region->left, region->top, region->right, region->bottom);
                return 0;
            }
            // Moves the rectangle to the region's own origin. Width and height must change with
            // it, because they set the row stride and the payload size below.
            b.left -= region->left;
            b.right -= region->left;
            b.top -= region->top;
            b.bottom -= region->top;
            w = region->right - region->left;
            h = region->bottom - region->top;
        }
        if (PL_ModelHas(c, FLAG_ISP)) {
            // The statistics follow directly after the image, so the offset is the image size in
            // bytes: 640 x 480 in format 8 takes 3 bytes per pixel and gives 921600, doubled for
            // 16-bit samples.
            const int bpp = format < 12 ? (format <= 4 || format == 9 || format == 10 ? 1 : format == 8 ? 3 : 2) : 1;
            const size_t payload = static_cast<size_t>(w) * h * bpp * (c->is16 ? 2 : 1);
            nBri = GetAverageIntensityIsp(data + payload, w, h, b, c->is16 ? c->outBits : c->rawBits);
        } else if (format <= 4) {
            if (!c->is16)
                nBri = GetAverageIntensityByte(data, w, h, b);
            else
                nBri = GetAverageIntensityUshort(reinterpret_cast<const uint16_t*>(data), w, h, b, c->rawBits);
        } else if (format == 6 || format == 11) {
            nBri = GetAverageIntensityYuv(c->yuvTable, data, w, h, b, format);
        } else {
            nBri = GetAverageIntensityPacked(data, w, h, b);
        }
    }
    // No valid measurement: neither the exposure nor the controller state changes.
    if (nBri < 0)
        return 0;
    std::lock_guard<std::mutex> lock(c->settingsLock);
    const bool wasStable = c->aeStable == 1;
    const int r = AeControl(c, std::min(nBri, 255), frameTime, frameGain);
    // A single run switches auto exposure off as soon as it ends, with or without success, and
    // reports which of the two it was.
    if (c->settings.aeEnable == 2) {
        if (r == 0)
            return 0;
        c->settings.aeEnable = 0;
        return r == 1 ? PL_AE_EVENT_STABLE : PL_AE_EVENT_ONCE_UNSTABLE;
    }
    // Continuous mode tells the caller when the brightness has become stable, not again on
    // every frame that stays so (that would be an event at the frame rate).
    return r == 1 && !wasStable ? PL_AE_EVENT_STABLE : 0;
}

// ---------------------------------------------------------------------------------------------
// Limits

namespace {
// A zero argument leaves that limit as it is. Others are first pulled to the device's bound on
// their own side; if the value then lies beyond the opposite bound, the old limit stays. For
// example, a longest time above expoTimeMax is stored as expoTimeMax, while one below expoTimeMin
// is ignored.
void SetRange(PlContext* c, uint32_t maxTime, uint32_t minTime, uint16_t maxGain, uint16_t minGain)
{
    if (!c)
        return;
    // Without a model the gain is bounded only by its 16-bit type.
    const uint16_t modelMin = c->model ? c->model->gainmin : 0;
    const uint16_t modelMax = c->model ? c->model->gainmax : 0xFFFF;
    std::lock_guard<std::mutex> lock(c->settingsLock);
    if (maxTime) {
        const uint32_t v = std::min(maxTime, c->expoTimeMax);
        if (v >= c->expoTimeMin)
            c->aeTimeMax = v;
    }
    if (maxGain) {
        const uint16_t v = std::min(maxGain, modelMax);
        if (v >= modelMin)
            c->aeGainMax = v;
    }
    if (minTime) {
        const uint32_t v = std::max(minTime, c->expoTimeMin);
        if (v <= c->expoTimeMax)
            c->aeTimeMin = v;
    }
    if (minGain) {
        const uint16_t v = std::max(minGain, modelMin);
        if (v <= modelMax)
            c->aeGainMin = v;
    }
    if (LogInfoOn())
        LogMessage("%s: %u, %u, %hu, %hu", "PL_SetAutoExpoRange", c->aeTimeMin, c->aeTimeMax, c->aeGainMin,
                   c->aeGainMax);
}
}  // namespace

// Mind the argument order, here and in the 16 variant: the maximum comes before the minimum for
// both time and gain. Both entry points apply the same rules.
void PL_SetAutoExpoRange8(PlContext* c, uint32_t maxTime, uint32_t minTime, uint16_t maxGain, uint16_t minGain)
{
    SetRange(c, maxTime, minTime, maxGain, minGain);
}

void PL_SetAutoExpoRange16(PlContext* c, uint32_t maxTime, uint32_t minTime, uint16_t maxGain, uint16_t minGain)
{
    SetRange(c, maxTime, minTime, maxGain, minGain);
}
