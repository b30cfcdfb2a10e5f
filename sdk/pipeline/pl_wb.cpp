// White and black balance: the temperature/tint colour model, the white-balance tables, the
// one-shot grey-world white balance and the one-shot black balance, and the stand-alone
// balance of a caller's RGB image.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "sdk/core/implcfg.h"
#include "sdk/core/log.h"
#include "sdk/device/model.h"
#include "sdk/pipeline/pipeline.h"
#include "sdk/pipeline/pl_colour.h"
#include "sdk/pipeline/pl_stages.h"

namespace {

// Turns colour temperatures and pixel sums into white-balance gains, and gains into per-channel
// lookup tables. A one-shot balance maps its rectangle into the frame, takes colour sums from the
// pixels or from a statistics block behind the camera frame, and derives gains. It stores them in
// the context and then rebuilds the tables, which read the gains back from there. Black balance
// shares the rectangle and sum steps but ends in three stored levels. The context's tables and
// their enable flag change together under settingsLock. Rectangles count rows from the top while
// frames hold the bottom row first, hence the height - 1 - y indexing.
constexpr double kTiny = 1.0 / 8388608.0;  // 2^-23: a mean at or below this counts as zero
// The largest int32_t, exact as a double. Gains are compared with it before the cast, because
// converting a larger double to int32_t is undefined.
constexpr double kMaxGain = 2147483647.0;

int32_t clampInt(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : (v > hi ? hi : v); }

// Reads a little-endian signed 64-bit value.
int64_t readLe64(const uint8_t* p)
{
    // Built from p[7] down to p[0], so p[0] ends in the lowest byte whatever the host byte order,
    // and p needs no alignment. Bytes 01 02 followed by six zeros give 0x0201, or 513.
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i)
        v = (v << 8) | p[i];
    return static_cast<int64_t>(v);
}

}  // namespace

// Computes the colour of light at temperature t: a chromaticity x from a cubic in 1/t, y from x,
// then linear red, green and blue scaled so that the largest is 1. The temperature must be above
// zero, since every branch divides by it.
void TempToRgb(double t, double rgb[3])
{
    // Three fits cover the range, and the limits 4000 and 7000 belong to the lower piece. At t =
    // 6500 the middle one gives x of about 0.3128, and the next step gives y of about 0.3292.
    double x;
    if (t <= 4000.0)
        x = 274750000.0 / (t * t * t) - 985980.0 / (t * t) + 1174.44 / t + 0.145986;
    else if (t <= 7000.0)
        x = 2967800.0 / (t * t) - 4607000000.0 / (t * t * t) + 99.11 / t + 0.244063;
    else
        x = 1901800.0 / (t * t) - 2006400000.0 / (t * t * t) + 247.48 / t + 0.23704;
    const double y = 2.87 * x - 3.0 * x * x - 0.275;
    // X and Z are taken for a luminance of 1, which is why the middle term of each row below is a
    // bare constant instead of a product.
    const double X = x / y;
    const double Z = (1.0 - x - y) / y;
    const double r = 3.24071 * X - 1.53726 - 0.498571 * Z;
    const double g = 1.87599 - 0.969258 * X + 0.0415557 * Z;
    const double b = 0.0556352 * X - 0.203996 + 1.05707 * Z;
    // Dividing by the largest channel makes that one exactly 1, so a 256 / channel gain is 256 for
    // it and larger for a weaker positive channel.
    const double m = std::max({0.0, r, g, b});
    rgb[0] = r / m;
    rgb[1] = g / m;
    rgb[2] = b / m;
}

// Gains are fixed point with 256 as unity, and are the inverse of the light's colour: a channel
// the light has little of is raised most. Tint scales the green gain in thousandths, so 1000
// leaves it as the model gives it and 1100 raises it by a tenth.
void TempTintToGain(int32_t temp, int32_t tint, int32_t gains[3])
{
    // The default pair means no correction and bypasses the colour model. GainToTempTint holds the
    // other half of this rule by mapping three equal gains back to the same pair.
    if (temp == PL_WB_TEMP_DEFAULT && tint == PL_WB_TINT_DEFAULT) {
        gains[0] = gains[1] = gains[2] = 256;
        return;
    }
    // Clamped after the default test and before the model is used, so out-of-range requests act as
    // the nearest limit.
    temp = clampInt(temp, PL_WB_TEMP_MIN, PL_WB_TEMP_MAX);
    tint = clampInt(tint, PL_WB_TINT_MIN, PL_WB_TINT_MAX);
    double rgb[3];
    TempToRgb(temp, rgb);
    // The casts drop the fraction: a channel of 0.5 gives 512, one of 0.3 gives 853.
    gains[0] = static_cast<int32_t>(256.0 / rgb[0]);
    gains[1] = static_cast<int32_t>(256.0 / (rgb[1] / (tint * 0.001)));
    gains[2] = static_cast<int32_t>(256.0 / rgb[2]);
}

