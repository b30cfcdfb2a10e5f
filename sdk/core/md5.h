// MD5 message digest (RFC 1321), used to check firmware packages for damage. It proves nothing
// about a package's origin.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

using Md5Digest = std::array<uint8_t, 16>;

Md5Digest Md5(const uint8_t* data, size_t length);
