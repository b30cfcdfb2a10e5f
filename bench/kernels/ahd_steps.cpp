// ahd_steps: where the AHD demosaic (method 3) wins or loses quality, step by step, on one
// picture. Mosaics the picture with each of the four patterns and prints, as the mean PSNR over
// the patterns (dB, three channels, 8-pixel border excluded):
//   - the library's AHD output, and whether a plain step-by-step model of the method (below)
//     gives it byte for byte, so the figures of the model's steps are the kernel's;
//   - after each step of the model: the H and V interpolations alone, the best of the two per
//     pixel (what a perfect choice could reach), the choice, the median refinement;
//   - the same with one step changed at a time (green limited to its two neighbours, chroma
//     threshold without the truncated square root, equal sums averaged, CIELab in place of
//     YCbCr, refinement that keeps each site's own sample, no refinement);
//   - LibRaw's AHD (one thread, as bench_demosaic_methods runs it) and our methods 0 to 2 on the
//     same mosaics.
//
//   ahd_steps [PICTURE]     (no picture: the synthetic woven fabric below, 720 x 540)
//   ahd_steps --fabric FILE writes the synthetic fabric to FILE and exits
#include <libraw/libraw.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "sdk/kernels/demosaic_ahd_paths.h"
#include "sdk/kernels/demosaic_methods.h"
#include "sdk/kernels/kernels.h"
#include "sdk/kernels/simd_path.h"
#include "bench/qvdemosaic/demosaic_quality.h"

extern "C" void omp_set_num_threads(int);

namespace {

constexpr int kBorder = 8;

// A woven fabric: warp threads (columns) and weft threads (rows) of about 4 to 7 pixels,
// the period drifting slowly over the picture, in a 2/2 twill; each thread has its own colour
// shade, with a soft shading across it, and the whole is blurred slightly as a lens would.
cv::Mat fabric(int w, int h)
{
    cv::Mat f(h, w, CV_32FC3);
    auto hash = [](uint32_t v) {
        v ^= v >> 16;
        v *= 0x7feb352d;
        v ^= v >> 15;
        v *= 0x846ca68b;
        v ^= v >> 16;
        return (v & 0xffff) / 65535.0f;
    };
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Thread coordinates with a period that drifts from 4 to 7 pixels.
            const double px = 4.0 + 3.0 * (0.5 + 0.5 * std::sin(y * 0.011 + x * 0.004));
            const double py = 4.5 + 2.5 * (0.5 + 0.5 * std::cos(x * 0.009 - y * 0.006));
            const double u = x / px + 0.3 * std::sin(y * 0.05);
            const double v = y / py + 0.3 * std::sin(x * 0.043);
            const int warp = int(std::floor(u)), weft = int(std::floor(v));
            const double fu = u - warp, fv = v - weft;
            const bool warpOnTop = ((warp + weft) & 3) < 2;  // 2/2 twill
            const float sw = hash(uint32_t(warp) * 2654435761u), sf = hash(uint32_t(weft) * 40503u + 7);
            // Warp: dark blue to teal; weft: beige to red-brown.
            const cv::Vec3f warpColour(0.55f + 0.3f * sw, 0.25f + 0.3f * sw, 0.10f + 0.1f * sw);
            const cv::Vec3f weftColour(0.45f * sf + 0.2f, 0.55f + 0.2f * sf, 0.85f - 0.25f * sf);
            const double across = warpOnTop ? fu : fv;
            const float shade = float(0.55 + 0.45 * std::sin(M_PI * across));
            const cv::Vec3f c = (warpOnTop ? warpColour : weftColour) * shade;
            f.at<cv::Vec3f>(y, x) = c;
        }
    cv::GaussianBlur(f, f, cv::Size(0, 0), 0.8);
    cv::Mat out;
    f.convertTo(out, CV_8UC3, 255.0);
    return out;
}

struct Options {
    bool clampGreen = false;  // green limited to the two neighbouring greens along the direction
    bool exactChroma = false; // chroma threshold = min(dV, dH) itself, no truncated square root
    bool tieAverage = false;  // equal sums: mean of H and V
    bool lab = false;         // CIELab (float) in place of integer YCbCr for thresholds and maps
    int refine = 1;           // 0 none, 1 every channel of every pixel, 2 the site's own sample kept
    bool oracle = false;      // per pixel the one of H and V nearer the truth (needs truth)
};

