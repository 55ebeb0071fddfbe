// What the filter's description of a file means for the host: a refused file in the user's
// words, the resolution a bitmap header takes, and the largest area a read or write fills.
#pragma once

#include <cstdint>
#include <string>

#include "interface/host_records.h"

namespace tbhost {

// What the filter's description says of a file it refused with `result` (or could not read
// whole): "a CMYK image, 8-bit samples, 4 a pixel, LZMA compression: Zstandard ..."; "" when
// the description says nothing more specific than the result code itself.
std::string DescribedRefusal(const FileDescription& d, int result);

// A resolution (a RATIONAL, taken by value: the record is packed) in the description's unit
// as whole pixels per metre, 0 when it is none a
// bitmap header holds (no resolution, no unit, or one no 32-bit count holds).
int32_t PelsPerMeter(uint32_t numerator, uint32_t denominator, uint16_t unit);

// The largest area of a bitmap of `depth` bits (1, 8 or 24) that a read or write fills.
struct AreaLimits {
    uint32_t columns;
    uint32_t rows;
};

// From the image descriptor's fields themselves: rows, 4-byte aligned as a bitmap's are,
// that fit its 16-bit RowBytes, and at most as many columns and rows as its 16-bit area ends
// name. A read's limits are the description's where the filter gives one.
AreaLimits DescriptorAreaLimits(uint16_t depth);
AreaLimits ReadAreaLimits(const FileDescription* d, uint16_t depth);

// "" when an image of this size fits `limits` at `depth`, else the reason ("70000 pixels
// wide; at most 65532 at 8 bits").
std::string AreaLimitProblem(uint32_t width, uint32_t height, uint16_t depth,
                             const AreaLimits& limits);

} // namespace tbhost
