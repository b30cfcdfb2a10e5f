// Tables of the colour stage: hue/saturation matrix and its product tables, the contrast,
// brightness and gamma table, the level tables, the computed filmic tone-mapping table, the
// fixed tone-mapping curve and the fixed luma tables.
//
// A rebuild makes a complete `PlToneSet` and publishes it in one atomic store; frames keep the
// set they loaded until they are done with it.
#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "sdk/core/log.h"
#include "sdk/device/model.h"
#include "sdk/pipeline/pipeline.h"
#include "sdk/pipeline/pl_colour.h"
#include "sdk/pipeline/pl_stages.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
// Both this bit of the private flags and the information log level must be on before toneCurve
// logs its inputs.
constexpr uint32_t kToneLogBit = 0x10000;

template <typename T>
T clampTrunc(double v, double max)
{
    // Written as a negated comparison so that NaN, which fails every comparison, also gives 0. The
    // fraction is dropped, not rounded: 228.9 becomes 228.
    if (!(v > 0))
        return 0;
    if (v > max)
        return static_cast<T>(max);
    return static_cast<T>(v);
}

template <typename T>
void toneCurve(T* table, int bits, int contrast, int brightness, int gamma, const T* curve)
{
    // The table receives 2^bits entries, so the caller must provide that many and T must be able
    // to hold tmax. Contrast, brightness, gamma and the curve are applied in that order, each to
    // the whole-number result of the one before; another order would give other levels.
    const int tmax = (1 << bits) - 1;
    if ((GetPrivateFlags() & kToneLogBit) && LogInfoOn())
        LogMessage("%s: bitdepth = %hhu, con = %d, bri = %d, gmm = %d, curve = %d, tmax = %u", "CalcToneCurveLut",
                   static_cast<unsigned char>(bits), contrast, brightness, gamma, curve ? 1 : 0,
                   static_cast<unsigned>(tmax));
    // The doubled brightness must stay below 255, the divisor's base in the loop. The limits of
    // -64..64 used by the setter and by loading keep 255 - d at 127 or more.
    const int d = 2 * brightness;
    // The gamma is an exponent in hundredths: 100 is 1.0, and smaller values brighten the
    // mid-tones.
    const double gexp = gamma / 100.0;
    for (int i = 0; i <= tmax; ++i) {
        int v = i;
        // Contrast spreads the levels about mid-grey, which stays where it is.
        if (contrast != 0)
            v = clampTrunc<int>((i - (tmax + 1) * 0.5) * contrast / 255.0 + i, tmax);
        // Brightening multiplies, so black stays black: brightness 64 gives d = 128 and a factor
        // of 255 / 127, which takes level 100 to 200.
        if (d > 0)
            v = clampTrunc<int>((255.0 / (255 - d) - 1.0) * v + v, tmax);
        else if (d < 0)
            v = std::clamp(v + (v * d) / 255, 0, tmax);
        // Gamma 100 is skipped so that no rounding in the power function can shift a level. With
        // gamma 50 at 8 bits, level 64 gives 255 * sqrt(64 / 255) = 127.7, stored as 127.
        if (gamma != 100)
            v = clampTrunc<int>(tmax * std::pow(static_cast<double>(v) / tmax, gexp), tmax);
        // By now v lies in 0..tmax, so a curve handed in must have 2^bits entries of the same
        // depth.
        table[i] = curve ? curve[v] : static_cast<T>(v);
    }
}

template <typename T>
void levelTable(T* table, int bits, uint8_t low, uint8_t high)
{
    const int max = (1 << bits) - 1;
    // The levels are 8-bit numbers at every depth and are scaled up by this shift, so `bits` must
    // be at least 8. At 12 bits a low level of 16 starts the range at 256.
    const int shift = bits - 8;
    const int lowAt = static_cast<int>(low) << shift;
    for (int i = 0; i <= max; ++i) {
        const int v = std::max(0, i - lowAt);
        if (high == low) {
            // An empty range would divide by zero: it becomes a threshold at the level.
            table[i] = static_cast<T>(v > 0 ? max : 0);
            continue;
        }
        // With levels 16 and 235 at 8 bits, input 126 gives 110 * 255 / 219 = 128. A high level
        // below the low one makes each quotient zero or negative, so the whole table becomes 0.
        table[i] = clampTrunc<T>(v * 255.0 / (static_cast<int>(high) - static_cast<int>(low)), max);
    }
}

