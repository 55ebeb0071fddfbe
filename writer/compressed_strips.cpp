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
namespace {

// A sized block, locked for the length of one encode.
class LockedWork {
  public:
    explicit LockedWork(uint32_t bytes) : block_(SizedBlockAlloc(int32_t(bytes))) {
        if (block_ != nullptr) base_ = static_cast<uint8_t*>(SizedBlockLock(block_));
    }
    ~LockedWork() {
        if (base_ != nullptr) SizedBlockUnlock(block_);
        if (block_ != nullptr) SizedBlockFree(block_);
    }
    LockedWork(const LockedWork&) = delete;
    LockedWork& operator=(const LockedWork&) = delete;
    uint8_t* data() const { return base_; }

  private:
    SizedBlock block_;
    uint8_t* base_ = nullptr;
};

} // namespace

int16_t WriteLzwStrips(const WriteContext& w, const ImageDescriptor& d) {
    const BitmapRows rows(d);
    // The encoder's tables and output buffer, then the row buffer of one file row.
    LockedWork work(rows.RowLength() + LZW_ENCODER_WORK_BYTES);
    if (work.data() == nullptr) return ERR_NO_MEMORY;
    StripOutput output(w.outputFile);
    LzwStripEncoder encoder(work.data(), rows.RowLength(), output);
    return EncodeStrips(w, rows, encoder, output);
}

int16_t WriteFaxT6Strips(const WriteContext& w, const ImageDescriptor& d) {
    const BitmapRows rows(d);
    LockedWork work(FaxT6WorkBytes(rows.AreaWidth()));
    if (work.data() == nullptr) return ERR_NO_MEMORY;
    StripOutput output(w.outputFile);
    FaxT6StripEncoder encoder(work.data(), rows.AreaWidth(), output);
    return EncodeStrips(w, rows, encoder, output);
}

int16_t WriteDeflateStrips(const WriteContext& w, const ImageDescriptor& d) {
    if (!DeflateWritable()) return ERR_UNSUPPORTED;
    const BitmapRows rows(d);
    const uint32_t stripBytes = uint32_t(w.StripBytes);
    LockedWork work(DeflateWorkBytes(stripBytes));
    if (work.data() == nullptr) return ERR_NO_MEMORY;
    StripOutput output(w.outputFile);
    DeflateStripEncoder encoder(work.data(), stripBytes, rows.RowLength(), rows.BitCount() / 8u,
                                DeflateLevel(w.Level), output);
    if (!encoder.ready()) return ERR_NO_MEMORY;
    return EncodeStrips(w, rows, encoder, output);
}

int16_t WritePackBitsStrips(const WriteContext& w, const ImageDescriptor& d) {
    const BitmapRows rows(d);
    LockedWork work(PackBitsWorkBytes(rows.RowLength()));
    if (work.data() == nullptr) return ERR_NO_MEMORY;
    StripOutput output(w.outputFile);
    PackBitsStripEncoder encoder(work.data(), rows.RowLength(), output);
    return EncodeStrips(w, rows, encoder, output);
}

} // namespace tb
