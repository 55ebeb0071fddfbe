// zeroimage: sets every pixel of a descriptor's image area to one level.
#include "hostio/file_blocks.h"
#include "interface/exports.h"
#include "tiff/area_rows.h"
#include "tiff/row_helpers.h"
#include "tiff/validate.h"

namespace {

int16_t FillArea(int32_t levelArgument, ImageDescriptor& d) {
    int16_t code = tb::ValidateDescriptor(d);
    if (code != 0) return code;
    const int16_t level = static_cast<int16_t>(levelArgument);
    if (level < 0 || level > 255) return ERR_BAD_LEVEL;

    const uint32_t rows = uint32_t(d.EndY) - d.StartY + 1;
    const uint32_t columns = uint32_t(d.EndX) - d.StartX + 1;
    const uint16_t bits = d.Header->biBitCount;
    // Rows are addressed by index, so that no address below the bitmap is ever formed after
    // the bottom row of the area.
    auto rowAt = [&](uint32_t r) { return tb::AreaRowAddress(d, r); };

    if (bits >= 8) {
        const size_t n = size_t(bits / 8) * columns;
        for (uint32_t r = 0; r < rows; ++r)
            tb::FillBytes(rowAt(r), level, n);
        return 0;
    }
    const size_t bytes = (columns + 7) / 8;
    auto* pattern = static_cast<uint8_t*>(tb::LocalAllocFixed(bytes + 4));
    if (pattern == nullptr) return ERR_NO_MEMORY;
    tb::FillBytes(pattern, (level & 1) ? 0xFF : 0x00, bytes);
    for (uint32_t r = 0; r < rows; ++r)
        tb::CopyBits(rowAt(r), pattern, d.StartX, static_cast<int32_t>(columns));
    tb::LocalFreeFixed(pattern);
    return 0;
}

} // namespace

extern "C" TB_EXPORT int32_t TB_CALL zeroimage(int32_t level, ImageDescriptor* descriptor) {
    return tb::GuardExport([&]() -> int32_t {
        if (descriptor == nullptr) return ERR_BAD_DESCRIPTOR;
        return FillArea(level, *descriptor);
    });
}
