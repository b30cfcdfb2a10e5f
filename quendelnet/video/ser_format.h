// Constants of the SER video format.
#pragma once

#include <cstdint>

namespace qn {

constexpr int kSerHeaderSize = 178;
constexpr char kSerFileId[] = "LUCAM-RECORDER";  // 14 bytes, no terminator in the file
constexpr uint32_t kSerColorBgr = 101;
constexpr long kSerFrameCountOffset = 38;  // the header's 32-bit FrameCount
// 100-nanosecond ticks from 0001-01-01 to 1970-01-01.
constexpr uint64_t kSerUnixEpochTicks = 621355968000000000ull;

uint64_t serTicksFromUnixMs(int64_t unixMs);

}  // namespace qn
