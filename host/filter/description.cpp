// The host's reading of the filter's FileDescription.
#include "host/filter/description.h"

#include <cstddef>
#include <limits>

namespace tbhost {

std::string DescribedRefusal(const FileDescription& d, int result) {
    const std::string what = d.What, why = d.Why;
    // Of a file with no image read, the reason says what the file is.
    if ((d.Flags & TB_DESCRIBED_IMAGE) == 0) return why;
    if (!why.empty()) return what + ": " + why;
    if (what.empty()) return "";
    // The directory holds a kind the filter reads: the data itself failed.
    if (result == ERR_BAD_FILE) return "the image data cannot be decoded: " + what;
    return what + ": a kind of image this filter does not read";
}

int32_t PelsPerMeter(uint32_t numerator, uint32_t denominator, uint16_t unit) {
    if (denominator == 0) return 0;
    const double value = double(numerator) / double(denominator);
    const double perMetre = unit == 2 ? value / 0.0254 : unit == 3 ? value * 100 : -1;
    return perMetre >= 0.5 && perMetre < double(INT32_MAX) ? int32_t(perMetre + 0.5) : 0;
}

AreaLimits DescriptorAreaLimits(uint16_t depth) {
    // The widest row a 16-bit RowBytes holds, in whole 4-byte words as a bitmap's rows lie.
    constexpr uint32_t ROW_BYTES = std::numeric_limits<decltype(ImageDescriptor::RowBytes)>::max();
    constexpr uint32_t AREA_END = std::numeric_limits<decltype(ImageDescriptor::EndX)>::max();
    const uint32_t columns = depth == 0 ? 0 : ROW_BYTES / 4 * 4 * 8 / depth;
    return {columns < AREA_END ? columns : AREA_END, AREA_END};
}

AreaLimits ReadAreaLimits(const FileDescription* d, uint16_t depth) {
    if (d != nullptr && d->Size >= offsetof(FileDescription, What) && d->Depth == depth &&
        d->MaxColumns != 0)
        return {d->MaxColumns, d->MaxRows};
    return DescriptorAreaLimits(depth);
}

std::string AreaLimitProblem(uint32_t width, uint32_t height, uint16_t depth,
                             const AreaLimits& limits) {
    const std::string bits = " at " + std::to_string(depth) + (depth == 1 ? " bit" : " bits");
    std::string problem;
    if (width > limits.columns)
        problem = std::to_string(width) + " pixels wide; at most " +
                  std::to_string(limits.columns) + bits;
    if (height > limits.rows)
        problem += (problem.empty() ? "" : ", and ") + std::to_string(height) +
                   " rows high; at most " + std::to_string(limits.rows);
    return problem;
}

} // namespace tbhost
