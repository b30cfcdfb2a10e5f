// Builds small TIFF files byte by byte, in either byte order, for the reader's tests and the
// fuzz seeds.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct TiffEntry {
    uint16_t tag;
    uint16_t type;
    uint32_t count;
    std::vector<uint32_t> values;  // stored inline when they fit, else after the IFDs
};

class TiffBuilder {
public:
    explicit TiffBuilder(bool bigEndian) : big(bigEndian)
    {
        bytes = {uint8_t(big ? 'M' : 'I'), uint8_t(big ? 'M' : 'I')};
        put16(42);
        put32(0);  // first IFD: set by the first addIfd
    }
    void put16(uint16_t v)
    {
        if (big)
            bytes.insert(bytes.end(), {uint8_t(v >> 8), uint8_t(v)});
        else
            bytes.insert(bytes.end(), {uint8_t(v), uint8_t(v >> 8)});
    }
    void put32(uint32_t v)
    {
        if (big)
            bytes.insert(bytes.end(), {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)});
        else
            bytes.insert(bytes.end(), {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)});
    }
    void set32(size_t at, uint32_t v)
    {
        std::vector<uint8_t> keep(bytes.begin() + long(at) + 4, bytes.end());
        bytes.resize(at);
        put32(v);
        bytes.insert(bytes.end(), keep.begin(), keep.end());
    }
    // Appends one IFD at the end; its next-IFD field is 0 and its offset is returned. Values that
    // do not fit in 4 bytes go right after the IFD.
    uint32_t addIfd(const std::vector<TiffEntry>& entries)
    {
        const uint32_t at = uint32_t(bytes.size());
        put16(uint16_t(entries.size()));
        uint32_t extra = at + 2 + 12 * uint32_t(entries.size()) + 4;
        std::vector<std::vector<uint8_t>> blobs;
        for (const auto& e : entries) {
            put16(e.tag);
            put16(e.type);
            put32(e.count);
            const size_t unit = e.type == 3 ? 2 : (e.type == 4 ? 4 : (e.type == 5 ? 8 : 1));
            TiffBuilder tmp(big);
            tmp.bytes.clear();
            for (uint32_t v : e.values) {
                if (unit == 2)
                    tmp.put16(uint16_t(v));
                else if (unit == 4 || unit == 8)
                    tmp.put32(v);
                else
                    tmp.bytes.push_back(uint8_t(v));
            }
            if (tmp.bytes.size() <= 4 && e.type != 5) {
                tmp.bytes.resize(4, 0);
                bytes.insert(bytes.end(), tmp.bytes.begin(), tmp.bytes.end());
            } else {
                put32(extra);
                extra += uint32_t(tmp.bytes.size());
                blobs.push_back(tmp.bytes);
            }
        }
        put32(0);
        for (auto& b : blobs)
            bytes.insert(bytes.end(), b.begin(), b.end());
        if (lastIfd)
            set32(lastIfd + 2 + 12 * lastCount, at);
        else
            set32(4, at);
        lastIfd = at;
        lastCount = uint32_t(entries.size());
        return at;
    }
    // Appends raw data; returns its offset.
    uint32_t addData(const std::vector<uint8_t>& data)
    {
        const uint32_t at = uint32_t(bytes.size());
        bytes.insert(bytes.end(), data.begin(), data.end());
        return at;
    }
    std::string str() const { return std::string(bytes.begin(), bytes.end()); }

    std::vector<uint8_t> bytes;
    bool big;
    uint32_t lastIfd = 0;
    uint32_t lastCount = 0;
};
