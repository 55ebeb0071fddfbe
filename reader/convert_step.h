// The conversion step of the read plan: file rows of any sample size, colour model and extra
// samples turned into the rows the placement takes as they are (8-bit grey or palette
// indexes, or red-green-blue at 24 bits), one row at a time, between a codec and the
// placement. Predictor 2 is undone first at the file's sample size, then the samples are
// brought to 8 bits, then the colour step runs.
#pragma once

#include <cstdint>

#include "codecs/row_sink.h"
#include "reader/colour_steps.h"
#include "reader/read_plan.h"
#include "reader/row_step.h"
#include "reader/segment_sink.h"

namespace tb {

// What a conversion needs besides the plan.
struct ConversionSetup {
    uint32_t width = 0;         // pixels of a row
    uint16_t photometric = 0;   // WhiteIsZero grey is inverted before alpha is composited
    bool samplesAre8 = false;   // rows arrive as 8-bit samples already (planes interleaved)
    bool undoPredictor = false; // Predictor 2 is this step's (strip rows, not bands)
    uint8_t background[3] = {255, 255, 255}; // what alpha is composited over
};

// Bytes of the working row a conversion takes (a file row or its 8-bit samples, whichever is
// longer, and the colour step's row where it cannot work in place).
uint64_t ConversionBytes(const ReadPlan& plan, const ConversionSetup& setup);

// The SampleScale of a plan's samples.
uint8_t ScaleOf(const ReadPlan& plan);

// Converts whole rows, or for tiles the piece of a row each tile holds (only the pixels that
// are placed are converted), and hands them to the placement.
class ConvertingRowSink final : public RowSink, public SegmentSink {
  public:
    // `work` holds ConversionBytes bytes.
    ConvertingRowSink(const ReadPlan& plan, const ConversionSetup& setup, uint8_t* work,
                      PlacingRowSink& next);

    uint32_t RowsLeft() const override { return next_.RowsLeft(); }
    bool Announce() override { return next_.Announce(); }
    void Deliver(const uint8_t* row, uint32_t length) override;
    DirectRow Direct() const override { return DirectRow{}; }
    void DeliveredDirect() override {}

    uint32_t Columns() const override { return next_.Columns(); }
    uint32_t AnnounceRows(uint32_t rows) override { return next_.AnnounceRows(rows); }
    void PlaceSegment(uint32_t row, uint32_t column, const uint8_t* data, uint32_t pixels,
                      bool bgr) override;
    void PassRows(uint32_t rows) override { next_.PassRows(rows); }

  private:
    // Converts `width` pixels (at most the setup's) from `length` bytes at `row` into the
    // colour row: answers its length.
    uint32_t Convert(const uint8_t* row, uint32_t length, uint32_t width, uint32_t fileBytes);
    // The sample step alone: the row's samples at 8 bits in the working row.
    void SampleStep(const uint8_t* row, uint32_t length, uint32_t width, uint32_t fileBytes);
    // The colour step alone, over the working row: answers the colour row's length.
    uint32_t ColourStep(uint32_t width);
    // 16-bit grey or red-green-blue rows with nothing but the reduction to do are reduced
    // straight into the bitmap (swapped on the way for 24 bits); false when the placement
    // offers no direct row.
    bool DeliverReduced(const uint8_t* row, uint32_t length);
    // Red-green-blue and alpha rows of 8-bit samples (`row`, at least the setup's width of
    // pixels) are composited straight into the bitmap, stored blue-green-red; false as above.
    bool DeliverComposited(const uint8_t* row, uint32_t length);
    // 8-bit grey and alpha rows with nothing to restore or invert, composited from the codec's
    // row straight into the bitmap; false as above.
    bool DeliverGreyComposited(const uint8_t* row, uint32_t length);

    const ReadPlan& plan_;
    ConversionSetup setup_;
    bool reducesStraight_;    // DeliverReduced applies to this plan
    bool compositesStraight_; // DeliverComposited applies to the codec's rows
    bool compositesSamples_;  // DeliverComposited applies to the working row's samples
    bool greyComposites_;     // DeliverGreyComposited applies to this plan
    uint8_t* samples_;        // the row's samples, 8 bits each after the sample step
    uint8_t* colour_;         // the colour step's row, when it is not made in place
    uint32_t fileBytes_;      // of one file row of the setup's width
    uint8_t scale_;           // the SampleScale of the plan's samples
    PlacingRowSink& next_;
};

// Uncompressed YCbCr: each codec row is a block row of data units (h x v luma samples, then
// Cb and Cr), which becomes v image rows of red-green-blue for the placement. Progress is
// reported for each placed row; a cancel at a block row's later rows stops the decode at the
// next block row, and Cancelled() then says so.
class YCbCrRowSink final : public RowSink {
  public:
    // `work` holds YCbCrWorkBytes bytes.
    YCbCrRowSink(const ReadPlan& plan, uint32_t width, const DirectoryState& directory,
                 uint8_t* work, RowSink& next);

    uint32_t RowsLeft() const override {
        return cancelled_ ? 0 : (next_.RowsLeft() + plan_.ycbcrV - 1) / plan_.ycbcrV;
    }
    bool Announce() override { return !cancelled_ && next_.Announce(); }
    void Deliver(const uint8_t* row, uint32_t length) override;
    DirectRow Direct() const override { return DirectRow{}; }
    void DeliveredDirect() override {}
    bool Cancelled() const { return cancelled_; }

  private:
    const ReadPlan& plan_;
    uint32_t width_;
    YCbCrToRgb convert_;
    uint8_t* rows_; // v rows of red-green-blue
    RowSink& next_;
    bool cancelled_ = false;
};

uint64_t YCbCrWorkBytes(const ReadPlan& plan, uint32_t width);

} // namespace tb