// A rational curve that is 0 at 0 and about 0.80 at 1. It rises steeply from black and flattens
// towards the highlights.
double filmic(double x) { return x * (2.51 * x + 0.03) / (x * (2.43 * x + 0.59) + 0.14); }
double clamp01(double x) { return std::clamp(x, 0.0, 1.0); }

template <typename T>
void toneMapTable(double a, double b, double c, int n, T* table)
{
    // The table spans inputs from f to a, and e and h are the logarithms of the curve at the two
    // ends. They must differ, because e - h divides below; c = 255 would make f equal to a.
    const double e = std::log10(std::min(1.0, std::max(0.0, filmic(a))));
    const double f = a * c / 255.0;
    const double h = std::log10(clamp01(filmic(f)));
    // This constant times the 12.92 of the linear branch below is 1/255, so with b = 1 the dark
    // end of the table lands about one 8-bit step above black.
    const double L = std::log10(0.0003035269835488375);
    for (int i = 0; i < n; ++i) {
        const double x = static_cast<double>(i) / (n - 1) * (a - f) + f;
        const double m = std::log10(clamp01(filmic(x)));
        // The position between the two ends is measured in logarithms. At the last entry m equals
        // e, the exponent is 0 and o is 1; at the first m equals h and o is 10^(L * b). A larger b
        // therefore deepens the shadows.
        const double o = std::min(1.0, std::max(0.0, std::pow(10.0, (e - m) / (e - h) * L * b)));
        double t;
        // The tiny margin makes a result one rounding step short of 1 count as full white, so the
        // truncation below does not lose the top level.
        if (o + 0x1p-52 >= 1.0)
            t = 1.0;
        else if (o <= 0.0031308)
            t = clamp01(12.92 * o);
        else
            t = clamp01(1.055 * std::pow(o, 1.0 / 2.4) - 0.055);
        // Truncated, so only t = 1 reaches n - 1; T must be able to hold that number.
        table[i] = static_cast<T>(t * (n - 1));
    }
}

// ---- Fixed S-shaped tone-mapping curve ----

constexpr std::array<uint8_t, 256> kCurve8 = {
    0,   0,   1,   1,   3,   4,   6,   8,   10,  12,  14,  16,  19,  21,  23,  25,  27,  29,  31,  33,  35,  38,
    40,  42,  44,  46,  48,  50,  52,  54,  56,  58,  60,  62,  63,  65,  67,  69,  71,  73,  75,  76,  78,  80,
    82,  84,  85,  87,  89,  91,  92,  94,  96,  97,  99,  101, 102, 104, 106, 107, 109, 110, 112, 114, 115, 117,
    118, 120, 121, 123, 124, 126, 127, 129, 130, 131, 133, 134, 136, 137, 138, 140, 141, 143, 144, 145, 147, 148,
    149, 150, 152, 153, 154, 156, 157, 158, 159, 161, 162, 163, 164, 165, 166, 168, 169, 170, 171, 172, 173, 174,
    176, 177, 178, 179, 180, 181, 182, 183, 184, 185, 186, 187, 188, 189, 190, 191, 192, 193, 194, 195, 196, 197,
    198, 199, 200, 200, 201, 202, 203, 204, 205, 206, 206, 207, 208, 209, 210, 211, 211, 212, 213, 214, 214, 215,
    216, 217, 217, 218, 219, 220, 220, 221, 222, 222, 223, 224, 224, 225, 226, 226, 227, 227, 228, 229, 229, 230,
    230, 231, 232, 232, 233, 233, 234, 234, 235, 235, 236, 236, 237, 237, 238, 238, 239, 239, 240, 240, 241, 241,
    241, 242, 242, 243, 243, 243, 244, 244, 245, 245, 245, 246, 246, 246, 247, 247, 247, 248, 248, 248, 249, 249,
    249, 249, 250, 250, 250, 250, 251, 251, 251, 251, 252, 252, 252, 252, 252, 253, 253, 253, 253, 253, 253, 254,
    254, 254, 254, 254, 254, 254, 254, 255, 255, 255, 255, 255, 255, 255};