// Inverts TempTintToGain: a bisection finds the temperature whose blue to red ratio matches the
// gains, then the remaining green difference becomes the tint. Both outputs are written even when
// the result is false, which only says that one lies outside its limits; wbApplyResult relies on
// this to clamp them. Gains must not be zero, as they are divisors.
bool GainToTempTint(const int32_t gains[3], int32_t* temp, int32_t* tint)
{
    // Equality is enough, whatever the value: 128, 128, 128 is as neutral as three times 256.
    if (gains[0] == gains[1] && gains[1] == gains[2]) {
        *temp = PL_WB_TEMP_DEFAULT;
        *tint = PL_WB_TINT_DEFAULT;
        return true;
    }
    // The reciprocal of the gains is the light's colour again. From here on only ratios between
    // channels are used, so the common scale cancels out.
    double r = 256.0 / gains[0], g = 256.0 / gains[1], b = 256.0 / gains[2];
    const double mn = std::min({r, g, b});
    r /= mn;
    g /= mn;
    b /= mn;
    const double target = b / r;
    // The blue to red ratio rises with temperature, which lets one comparison choose the half to
    // keep. A target beyond either end makes the search settle next to 2000 or 15000.
    double lo = 2000.0, hi = 15000.0, t = 8500.0;
    double rgb[3];
    // The interval starts 13000 wide and halves on each pass, so it takes eleven passes to get to
    // about 6.3, the first width not above 10.
    do {
        TempToRgb(t, rgb);
        if (rgb[2] / rgb[0] > target)
            hi = t;
        else
            lo = t;
        // rgb still belongs to the temperature tested in this pass, not to the new midpoint; the
        // tint below uses that last tested colour, a few units of temperature away.
        t = (hi + lo) / 2.0;
    } while (hi - lo > 10.0);
    // Solves the green formula of TempTintToGain for the tint. If the measured green gain is a
    // tenth above what the model gives at this temperature, the result is about 1100. A non-finite
    // or huge quotient is replaced by 0 so that the cast stays defined.
    const double tn = (rgb[1] / rgb[0]) / (g / r) * 1000.0;
    *tint = std::isfinite(tn) && std::fabs(tn) < 2e9 ? static_cast<int32_t>(tn) : 0;
    *temp = static_cast<int32_t>(t);
    return *temp >= PL_WB_TEMP_MIN && *temp <= PL_WB_TEMP_MAX && *tint >= PL_WB_TINT_MIN && *tint <= PL_WB_TINT_MAX;
}

// Products are truncated and then saturated. With a factor of 1.5, input 101 gives 151 and every
// input from 170 up gives 255.
void PL_WbGainTable8(uint8_t* table, double factor)
{
    for (int i = 0; i < 256; ++i)
        table[i] = static_cast<uint8_t>(std::min(255.0, std::trunc(i * factor)));
}

// The table must have 65536 entries whatever the depth, so that any 16-bit sample is a valid
// index.
void PL_WbGainTable16(uint16_t* table, int bits, double factor)
{
    // With 12 bits the maximum is 4095, and it is both the last scaled index and the saturation
    // value.
    const int max = (1 << bits) - 1;
    for (int i = 0; i <= max; ++i)
        table[i] = static_cast<uint16_t>(std::min<double>(max, std::trunc(i * factor)));
    // Samples above the stated depth map to full scale. At 16 bits this loop has nothing to fill.
    for (int i = max + 1; i < 65536; ++i)
        table[i] = static_cast<uint16_t>(max);
}

