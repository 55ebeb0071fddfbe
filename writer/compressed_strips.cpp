// The compressed strips.
#include "writer/compressed_strips.h"

#include "codecs/ccitt_encoder.h"
#include "codecs/deflate_encoder.h"
#include "codecs/lzw_encoder.h"
#include "codecs/packbits_encoder.h"
#include "codecs/strip_encoder.h"
#include "hostio/file_blocks.h"
#include "writer/bitmap_rows.h"
#include "writer/strip_pipeline.h"

namespace tb {
int16_t WriteLzwStrips(const WriteContext& w, const ImageDescriptor& d) {
    const BitmapRows rows(d);
    // The encoder's tables and output buffer, then the row buffer of one file row.
    LockedSizedBlock work(int32_t(rows.RowLength() + LZW_ENCODER_WORK_BYTES));
    if (work.data() == nullptr) return ERR_NO_MEMORY;
    StripOutput output(w.outputFile);
    LzwStripEncoder encoder(work.data(), rows.RowLength(), output);
    return EncodeStrips(w, rows, encoder, output);
}

int16_t WriteFaxT6Strips(const WriteContext& w, const ImageDescriptor& d) {
    const BitmapRows rows(d);
    LockedSizedBlock work(int32_t(FaxT6WorkBytes(rows.AreaWidth())));
    if (work.data() == nullptr) return ERR_NO_MEMORY;
    StripOutput output(w.outputFile);
    FaxT6StripEncoder encoder(work.data(), rows.AreaWidth(), output);
    return EncodeStrips(w, rows, encoder, output);
}

int16_t WriteDeflateStrips(const WriteContext& w, const ImageDescriptor& d) {
    if (!DeflateWritable()) return ERR_UNSUPPORTED;
    const BitmapRows rows(d);
    const uint32_t stripBytes = uint32_t(w.StripBytes);
    LockedSizedBlock work(int32_t(DeflateWorkBytes(stripBytes)));
    if (work.data() == nullptr) return ERR_NO_MEMORY;
    StripOutput output(w.outputFile);
    DeflateStripEncoder encoder(work.data(), stripBytes, rows.RowLength(), rows.BitCount() / 8u,
                                DeflateLevel(w.Level), output);
    if (!encoder.ready()) return ERR_NO_MEMORY;
    return EncodeStrips(w, rows, encoder, output);
}

int16_t WritePackBitsStrips(const WriteContext& w, const ImageDescriptor& d) {
    const BitmapRows rows(d);
    LockedSizedBlock work(int32_t(PackBitsWorkBytes(rows.RowLength())));
    if (work.data() == nullptr) return ERR_NO_MEMORY;
    StripOutput output(w.outputFile);
    PackBitsStripEncoder encoder(work.data(), rows.RowLength(), output);
    return EncodeStrips(w, rows, encoder, output);
}

} // namespace tb
