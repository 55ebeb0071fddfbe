// A plain, table-of-strings LZW codec for tests: it packs and unpacks TIFF LZW code streams
// (codes of 9 to 12 bits, most significant bit first, width grown one code early) so that
// tests can craft streams for the decoder and take apart the encoder's output.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tbtest {

struct LzwCode {
    uint16_t code;
    uint8_t width; // bits it was read with
};

// The codes of one strip, up to and including EndOfInformation (or as many whole codes as the
// data holds).
std::vector<LzwCode> UnpackLzwCodes(const uint8_t* data, size_t size);

// Packs codes with the width schedule, padding the last byte with zero bits.
std::vector<uint8_t> PackLzwCodes(const std::vector<uint16_t>& codes);

// Packs codes with the widths given (for streams that break the schedule on purpose).
std::vector<uint8_t> PackLzwCodesWithWidths(const std::vector<LzwCode>& codes);

struct LzwDecoded {
    bool ok = false; // the stream began with Clear and every code was defined
    bool sawEoi = false;
    std::vector<uint8_t> bytes;
};
LzwDecoded DecodeLzwCodes(const std::vector<LzwCode>& codes);

// Clear, the greedy codes of bytes, a Clear whenever next free reaches 4094, EndOfInformation.
std::vector<uint16_t> EncodeLzwCodes(const std::vector<uint8_t>& bytes);

} // namespace tbtest