// Images are blue, green, red, 3 samples a pixel, rows padded as the output's (DemosaicStride8).
struct Model {
    int w, h, pattern;
    const uint8_t (*table)[2][2];
    const uint8_t* raw;
    std::vector<uint8_t> H, V, chosen, out;

    int own(int x, int y) const { return table[pattern][x & 1][y & 1]; }
    int s(int x, int y) const { return raw[size_t(y) * w + x]; }
    size_t st() const { return DemosaicStride8(w, 3); }
    size_t p(int x, int y) const { return size_t(y) * st() + 3 * size_t(x); }

    void interpolate(std::vector<uint8_t>& img, bool horiz, const Options& o)
    {
        img.assign(st() * h, 0);
        BayerBorderFill8(pattern, table, raw, img.data(), w, h, 8, 3, true);
        const int dx = horiz ? 1 : 0, dy = horiz ? 0 : 1;
        for (int y = 2; y < h - 2; ++y)
            for (int x = 2; x < w - 2; ++x) {
                int g;
                if (own(x, y) == 1) {
                    g = s(x, y);
                } else {
                    const int a = s(x - dx, y - dy), b = s(x + dx, y + dy);
                    g = a / 2 + b / 2 + s(x, y) / 2 - s(x + 2 * dx, y + 2 * dy) / 4 - s(x - 2 * dx, y - 2 * dy) / 4;
                    if (o.clampGreen)
                        g = std::clamp(g, std::min(a, b), std::max(a, b));
                    g = std::clamp(g, 0, 255);
                }
                img[p(x, y) + 1] = uint8_t(g);
            }
        auto G = [&](int x, int y) { return int(img[p(x, y) + 1]); };
        for (int y = 2; y < h - 2; ++y)
            for (int x = 2; x < w - 2; ++x) {
                uint8_t* q = &img[p(x, y)];
                const int c = own(x, y), g = q[1];
                if (c != 1) {
                    const int sum = (s(x - 1, y - 1) - G(x - 1, y - 1)) / 4 + (s(x + 1, y - 1) - G(x + 1, y - 1)) / 4 +
                                    (s(x - 1, y + 1) - G(x - 1, y + 1)) / 4 + (s(x + 1, y + 1) - G(x + 1, y + 1)) / 4;
                    q[c] = uint8_t(s(x, y));
                    q[2 - c] = uint8_t(std::clamp(g + sum, 0, 255));
                } else {
                    const int hc = own(x + 1, y);
                    q[hc] = uint8_t(std::clamp(g + (s(x - 1, y) - G(x - 1, y)) / 2 + (s(x + 1, y) - G(x + 1, y)) / 2, 0, 255));
                    q[2 - hc] =
                        uint8_t(std::clamp(g + (s(x, y - 1) - G(x, y - 1)) / 2 + (s(x, y + 1) - G(x, y + 1)) / 2, 0, 255));
                }
            }
    }

    // Colour space of the homogeneity test, as doubles (integer-valued for YCbCr).
    std::vector<double> space(const std::vector<uint8_t>& img, const Options& o) const
    {
        std::vector<double> c(img.size());
        for (size_t n = 0; n < size_t(w) * h; ++n) {
            const size_t i = p(int(n % w), int(n / w));
            const int b = img[i], g = img[i + 1], r = img[i + 2];
            if (o.lab) {
                auto f = [](double t) { return t > 0.008856 ? std::cbrt(t) : 7.787 * t + 16.0 / 116; };
                const double R = r / 255.0, Gg = g / 255.0, B = b / 255.0;
                const double X = (0.412453 * R + 0.357580 * Gg + 0.180423 * B) / 0.950456;
                const double Y = 0.212671 * R + 0.715160 * Gg + 0.072169 * B;
                const double Z = (0.019334 * R + 0.119193 * Gg + 0.950227 * B) / 1.088754;
                c[i] = 116 * f(Y) - 16;
                c[i + 1] = 500 * (f(X) - f(Y));
                c[i + 2] = 200 * (f(Y) - f(Z));
            } else {
                uint8_t y, cb, cr;
                RgbToYCbCr8(r, g, b, &y, &cb, &cr, 8);
                c[i] = y;
                c[i + 1] = cb;
                c[i + 2] = cr;
            }
        }
        return c;
    }