namespace {

// Fills the spare tables and exchanges them with the live ones, so a frame sees the old set or
// the new one, never a mixture.
template <typename T>
void updateWbGain(PlContext* c)
{
    if (!c)
        return;
    // The gains are copied under the lock and the tables built outside it, so frame threads do not
    // wait for up to 3 x 65536 entries.
    int32_t gains[3];
    {
        std::lock_guard<std::mutex> lock(c->settingsLock);
        std::copy(c->wbGain, c->wbGain + 3, gains);
    }
    // The user's gain and the initial gain of each channel combine by multiplication. Only the
    // ratios of the products matter below, so gains on a scale of 128 work as well as gains on a
    // scale of 256.
    const double a = static_cast<double>(gains[0]) * c->initWbGain[0];
    const double b = static_cast<double>(gains[1]) * c->initWbGain[1];
    const double cc = static_cast<double>(gains[2]) * c->initWbGain[2];
    const bool isp = PL_ModelHas(c, FLAG_ISP);
    // Equal products mean no channel changes relative to the others. The table stage is switched
    // off instead of being fed identity tables, and the camera is told unity gains so that it
    // drops an earlier correction.
    if (a == b && b == cc) {
        {
            std::lock_guard<std::mutex> lock(c->settingsLock);
            c->wbGainEnable = 0;
        }
        if (isp && c->callbacks.ispWbGains) {
            const int32_t unity[3] = {256, 256, 256};
            c->callbacks.ispWbGains(unity, c->callbacks.user);
        }
        return;
    }
    // Division by the smallest product keeps every factor at 1 or more, so a saturated sample
    // stays saturated in all three channels. Gains 512, 256, 384 with equal initial gains give 2,
    // 1 and 1.5. Without a positive smallest product the factors are all 1.
    const double mn = std::min({a, b, cc});
    const double f[3] = {mn > 0 ? a / mn : 1.0, mn > 0 ? b / mn : 1.0, mn > 0 ? cc / mn : 1.0};
    const int bits = sizeof(T) == 1 ? 8 : c->outBits;
    // Fresh tables each time: a frame that took the old ones keeps them until it is done.
    std::shared_ptr<T[]> tables[3];
    for (int ch = 0; ch < 3; ++ch) {
        if constexpr (sizeof(T) == 1) {
            tables[ch].reset(new uint8_t[256]);
            PL_WbGainTable8(tables[ch].get(), f[ch]);
        } else {
            tables[ch].reset(new uint16_t[65536]);
            PL_WbGainTable16(tables[ch].get(), bits, f[ch]);
        }
    }
    {
        // After the swap the local pointers hold the previous tables, which are released when the
        // function returns and the lock is already free.
        std::lock_guard<std::mutex> lock(c->settingsLock);
        for (int ch = 0; ch < 3; ++ch) {
            if constexpr (sizeof(T) == 1)
                c->wbLut8[ch].swap(tables[ch]);
            else
                c->wbLut16[ch].swap(tables[ch]);
        }
        // Set in the same locked section as the swap, so whoever reads both under the lock cannot
        // find the stage enabled with tables from before.
        c->wbGainEnable = 1;
    }
    if (isp && c->callbacks.ispWbGains) {
        // The camera gets the same ratios as integers with 256 as unity, for example 512, 256,
        // 384. If one exceeds 65535, all three stay at 256, because limiting a single channel
        // would change the colour.
        int32_t g[3] = {256, 256, 256};
        if (mn > 0) {
            const int64_t ia = static_cast<int64_t>(a), ib = static_cast<int64_t>(b), ic = static_cast<int64_t>(cc);
            const int64_t m = static_cast<int64_t>(mn);
            const int64_t v[3] = {ia * 256 / m, ib * 256 / m, ic * 256 / m};
            if (v[0] <= 65535 && v[1] <= 65535 && v[2] <= 65535)
                for (int i = 0; i < 3; ++i)
                    g[i] = static_cast<int32_t>(v[i]);
        }
        c->callbacks.ispWbGains(g, c->callbacks.user);
    }
}

}  // namespace

// The choice must follow the context's sample width: this one fills wbLut8, the other wbLut16 at
// the depth in outBits.
void PL_UpdateWbGain8(PlContext* c) { updateWbGain<uint8_t>(c); }
void PL_UpdateWbGain16(PlContext* c) { updateWbGain<uint16_t>(c); }

