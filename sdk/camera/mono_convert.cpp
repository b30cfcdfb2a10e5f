// Grey frames to colour pixels (see mono_convert.h): the shifting and 4-sample rows here, the
// unchanged-sample rows on the kernels' row conversions.
#include "sdk/camera/mono_convert.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "sdk/core/log.h"
#include "sdk/kernels/pixel_convert.h"

namespace {

inline void Store32(void* p, uint32_t v) { std::memcpy(p, &v, 4); }

// One row: each sample (shifted right by `shift`) into the three colour samples of a pixel of
// Step samples, a fourth sample 0.
template <typename In, typename Out, int Step>
inline void Row(const In* __restrict src, Out* __restrict dst, size_t width, unsigned shift)
{
    for (size_t x = 0; x < width; ++x) {
        const Out v = static_cast<Out>(src[x] >> shift);
        Out* p = dst + x * Step;
        p[0] = v;
        p[1] = v;
        p[2] = v;
        if constexpr (Step == 4)
            p[3] = 0;
    }
}

// 8-bit samples to 4-byte pixels with a zero fourth byte.
template <>
inline void Row<uint8_t, uint8_t, 4>(const uint8_t* __restrict src, uint8_t* __restrict dst, size_t width, unsigned)
{
    for (size_t x = 0; x < width; ++x)
        Store32(dst + 4 * x, uint32_t(src[x]) * 0x010101u);
}

template <typename In, typename Out, int Step>
void Frame(const void* input, void* output, size_t width, int height, size_t rowBytes, unsigned shift)
{
    const auto* src = static_cast<const In*>(input);
    auto* dst = static_cast<uint8_t*>(output);
    for (int y = 0; y < height; ++y, src += width, dst += rowBytes)
        Row<In, Out, Step>(src, reinterpret_cast<Out*>(dst), width, shift);
}

// The grey rows whose samples go over unchanged (8 to 24 bits, 16 to 48) on a kernel path.
template <typename T, bool (*Convert)(const T*, T*, size_t, SimdPath)>
void KernelFrame(const void* input, void* output, size_t width, int height, size_t rowBytes, SimdPath path)
{
    const auto* src = static_cast<const T*>(input);
    auto* dst = static_cast<uint8_t*>(output);
    for (int y = 0; y < height; ++y, src += width, dst += rowBytes)
        Convert(src, reinterpret_cast<T*>(dst), width, path);
}

}  // namespace

bool MonoToColour(int width, int height, const void* input, void* output, unsigned inputBits, unsigned outputBits)
{
    if (width <= 0 || height <= 0 || inputBits >= 16 || !input || !output)
        return false;
    const size_t w = static_cast<size_t>(width);
    const bool wide = inputBits > 8;
    const unsigned shift = wide ? inputBits - 8 : 0;
    const SimdPath path = (GetPrivateFlags() & FLAG_SIMD) != 0 ? ChosenKernelPath() : SimdPath::Plain;
    switch (outputBits) {
    case 24:
        if (wide)
            Frame<uint16_t, uint8_t, 3>(input, output, w, height, ((w * 24 + 31) / 8) & ~size_t(3), shift);
        else
            KernelFrame<uint8_t, Grey8ToRgb24>(input, output, w, height, ((w * 24 + 31) / 8) & ~size_t(3), path);
        break;
    case 32:
        if (wide)
            Frame<uint16_t, uint8_t, 4>(input, output, w, height, w * 4, shift);
        else
            Frame<uint8_t, uint8_t, 4>(input, output, w, height, w * 4, 0);
        break;
    case 48:
        if (!wide)
            return false;
        KernelFrame<uint16_t, Grey16ToRgb48>(input, output, w, height, ((w * 48 + 31) / 8) & ~size_t(3), path);
        break;
    case 64:
        if (!wide)
            return false;
        Frame<uint16_t, uint16_t, 4>(input, output, w, height, w * 8, 0);
        break;
    default:
        return false;
    }
    return true;
}
