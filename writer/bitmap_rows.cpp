// The bitmap row source.
#include "writer/bitmap_rows.h"

#include <cstddef>

#include "tiff/area_rows.h"
#include "tiff/carried_state.h"
#include "tiff/progress.h"
#include "tiff/row_helpers.h"

namespace tb {

void AlignBitRow(uint8_t* destination, const uint8_t* source, uint16_t startX, uint16_t areaWidth) {
    const unsigned shift = startX % 8;
    const size_t length = (size_t(areaWidth) + 7) / 8;
    if (shift == 0) {
        CopyBytes(destination, source, length);
    } else {
        // The last pixel lies in source byte (shift + areaWidth - 1) / 8, which is either the
        // last destination byte's own or the one after it.
        const size_t lastSource = (shift + size_t(areaWidth) - 1) / 8;
        for (size_t i = 0; i + 1 < length; ++i)
            destination[i] = uint8_t((source[i] << shift) | (source[i + 1] >> (8 - shift)));
        uint8_t last = uint8_t(source[length - 1] << shift);
        if (lastSource >= length) last |= uint8_t(source[length] >> (8 - shift));
        destination[length - 1] = last;
    }
    destination[length - 1] &= uint8_t(~TRAILING_MASKS[(areaWidth - 1) % 8]);
}

BitmapRows::BitmapRows(const ImageDescriptor& d)
    : d_(d), progress_(Progress()), areaWidth_(uint16_t(d.EndX - d.StartX + 1)),
      areaHeight_(uint16_t(d.EndY - d.StartY + 1)), bitCount_(d.Header->biBitCount) {
    rowLength_ = bitCount_ == 1 ? (uint32_t(areaWidth_) + 7) / 8
                                : uint32_t(bitCount_ / 8) * uint32_t(areaWidth_);
}

bool BitmapRows::CancelledBefore(uint32_t r) const {
    return ProgressCancelled(progress_, int32_t(r * 100 / areaHeight_));
}

void BitmapRows::Fetch(uint32_t r, uint8_t* destination) const {
    const uint8_t* const row = AreaRowAddress(d_, r);
    if (bitCount_ == 1) {
        AlignBitRow(destination, row, d_.StartX, areaWidth_);
    } else if (bitCount_ == 24) {
        CopySwappingRedBlue(destination, row, areaWidth_);
    } else {
        CopyBytes(destination, row, rowLength_);
    }
}

} // namespace tb