// Grey-world rule: red and blue are scaled until their means match green, whose gain stays 256.
// The initial gains are divided out here because updateWbGain multiplies them back in. With equal
// initial gains and means of 80, 100 and 50, the result is 320, 256, 512.
void PL_WbOnceGains(const uint32_t init[3], const double sums[3], const uint64_t counts[3], int32_t gains[3])
{
    // Unity is the answer for every measurement that cannot be used. There is no error result, so
    // the caller applies these neutral gains like any others.
    gains[0] = gains[1] = gains[2] = 256;
    if (!counts[0] || !counts[1] || !counts[2] || !init[0] || !init[1] || !init[2])
        return;
    const double mR = sums[0] / counts[0], mG = sums[1] / counts[1], mB = sums[2] / counts[2];
    if (mR <= kTiny || mB <= kTiny)
        return;
    const double gR = std::trunc(mG * init[1] / (init[0] * mR / 256.0));
    const double gB = std::trunc(mG * init[1] / (mB * init[2] / 256.0));
    // A green mean of zero is caught here, as it makes both gains zero. The negated comparisons
    // also reject NaN.
    if (!(gR > 0) || !(gB > 0) || gR > kMaxGain || gB > kMaxGain)
        return;
    gains[0] = static_cast<int32_t>(gR);
    gains[2] = static_cast<int32_t>(gB);
}

// Rescales the gains in place so that the largest becomes 128 and the others lie between 0 and
// 128. Gains 320, 256, 512 become 80, 64, 128.
void PL_WbRgbModeGains(int32_t g[3])
{
    if (g[0] == g[1] && g[1] == g[2]) {
        g[0] = g[1] = g[2] = 128;
        return;
    }
    const int64_t d = std::max({g[0], g[1], g[2]});
    for (int i = 0; i < 3; ++i) {
        // Adding half the divisor rounds to nearest. The 64-bit product keeps large gains from
        // overflowing.
        int64_t v = d > 0 ? (static_cast<int64_t>(g[i]) * 128 + d / 2) / d : 128;
        g[i] = static_cast<int32_t>(std::clamp<int64_t>(v, 0, 128));
    }
}

// Maps a rectangle given in full-frame coordinates to the pixels of the delivered frame, and
// reports that frame's size. The steps depend on their order: shift to the region, clip, then
// divide by the binning factor. The outputs are written only on success.
bool PL_MeasureRect(const char* tag, const int32_t rc[4], int fw, int fh, const int32_t* region, unsigned bin,
                    int* width, int* height, PlMeasureRect* out)
{
    int l = rc[0], t = rc[1], r = rc[2], b = rc[3];
    if (region) {
        // A rectangle that reaches outside the region is refused, not clipped, since it would no
        // longer measure what was asked for.
        if (l < region[0] || t < region[1] || r > region[2] || b > region[3]) {
            if (LogErrorOn())
                LogMessage("%s: bad rc, ae = [%d, %d, %d, %d], roi = [%d, %d, %d, %d]", tag, l, t, r, b, region[0],
                           region[1], region[2], region[3]);
            return false;
        }
        // From here the coordinates count from the region's corner, and the region's size replaces
        // the frame size for clipping.
        l -= region[0];
        r -= region[0];
        t -= region[1];
        b -= region[1];
        fw = region[2] - region[0];
        fh = region[3] - region[1];
    }
    l = std::max(l, 0);
    t = std::max(t, 0);
    r = std::min(r, fw);
    b = std::min(b, fh);
    // Edges are rounded down to even numbers after the division, so the rectangle covers whole 2 x
    // 2 colour cells: with a factor of 2, 102 to 302 becomes 51 to 151 and then 50 to 150.
    if (bin > 1) {
        const int n = static_cast<int>(bin);
        l = (l / n) & ~1;
        t = (t / n) & ~1;
        r = (r / n) & ~1;
        b = (b / n) & ~1;
        fw = (fw / n) & ~1;
        fh = (fh / n) & ~1;
    }
    // Tested last because binning can empty a narrow rectangle: 4 to 5 with a factor of 2 becomes
    // 2 to 2.
    if (r <= l || b <= t || fw <= 0 || fh <= 0)
        return false;
    *width = fw;
    *height = fh;
    *out = {l, t, r, b};
    return true;
}

