// Eight bytes at a time in a file's bit order: the byte first in memory is the most significant,
// whatever the machine's byte order. The bit readers, the LZW codes and the bit-row helpers
// all move their bits this way.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

namespace tb {

inline uint64_t LoadBigEndian64(const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, sizeof v);
    if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap64(v);
    return v;
}

inline void StoreBigEndian64(uint8_t* p, uint64_t v) {
    if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap64(v);
    std::memcpy(p, &v, sizeof v);
}

} // namespace tb