    void run(const Options& o, const uint8_t* truth)
    {
        interpolate(H, true, o);
        interpolate(V, false, o);
        const std::vector<double> yh = space(H, o), yv = space(V, o);
        std::vector<int> homH(size_t(w) * h, 0), homV(size_t(w) * h, 0);
        const long W = long(st());
        auto chroma = [](const double* a, const double* b) {
            return (a[1] - b[1]) * (a[1] - b[1]) + (a[2] - b[2]) * (a[2] - b[2]);
        };
        for (int y = 2; y < h - 2; ++y)
            for (int x = 2; x < w - 2; ++x) {
                const double* v = &yv[p(x, y)];
                const double* hh = &yh[p(x, y)];
                const double epsL = std::min(std::max(std::abs(v[-W] - v[0]), std::abs(v[W] - v[0])),
                                             std::max(std::abs(hh[-3] - hh[0]), std::abs(hh[3] - hh[0])));
                const double m = std::min(std::max(chroma(v - W, v), chroma(v + W, v)),
                                          std::max(chroma(hh - 3, hh), chroma(hh + 3, hh)));
                double epsC2;
                if (o.exactChroma || o.lab) {
                    epsC2 = m;
                } else {
                    const double r = std::min(std::floor(std::sqrt(m)), 255.0);
                    epsC2 = r * r;
                }
                for (const long off : {W, 3L, 0L, -3L, -W}) {
                    homH[size_t(y) * w + x] += std::abs(hh[off] - hh[0]) <= epsL && chroma(hh + off, hh) <= epsC2;
                    homV[size_t(y) * w + x] += std::abs(v[off] - v[0]) <= epsL && chroma(v + off, v) <= epsC2;
                }
            }
        chosen.assign(st() * h, 0);
        BayerBorderFill8(pattern, table, raw, chosen.data(), w, h, 8, 3, true);
        for (int y = 2; y < h - 2; ++y)
            for (int x = 2; x < w - 2; ++x) {
                int sh = 0, sv = 0;
                for (int j = -1; j <= 1; ++j)
                    for (int i = -1; i <= 1; ++i) {
                        sh += homH[size_t(y + j) * w + x + i];
                        sv += homV[size_t(y + j) * w + x + i];
                    }
                const size_t q = p(x, y);
                if (o.oracle) {
                    int eh = 0, ev = 0;
                    const size_t t = 3 * (size_t(y) * w + x);
                    for (int c = 0; c < 3; ++c) {
                        eh += (H[q + c] - truth[t + c]) * (H[q + c] - truth[t + c]);
                        ev += (V[q + c] - truth[t + c]) * (V[q + c] - truth[t + c]);
                    }
                    sh = ev > eh ? 1 : 0;
                    sv = 0;
                }
                for (int c = 0; c < 3; ++c)
                    chosen[q + c] = o.tieAverage && sh == sv ? uint8_t((H[q + c] + V[q + c] + 1) / 2)
                                                              : (sh > sv ? H[q + c] : V[q + c]);
            }
        out = chosen;
        if (o.refine)
            refine(o.refine == 2);
    }

    static int mid8(std::array<int, 8> v)
    {
        std::sort(v.begin(), v.end());
        return (v[3] + v[4]) / 2;
    }
    static int mid4(std::array<int, 4> v)
    {
        std::sort(v.begin(), v.end());
        return (v[1] + v[2]) / 2;
    }

    void refine(bool keepOwn)
    {
        const int R = 2, B = 0;
        for (int y = 2; y < h - 2; ++y)
            for (int x = 2; x < w - 2; ++x) {
                const int nx[8] = {-1, 0, 1, -1, 1, -1, 0, 1}, ny[8] = {-1, -1, -1, 0, 0, 1, 1, 1};
                std::array<int, 8> dr, db;
                for (int k = 0; k < 8; ++k) {
                    const uint8_t* n = &out[p(x + nx[k], y + ny[k])];
                    dr[k] = n[R] - n[1];
                    db[k] = n[B] - n[1];
                }
                std::array<int, 4> gb, gr;
                const int o4[4] = {1, 3, 4, 6};
                for (int k = 0; k < 4; ++k) {
                    const uint8_t* n = &out[p(x + nx[o4[k]], y + ny[o4[k]])];
                    gb[k] = n[1] - n[B];
                    gr[k] = n[1] - n[R];
                }
                uint8_t* q = &out[p(x, y)];
                const int g = q[1];
                int r = std::clamp(g + mid8(dr), 0, 255);
                int b = std::clamp(g + mid8(db), 0, 255);
                int gg = std::clamp((mid4(gb) + mid4(gr) + r + b) / 2, 0, 255);
                if (keepOwn) {
                    const int c = own(x, y);
                    if (c == R)
                        r = q[R];
                    if (c == B)
                        b = q[B];
                    if (c == 1)
                        gg = g;
                    else  // green from the site's own sample and the refined differences
                        gg = std::clamp(c == R ? r + mid4(gr) : b + mid4(gb), 0, 255);
                }
                q[R] = uint8_t(r);
                q[B] = uint8_t(b);
                q[1] = uint8_t(gg);
            }
    }
};