// A point that the 10-bit table must pass through exactly.
struct CurveAnchor {
    int index;
    int value;
};

// The deeper tables interpolate the 8-bit curve linearly and round; the points below pin the
// curve's foot, its shoulder and its sampled points at 10 bits, and the table is kept monotonic
// around each pinned point.
void pin(std::vector<uint16_t>& t, int index, int value)
{
    // Earlier entries above the value are lowered to it and later ones below it are raised, so a
    // rising table stays rising. Points pinned in turn must themselves rise, or a later one would
    // move an earlier one.
    t[index] = static_cast<uint16_t>(value);
    for (int i = 0; i < index; ++i)
        t[i] = std::min<uint16_t>(t[i], static_cast<uint16_t>(value));
    for (size_t i = index + 1; i < t.size(); ++i)
        t[i] = std::max<uint16_t>(t[i], static_cast<uint16_t>(value));
}

std::vector<uint16_t> buildCurve(int bits)
{
    // The steps build on each other: interpolation first, then the foot and the shoulder overwrite
    // both ends, and last the sampled points are fixed.
    const int n = 1 << bits;
    const int max = n - 1;
    std::vector<uint16_t> t(n);
    for (int i = 0; i < n; ++i) {
        // Maps the index onto the 8-bit curve: at 10 bits, entry 512 falls at 127.62, between
        // samples 127 and 128 and weighted 0.62 towards the second.
        const double p = static_cast<double>(i) * 255.0 / max;
        // Held at 254 so that k + 1 stays inside the curve. For the last index p is 255, so f
        // becomes 1 and the final sample is used in full.
        const int k = std::min(static_cast<int>(p), 254);
        const double f = p - k;
        const double v = (kCurve8[k] + (kCurve8[k + 1] - kCurve8[k]) * f) * max / 255.0;
        t[i] = static_cast<uint16_t>(std::min<double>(max, std::floor(v + 0.5)));
    }
    int zeros = 0, top = 0;
    // Each depth built needs its own case. With `top` left at 0 the shoulder loop would fill the
    // whole table with the maximum.
    switch (bits) {
    case 10: zeros = 5; top = 999; break;
    case 12: zeros = 18; top = 3997; break;
    case 14: zeros = 68; top = 15995; break;
    case 16: zeros = 264; top = 63987; break;
    default: break;
    }
    // Foot: a run of zeros, then at least 1.
    for (int i = 0; i < zeros; ++i)
        t[i] = 0;
    // The first entry after the run of zeros must not be zero, even if interpolation rounded it
    // down, so that the foot ends exactly at `zeros`.
    if (t[zeros] == 0)
        t[zeros] = 1;
    // Shoulder: the maximum from `top` on, below it before.
    for (int i = top; i < n; ++i)
        t[i] = static_cast<uint16_t>(max);
    // Interpolation may reach the maximum too early. The walk back from `top` lowers such entries
    // by one and can stop at the first smaller one because the curve rises. At 10 bits entry 999
    // is thus the first to hold 1023.
    for (int i = top - 1; i >= 0 && t[i] >= max; --i)
        t[i] = static_cast<uint16_t>(max - 1);
    if (bits == 10) {
        // Both columns rise, as `pin` requires. They are applied after the foot and the shoulder,
        // whose ends they must not disturb.
        static constexpr CurveAnchor k10[] = {{128, 240}, {256, 460}, {384, 637}, {512, 777},
                                              {640, 883}, {768, 956}, {896, 1003}};
        for (const CurveAnchor& a : k10)
            pin(t, a.index, a.value);
    }
    // Because 65535 / 255 is 257, each multiple of 257 falls on an 8-bit sample and takes its
    // value times 257. Samples inside the foot or shoulder are left out: 1 * 257 is below 264, and
    // 249 * 257 = 63993 lies past 63987, so samples 2 to 248 are set.
    if (bits == 16)
        for (int i = 0; i < 256; ++i)
            if (i * 257 < top && i * 257 >= zeros)
                t[static_cast<size_t>(i) * 257] = static_cast<uint16_t>(kCurve8[i] * 257);
    return t;
}

