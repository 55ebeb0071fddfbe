// The banded read: one tile slot reused for every tile, or for planes stored apart one band
// buffer (plus one row when planes are interleaved), reused for every band.
#include "reader/chunk_bands.h"

#include <algorithm>
#include <cstring>

#include "hostio/file_blocks.h"
#include "interface/host_records.h"
#include "reader/colour_steps.h"
#include "reader/sample_steps.h"
#include "tiff/row_helpers.h"

namespace tb {
namespace {

// Takes the rows of one chunk into its place in the band: `copy` bytes of each row at
// `offset` in a band row, the rest of the chunk's row (past the image's right edge) passed
// over.
class BandSink final : public RowSink {
  public:
    BandSink(const BandLayout& l, uint8_t* at, uint32_t stride, uint32_t copy, uint32_t rows)
        : l_(l), at_(at), stride_(stride), copy_(copy), rowsLeft_(rows) {}

    uint32_t RowsLeft() const override { return rowsLeft_; }
    // Progress is reported as the band's rows are placed.
    bool Announce() override { return true; }
    void Deliver(const uint8_t* row, uint32_t length) override {
        const uint32_t n = std::min(copy_, length);
        std::memcpy(at_, row, n);
        if (n < copy_) std::memset(at_ + n, 0, copy_ - n);
        if (l_.predictor) {
            // The pixels of the chunk's row that lie in the band (the predictor runs from the
            // left, so a row cut at the image's edge restores what it keeps).
            const uint32_t pixelBytes = uint32_t(l_.samplesInChunk) * (l_.bitsPerSample / 8);
            if (pixelBytes != 0)
                UndoHorizontalPredictor(at_, copy_ / pixelBytes, l_.samplesInChunk,
                                        l_.bitsPerSample, l_.bigEndian);
        }
        at_ += stride_;
        --rowsLeft_;
    }
    DirectRow Direct() const override { return DirectRow{}; }
    void DeliveredDirect() override {}

  private:
    const BandLayout& l_;
    uint8_t* at_;
    uint32_t stride_;
    uint32_t copy_;
    uint32_t rowsLeft_;
};

// Takes the rows of one tile into the slot, whole rows one after the other: `rows` rows are
// taken (those placed of the tile's `chunkRows` rows in the image). A codec may decode a row
// straight into the slot or the whole tile at once; the predictor is undone on each row as it
// arrives. The slot's 8-bit colour rows stay in the order they came in: blue-green-red from a
// codec that writes that order into the slot's rows it is offered, else as the file stores
// them (a row handed on after blue-green-red ones is swapped to keep the slot one order).
class TileSink final : public RowSink {
  public:
    TileSink(const BandLayout& l, uint8_t* slot, uint32_t rows, uint32_t chunkRows)
        : l_(l), slot_(slot), at_(slot), rowsLeft_(rows), chunkRows_(chunkRows) {}

    uint32_t RowsLeft() const override { return rowsLeft_; }
    // Progress is reported for the tile row before its tiles are decoded.
    bool Announce() override { return true; }
    void Deliver(const uint8_t* row, uint32_t length) override {
        const uint32_t n = std::min(l_.chunkRowBytes, length);
        if (order_ == Order::Bgr && n == l_.chunkRowBytes) {
            CopySwappingRedBlue(at_, row, l_.chunkWidth);
        } else {
            std::memcpy(at_, row, n);
            if (n < l_.chunkRowBytes) std::memset(at_ + n, 0, l_.chunkRowBytes - n);
            if (order_ == Order::Bgr)
                SwapRedBlue(at_, l_.chunkWidth);
            else
                order_ = Order::Stored;
            Restore(at_);
        }
        Next();
    }
    // Only a row that needs nothing on its way is offered: the codec's bytes are the slot's.
    DirectRow Direct() const override {
        if (l_.predictor) return DirectRow{};
        return DirectRow{at_, l_.chunkRowBytes, 0, l_.slotBgr && order_ != Order::Stored};
    }
    void DeliveredDirect() override {
        if (l_.slotBgr && order_ == Order::Unknown) order_ = Order::Bgr;
        Next();
    }
    ChunkArea WholeChunk() const override {
        if (at_ != slot_ || rowsLeft_ == 0) return ChunkArea{};
        return ChunkArea{slot_, chunkRows_, l_.chunkRowBytes};
    }
    void DeliveredChunk() override {
        order_ = Order::Stored;
        for (uint32_t r = 0; r < rowsLeft_; ++r)
            Restore(slot_ + size_t(r) * l_.chunkRowBytes);
        rowsLeft_ = 0;
    }
    // Whether the slot's rows are blue-green-red.
    bool Bgr() const { return order_ == Order::Bgr; }

