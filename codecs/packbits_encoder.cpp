// The PackBits encoder.
#include "codecs/packbits_encoder.h"

#include <cstring>

namespace tb {
namespace {

constexpr uint32_t LONGEST_RUN = 128;
// The output buffer holds at least this much, and always one packed row.
constexpr uint32_t OUTPUT_BYTES = 8192;

uint32_t OutputBytes(uint32_t rowLength) {
    const uint32_t bound = PackedRowBound(rowLength);
    return bound > OUTPUT_BYTES ? bound : OUTPUT_BYTES;
}

// The equal bytes from p on, at most LONGEST_RUN and never past end.
uint32_t RunAt(const uint8_t* p, const uint8_t* end) {
    const uint8_t* q = p + 1;
    const uint8_t* limit = end - p > ptrdiff_t(LONGEST_RUN) ? p + LONGEST_RUN : end;
    while (q < limit && *q == *p)
        ++q;
    return uint32_t(q - p);
}

} // namespace

uint32_t PackBitsRow(uint8_t* destination, const uint8_t* source, uint32_t n) {
    const uint8_t* p = source;
    const uint8_t* const end = source + n;
    uint8_t* out = destination;
    bool literalWaits = false; // the bytes before p ended a literal run
    while (p < end) {
        const uint32_t run = RunAt(p, end);
        if (run >= 3 || (run == 2 && !literalWaits)) {
            *out++ = uint8_t(1 - int32_t(run)); // -(run - 1) as a byte
            *out++ = *p;
            p += run;
            literalWaits = false;
            continue;
        }
        // The literal bytes reach up to the next three equal bytes (a pair stays in them).
        const uint8_t* q = p + run;
        while (q + 2 < end && !(q[0] == q[1] && q[1] == q[2]))
            ++q;
        if (q + 2 >= end) q = end;
        while (p < q) {
            const uint32_t length = q - p < ptrdiff_t(LONGEST_RUN) ? uint32_t(q - p) : LONGEST_RUN;
            *out++ = uint8_t(length - 1);
            std::memcpy(out, p, length);
            out += length;
            p += length;
        }
        literalWaits = true;
    }
    return uint32_t(out - destination);
}

uint32_t PackBitsWorkBytes(uint32_t rowLength) {
    return rowLength + OutputBytes(rowLength);
}

PackBitsStripEncoder::PackBitsStripEncoder(uint8_t* work, uint32_t rowLength, StripOutput& output)
    : output_(output), rowLength_(rowLength), row_(work), out_(work + rowLength),
      outSize_(OutputBytes(rowLength)) {}

void PackBitsStripEncoder::EncodeRow() {
    if (outSize_ - pending_ < PackedRowBound(rowLength_)) {
        output_.Write(out_, pending_);
        pending_ = 0;
    }
    pending_ += PackBitsRow(out_ + pending_, row_, rowLength_);
}

void PackBitsStripEncoder::EndStrip() {
    output_.Write(out_, pending_);
    pending_ = 0;
}

} // namespace tb