struct FixedCurves {
    std::vector<uint16_t> c10 = buildCurve(10), c12 = buildCurve(12), c14 = buildCurve(14), c16 = buildCurve(16);
};

const FixedCurves& fixedCurves()
{
    // Built on the first call, which the language makes safe when several threads arrive at once.
    // The vectors are not changed afterwards, so pointers into them stay valid while the program
    // runs.
    static const FixedCurves curves;
    return curves;
}

LumaTables makeLuma()
{
    LumaTables t{};
    for (int v = 0; v < 256; ++v) {
        // Each product is truncated by itself, so the sum of three lookups fits in a byte but can
        // fall short: white gives 76 + 149 + 29 = 254.
        t.r[v] = static_cast<uint8_t>(v * 0.299);
        t.g[v] = static_cast<uint8_t>(v * 0.587);
        t.b[v] = static_cast<uint8_t>(v * 0.114);
    }
    return t;
}

// Filled when the library is loaded.
const LumaTables g_lumaTables = makeLuma();

}  // namespace

const LumaTables& PL_LumaTables() { return g_lumaTables; }

const uint8_t* PL_FixedCurve8() { return kCurve8.data(); }

const uint16_t* PL_FixedCurve16(int bits)
{
    // The first call for any depth builds all four curves. Depths without a curve return null,
    // which the caller has to handle.
    const FixedCurves& c = fixedCurves();
    switch (bits) {
    case 10: return c.c10.data();
    case 12: return c.c12.data();
    case 14: return c.c14.data();
    case 16: return c.c16.data();
    default: return nullptr;
    }
}

void PL_HsbMatrix(int hue, int saturation, double m[9])
{
    // Hue is in degrees and turns the colour about the grey axis; saturation 128 is a factor of 1.
    // At hue 0 and saturation 128, C is 1 and S is 0, which gives the identity matrix. At
    // saturation 0 both vanish and each row becomes the luma weights, so the picture turns grey.
    // The rows sum to 1 within rounding, so neutral greys keep their level.
    const double h = hue * kPi / 180.0;
    const double s = saturation / 128.0;
    const double S = s * std::sin(h), C = s * std::cos(h);
    m[0] = 0.299 + 0.701 * C + 0.16774 * S;
    m[1] = 0.587 - 0.587 * C + 0.329309 * S;
    m[2] = 0.114 - 0.114 * C - 0.497049 * S;
    m[3] = 0.299 - 0.299 * C - 0.328113 * S;
    m[4] = 0.587 + 0.413 * C + 0.035467 * S;
    m[5] = 0.114 - 0.114 * C + 0.292646 * S;
    m[6] = 0.299 - 0.299 * C + 1.249547 * S;
    m[7] = 0.587 - 0.587 * C - 1.046339 * S;
    m[8] = 0.114 + 0.886 * C - 0.203207 * S;
}

void PL_MatrixCoef(const double H[9], const double M[9], int32_t coef[9])
{
    // Forms the product H * M, so on a red-green-blue column the matrix M acts first and the hue
    // and saturation follow.
    for (int r = 0; r < 3; ++r)
        for (int i = 0; i < 3; ++i) {
            double s = 0;
            for (int k = 0; k < 3; ++k)
                s += H[3 * r + k] * M[3 * k + i];
            // Fixed point with 14 fraction bits: 1.0 becomes 16384. The conversion truncates
            // towards zero, so users of these numbers shift or divide by 16384.
            coef[3 * r + i] = static_cast<int32_t>(16384.0 * s);
        }
}