// Adds up a Bayer rectangle per colour. A row holds just two colours in alternating columns, so
// each row is summed by column parity and the colour is looked up once per parity, not per pixel.
// Odd edges are allowed, because the counts are worked out per parity too.
template <typename T>
void PL_BayerSums(const T* raw, int width, int height, const PlMeasureRect& r, const uint8_t ch[4], bool bgr,
                  double sums[3], uint64_t counts[3])
{
    // Output byte index to red/green/blue order.
    int colourOf[3];
    colourOf[0] = bgr ? 2 : 0;
    colourOf[1] = 1;
    colourOf[2] = bgr ? 0 : 2;
    for (int i = 0; i < 3; ++i) {
        sums[i] = 0;
        counts[i] = 0;
    }
    for (int y = r.top; y < r.bottom; ++y) {
        // The colour lookup uses the parity of the stored row, not of y; the two differ when the
        // height is even.
        const int row = height - 1 - y;
        const T* p = raw + static_cast<size_t>(row) * width;
        double s[2] = {0, 0};
        for (int x = r.left; x < r.right; ++x)
            s[x & 1] += p[x];
        for (int par = 0; par < 2; ++par) {
            // Columns of parity `par` in [left, right).
            const int first = (r.left & 1) == par ? r.left : r.left + 1;
            // Counts every second column from the first match: for 3 up to but excluding 8 it is
            // (8 - 3 + 1) / 2 = 3, the columns 3, 5 and 7.
            const uint64_t cnt = first < r.right ? static_cast<uint64_t>((r.right - first + 1) / 2) : 0;
            const int colour = colourOf[ch[(row & 1) + 2 * par] % 3];
            sums[colour] += s[par];
            counts[colour] += cnt;
        }
    }
}

template void PL_BayerSums<uint8_t>(const uint8_t*, int, int, const PlMeasureRect&, const uint8_t[4], bool, double[3],
                                    uint64_t[3]);
template void PL_BayerSums<uint16_t>(const uint16_t*, int, int, const PlMeasureRect&, const uint8_t[4], bool,
                                     double[3], uint64_t[3]);

namespace {

// Applies a once result: stores the gains (and temperature/tint) and rebuilds the tables.
template <typename T>
void wbApplyResult(PlContext* c, int32_t gains[3])
{
    // Two ways to hold the balance. In temperature/tint mode the gains are converted, and when the
    // result is out of range it is clamped and the gains recomputed from it, so that stored gains
    // and stored temperature agree.
    if (PL_TempTintMode(c)) {
        int32_t temp = PL_WB_TEMP_DEFAULT, tint = PL_WB_TINT_DEFAULT;
        if (!GainToTempTint(gains, &temp, &tint)) {
            temp = clampInt(temp, PL_WB_TEMP_MIN, PL_WB_TEMP_MAX);
            tint = clampInt(tint, PL_WB_TINT_MIN, PL_WB_TINT_MAX);
            TempTintToGain(temp, tint, gains);
        }
        c->settings.wbTemp = temp;
        c->settings.wbTint = tint;
        // The gains must be in the context before the update call, which reads them from there and
        // takes no gains of its own.
        std::copy(gains, gains + 3, c->wbGain);
        if constexpr (sizeof(T) == 1)
            PL_UpdateWbGain8(c);
        else
            PL_UpdateWbGain16(c);
        if (c->cfg) {
            c->cfg->putUInt32("WhiteBalanceTemp", static_cast<uint32_t>(temp));
            c->cfg->putUInt32("WhiteBalanceTint", static_cast<uint32_t>(tint));
        }
    } else {
        PL_WbRgbModeGains(gains);
        std::copy(gains, gains + 3, c->wbGain);
        if constexpr (sizeof(T) == 1)
            PL_UpdateWbGain8(c);
        else
            PL_UpdateWbGain16(c);
        if (c->cfg) {
            // Stored as offsets from 128: a gain of 80 is written as -48, and the largest gain as
            // 0.
            c->cfg->putInt32("WBGainR", gains[0] - 128);
            c->cfg->putInt32("WBGainG", gains[1] - 128);
            c->cfg->putInt32("WBGainB", gains[2] - 128);
        }
    }
}

bool regionOf(const PlContext* c, int32_t out[4])
{
    if (!c->frameRect)
        return false;
    out[0] = c->frameRect->left;
    out[1] = c->frameRect->top;
    out[2] = c->frameRect->right;
    out[3] = c->frameRect->bottom;
    return true;
}

bool measureRect(PlContext* c, const char* tag, const RECT& rc, int fw, int fh, int* w, int* h, PlMeasureRect* r)
{
    const int32_t rect[4] = {rc.left, rc.top, rc.right, rc.bottom};
    int32_t region[4];
    const bool hasRegion = regionOf(c, region);
    return PL_MeasureRect(tag, rect, fw, fh, hasRegion ? region : nullptr, c->frameBin, w, h, r);
}

const uint8_t* channelsOf(const PlContext* c)
{
    // The mask keeps the index within the four patterns. The result points into the context at
    // four bytes ordered column first, the order PL_BayerSums indexes.
    return &c->bayerChannels[c->bayerPattern & 3][0][0];
}

// Statistics block after the payload of `payloadBytes`.
void blockSums(const uint8_t* frame, size_t payloadBytes, size_t offset, double sums[3])
{
    // Reads three consecutive 8-byte sums, so the buffer must extend at least offset + 24 bytes
    // past the payload.
    for (int i = 0; i < 3; ++i)
        sums[i] = static_cast<double>(readLe64(frame + payloadBytes + offset + 8 * i));
}

void storeBlackLevels(PlContext* c, const double sums[3], const uint64_t counts[3])
{
    // The level is the mean with its fraction dropped, limited to 16 bits: a sum of 1000 over 64
    // pixels gives 15. A count of zero gives level 0, which callers use to clear the levels.
    for (int i = 0; i < 3; ++i) {
        const double v = counts[i] ? std::trunc(sums[i] / static_cast<double>(counts[i])) : 0.0;
        c->settings.blackLevels[i] = static_cast<uint16_t>(std::clamp(v, 0.0, 65535.0));
    }
    if (c->ispAbb && c->callbacks.ispBlack)
        c->callbacks.ispBlack(c->settings.blackLevels, c->callbacks.user);
}

}  // namespace

