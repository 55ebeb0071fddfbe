// The LZW variants of a read.
#include "reader/lzw_read.h"

#include "codecs/lzw_decoder.h"
#include "hostio/file_blocks.h"
#include "reader/classify.h"
#include "reader/predictor.h"

namespace tb {

int16_t DecodeLzwImage(const ReadContext& read, ImageDescriptor& d, const TiffInfo& info,
                       uint16_t columns, uint16_t rows) noexcept {
    // The row buffer holds a whole file row (Width, not the placed columns).
    const int32_t workBytes =
        int32_t(info.Width) * (d.Header->biBitCount / 8) + int32_t(LZW_DECODER_WORK_BYTES);
    SizedBlock work = SizedBlockAlloc(workBytes);
    if (work == nullptr) return ERR_NO_MEMORY;
    auto* base = static_cast<uint8_t*>(SizedBlockLock(work));
    if (base == nullptr) {
        SizedBlockFree(work);
        return ERR_NO_MEMORY;
    }
    const int16_t result =
        LzwDecodeImage(base, read.file, columns, rows, Directory().StripCount, d,
                       read.strips.StripOffsets, info.Width, info.SamplesPerPixel);
    SizedBlockUnlock(work);
    SizedBlockFree(work);

    // Only rows the decode placed are restored: rows it never reached keep the host's pixels.
    const uint16_t placed = LzwPlacedRowCount();
    const bool grey8 = CurrentVariant() == VARIANT_8BIT_LZW;
    if (Directory().Predictor == PREDICTOR_HORIZONTAL) {
        if (grey8) {
            UndoPredictor8(columns, placed, d, info);
        } else {
            UndoPredictor24(columns, placed, d, info);
        }
    } else if (grey8 && info.Photometric == PHOTOMETRIC_WHITE_IS_ZERO) {
        // WhiteIsZero is delivered as grey levels whether or not the rows were differenced.
        InvertPlacedRows8(columns, placed, d);
    }
    return result;
}

} // namespace tb