void CalcToneCurveLut8(uint8_t* table, int bits, int contrast, int brightness, int gamma, const uint8_t* curve)
{
    // Limited to 8 bits because the entries are bytes. The table needs 2^bits entries for the
    // limited depth, and so does the curve when there is one.
    toneCurve<uint8_t>(table, std::clamp(bits, 1, 8), contrast, brightness, gamma, curve);
}

void CalcToneCurveLut16(uint16_t* table, int bits, int contrast, int brightness, int gamma, const uint16_t* curve)
{
    // A request deeper than 16 bits is built as 16, which fills 65536 entries.
    toneCurve<uint16_t>(table, std::clamp(bits, 1, 16), contrast, brightness, gamma, curve);
}

void PL_LevelTable8(uint8_t* table, uint8_t low, uint8_t high) { levelTable<uint8_t>(table, 8, low, high); }
void PL_LevelTable16(uint16_t* table, int bits, uint8_t low, uint8_t high)
{
    // The lower limit of 8 keeps the shift in levelTable from becoming negative.
    levelTable<uint16_t>(table, std::clamp(bits, 8, 16), low, high);
}

void PL_BuildToneMapTable8(double a, double b, double c, uint8_t* table) { toneMapTable<uint8_t>(a, b, c, 256, table); }
void PL_BuildToneMapTable16(double a, double b, double c, int bits, uint16_t* table)
{
    // The entry count follows from the limited depth: 12 bits writes 4096 entries.
    toneMapTable<uint16_t>(a, b, c, 1 << std::clamp(bits, 1, 16), table);
}

// ---------------------------------------------------------------------------------------------

const void* PL_ToneMapTable(PlContext* c, int bits) { return PL_ToneMapTableFor(c, bits, c->settings.plFlags); }

const void* PL_ToneMapTableFor(PlContext* c, int bits, uint32_t f)
{
    // The flags are an argument so that a caller can ask about a choice other than the one in the
    // settings. Null means no tone mapping, or a computed table that has not been built yet.
    if (!(f & (PLF_TONEMAP1 | PLF_TONEMAP2)))
        return nullptr;
    // The caller's curve (put_Curve): the 8-bit table in the 8-bit pipeline, the high-bit table
    // in the 16-bit pipeline.
    const void* user = c->curveTables;
    PlColourState* st = PL_ColourStateOf(c);
    if (bits == 8) {
        // The pointer is untyped and its entry size depends on the pipeline, so it is used only
        // when the depth asked for and the pipeline agree. An 8-bit request in the 16-bit pipeline
        // passes over it to the tables below.
        if (user && !c->is16)
            return user;
        if (f & PLF_TONEMAP1)
            return PL_FixedCurve8();
        return st->toneMap8.empty() ? nullptr : st->toneMap8.data();
    }
    if (user && c->is16)
        return user;
    // The fixed curve is tested before the computed table, so it wins when both flags are set.
    if (f & PLF_TONEMAP1) {
        const uint16_t* t = PL_FixedCurve16(bits);
        return t ? t : PL_FixedCurve16(16);
    }
    return st->toneMap16.empty() ? nullptr : st->toneMap16.data();
}

