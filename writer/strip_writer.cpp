// The strip writer.
#include "writer/strip_writer.h"

#include <cstdint>
#include <cstring>

#include "codecs/strip_encoder.h"
#include "hostio/file_blocks.h"
#include "writer/bitmap_rows.h"
#include "writer/strip_pipeline.h"

namespace tb {
namespace {

// The rows waiting to be written, placed straight into the buffer by the row source. They go
// out when the next strip begins, when one more row would fill the buffer, and at the end; a
// strip of exactly the buffer's size is therefore written as its rows but the last, then its
// last row.
class UncompressedStrips final : public StripEncoder {
  public:
    UncompressedStrips(StripOutput& output, uint32_t rowLength)
        : output_(output), rowLength_(rowLength),
          capacity_(rowLength > uint32_t(STRIP_BUDGET) ? rowLength : uint32_t(STRIP_BUDGET)),
          buffer_(static_cast<uint8_t*>(LocalAllocFixed(capacity_))) {
        if (buffer_ != nullptr) std::memset(buffer_, 0, capacity_);
    }
    ~UncompressedStrips() override { LocalFreeFixed(buffer_); }
    UncompressedStrips(const UncompressedStrips&) = delete;
    UncompressedStrips& operator=(const UncompressedStrips&) = delete;

    bool ready() const { return buffer_ != nullptr; }

    StripWrites Writes() const override { return StripWrites::AtNextStripStart; }
    void BeginStrip() override { Flush(); }
    uint8_t* RowTarget() override {
        if (pending_ + rowLength_ >= capacity_) Flush();
        return buffer_ + pending_;
    }
    void EncodeRow() override { pending_ += rowLength_; }
    void EndStrip() override {}
    void Finish() override { Flush(); }

  private:
    void Flush() {
        if (pending_ == 0) return;
        output_.Write(buffer_, pending_);
        pending_ = 0;
    }

    StripOutput& output_;
    const uint32_t rowLength_;
    const uint32_t capacity_;
    uint8_t* const buffer_;
    uint32_t pending_ = 0;
};

} // namespace

int16_t WriteStrips(const WriteContext& w, const ImageDescriptor& d) {
    const BitmapRows rows(d);
    StripOutput output(w.outputFile);
    UncompressedStrips encoder(output, rows.RowLength());
    if (!encoder.ready()) return ERR_NO_MEMORY;
    return EncodeStrips(w, rows, encoder, output);
}

} // namespace tb
