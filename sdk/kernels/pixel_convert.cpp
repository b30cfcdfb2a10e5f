// Entries of the row conversions (see pixel_convert.h): the 4:2:2 tables, argument checks and the
// form table of the path taken.
#include "sdk/kernels/pixel_convert.h"

#include "sdk/kernels/pixel_convert_paths.h"
#include "sdk/kernels/pixel_convert_simd_impl.h"

namespace {

YuvRgbTables MakeTables()
{
    YuvRgbTables t{};
    for (int x = 0; x < 256; ++x) {
        const float a = static_cast<float>(x - 128);
        t.TY[x] = static_cast<int32_t>(static_cast<float>(x - 16) * 1.164f);
        t.T1596[x] = static_cast<int32_t>(a * 1.596f);
        t.T391[x] = static_cast<int32_t>(a * 0.391f);
        t.T813[x] = static_cast<int32_t>(a * 0.813f);
        t.T2018[x] = static_cast<int32_t>(a * 2.018f);
    }
    return t;
}

// The form table of a path, or null when the processor lacks it.
const PixelConvertForms* FormsOf(SimdPath path)
{
    if (!SimdPathAvailable(path))
        return nullptr;
    switch (path) {
    case SimdPath::Avx2: return &kPixelConvertAvx2;
    case SimdPath::Sse41: return &kPixelConvertSse41;
    default: return &kPlainConvertForms;
    }
}

// Runs `run` of the path's forms when the buffers are there and the processor has the path.
template <typename Fn>
bool Run(const void* src, const void* dst, SimdPath path, Fn&& run)
{
    const PixelConvertForms* k = FormsOf(path);
    if (!src || !dst || !k)
        return false;
    run(*k);
    return true;
}

}  // namespace

const YuvRgbTables& GetYuvRgbTables()
{
    static const YuvRgbTables tables = MakeTables();
    return tables;
}

bool Grey8ToRgb24(const uint8_t* s, uint8_t* d, size_t w, SimdPath path)
{
    return Run(s, d, path, [&](const PixelConvertForms& k) { k.grey8To24(s, d, w); });
}

bool Grey16ToRgb48(const uint16_t* s, uint16_t* d, size_t w, SimdPath path)
{
    return Run(s, d, path, [&](const PixelConvertForms& k) { k.grey16To48(s, d, w); });
}

bool Rgb24ToRgb32(const uint8_t* s, uint8_t* d, size_t w, SimdPath path)
{
    return Run(s, d, path, [&](const PixelConvertForms& k) { k.rgb24To32(s, d, w); });
}

bool Rgb24ToGrey8(const uint8_t* s, uint8_t* d, size_t w, SimdPath path)
{
    return Run(s, d, path, [&](const PixelConvertForms& k) { k.rgb24To8(s, d, w); });
}

bool Yuv422ToRgb24Run(const uint8_t* in, uint8_t* out, size_t groups, bool swapped, SimdPath path)
{
    return Run(in, out, path, [&](const PixelConvertForms& k) { (swapped ? k.yuv422Swapped : k.yuv422)(in, out, groups); });
}