void PL_RebuildTones(PlContext* c)
{
    if (!c)
        return;
    PlColourState* st = PL_ColourStateOf(c);
    // Everything is written into a new set that no frame can see yet, so the fills below need no
    // lock against running frames.
    auto set = std::make_shared<PlToneSet>();
    const PlSettings& s = c->settings;
    // The 8-bit pipeline works on 8-bit tables whatever the raw depth; the 16-bit one follows its
    // output depth.
    const int bits = c->is16 ? c->outBits : 8;
    const int n = 1 << bits;
    set->bits = bits;
    set->toneIdentity = s.contrast == 0 && s.gamma == 100 && s.brightness == 0;
    // An enabled colour matrix rules out the identity whatever its entries are.
    set->colourIdentity = !c->matrixEnabled && s.hue == 0 && s.saturation == 128;
    // The hue and saturation matrix has to be ready before PL_MatrixCoef multiplies it with the
    // colour matrix.
    PL_HsbMatrix(s.hue, s.saturation, set->hsb);
    PL_MatrixCoef(set->hsb, c->colorMatrix, set->coef);

    const bool isp = PL_ModelHas(c, FLAG_ISP);
    // Levels: table 0 grey (pair 3), tables 1..3 red, green, blue.
    const int pairOf[4] = {3, c->bgrOrder ? 2 : 0, 1, c->bgrOrder ? 0 : 2};
    if (c->is16) {
        // Sized for every 16-bit value rather than for 2^bits, so that a sample above the nominal
        // maximum still indexes inside the table.
        set->tone16.assign(65536, 0);
        CalcToneCurveLut16(set->tone16.data(), bits, s.contrast, s.brightness, s.gamma, nullptr);
        // The entries past the depth repeat the last valid one: at 12 bits, 4096 to 65535 all hold
        // entry 4095. At 16 bits the range is empty.
        std::fill(set->tone16.begin() + n, set->tone16.end(), set->tone16[n - 1]);
        // Four tables lie back to back; table t begins at t * 65536.
        set->level16.assign(4 * 65536, 0);
        for (int t = 0; t < 4; ++t) {
            uint16_t* lut = set->level16.data() + static_cast<size_t>(t) * 65536;
            // In blue-green-red order pairs 0 and 2 change places, so table 1 reads pair 2 and
            // table 3 pair 0. Green and grey are unaffected.
            PL_LevelTable16(lut, bits, s.levelLow[pairOf[t]], s.levelHigh[pairOf[t]]);
            std::fill(lut + n, lut + 65536, lut[n - 1]);
        }
    } else {
        set->tone8.assign(256, 0);
        CalcToneCurveLut8(set->tone8.data(), 8, s.contrast, s.brightness, s.gamma, nullptr);
        set->level8.assign(4 * 256, 0);
        for (int t = 0; t < 4; ++t)
            PL_LevelTable8(set->level8.data() + t * 256, s.levelLow[pairOf[t]], s.levelHigh[pairOf[t]]);
    }

    if (isp) {
        // The callback receives the fixed-point coefficients turned back into real numbers,
        // including their truncation.
        if (c->callbacks.ispMatrix) {
            double m[9];
            for (int k = 0; k < 9; ++k)
                m[k] = set->coef[k] / 16384.0;
            c->callbacks.ispMatrix(m, c->callbacks.user);
        }
        if (!c->noIspGamma && c->callbacks.ispTone) {
            const bool curves = c->model && c->model->curve;
            // Here the camera applies the tone before the data is reduced to 8 bits, so the table
            // is made at the raw depth: 12 bits gives 4096 entries. It is a temporary, valid only
            // during the callback.
            if (!c->is16 && c->rawBits > 8) {
                std::vector<uint16_t> tmp(static_cast<size_t>(1) << c->rawBits);
                const uint16_t* curve =
                    curves ? static_cast<const uint16_t*>(PL_ToneMapTable(c, c->rawBits)) : nullptr;
                CalcToneCurveLut16(tmp.data(), c->rawBits, s.contrast, s.brightness, s.gamma, curve);
                c->callbacks.ispTone(tmp.data(), c->callbacks.user);
            } else if (c->is16) {
                const uint16_t* curve = curves ? static_cast<const uint16_t*>(PL_ToneMapTable(c, bits)) : nullptr;
                // Built again over the set's own table, this time with the tone-mapping curve
                // folded in, so the published table and the one handed to the callback are the
                // same.
                CalcToneCurveLut16(set->tone16.data(), bits, s.contrast, s.brightness, s.gamma, curve);
                c->callbacks.ispTone(set->tone16.data(), c->callbacks.user);
            } else {
                const uint8_t* curve = curves ? static_cast<const uint8_t*>(PL_ToneMapTable(c, 8)) : nullptr;
                CalcToneCurveLut8(set->tone8.data(), 8, s.contrast, s.brightness, s.gamma, curve);
                c->callbacks.ispTone(set->tone8.data(), c->callbacks.user);
            }
        }
    }
    // Publishing comes last, when each table is complete. The move leaves `set` empty, so nothing
    // after this may use it.
    st->tones.store(std::move(set));
}

