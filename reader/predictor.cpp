// Undoing horizontal differencing on the placed rows of the bitmap.
#include "reader/predictor.h"

#include <cstddef>

#include "tiff/row_helpers.h"
#include "tiff/tiff_tags.h"

namespace tb {
namespace {

// The area's i-th row, at its first placed byte (the bitmap is bottom-up).
inline uint8_t* AreaRow(const ImageDescriptor& d, uint32_t i, uint32_t bytesPerPixel) {
    // Row 0 of the area is the highest in memory: with biHeight 100 and StartY 10, i = 0 gives row
    // 89 and i = 1 gives row 88.
    const auto dibRow =
        static_cast<uint16_t>(static_cast<uint16_t>(d.Header->biHeight) - 1 - d.StartY - i);
    return d.Buffer + size_t(d.RowBytes) * dibRow + size_t(d.StartX) * bytesPerPixel;
}

} // namespace

int16_t UndoPredictor8(uint16_t columns, uint16_t rows, const ImageDescriptor& d,
                       const TiffInfo& info) noexcept {
    for (uint32_t i = 0; i < rows; ++i) {
        uint8_t* const p = AreaRow(d, i, 1);
        uint8_t sum = p[0];
        for (uint32_t j = 1; j < columns; ++j) {
            // The cast wraps the sum modulo 256: stored bytes 10, 5, 250 become 10, 15, 9.
            sum = static_cast<uint8_t>(sum + p[j]);
            p[j] = sum;
        }
        // Inversion has to follow the summing, because the differences were taken between the
        // stored values, not the inverted ones.
        if (info.Photometric == PHOTOMETRIC_WHITE_IS_ZERO) InvertBytes(p, columns);
    }
    return 0;
}

int16_t UndoPredictor24(uint16_t columns, uint16_t rows, const ImageDescriptor& d,
                        const TiffInfo&) noexcept {
    for (uint32_t i = 0; i < rows; ++i) {
        uint8_t* const p = AreaRow(d, i, 3);
        // One running sum per byte position, so each byte adds to the one three places before it,
        // never to its neighbour within the pixel.
        uint8_t c0 = p[0], c1 = p[1], c2 = p[2];
        uint8_t* const end = p + size_t(columns) * 3;
        for (uint8_t* q = p + 3; q < end; q += 3) {
            c0 = static_cast<uint8_t>(c0 + q[0]);
            c1 = static_cast<uint8_t>(c1 + q[1]);
            c2 = static_cast<uint8_t>(c2 + q[2]);
            q[0] = c0;
            q[1] = c1;
            q[2] = c2;
        }
    }
    return 0;
}

// An alternative to UndoPredictor8, not a follow-up: that one already inverts WhiteIsZero rows,
// and a second pass would turn them back.
void InvertPlacedRows8(uint16_t columns, uint16_t rows, const ImageDescriptor& d) noexcept {
    for (uint32_t i = 0; i < rows; ++i)
        InvertBytes(AreaRow(d, i, 1), columns);
}

} // namespace tb