namespace plstage {

template <typename T>
void WhiteBalanceOnce(PlContext* c, const T* raw, int width, int height)
{
    static constexpr const char* kTag = "WhiteBalanceInit";
    int w = width, h = height;
    PlMeasureRect r;
    // A rectangle that cannot be used leaves the present balance untouched, unlike a dark one,
    // which ends in neutral gains.
    if (!measureRect(c, kTag, c->awbRectPx, width, height, &w, &h, &r))
        return;
    double sums[3];
    uint64_t counts[3];
    if (PL_ModelHas(c, FLAG_ISP)) {
        // The block's sums are all divided by the full rectangle area. Equal counts cancel in the
        // ratio of the means, so the gains do not depend on the exact divisor.
        const uint64_t n = static_cast<uint64_t>(r.right - r.left) * (r.bottom - r.top);
        blockSums(reinterpret_cast<const uint8_t*>(raw), static_cast<size_t>(width) * height * sizeof(T), 24, sums);
        counts[0] = counts[1] = counts[2] = n;
        if (LogDetailOn())
            LogMessage("%s: %f, %f, %f", kTag, sums[0], sums[1], sums[2]);
    } else {
        // Rows are addressed with w and h, the size after region and binning, whereas the block
        // above is found with the full width and height.
        PL_BayerSums(raw, w, h, r, channelsOf(c), c->bgrOrder != 0, sums, counts);
    }
    int32_t gains[3];
    PL_WbOnceGains(c->initWbGain, sums, counts, gains);
    wbApplyResult<T>(c, gains);
}

template <typename T>
void BlackBalanceOnce(PlContext* c, const T* raw, int width, int height, bool mono)
{
    static constexpr const char* kTag = "BlackBalanceInit";
    int w = width, h = height;
    PlMeasureRect r;
    if (!measureRect(c, kTag, c->abbRectPx, width, height, &w, &h, &r))
        return;
    const uint64_t n = static_cast<uint64_t>(r.right - r.left) * (r.bottom - r.top);
    double sums[3];
    uint64_t counts[3];
    const size_t payload = static_cast<size_t>(width) * height * sizeof(T);
    // A mono frame has one sum, either from the camera's block or from the pixels, and it is
    // copied to all three levels so that they stay equal.
    if (mono) {
        double s = 0;
        if (c->ispAbb) {
            s = static_cast<double>(readLe64(reinterpret_cast<const uint8_t*>(raw) + payload + 24));
        } else {
            for (int y = r.top; y < r.bottom; ++y) {
                const T* p = raw + static_cast<size_t>(h - 1 - y) * w;
                for (int x = r.left; x < r.right; ++x)
                    s += p[x];
            }
        }
        sums[0] = sums[1] = sums[2] = s;
        counts[0] = counts[1] = counts[2] = n;
    } else {
        // Colour frames: the camera's frame trailer has no room for black sums behind its white
        // sums (its counter and sequence number sit there), so they are taken from the frame.
        PL_BayerSums(raw, w, h, r, channelsOf(c), c->bgrOrder != 0, sums, counts);
    }
    storeBlackLevels(c, sums, counts);
}

template void WhiteBalanceOnce<uint8_t>(PlContext*, const uint8_t*, int, int);
template void WhiteBalanceOnce<uint16_t>(PlContext*, const uint16_t*, int, int);
template void BlackBalanceOnce<uint8_t>(PlContext*, const uint8_t*, int, int, bool);
template void BlackBalanceOnce<uint16_t>(PlContext*, const uint16_t*, int, int, bool);

// RGB frames: with on-camera processing the sums come from the camera frame's statistics block
// after width x height x 2 bytes; otherwise the pixels of the processed frame are summed.
void WhiteBalanceOnceRgb(PlContext* c, const uint8_t* frame, const uint8_t* cameraFrame, int width, int height)
{
    static constexpr const char* kTag = "WhiteBalanceInitBmp";
    const bool isp = PL_ModelHas(c, FLAG_ISP);
    // Only the buffer that will be read has to exist: the camera frame with on-camera processing,
    // the processed frame without it.
    if (isp ? !cameraFrame : !frame)
        return;
    int w = width, h = height;
    PlMeasureRect r;
    if (!measureRect(c, kTag, c->awbRectPx, width, height, &w, &h, &r))
        return;
    double sums[3] = {0, 0, 0};
    uint64_t counts[3];
    const uint64_t n = static_cast<uint64_t>(r.right - r.left) * (r.bottom - r.top);
    counts[0] = counts[1] = counts[2] = n;
    if (isp) {
        blockSums(cameraFrame, static_cast<size_t>(width) * height * 2, 24, sums);
    } else {
        const int bpp = std::max<int>(1, c->bytesPerPixel);
        const size_t stride = PL_Stride8(w, bpp);
        // Sums are kept in red, green, blue order whatever the byte order of the frame; green is
        // the middle byte in both.
        const int ri = c->bgrOrder ? 2 : 0, bi = c->bgrOrder ? 0 : 2;
        for (int y = r.top; y < r.bottom; ++y) {
            const uint8_t* p = frame + static_cast<size_t>(h - 1 - y) * stride;
            for (int x = r.left; x < r.right; ++x) {
                sums[0] += p[x * bpp + ri];
                sums[1] += p[x * bpp + 1];
                sums[2] += p[x * bpp + bi];
            }
        }
    }
    int32_t gains[3];
    PL_WbOnceGains(c->initWbGain, sums, counts, gains);
    wbApplyResult<uint8_t>(c, gains);
}

void BlackBalanceOnceRgb(PlContext* c, const uint8_t* /*rgb*/, const uint8_t* cameraFrame, int width, int height)
{
    static constexpr const char* kTag = "BlackBalanceInitBmp";
    // Without on-camera black balance no pixel is read: the levels become zero.
    if (!c->ispAbb || !cameraFrame) {
        // Zero counts make storeBlackLevels write zeros, and it still reports them to the camera
        // if on-camera black balance is on.
        const double zero[3] = {0, 0, 0};
        const uint64_t none[3] = {0, 0, 0};
        storeBlackLevels(c, zero, none);
        return;
    }
    int w = width, h = height;
    PlMeasureRect r;
    if (!measureRect(c, kTag, c->abbRectPx, width, height, &w, &h, &r))
        return;
    double sums[3];
    const uint64_t n = static_cast<uint64_t>(r.right - r.left) * (r.bottom - r.top);
    const uint64_t counts[3] = {n, n, n};
    // The black sums start at byte 48 of the block, directly behind the three white sums at 24 to
    // 47.
    blockSums(cameraFrame, static_cast<size_t>(width) * height * 2, 48, sums);
    storeBlackLevels(c, sums, counts);
}

// The leading :: is needed: without it the name would resolve to this function and it would call
// itself.
void TempTintToGain(int32_t temp, int32_t tint, int32_t gains[3]) { ::TempTintToGain(temp, tint, gains); }

template <typename T>
void UpdateWbTables(PlContext* c)
{
    if constexpr (sizeof(T) == 1)
        PL_UpdateWbGain8(c);
    else
        PL_UpdateWbGain16(c);
}
template void UpdateWbTables<uint8_t>(PlContext*);
template void UpdateWbTables<uint16_t>(PlContext*);

}  // namespace plstage