double psnr(const std::vector<uint8_t>& truth, const std::vector<uint8_t>& got, int w, int h)
{
    return qvdemosaic::Psnr(truth.data(), got.data(), w, h, got.size() / size_t(h), 3, kBorder, 255.0);
}

// LibRaw's AHD on the mosaic, as the benchmark runs it; empty when it fails.
std::vector<uint8_t> libRawAhd(const std::vector<uint8_t>& raw, int w, int h, int pattern)
{
    std::vector<uint16_t> raw16(raw.size());
    for (size_t i = 0; i < raw.size(); ++i)
        raw16[i] = uint16_t(raw[i] * 257);
    auto proc = std::make_unique<LibRaw>();
    static const unsigned char kFilters[4] = {LIBRAW_OPENBAYER_GRBG, LIBRAW_OPENBAYER_RGGB, LIBRAW_OPENBAYER_BGGR,
                                              LIBRAW_OPENBAYER_GBRG};
    const unsigned char pat = kFilters[pattern];
    if (proc->open_bayer(reinterpret_cast<unsigned char*>(raw16.data()), unsigned(raw16.size() * 2), ushort(w),
                         ushort(h), 0, 0, 0, 0, 0, pat, 0, 0, 0) != LIBRAW_SUCCESS)
        return {};
    proc->imgdata.params.user_qual = 3;
    proc->imgdata.params.output_color = 0;
    proc->imgdata.params.gamm[0] = proc->imgdata.params.gamm[1] = 1.0;
    proc->imgdata.params.no_auto_bright = 1;
    proc->imgdata.params.use_camera_wb = 0;
    proc->imgdata.params.use_auto_wb = 0;
    for (int i = 0; i < 4; ++i)
        proc->imgdata.params.user_mul[i] = 1.0f;
    proc->imgdata.params.adjust_maximum_thr = 0;
    proc->imgdata.params.output_bps = 8;
    proc->imgdata.params.user_flip = 0;
    if (proc->unpack() != LIBRAW_SUCCESS || proc->dcraw_process() != LIBRAW_SUCCESS)
        return {};
    int err = 0;
    libraw_processed_image_t* img = proc->dcraw_make_mem_image(&err);
    if (!img || img->width != w || img->height != h || img->colors != 3 || img->bits != 8) {
        if (img)
            LibRaw::dcraw_clear_mem(img);
        return {};
    }
    std::vector<uint8_t> bgr(3 * size_t(w) * h);
    for (size_t i = 0; i < size_t(w) * h; ++i) {
        bgr[3 * i] = img->data[3 * i + 2];
        bgr[3 * i + 1] = img->data[3 * i + 1];
        bgr[3 * i + 2] = img->data[3 * i];
    }
    LibRaw::dcraw_clear_mem(img);
    return bgr;
}

}  // namespace