namespace {
bool setHsb(PlContext* c, int hue, int saturation, int brightness)
{
    if (!c)
        return false;
    // A mono camera has no colour to adjust: the call succeeds and changes nothing. False is
    // returned only for a null context.
    if (PL_ModelHas(c, FLAG_MONO))
        return true;
    PlSettings& s = c->settings;
    // Compared with the stored, limited values. A repeated request that changes nothing skips the
    // costly rebuild.
    if (s.hue == hue && s.saturation == saturation && s.brightness == brightness)
        return true;
    if (LogInfoOn())
        LogMessage("%s: %d, %d, %d", "PL_SetHSB", hue, saturation, brightness);
    {
        // The lock covers just the three writes and is released before the rebuild, so it is not
        // held while the tables are made and the callbacks run.
        std::lock_guard<std::mutex> lock(c->settingsLock);
        s.hue = std::clamp(hue, -180, 180);
        s.saturation = std::clamp(saturation, 0, 255);
        s.brightness = std::clamp(brightness, -64, 64);
    }
    PL_RebuildTones(c);
    return true;
}
}  // namespace

bool PL_SetHSB8(PlContext* c, int hue, int saturation, int brightness) { return setHsb(c, hue, saturation, brightness); }
bool PL_SetHSB16(PlContext* c, int hue, int saturation, int brightness) { return setHsb(c, hue, saturation, brightness); }
// The matrix, tone and level tables form one set that is rebuilt and published together.
void PL_BuildColorMatrix8(PlContext* c) { PL_RebuildTones(c); }
// Each of these names does the full rebuild, and the pipeline's depth comes from the context
// rather than from the name. One call is enough after several settings have changed.
void PL_BuildColorMatrix16(PlContext* c) { PL_RebuildTones(c); }
void PL_RebuildToneLut8(PlContext* c) { PL_RebuildTones(c); }
void PL_RebuildToneLut16(PlContext* c) { PL_RebuildTones(c); }
void PL_BuildLevelLut8(PlContext* c) { PL_RebuildTones(c); }
void PL_BuildLevelLut16(PlContext* c) { PL_RebuildTones(c); }

namespace plstage {

template <typename T>
void RebuildToneTables(PlContext* c)
{
    // T has no influence here, since the context decides which depth is built.
    PL_RebuildTones(c);
}
// The header only declares the template, so both sample types must be instantiated here for other
// files to link.
template void RebuildToneTables<uint8_t>(PlContext*);
template void RebuildToneTables<uint16_t>(PlContext*);

template <typename T>
void BuildToneMapTables(PlContext* c)
{
    PlColourState* st = PL_ColourStateOf(c);
    // T picks the table that is filled, and the other is left alone. The parameters 0.5, 1, 1 make
    // the input run from 0.5 / 255, about 0.002, up to 0.5.
    if constexpr (sizeof(T) == 1) {
        st->toneMap8.resize(256);
        PL_BuildToneMapTable8(0.5, 1, 1, st->toneMap8.data());
    } else {
        // The size and the top value both follow the output depth, so a change of depth requires
        // this table to be built again.
        st->toneMap16.resize(static_cast<size_t>(1) << c->outBits);
        PL_BuildToneMapTable16(0.5, 1, 1, c->outBits, st->toneMap16.data());
    }
}
template void BuildToneMapTables<uint8_t>(PlContext*);
template void BuildToneMapTables<uint16_t>(PlContext*);

}  // namespace plstage