  private:
    enum class Order : uint8_t { Unknown, Bgr, Stored };

    void Restore(uint8_t* row) const {
        if (!l_.predictor) return;
        // Each tile's rows start afresh at its left edge.
        const uint32_t pixelBytes = uint32_t(l_.samplesInChunk) * (l_.bitsPerSample / 8);
        if (pixelBytes != 0)
            UndoHorizontalPredictor(row, l_.chunkRowBytes / pixelBytes, l_.samplesInChunk,
                                    l_.bitsPerSample, l_.bigEndian);
    }
    void Next() {
        at_ += l_.chunkRowBytes;
        --rowsLeft_;
    }

    const BandLayout& l_;
    uint8_t* const slot_;
    uint8_t* at_;
    uint32_t rowsLeft_;
    uint32_t chunkRows_;
    Order order_ = Order::Unknown;
};

// Bytes of one band row of one plane: the chunks side by side, cropped at the image's edge.
uint64_t BandRowBytes(const BandLayout& l) {
    return uint64_t(l.chunksAcross) * l.chunkRowBytes;
}

} // namespace

uint64_t BandBytes(const BandLayout& l) {
    const uint64_t row = BandRowBytes(l);
    const uint64_t band = row * l.chunkRows * l.planes;
    // The planes' 8-bit samples, then the interleaved row.
    const uint64_t interleaved = l.planes > 1 ? 2 * uint64_t(l.imageWidth) * l.planes : 0;
    if (row == 0 || l.chunkRows == 0 || band > MAX_BAND_BYTES) return 0;
    return band + interleaved;
}

uint64_t TileSlotBytes(const BandLayout& l) {
    const uint64_t bytes = uint64_t(l.chunkRowBytes) * l.chunkRows;
    if (bytes == 0 || bytes > MAX_BAND_BYTES) return 0;
    return bytes;
}

namespace {

// The first `rows` rows of a tile that holds them as they are placed, read from the file
// straight into the bitmap (`placedBytes` of each row; the rest of a row cropped at the area
// goes to `scratch`), as few vectored reads as the spans allow, then finished in place.
int16_t ReadTileStraight(const BandLayout& l, ChunkDecoder& decoder, SegmentSink& sink,
                         uint32_t chunk, uint32_t rows, uint32_t column, uint32_t pixels,
                         uint32_t placedBytes, uint8_t* scratch) {
    platform::FileSpan spans[platform::MAX_FILE_SPANS];
    const uint32_t rest = l.chunkRowBytes - placedBytes;
    uint64_t from = 0; // bytes of the chunk read so far
    uint32_t count = 0;
    uint64_t bytes = 0;
    for (uint32_t r = 0; r < rows; ++r) {
        spans[count++] = {sink.SegmentBytes(r, column, pixels), placedBytes};
        bytes += placedBytes;
        // The last row's rest is not needed.
        if (rest > 0 && r + 1 < rows) {
            spans[count++] = {scratch, rest};
            bytes += rest;
        }
        if (count + 2 > platform::MAX_FILE_SPANS || r + 1 == rows) {
            const int16_t code = decoder.ReadStoredRows(chunk, from, spans, count);
            if (code != 0) return code;
            from += bytes;
            bytes = 0;
            count = 0;
        }
    }
    for (uint32_t r = 0; r < rows; ++r)
        sink.FinishSegment(r, column, pixels);
    return 0;
}

// One plane's tiles, one at a time through the slot, placed as each is decoded.
int16_t DecodeTiles(const BandLayout& l, ChunkDecoder& decoder, SegmentSink& sink) {
    const uint64_t bytes = TileSlotBytes(l);
    if (bytes == 0 || bytes > SIZE_MAX) return ERR_NO_MEMORY;
    if (l.chunksDown == 0 || l.chunksAcross == 0 || l.chunkWidth == 0) return ERR_BAD_FILE;
    auto* slot = static_cast<uint8_t*>(LocalAllocFixed(size_t(bytes)));
    if (slot == nullptr) return ERR_NO_MEMORY;
    const uint32_t columns = std::min(sink.Columns(), l.imageWidth);
    int16_t result = 0;
    for (uint32_t down = 0; down < l.chunksDown && result == 0 && sink.RowsLeft() > 0; ++down) {
        const uint32_t first = down * l.chunkRows;
        const uint32_t rows = std::min(l.chunkRows, l.imageRows - first);
        const uint32_t wanted = std::min(rows, sink.RowsLeft());
        const uint32_t announced = sink.AnnounceRows(wanted);
        for (uint32_t across = 0; across < l.chunksAcross && announced > 0 && result == 0;
             ++across) {
            const uint64_t column = uint64_t(across) * l.chunkWidth;
            if (column >= columns) break;
            const uint32_t chunk = down * l.chunksAcross + across;
            const uint32_t pixels = std::min<uint32_t>(l.chunkWidth, columns - uint32_t(column));
            const uint64_t placedBits = uint64_t(pixels) * l.samplesInChunk * l.bitsPerSample;
            if (!l.predictor && placedBits % 8 == 0 && decoder.HoldsStoredRows(chunk, announced) &&
                sink.SegmentBytes(0, uint32_t(column), pixels) != nullptr) {
                result = ReadTileStraight(l, decoder, sink, chunk, announced, uint32_t(column),
                                          pixels, uint32_t(placedBits / 8), slot);
                continue; // the loop stops on a failure
            }
            TileSink tile(l, slot, announced, rows);
            result = decoder.DecodeChunk(chunk, rows, tile);
            // A tile that ends before its rows did not give the rows placed of it.
            if (result == 0 && tile.RowsLeft() != 0) result = ERR_BAD_FILE;
            if (result != 0) break;
            for (uint32_t r = 0; r < announced; ++r)
                sink.PlaceSegment(r, uint32_t(column), slot + size_t(r) * l.chunkRowBytes, pixels,
                                  tile.Bgr());
        }
        if (result != 0) break;
        sink.PassRows(announced);
        if (announced < wanted) result = ERR_CANCELLED;
    }
    LocalFreeFixed(slot);
    return result;
}

} // namespace

int16_t DecodeBands(const BandLayout& l, ChunkDecoder& decoder, RowSink& sink,
                    SegmentSink* segments) noexcept {
    if (sink.RowsLeft() == 0) return 0;
    if (l.planes == 1 && segments != nullptr) return DecodeTiles(l, decoder, *segments);
    const uint64_t bytes = BandBytes(l);
    if (bytes == 0 || bytes > SIZE_MAX) return ERR_NO_MEMORY;
    if (l.chunksDown == 0 || l.chunksAcross == 0) return ERR_BAD_FILE;
    auto* band = static_cast<uint8_t*>(LocalAllocFixed(size_t(bytes)));
    if (band == nullptr) return ERR_NO_MEMORY;
    const size_t stride = size_t(BandRowBytes(l));
    const size_t planeBytes = stride * l.chunkRows;
    uint8_t* const interleaved = band + planeBytes * l.planes;

    int16_t result = 0;
    for (uint32_t down = 0; down < l.chunksDown && result == 0 && sink.RowsLeft() > 0; ++down) {
        const uint32_t first = down * l.chunkRows;
        const uint32_t rows = std::min(l.chunkRows, l.imageRows - first);
        for (uint16_t plane = 0; plane < l.planes && result == 0; ++plane) {
            for (uint32_t across = 0; across < l.chunksAcross && result == 0; ++across) {
                const uint32_t chunk =
                    (uint32_t(plane) * l.chunksDown + down) * l.chunksAcross + across;
                const size_t offset = size_t(across) * l.chunkRowBytes;
                const uint32_t copy = uint32_t(std::min<size_t>(l.chunkRowBytes, stride - offset));
                BandSink chunkSink(l, band + planeBytes * plane + offset, uint32_t(stride), copy,
                                   rows);
                result = decoder.DecodeChunk(chunk, rows, chunkSink);
                // A chunk that ends before its rows did not give the band whole.
                if (result == 0 && chunkSink.RowsLeft() != 0) result = ERR_BAD_FILE;
            }
        }
        for (uint32_t r = 0; r < rows && result == 0 && sink.RowsLeft() > 0; ++r) {
            if (!sink.Announce()) {
                result = ERR_CANCELLED;
                break;
            }
            const uint8_t* row = band + stride * r;
            uint32_t length = uint32_t(stride);
            if (l.planes > 1) {
                const uint8_t* planes[16];
                for (uint16_t p = 0; p < l.planes && p < 16; ++p) {
                    uint8_t* to = interleaved + size_t(p) * l.imageWidth;
                    SamplesTo8(row + planeBytes * p, l.imageWidth, l.bitsPerSample, l.bigEndian,
                               SampleScale(l.planeScale), to);
                    planes[p] = to;
                }
                uint8_t* const out = interleaved + size_t(l.planes) * l.imageWidth;
                InterleavePlanes(planes, l.planes, l.imageWidth, out);
                row = out;
                length = l.imageWidth * l.planes;
            }
            sink.Deliver(row, length);
        }
    }
    LocalFreeFixed(band);
    return result;
}

} // namespace tb
