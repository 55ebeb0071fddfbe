// The row step: progress, photometric step, predictor and placement in one pass over each row.
#include "reader/row_step.h"

#include <algorithm>
#include <cstring>

#include "tiff/progress.h"
#include "tiff/row_helpers.h"

namespace tb {
namespace {

// n bytes copied, each XORed with flip.
void CopyFlipped(uint8_t* destination, const uint8_t* source, uint32_t n, uint8_t flip) {
    if (flip == 0) {
        std::memcpy(destination, source, n);
        return;
    }
    CopyInverted(destination, source, n);
}

} // namespace

void UndoPredictor8(uint8_t* destination, const uint8_t* row, uint32_t n, uint8_t flip) {
    uint8_t sum = 0;
    for (uint32_t j = 0; j < n; ++j) {
        sum = static_cast<uint8_t>(sum + row[j]);
        destination[j] = static_cast<uint8_t>(sum ^ flip);
    }
}

void UndoPredictor24(uint8_t* destination, const uint8_t* row, uint32_t n) {
    uint8_t red = 0, green = 0, blue = 0;
    for (uint32_t k = 0; k < n; ++k) {
        const uint8_t* const from = row + 3 * size_t(k);
        uint8_t* const to = destination + 3 * size_t(k);
        red = static_cast<uint8_t>(red + from[0]);
        green = static_cast<uint8_t>(green + from[1]);
        blue = static_cast<uint8_t>(blue + from[2]);
        to[0] = blue;
        to[1] = green;
        to[2] = red;
    }
}

PlacingRowSink::PlacingRowSink(const RowStepSetup& setup)
    : setup_(setup), destination_(setup.destination), rowsLeft_(setup.rows),
      flip_(setup.invert ? 0xFF : 0x00) {
    if (setup_.progress.denominator < 1) setup_.progress.denominator = 1;
}

bool PlacingRowSink::AnnounceAt(uint32_t rowsLeft) const {
    const int32_t percent =
        100 - ((int32_t(rowsLeft) - setup_.progress.lead) * 100) / setup_.progress.denominator;
    return !ProgressCancelled(Progress(), percent);
}

bool PlacingRowSink::Announce() {
    return AnnounceAt(rowsLeft_);
}

uint32_t PlacingRowSink::AnnounceRows(uint32_t rows) {
    const uint32_t n = std::min(rows, rowsLeft_);
    for (uint32_t k = 0; k < n; ++k)
        if (!AnnounceAt(rowsLeft_ - k)) return k;
    return n;
}

void PlacingRowSink::PlaceSegment(uint32_t row, uint32_t column, const uint8_t* data,
                                  uint32_t pixels, bool bgr) {
    if (row >= rowsLeft_ || column >= setup_.columns) return;
    const uint32_t n = std::min(pixels, uint32_t(setup_.columns) - column);
    uint8_t* const to = destination_ - size_t(row) * setup_.rowBytes;
    switch (setup_.bitmapBits) {
    case 1: {
        // Tiles are a multiple of 16 pixels wide: a segment starts on a whole source byte.
        const uint32_t bit = setup_.startBit + column;
        CopyBits(to + bit / 8, data, bit % 8, int32_t(n), setup_.invert);
        break;
    }
    case 24:
        std::memcpy(to + 3 * size_t(column), data, 3 * size_t(n));
        if (!bgr) SwapRedBlueInPlace(to + 3 * size_t(column), n);
        break;
    default:
        CopyFlipped(to + column, data, n, flip_);
        break;
    }
}

uint8_t* PlacingRowSink::SegmentBytes(uint32_t row, uint32_t column, uint32_t pixels) {
    if (setup_.predictor != PredictorStep::None || row >= rowsLeft_ || column >= setup_.columns ||
        pixels > uint32_t(setup_.columns) - column)
        return nullptr;
    uint8_t* const to = destination_ - size_t(row) * setup_.rowBytes;
    switch (setup_.bitmapBits) {
    case 1: {
        const uint32_t bit = setup_.startBit + column;
        if (bit % 8 != 0 || pixels % 8 != 0) return nullptr;
        return to + bit / 8;
    }
    case 24:
        return to + 3 * size_t(column);
    default:
        return to + column;
    }
}

void PlacingRowSink::FinishSegment(uint32_t row, uint32_t column, uint32_t pixels) {
    uint8_t* const at = SegmentBytes(row, column, pixels);
    if (at == nullptr) return;
    if (setup_.bitmapBits == 24)
        SwapRedBlueInPlace(at, pixels);
    else if (setup_.invert)
        InvertInPlace(at, setup_.bitmapBits == 1 ? pixels / 8 : pixels);
}

void PlacingRowSink::PassRows(uint32_t rows) {
    const uint32_t n = std::min(rows, rowsLeft_);
    destination_ -= size_t(n) * setup_.rowBytes;
    rowsLeft_ -= n;
}

DirectRun PlacingRowSink::DirectRows() const {
    if (setup_.predictor != PredictorStep::None || rowsLeft_ == 0 || setup_.columns == 0)
        return DirectRun{};
    const uint32_t columns = setup_.columns;
    switch (setup_.bitmapBits) {
    case 1:
        // Rows that start inside a byte would need shifting: they are placed a row at a time.
        if (setup_.startBit != 0) return DirectRun{};
        return DirectRun{destination_, (columns + 7) / 8, setup_.rowBytes, 1};
    case 8:
        return DirectRun{destination_, columns, setup_.rowBytes, 8};
    case 24:
        return DirectRun{destination_, 3 * columns, setup_.rowBytes, 24};
    default:
        return DirectRun{};
    }
}

void PlacingRowSink::HoldDirectRows(uint32_t count) {
    if (setup_.bitmapBits != 1 || setup_.columns % 8 == 0) return;
    const uint32_t last = (uint32_t(setup_.columns) - 1) / 8;
    count = std::min({count, rowsLeft_, MAX_DIRECT_ROWS});
    for (uint32_t k = 0; k < count; ++k)
        edges_[k] = destination_[last - ptrdiff_t(k) * setup_.rowBytes];
}

void PlacingRowSink::FinishDirectRows(uint32_t count, uint32_t placed) {
    count = std::min({count, rowsLeft_, MAX_DIRECT_ROWS});
    placed = std::min(placed, count);
    const uint32_t columns = setup_.columns;
    for (uint32_t k = 0; k < placed; ++k) {
        uint8_t* const row = destination_ - ptrdiff_t(k) * setup_.rowBytes;
        if (setup_.bitmapBits == 24)
            SwapRedBlueInPlace(row, columns);
        else if (setup_.invert)
            InvertInPlace(row, setup_.bitmapBits == 1 ? (columns + 7) / 8 : columns);
    }
    if (setup_.bitmapBits == 1 && columns % 8 != 0) {
        const uint32_t last = (columns - 1) / 8;
        const uint8_t outside = TRAILING_MASKS[(columns - 1) & 7];
        for (uint32_t k = 0; k < count; ++k) {
            uint8_t& edge = destination_[last - ptrdiff_t(k) * setup_.rowBytes];
            edge = static_cast<uint8_t>((edge & ~outside) | (edges_[k] & outside));
        }
    }
    destination_ -= ptrdiff_t(placed) * setup_.rowBytes;
    rowsLeft_ -= placed;
}

void PlacingRowSink::Deliver(const uint8_t* row, uint32_t length) {
    const uint32_t columns = setup_.columns;
    switch (setup_.bitmapBits) {
    case 1:
        // The codecs give at least the bytes that hold the placed bits.
        CopyBits(destination_, row, setup_.startBit, int32_t(columns), setup_.invert);
        break;
    case 24: {
        const uint32_t pixels = std::min(columns, length / 3);
        if (setup_.predictor == PredictorStep::Pixels) {
            UndoPredictor24(destination_, row, pixels);
        } else {
            // A whole-row copy and a swap in place while the row is in the cache are faster
            // than one pass of 6-byte pixel pairs.
            std::memcpy(destination_, row, size_t(pixels) * 3);
            SwapRedBlue(destination_, pixels);
        }
        break;
    }
    default: {
        const uint32_t n = std::min(columns, length);
        if (setup_.predictor == PredictorStep::Bytes)
            UndoPredictor8(destination_, row, n, flip_);
        else
            CopyFlipped(destination_, row, n, flip_);
        break;
    }
    }
    Advance();
}

DirectRow PlacingRowSink::Direct() const {
    if (setup_.predictor != PredictorStep::None) return DirectRow{};
    if (setup_.bitmapBits == 8) return DirectRow{destination_, setup_.columns, flip_};
    if (setup_.bitmapBits == 1 && setup_.startBit == 0 && setup_.columns % 8 == 0)
        return DirectRow{destination_, uint32_t(setup_.columns) / 8, flip_};
    // A 24-bit row is never inverted.
    if (setup_.bitmapBits == 24)
        return DirectRow{destination_, uint32_t(setup_.columns) * 3, 0, true};
    return DirectRow{};
}

} // namespace tb