// Measures the rectangle but corrects the whole image in place. Returns 0 when the pixels were
// changed and 1 when they were left alone, be it for bad arguments, an empty rectangle, a dark
// channel or an image already in balance.
int PL_AwbOnceImage(void* image, int width, int height, int left, int top, int right, int bottom, int bits)
{
    if (!image || width <= 0 || height <= 0 || bits < 8 || bits > 16)
        return 1;
    left = std::max(left, 0);
    top = std::max(top, 0);
    right = std::min(right, width);
    bottom = std::min(bottom, height);
    if (right <= left || bottom <= top)
        return 1;
    const bool wide = bits > 8;
    // Both forms give bytes rounded up to a multiple of 4. For a width of 5, 16-bit rows of 30
    // bytes take 32 and 8-bit rows of 15 bytes take 16.
    const size_t stride = wide ? 2 * ((static_cast<size_t>(width) * 48 + 31) >> 4 & ~size_t{1})
                               : ((static_cast<size_t>(width) * 24 + 31) >> 3) & ~size_t{3};
    uint8_t* base = static_cast<uint8_t*>(image);
    double s[3] = {0, 0, 0};
    for (int y = top; y < bottom; ++y) {
        const uint8_t* row = base + static_cast<size_t>(height - 1 - y) * stride;
        for (int x = left; x < right; ++x) {
            for (int k = 0; k < 3; ++k) {
                if (wide) {
                    uint16_t v;
                    std::memcpy(&v, row + (static_cast<size_t>(x) * 3 + k) * 2, 2);
                    s[k] += v;
                } else {
                    s[k] += row[static_cast<size_t>(x) * 3 + k];
                }
            }
        }
    }
    const double n = static_cast<double>(right - left) * (bottom - top);
    // The first and third channels are treated alike, so the result is right for either colour
    // order; only the middle one must be green.
    const double m0 = s[0] / n, m1 = s[1] / n, m2 = s[2] / n;
    if (m0 <= kTiny || m2 <= kTiny)
        return 1;
    const double k2d = std::trunc(m1 * 256.0 / m2), k0d = std::trunc(m1 * 256.0 / m0);
    if (!(k2d > 0) || !(k0d > 0) || k2d > kMaxGain || k0d > kMaxGain)
        return 1;
    const int64_t k2 = static_cast<int64_t>(k2d), k0 = static_cast<int64_t>(k0d);
    if (k2 == 256 && k0 == 256)
        return 1;
    // The smallest gain becomes factor 1, so nothing is darkened. Means of 200, 100, 100 give
    // gains 128, 256, 256 and factors 1, 2, 2.
    const double u = static_cast<double>(std::min<int64_t>({k2, 256, k0}));
    const double factor[3] = {k0 / u, 256.0 / u, k2 / u};
    const int maxv = wide ? (1 << bits) - 1 : 255;
    const int n8 = maxv + 1;
    // One block holds the three channel tables one after another, so channel k starts at k * n8.
    std::vector<uint16_t> lut(static_cast<size_t>(n8) * 3);
    for (int k = 0; k < 3; ++k)
        for (int i = 0; i < n8; ++i)
            lut[static_cast<size_t>(k) * n8 + i] =
                static_cast<uint16_t>(std::min<double>(maxv, std::trunc(i * factor[k])));
    for (int y = 0; y < height; ++y) {
        uint8_t* row = base + static_cast<size_t>(y) * stride;
        for (int x = 0; x < width; ++x) {
            for (int k = 0; k < 3; ++k) {
                if (wide) {
                    uint16_t v;
                    uint8_t* p = row + (static_cast<size_t>(x) * 3 + k) * 2;
                    std::memcpy(&v, p, 2);
                    // Samples above the stated depth keep the table's top entry.
                    v = lut[static_cast<size_t>(k) * n8 + std::min<int>(v, maxv)];
                    std::memcpy(p, &v, 2);
                } else {
                    uint8_t* p = row + static_cast<size_t>(x) * 3 + k;
                    *p = static_cast<uint8_t>(lut[static_cast<size_t>(k) * n8 + *p]);
                }
            }
        }
    }
    return 0;
}
