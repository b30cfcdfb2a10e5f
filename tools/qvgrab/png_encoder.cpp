#include "tools/qvgrab/png_encoder.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <utility>

namespace qvgrab {

namespace {

// Lengths of a Huffman code for `count` symbols of the given frequencies, none longer than
// `maxBits`; unused symbols get 0. At least two symbols are used, so the code is complete.
void CodeLengths(const uint32_t* freq, int count, int maxBits, uint8_t* lengths)
{
    std::vector<uint64_t> f(freq, freq + count);
    for (;;) {
        // Nodes: leaves 0..count-1, inner nodes after them; a node's weight and parent.
        struct Node {
            uint64_t weight;
            int parent;
        };
        std::vector<Node> nodes;
        std::vector<int> leaves;
        for (int s = 0; s < count; ++s)
            if (f[s])
                leaves.push_back(s);
        std::fill(lengths, lengths + count, 0);
        if (leaves.size() == 1) {
            lengths[leaves[0]] = 1;
            return;
        }
        std::sort(leaves.begin(), leaves.end(), [&](int a, int b) { return f[a] < f[b] || (f[a] == f[b] && a < b); });
        nodes.reserve(2 * leaves.size());
        for (int s : leaves)
            nodes.push_back({f[s], -1});
        // Two queues: sorted leaves, and inner nodes (made in rising weight).
        size_t leaf = 0, inner = leaves.size();
        auto take = [&]() {
            if (leaf < leaves.size() && (inner >= nodes.size() || nodes[leaf].weight <= nodes[inner].weight))
                return static_cast<int>(leaf++);
            return static_cast<int>(inner++);
        };
        while ((leaves.size() - leaf) + (nodes.size() - inner) > 1) {
            const int a = take();
            const int b = take();
            nodes.push_back({nodes[a].weight + nodes[b].weight, -1});
            nodes[a].parent = nodes[b].parent = static_cast<int>(nodes.size()) - 1;
        }
        std::vector<int> depth(nodes.size(), 0);
        int deepest = 0;
        for (int i = static_cast<int>(nodes.size()) - 2; i >= 0; --i) {
            depth[i] = depth[nodes[i].parent] + 1;
            deepest = std::max(deepest, depth[i]);
        }
        if (deepest <= maxBits) {
            for (size_t i = 0; i < leaves.size(); ++i)
                lengths[leaves[i]] = static_cast<uint8_t>(depth[i]);
            return;
        }
        // Too deep: flatten the frequencies and build again.
        for (uint64_t& v : f)
            if (v)
                v = (v >> 1) | 1;
    }
}

// Canonical codes of the lengths, bit-reversed for deflate's least-significant-first order.
void Codes(const uint8_t* lengths, int count, uint16_t* codes)
{
    int perLength[16] = {};
    for (int s = 0; s < count; ++s)
        ++perLength[lengths[s]];
    perLength[0] = 0;
    int next[16] = {};
    int code = 0;
    for (int bits = 1; bits < 16; ++bits) {
        code = (code + perLength[bits - 1]) << 1;
        next[bits] = code;
    }
    for (int s = 0; s < count; ++s) {
        const int len = lengths[s];
        if (!len)
            continue;
        int c = next[len]++, r = 0;
        for (int i = 0; i < len; ++i, c >>= 1)
            r = (r << 1) | (c & 1);
        codes[s] = static_cast<uint16_t>(r);
    }
}

void Put32(uint8_t* p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
constexpr uint8_t kIend[12] = {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xae, 0x42, 0x60, 0x82};
// The order in which the code-length code's lengths are stored.
constexpr uint8_t kLengthOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

}  // namespace

bool PngEncoder::begin(uint32_t width, uint32_t height, int channels)
{
    width_ = width;
    height_ = height;
    channels_ = channels;
    rowBytes_ = size_t{width} * channels;
    if (zeros_.size() < rowBytes_)
        zeros_.resize(rowBytes_);  // the row above the first: zeros, never written
    above_ = nullptr;
    // Room: the headers, the block at its longest (15 bits a byte) and the trailers.
    const size_t room = 8 + 25 + 8 + 2 + 64 + (rowBytes_ + 1) * height * 15 / 8 + 16 + 4 + 4 + 12;
    if (out_.size() < room)
        out_.resize(room);
    const bool reuse = haveCode_ && sinceCount_ < kRecount && width == codeWidth_ && height == codeHeight_ &&
                       channels == codeChannels_;
    if (reuse) {
        ++sinceCount_;
        if (rowFiltered_.size() < rowBytes_ + 1)
            rowFiltered_.resize(rowBytes_ + 1);
        adler_ = 1;
        startStream();
        return true;
    }
    const size_t total = (rowBytes_ + 1) * height;
    if (filtered_.size() < total)
        filtered_.resize(total);
    filled_ = 0;
    std::memset(counts_, 0, sizeof counts_);
    return false;
}

void PngEncoder::filter(const uint8_t* row, bool swap, uint8_t* f)
{
    // The differences of the rows as given, then red and blue swapped in place: the same as the
    // differences of the swapped rows, and no copy of a row.
    const uint8_t* __restrict in = row;
    const uint8_t* __restrict above = above_ ? above_ : zeros_.data();
    uint8_t* __restrict diff = f + 1;
    f[0] = 2;  // up
    const size_t n = rowBytes_;
    for (size_t i = 0; i < n; ++i)
        diff[i] = static_cast<uint8_t>(in[i] - above[i]);
    if (swap)
        for (size_t i = 0; i < n; i += 3)
            std::swap(diff[i], diff[i + 2]);
    above_ = row;
}

void PngEncoder::countRow(const uint8_t* row, bool swap)
{
    uint8_t* f = filtered_.data() + filled_;
    filter(row, swap, f);
    const size_t n = rowBytes_ + 1;
    // Four counters interleaved, so that neighbouring equal bytes do not wait on each other.
    size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        ++counts_[0][f[i]];
        ++counts_[1][f[i + 1]];
        ++counts_[2][f[i + 2]];
        ++counts_[3][f[i + 3]];
    }
    for (; i < n; ++i)
        ++counts_[0][f[i]];
    filled_ += n;
}

void PngEncoder::emitCounted()
{
    // Every byte value gets a code (one more count each), so the code serves later frames too;
    // the block's end (256) is counted once.
    uint32_t histogram[257];
    for (int v = 0; v < 256; ++v)
        histogram[v] = counts_[0][v] + counts_[1][v] + counts_[2][v] + counts_[3][v] + 1;
    histogram[256] = 1;
    CodeLengths(histogram, 257, 15, lengths_);
    Codes(lengths_, 257, codes_);
    for (int v = 0; v < 256; ++v)
        table_[v] = static_cast<uint32_t>(lengths_[v]) << 16 | codes_[v];
    haveCode_ = true;
    sinceCount_ = 0;
    codeWidth_ = width_;
    codeHeight_ = height_;
    codeChannels_ = channels_;

    startStream();
    emitBytes(filtered_.data(), filled_);
    adler_ = static_cast<uint32_t>(adler32(1, filtered_.data(), static_cast<uInt>(filled_)));
}

void PngEncoder::emitRow(const uint8_t* row, bool swap)
{
    uint8_t* f = rowFiltered_.data();
    filter(row, swap, f);
    emitBytes(f, rowBytes_ + 1);
    adler_ = static_cast<uint32_t>(adler32(adler_, f, static_cast<uInt>(rowBytes_ + 1)));
}

void PngEncoder::put(uint32_t bits, int count)
{
    acc_ |= static_cast<uint64_t>(bits) << used_;
    used_ += count;
    if (used_ >= 32) {
        const uint32_t word = static_cast<uint32_t>(acc_);
        std::memcpy(bitOut_, &word, 4);  // little-endian machine
        bitOut_ += 4;
        acc_ >>= 32;
        used_ -= 32;
    }
}

void PngEncoder::emitBytes(const uint8_t* f, size_t n)
{
    // The bit writer's state in locals: stores through the output pointer could otherwise touch
    // the members, and the compiler would keep them in memory.
    uint64_t acc = acc_;
    int used = used_;
    uint8_t* out = bitOut_;
    const uint32_t* table = table_;
    // Two bytes at a time (two codes of at most 15 bits each), and no branch: the whole
    // accumulator is stored, and the output moves on by the bytes it completed (the buffer has
    // room behind the stream for the overhang).
    size_t i = 0;
    for (; i + 2 <= n; i += 2) {
        const uint32_t a = table[f[i]], b = table[f[i + 1]];
        const int la = static_cast<int>(a >> 16);
        acc |= static_cast<uint64_t>((a & 0xffff) | (b & 0xffff) << la) << used;
        used += la + static_cast<int>(b >> 16);
        std::memcpy(out, &acc, 8);  // little-endian machine
        const int bytes = used >> 3;
        out += bytes;
        acc >>= bytes * 8;
        used &= 7;
    }
    // Back to whole 32-bit words for put(): the pending bits stay in the accumulator.
    acc_ = acc;
    used_ = used;
    bitOut_ = out;
    for (; i < n; ++i)
        put(codes_[f[i]], lengths_[f[i]]);
}

void PngEncoder::startStream()
{
    // The code lengths: 257 literal lengths and one distance length of 0 (no distances), each
    // stored with the code-length code.
    uint8_t all[258];
    std::memcpy(all, lengths_, 257);
    all[257] = 0;
    uint32_t clFreq[19] = {};
    for (uint8_t l : all)
        ++clFreq[l];
    uint8_t clLengths[19];
    uint16_t clCodes[19] = {};
    CodeLengths(clFreq, 19, 7, clLengths);
    Codes(clLengths, 19, clCodes);
    int hclen = 19;
    while (hclen > 4 && clLengths[kLengthOrder[hclen - 1]] == 0)
        --hclen;

    uint8_t* p = out_.data();
    std::memcpy(p, kSignature, 8);
    uint8_t* ihdr = p + 8;
    Put32(ihdr, 13);
    std::memcpy(ihdr + 4, "IHDR", 4);
    Put32(ihdr + 8, width_);
    Put32(ihdr + 12, height_);
    ihdr[16] = 8;                        // bits per sample
    ihdr[17] = channels_ == 1 ? 0 : 2;   // grey or colour
    ihdr[18] = ihdr[19] = ihdr[20] = 0;  // deflate, adaptive filters, no interlace
    Put32(ihdr + 21, static_cast<uint32_t>(crc32(0, ihdr + 4, 17)));
    idat_ = ihdr + 25;
    std::memcpy(idat_ + 4, "IDAT", 4);
    z_ = idat_ + 8;
    z_[0] = 0x78;  // deflate, 32 KiB window
    z_[1] = 0x01;  // fastest; (0x78 << 8 | 0x01) is a multiple of 31

    bitOut_ = z_ + 2;
    acc_ = 0;
    used_ = 0;
    put(1, 1);  // the last block
    put(2, 2);  // dynamic Huffman codes
    put(0, 5);  // 257 literal/length codes
    put(0, 5);  // one distance code
    put(static_cast<uint32_t>(hclen - 4), 4);
    for (int i = 0; i < hclen; ++i)
        put(clLengths[kLengthOrder[i]], 3);
    for (uint8_t l : all)
        put(clCodes[l], clLengths[l]);
}

void PngEncoder::finish()
{
    put(codes_[256], lengths_[256]);
    while (used_ > 0) {
        *bitOut_++ = static_cast<uint8_t>(acc_);
        acc_ >>= 8;
        used_ -= 8;
    }
    used_ = 0;
    uint8_t* end = bitOut_;
    Put32(end, adler_);
    end += 4;
    const size_t idatLength = static_cast<size_t>(end - z_);
    Put32(idat_, static_cast<uint32_t>(idatLength));
    Put32(end, static_cast<uint32_t>(crc32(0, idat_ + 4, static_cast<uInt>(idatLength + 4))));
    end += 4;
    std::memcpy(end, kIend, 12);
    end += 12;
    size_ = static_cast<size_t>(end - out_.data());
}

}  // namespace qvgrab
