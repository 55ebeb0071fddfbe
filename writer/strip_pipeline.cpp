// The write loop.
#include "writer/strip_pipeline.h"

#include <cstdint>

#include "codecs/codec_abort.h"

namespace tb {
namespace {

// Where the strips lie, as the encoder's writes let the pipeline learn it.
class StripPositions {
  public:
    StripPositions(uint32_t* offsets, StripOutput& output, StripWrites writes)
        : offsets_(offsets), output_(output), atStripEnd_(writes == StripWrites::AtStripEnd) {}

    bool atStripEnd() const { return atStripEnd_; }

    // Before anything is encoded: an encoder that writes each strip as it ends has the file
    // asked where the first one begins.
    void Open() {
        if (atStripEnd_) offsets_[next_++] = output_.Position();
    }
    // Strip k begins: an encoder that gathers rows across strips has written the ones before,
    // so the file stands where the bytes so far put it (the file is asked once, for the first
    // strip). A position past what a file offset can hold fails as the file would.
    void Began(uint32_t k) {
        if (atStripEnd_) return;
        if (k == 0) first_ = int64_t(output_.Position()) - int64_t(output_.written());
        const int64_t position = first_ + int64_t(output_.written());
        if (position < 0 || position > INT32_MAX) AbortCodec(ERR_WRITE_FAILED);
        offsets_[next_++] = uint32_t(position);
    }
    // A strip was written out whole: the file is asked where it ended.
    void Ended() {
        if (atStripEnd_) offsets_[next_++] = output_.Position();
    }
    // After the last strip: the end of the data.
    void Close() {
        if (!atStripEnd_) offsets_[next_] = output_.Position();
    }

  private:
    uint32_t* offsets_;
    StripOutput& output_;
    bool atStripEnd_;
    uint32_t next_ = 0;
    int64_t first_ = 0;
};

int16_t RunRows(const WriteContext& w, const BitmapRows& rows, StripEncoder& encoder,
                StripPositions& positions) {
    const uint32_t areaHeight = rows.AreaHeight();
    const uint32_t rowsPerStrip = uint32_t(w.RowsPerStrip);
    positions.Open();
    uint32_t strip = 0;
    for (uint32_t r = 0; r < areaHeight; ++r) {
        const bool stripStart = r % rowsPerStrip == 0;
        if (stripStart && r != 0) {
            encoder.EndStrip();
            positions.Ended();
        }
        if (rows.CancelledBefore(r)) {
            // A strip cut short by the cancel is still closed where its encoder writes it
            // whole.
            if (!stripStart && positions.atStripEnd()) {
                encoder.EndStrip();
                positions.Ended();
            }
            return ERR_CANCELLED;
        }
        if (stripStart) {
            encoder.BeginStrip();
            positions.Began(strip++);
        }
        rows.Fetch(r, encoder.RowTarget());
        encoder.EncodeRow();
    }
    encoder.EndStrip();
    positions.Ended();
    encoder.Finish();
    positions.Close();
    return 0;
}

} // namespace

int16_t EncodeStrips(const WriteContext& w, const BitmapRows& rows, StripEncoder& encoder,
                     StripOutput& output) {
    StripPositions positions(w.strips.StripOffsets, output, encoder.Writes());
    try {
        return RunRows(w, rows, encoder, positions);
    } catch (const CodecAbort& abort) {
        return abort.code;
    }
}

} // namespace tb