int main(int argc, char** argv)
{
    UseProcessorKernelPaths();
    omp_set_num_threads(1);
    if (argc == 3 && std::string(argv[1]) == "--fabric")
        return cv::imwrite(argv[2], fabric(720, 540)) ? 0 : 1;
    const cv::Mat pic = argc > 1 ? cv::imread(argv[1], cv::IMREAD_COLOR) : fabric(720, 540);
    if (pic.empty()) {
        std::fprintf(stderr, "ahd_steps: cannot read %s\n", argv[1]);
        return 1;
    }
    const int w = pic.cols, h = pic.rows;
    std::vector<uint8_t> truth(3 * size_t(w) * h);
    for (int y = 0; y < h; ++y)
        std::memcpy(&truth[3 * size_t(y) * w], pic.ptr<uint8_t>(y), 3 * size_t(w));
    uint8_t table[4][2][2];
    BuildBayerChannels(true, table);

    struct Row {
        const char* name;
        double sum = 0;
    };
    std::vector<Row> rows;
    auto add = [&](size_t i, const char* name, double v) {
        if (rows.size() <= i)
            rows.resize(i + 1);
        rows[i].name = name;
        rows[i].sum += v;
    };
    bool same = true, samePlain = true, sameVector = true;
    for (int pattern = 0; pattern < 4; ++pattern) {
        std::vector<uint8_t> raw(size_t(w) * h);
        qvdemosaic::Mosaic(truth.data(), w, h, pattern, raw.data());
        size_t i = 0;
        DemosaicAhdWork work;
        std::vector<uint8_t> lib(DemosaicStride8(w, 3) * h);
        for (int method : {0, 1, 2, 3}) {
            static const char* const kNames[4] = {"ours, method 0 bilinear", "ours, method 1 gradient-based",
                                                  "ours, method 2 edge-directed", "ours, method 3 AHD (library)"};
            Demosaic(method, &work, pattern, table, w, h, raw.data(), lib.data(), 8, 3, true, true);
            add(i++, kNames[method], psnr(truth, lib, w, h));
        }
        {
            // The 16-bit kernel on the same mosaic scaled to 16 bits (v x 257), measured at 16 bits.
            std::vector<uint16_t> raw16(raw.size()), truth16(truth.size());
            for (size_t k = 0; k < raw.size(); ++k)
                raw16[k] = uint16_t(raw[k] * 257);
            for (size_t k = 0; k < truth.size(); ++k)
                truth16[k] = uint16_t(truth[k] * 257);
            const size_t stride16 = DemosaicStride16(w, 3);
            std::vector<uint16_t> out16(stride16 * h);
            Demosaic(3, &work, pattern, table, w, h, raw16.data(), out16.data(), 16, 3, true, true);
            add(i++, "ours, method 3 AHD, 16-bit kernel (samples x 257)",
                qvdemosaic::Psnr(truth16.data(), out16.data(), w, h, stride16, 3, kBorder, 65535.0));
        }
        const std::vector<uint8_t> lr = libRawAhd(raw, w, h, pattern);
        add(i++, "LibRaw AHD", lr.empty() ? 0.0 : psnr(truth, lr, w, h));

        Model m{w, h, pattern, table, raw.data(), {}, {}, {}, {}};
        m.run(Options{}, truth.data());
        same = same && m.out == lib;
        std::vector<uint8_t> plain(lib.size());
        DemosaicAhdWork plainWork;
        DemosaicAhdOnPath8(SimdPath::Plain, plainWork, pattern, table, w, h, raw.data(), plain.data(), 8, 3, true, true);
        samePlain = samePlain && m.out == plain;
        sameVector = sameVector && plain == lib;
        add(i++, "model: step 2, H interpolation alone", psnr(truth, m.H, w, h));
        add(i++, "model: step 2, V interpolation alone", psnr(truth, m.V, w, h));
        add(i++, "model: steps 3-6, choice", psnr(truth, m.chosen, w, h));
        add(i++, "model: step 7, refinement (the method)", psnr(truth, m.out, w, h));
        Options o;
        o.oracle = true;
        m.run(o, truth.data());
        add(i++, "best of H and V per pixel (no refinement)", psnr(truth, m.chosen, w, h));
        add(i++, "best of H and V per pixel, then step 7", psnr(truth, m.out, w, h));
        const struct {
            const char* name;
            Options o;
        } variants[] = {
            {"changed: step 2 green limited to its two neighbours", {true, false, false, false, 1, false}},
            {"changed: step 4 chroma threshold without truncated root", {false, true, false, false, 1, false}},
            {"changed: step 6 equal sums averaged", {false, false, true, false, 1, false}},
            {"changed: steps 3-5 in CIELab", {false, false, false, true, 1, false}},
            {"changed: step 7 keeps the site's own sample", {false, false, false, false, 2, false}},
            {"changed: no step 7", {false, false, false, false, 0, false}},
            {"changed: CIELab, averaged ties, no step 7", {false, false, true, true, 0, false}},
            {"changed: all of green limit, CIELab, averaged ties, no step 7", {true, false, true, true, 0, false}},
        };
        for (const auto& v : variants) {
            m.run(v.o, truth.data());
            add(i++, v.name, psnr(truth, m.out, w, h));
        }
    }
    std::printf("picture %s, %d x %d; model equals the library's AHD byte for byte on all four patterns: %s "
                "(its plain loop: %s; the plain loop equals the vector form: %s)\n",
                argc > 1 ? argv[1] : "synthetic fabric", w, h, same ? "yes" : "NO", samePlain ? "yes" : "NO",
                sameVector ? "yes" : "NO");
    std::printf("| | mean dB over the four patterns |\n|---|---|\n");
    for (const Row& r : rows)
        std::printf("| %s | %.2f |\n", r.name, r.sum / 4);
    return same ? 0 : 3;
}
