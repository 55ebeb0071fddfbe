// The strip rows: one pass over the rows, top row of the image first. Before each row the sink
// reports progress, the strip input makes the row's bytes available, and the row's kind
// decodes it and hands it to the sink.
#include "codecs/strip_rows.h"

#include <algorithm>
#include <cstring>

#include "codecs/ccitt_decoder.h"
#include "codecs/codec_abort.h"
#include "hostio/file_blocks.h"
#include "tiff/row_helpers.h"
#include "tiff/tiff_tags.h"

namespace tb {
namespace {

using K = RowKind;

// What each kind of row needs of the work block and the input.
struct KindPlan {
    uint8_t rowSlots;     // row buffers in the work buffer
    uint8_t refillFactor; // how many rows' worth of input a refill keeps ahead of the reader
    bool faxLookups;      // White and Black lookups (and Mode for T.6) in the work buffer
};

// Indexed by RowKind.
constexpr KindPlan KIND_PLANS[] = {
    {1, 1, false}, // Bits
    {1, 2, false}, // PackBitsBits
    {1, 1, true},  // FaxMH
    {1, 1, true},  // FaxT4
    {1, 1, true},  // FaxT6
    {2, 1, false}, // Widen
    {2, 2, false}, // PackBitsWiden
    {0, 1, false}, // Bytes
    {0, 1, false}, // Rgb
    {1, 2, false}, // PackBitsBytes
    {1, 1, true},  // FaxT4TwoD
    {1, 1, true},  // FaxT4Checked
};
static_assert(sizeof KIND_PLANS / sizeof KIND_PLANS[0] == size_t(K::FaxT4Checked) + 1);

// The kinds that decode against a reference row: Mode lookup and reference line.
constexpr bool TwoDimensional(RowKind kind) {
    return kind == K::FaxT6 || kind == K::FaxT4TwoD;
}

const KindPlan& PlanOf(RowKind kind) {
    return KIND_PLANS[size_t(kind)];
}

// White and Black run lookups, then the Mode lookup (used by T.6 only).
constexpr uint32_t FAX_LOOKUP_BYTES = 2 * RUN_LOOKUP_BYTES + MODE_LOOKUP_BYTES;

// Bytes of the row a sink is given from a row slot: a 1-bit row of Width pixels, or Width
// bytes (spread over both slots for widened samples). Files whose own rows are shorter than
// that (a SamplesPerPixel of 0, say) must not have the sink read past the slots.
uint32_t DeliveredBytes(const RowFormat& f) {
    switch (f.kind) {
    case K::Bits:
    case K::PackBitsBits:
    case K::FaxMH:
    case K::FaxT4:
    case K::FaxT6:
    case K::FaxT4TwoD:
    case K::FaxT4Checked:
        return (uint32_t(f.width) + 7) / 8;
    case K::Widen:
    case K::PackBitsWiden:
        return (uint32_t(f.width) + 1) / 2;
    case K::PackBitsBytes:
        return f.width;
    case K::Bytes:
    case K::Rgb:
        break;
    }
    return 0;
}

// The fixed local block of one decode, freed on every way out.
class WorkBlock {
  public:
    explicit WorkBlock(size_t bytes) : memory_(static_cast<uint8_t*>(LocalAllocFixed(bytes))) {}
    ~WorkBlock() {
        if (memory_ != nullptr) LocalFreeFixed(memory_);
    }
    WorkBlock(const WorkBlock&) = delete;
    WorkBlock& operator=(const WorkBlock&) = delete;
    uint8_t* get() const { return memory_; }

  private:
    uint8_t* memory_;
};

// The fax rows: the CCITT row decoders read them through the bit reader, which moves the read
// position itself. Prepare builds the code lookups in the work buffer's lookup region (zeroed;
// White, Black, then Mode) and, for T.6, the reference line; it answers 0 or ERR_NO_MEMORY.
// Decode leaves one row of `width` pixels in the row buffer, white as 1 bits; a row the
// decoders refuse leaves through the codec exit. The reference line is released on every way
// out.
struct FaxRows {
    FaxRows(RowKind rowKind, uint16_t rowWidth) : kind(rowKind), width(rowWidth) {}
    ~FaxRows() { FreeReferenceLine(line); }
    FaxRows(const FaxRows&) = delete;
    FaxRows& operator=(const FaxRows&) = delete;

    int16_t Prepare(uint8_t* lookupRegion) {
        const bool twoDimensional = TwoDimensional(kind);
        uint8_t* const white = lookupRegion;
        uint8_t* const black = lookupRegion + RUN_LOOKUP_BYTES;
        uint8_t* const mode = twoDimensional ? lookupRegion + 2 * RUN_LOOKUP_BYTES : nullptr;
        BuildFaxLookups(white, black, mode);
        lookups.White = white;
        lookups.Black = black;
        lookups.Mode = mode;
        return twoDimensional ? InitReferenceLine(line, width) : int16_t(0);
    }
    void StartStrip() { ResetReferenceLine(line, width); }
    void Decode(StripInputState& in, uint8_t* row) {
        if (kind == K::FaxT6)
            DecodeFaxRow2D(in, row, line, width, lookups);
        else if (kind == K::FaxT4TwoD)
            DecodeFaxRowT4TwoD(in, row, line, width, lookups);
        else if (kind == K::FaxT4Checked)
            DecodeFaxRow1D(in, row, width, lookups, FaxRowStart::AfterEol, FaxCheck::FramedStrict);
        else
            DecodeFaxRow1D(in, row, width, lookups,
                           kind == K::FaxT4 ? FaxRowStart::AfterEol : FaxRowStart::OnByte);
    }

    RowKind kind;
    uint16_t width;
    LookupSet lookups;
    ReferenceLine line;
};

// One decode's rows: the row slots, the fax state, and one Row function per kind that decodes
// the row at `input` (`available` bytes there), hands it to the sink and answers the input
// bytes it consumed.
struct RowDecoder {
    const RowFormat& format;
    RowSink& sink;
    StripInputState& in;
    uint8_t* row;   // first row slot
    uint8_t* spare; // second row slot
    uint32_t slotBytes;
    FaxRows& fax;
    // Where the current strip's bytes end in the stream of joined strips, when its rows must
    // come from it alone.
    uint64_t stripEnd = UINT64_MAX;

    // `available` bytes at `input` belong to the row's strip; `readable` (at least as many) may
    // be looked at.
    template <RowKind Kind> uint32_t Row(uint8_t* input, uint32_t available, uint32_t readable);
};

void WidenInto(uint8_t* destination, const uint8_t* source, uint32_t count, uint16_t b, bool keep,
               uint8_t flip);

// An uncompressed row needs all its bytes.
inline void RequireRow(uint32_t n, uint32_t available) {
    if (available < n) AbortCodec(ERR_BAD_FILE);
}

template <> uint32_t RowDecoder::Row<K::Bits>(uint8_t* input, uint32_t available, uint32_t) {
    const uint32_t n = format.fileRowBytes;
    RequireRow(n, available);
    // A row that holds every bit of the row is given from where it lies; a shorter one is
    // completed by the zeros of its slot.
    if (n >= DeliveredBytes(format)) {
        sink.Deliver(input, n);
    } else {
        std::memcpy(row, input, n);
        sink.Deliver(row, slotBytes);
    }
    return n;
}

template <> uint32_t RowDecoder::Row<K::Bytes>(uint8_t* input, uint32_t available, uint32_t) {
    RequireRow(format.fileRowBytes, available);
    sink.Deliver(input, format.fileRowBytes);
    return format.fileRowBytes;
}

template <> uint32_t RowDecoder::Row<K::Rgb>(uint8_t* input, uint32_t available, uint32_t) {
    RequireRow(format.fileRowBytes, available);
    sink.Deliver(input, format.fileRowBytes);
    return format.fileRowBytes;
}

// PackBits input that ends before the row is complete.
inline void RequireComplete(bool complete) {
    if (!complete) AbortCodec(ERR_BAD_FILE);
}

// PackBits rows are unpacked from everything the buffer holds, so that the runs go by whole
// pieces up to the end of a strip; a row that took more than its strip holds ran on into the
// next one and is refused.
uint32_t UnpackFrom(uint8_t* destination, const uint8_t* input, uint32_t n, uint32_t available,
                    uint32_t readable, uint8_t flip, bool& complete) {
    const uint32_t consumed = UnpackRuns(destination, input, n, readable, flip, &complete);
    if (consumed > available) complete = false;
    return consumed;
}

// 1-bit, 8-bit and red-green-blue PackBits rows. A 1-bit row whose bitmap bytes are the whole
// row is unpacked straight into the bitmap (its long runs are stored once, inverted on the way)
// once its headers show that its strip completes it, so that a row that fails never reaches
// the bitmap. The short runs of a photo store most bytes several times over in whole pieces:
// in the row slot those stores stay in the cache, and the bitmap gets one copy, swapped on the
// way for 24 bits. A row that fails in the slot is never placed.
uint32_t UnpackRow(const RowDecoder& r, const uint8_t* input, uint32_t available,
                   uint32_t readable) {
    const uint32_t n = r.format.fileRowBytes;
    const DirectRow direct = r.sink.Direct();
    const bool whole = direct.at != nullptr && direct.bytes == n;
    bool complete = false;
    if (whole && r.format.kind == K::PackBitsBits &&
        PackBitsRowExtent(input, n, available) != UINT32_MAX) {
        const uint32_t consumed =
            UnpackFrom(direct.at, input, n, available, readable, direct.flip, complete);
        RequireComplete(complete);
        r.sink.DeliveredDirect();
        return consumed;
    }
    const uint32_t consumed = UnpackFrom(r.row, input, n, available, readable, 0, complete);
    RequireComplete(complete);
    if (whole && direct.bgr) {
        CopySwappingRedBlue(direct.at, r.row, n / 3);
        r.sink.DeliveredDirect();
        return consumed;
    }
    r.sink.Deliver(r.row, r.slotBytes);
    return consumed;
}

template <>
uint32_t RowDecoder::Row<K::PackBitsBits>(uint8_t* input, uint32_t available, uint32_t readable) {
    return UnpackRow(*this, input, available, readable);
}

template <>
uint32_t RowDecoder::Row<K::PackBitsBytes>(uint8_t* input, uint32_t available, uint32_t readable) {
    return UnpackRow(*this, input, available, readable);
}

// The widened row starts in the first slot and runs on into the second; a row placed whole
// is widened straight into the bitmap.
template <> uint32_t RowDecoder::Row<K::Widen>(uint8_t* input, uint32_t available, uint32_t) {
    RequireRow(format.fileRowBytes, available);
    const DirectRow direct = sink.Direct();
    const uint16_t b = format.sampleDepth;
    if (direct.at != nullptr && !direct.bgr && direct.bytes == format.width && b >= 4 && b <= 6) {
        WidenInto(direct.at, input, format.width, b, format.keepIndexes, direct.flip);
        sink.DeliveredDirect();
        return format.fileRowBytes;
    }
    WidenSamples(row, input, format.fileRowBytes, b, format.keepIndexes);
    sink.Deliver(row, 2 * (slotBytes + 4));
    return format.fileRowBytes;
}

// Unpacked into the second slot, then widened into both from the start, or straight into the
// bitmap when the row is placed whole.
template <>
uint32_t RowDecoder::Row<K::PackBitsWiden>(uint8_t* input, uint32_t available, uint32_t readable) {
    bool complete = false;
    const uint32_t consumed =
        UnpackFrom(spare, input, format.fileRowBytes, available, readable, 0, complete);
    RequireComplete(complete);
    const DirectRow direct = sink.Direct();
    const uint16_t b = format.sampleDepth;
    if (direct.at != nullptr && !direct.bgr && direct.bytes == format.width && b == 4 &&
        format.keepIndexes && format.fileRowBytes == (format.width + 1u) / 2) {
        // 4-bit indexes: the unpacked row is copied to the end of the bitmap's row and widened
        // there by the vector step, which reads every packed byte before a sample overwrites
        // it (measured: 4-bit grey levels widen as fast straight from the slot).
        std::memcpy(direct.at + format.width - format.fileRowBytes, spare, format.fileRowBytes);
        WidenInPlace(direct.at, format.width, b, format.keepIndexes);
        if (direct.flip) InvertInPlace(direct.at, format.width);
        sink.DeliveredDirect();
        return consumed;
    }
    if (direct.at != nullptr && !direct.bgr && direct.bytes == format.width && b >= 4 && b <= 6) {
        WidenInto(direct.at, spare, format.width, b, format.keepIndexes, direct.flip);
        sink.DeliveredDirect();
        return consumed;
    }
    WidenSamples(row, spare, format.fileRowBytes, b, format.keepIndexes);
    sink.Deliver(row, 2 * (slotBytes + 4));
    return consumed;
}

// Fax rows: the bit reader has moved the read position itself. A row that used bits the
// input never delivered, or bits of the next strip, is not the file's.
uint32_t FaxRow(RowDecoder& r) {
    r.fax.Decode(r.in, r.row);
    if (ConsumedPhantomBits(r.in) || ConsumedBytes(r.in) > r.stripEnd) AbortCodec(ERR_BAD_FILE);
    r.sink.Deliver(r.row, r.slotBytes);
    return 0;
}

template <> uint32_t RowDecoder::Row<K::FaxMH>(uint8_t*, uint32_t, uint32_t) {
    return FaxRow(*this);
}

template <> uint32_t RowDecoder::Row<K::FaxT4>(uint8_t*, uint32_t, uint32_t) {
    return FaxRow(*this);
}

template <> uint32_t RowDecoder::Row<K::FaxT6>(uint8_t*, uint32_t, uint32_t) {
    return FaxRow(*this);
}

template <> uint32_t RowDecoder::Row<K::FaxT4TwoD>(uint8_t*, uint32_t, uint32_t) {
    return FaxRow(*this);
}

template <> uint32_t RowDecoder::Row<K::FaxT4Checked>(uint8_t*, uint32_t, uint32_t) {
    return FaxRow(*this);
}

// The row loop of one kind. A deep failure (a failed read, input that stayed empty, a fax
// row the decoders refuse) leaves through the codec exit: the strip data cannot be decoded.

// Uncompressed rows read straight into the bitmap: runs of whole rows that lie one after
// another in the file go in one vectored read, each row's placed bytes into its bitmap row
// (the rest of a cropped row into the input buffer, which is idle meanwhile), and are finished
// there in place. Which rows the file holds whole is decided from the strip table and the
// file's size before anything is read: only rows inside strips that lie wholly in the file,
// none at or after the first strip that does not (the strip input would cut the input there),
// and, when each strip's rows start where that strip does, only the rows of each strip that
// its byte count holds. Every other row, and every row after it until the input is drained
// again, takes the strip input, so that a cut strip and a row the file does not hold whole
// fail or are placed exactly as there.
class DirectRows {
  public:
    DirectRows(RowDecoder& rows, uint64_t fileSize) : r_(rows), in_(rows.in), fileSize_(fileSize) {}

    // Whether the image's rows may be read into the bitmap at all.
    static bool Usable(const RowDecoder& rows) {
        const RowFormat& f = rows.format;
        const StripInputState& in = rows.in;
        if (in.fillOrder != FILL_ORDER_MSB_FIRST || in.stripByteCounts == nullptr ||
            in.stripOffsets == nullptr || in.stripCount <= 0 || f.fileRowBytes == 0)
            return false;
        return rows.sink.DirectRows().at != nullptr;
    }

    // Rows from `row` (the image's row the sink takes next) on, read and placed in one batch
    // when the next row may be read in: the rows placed, with `cancelled` set when the host
    // cancelled the row after them. 0 when the next row takes the strip input, which is then
    // set up to go on where the rows read here ended. A read that fails leaves through the
    // codec exit.
    uint32_t Read(uint32_t row, bool& cancelled, uint32_t& rowInStrip, int32_t& strip,
                  uint64_t& stripStart) {
        cancelled = false;
        const DirectRun run = r_.sink.DirectRows();
        Landing landing;
        if (run.at == nullptr || !Lands(run, landing)) return HandBack(row);
        const uint32_t n = r_.format.fileRowBytes;
        const uint32_t rowsLeft = std::min(r_.sink.RowsLeft(), MAX_DIRECT_ROWS);
        platform::FileSpan spans[platform::MAX_FILE_SPANS];
        uint32_t spanCount = 0, count = 0;
        uint64_t start = 0, bytes = 0;
        for (; count < rowsLeft; ++count) {
            uint64_t at = 0;
            if (!Locate(row + count, at)) break;
            if (count == 0) start = at;
            if (at != start + bytes) break;
            uint8_t* const bitmapRow = run.at - ptrdiff_t(count) * run.stride;
            spans[spanCount++] = platform::FileSpan{bitmapRow + landing.offset, landing.bytes};
            if (landing.bytes < n)
                spans[spanCount++] = platform::FileSpan{in_.buffer, n - landing.bytes};
            bytes += n;
            if (bytes >= DIRECT_READ_BYTES) {
                ++count;
                break;
            }
        }
        if (count == 0) return HandBack(row);
        const uint32_t announced = r_.sink.AnnounceRows(count);
        cancelled = announced < count;
        if (announced == 0) return 0;
        const uint32_t spansPerRow = landing.bytes < n ? 2 : 1;
        r_.sink.HoldDirectRows(announced);
        const int32_t got = FileBlockReadSpans(in_.block, start, spans, announced * spansPerRow);
        // The file position is not known after a vectored read.
        in_.filePosition = -1;
        const uint32_t whole =
            got < 0 ? 0u : std::min(announced, static_cast<uint32_t>(uint32_t(got) / n));
        if (r_.format.kind == RowKind::Widen)
            for (uint32_t k = 0; k < whole; ++k)
                WidenInPlace(run.at - ptrdiff_t(k) * run.stride, run.bytes, r_.format.sampleDepth,
                             r_.format.keepIndexes);
        r_.sink.FinishDirectRows(announced, whole);
        // The rows that did not arrive whole (the file shrank, or a read failed) are not placed.
        if (whole < announced) AbortCodec(ERR_BAD_FILE);
        dirty_ = true;
        if (cancelled) return announced;
        // Where the row loop stands after the last of these rows.
        const uint32_t last = row + announced - 1;
        if (r_.format.rowsPerStrip != 0) {
            strip = int32_t(last / r_.format.rowsPerStrip);
            stripStart = StripStart(strip);
            rowInStrip = last % r_.format.rowsPerStrip + 1;
            r_.stripEnd = stripStart + in_.stripByteCounts[strip];
        }
        return announced;
    }

  private:
    // The largest run one vectored read takes: small enough that the rows are still in the
    // cache for their in-place step.
    static constexpr uint64_t DIRECT_READ_BYTES = 256 * 1024;

    // Where a row's bytes land in its bitmap row: `bytes` of them at `offset`.
    struct Landing {
        uint32_t offset = 0;
        uint32_t bytes = 0;
    };

    bool Lands(const DirectRun& run, Landing& landing) const {
        const RowFormat& f = r_.format;
        switch (f.kind) {
        case RowKind::Bits:
            if (run.bitmapBits != 1) return false;
            landing = Landing{0, run.bytes};
            break;
        case RowKind::Bytes:
            if (run.bitmapBits != 8) return false;
            landing = Landing{0, run.bytes};
            break;
        case RowKind::Rgb:
            if (run.bitmapBits != 24) return false;
            landing = Landing{0, run.bytes};
            break;
        case RowKind::Widen: {
            // The packed samples of the placed pixels at the end of their bitmap row.
            if (run.bitmapBits != 8 || f.sampleDepth < 4 || f.sampleDepth > 6) return false;
            const auto packed =
                static_cast<uint32_t>((uint64_t(run.bytes) * f.sampleDepth + 7) / 8);
            landing = Landing{run.bytes - packed, packed};
            break;
        }
        default:
            return false;
        }
        // Short rows cost the system more by the span than they save: they take the strip input.
        if (landing.bytes < MIN_DIRECT_ROW_BYTES) return false;
        // The rest of a cropped row goes to the input buffer.
        return landing.bytes <= f.fileRowBytes && f.fileRowBytes - landing.bytes <= in_.capacity;
    }

    // A strip the strip input reads whole: one it can seek to, and that the file holds.
    bool Whole(int32_t s) const {
        const uint64_t offset = in_.stripOffsets[s], bytes = in_.stripByteCounts[s];
        return offset <= uint64_t(INT32_MAX) && (bytes == 0 || offset + bytes <= fileSize_);
    }

    // Moves the cursor on to strip s (s at least the cursor's), through whole strips only.
    bool AdvanceTo(int32_t s) {
        while (cursorStrip_ < s) {
            if (cursorStrip_ >= in_.stripCount || !Whole(cursorStrip_)) return false;
            cursorStart_ += in_.stripByteCounts[cursorStrip_];
            ++cursorStrip_;
        }
        return cursorStrip_ < in_.stripCount && Whole(cursorStrip_);
    }

    // Moves the cursor on, through whole strips only, to the strip that holds byte `position`
    // of the stream of strips (or to the first strip that is not whole, or past the last).
    void AdvancePast(uint64_t position) {
        while (cursorStrip_ < in_.stripCount && Whole(cursorStrip_) &&
               position >= cursorStart_ + in_.stripByteCounts[cursorStrip_]) {
            cursorStart_ += in_.stripByteCounts[cursorStrip_];
            ++cursorStrip_;
        }
    }

    // Where strip s starts in the stream of strips, for a strip the cursor has reached: the
    // cursor's own, or the one before it (looking at the next row may have moved it on).
    uint64_t StripStart(int32_t s) const {
        return s == cursorStrip_ ? cursorStart_ : cursorStart_ - in_.stripByteCounts[s];
    }

    // The file offset of row `row`, when the file holds it whole inside one strip that lies,
    // with every strip before it, wholly in the file.
    bool Locate(uint32_t row, uint64_t& at) {
        const uint64_t n = r_.format.fileRowBytes;
        const uint32_t perStrip = r_.format.rowsPerStrip;
        uint64_t within = 0;
        if (perStrip != 0) {
            if (!AdvanceTo(int32_t(row / perStrip))) return false;
            within = uint64_t(row % perStrip) * n;
        } else {
            // One stream of rows: the strip that holds the row's first byte.
            const uint64_t position = uint64_t(row) * n;
            AdvancePast(position);
            if (cursorStrip_ >= in_.stripCount || !Whole(cursorStrip_)) return false;
            within = position - cursorStart_;
        }
        if (within + n > in_.stripByteCounts[cursorStrip_]) return false;
        at = uint64_t(in_.stripOffsets[cursorStrip_]) + within;
        return true;
    }

    // Sets the strip input up to go on with row `row`, where the rows read in here ended, as
    // if it had delivered them itself; answers 0.
    uint32_t HandBack(uint32_t row) {
        if (!dirty_) return 0;
        dirty_ = false;
        const uint64_t n = r_.format.fileRowBytes;
        const uint32_t perStrip = r_.format.rowsPerStrip;
        // The stream position after the rows read in, and the strip it lies in.
        uint64_t position = 0;
        int32_t s = cursorStrip_;
        uint64_t start = cursorStart_;
        if (perStrip != 0) {
            const uint32_t last = row - 1;
            s = int32_t(last / perStrip);
            start = StripStart(s);
            position = start + uint64_t(last % perStrip + 1) * n;
            // After a strip's last row the next strip is opened at its own offset: what the
            // strip holds past its rows is never read.
            if (last % perStrip + 1 == perStrip) {
                in_.bufferStart = start + in_.stripByteCounts[s];
                in_.readPosition = in_.filledLength = in_.refillLimit = 0;
                in_.bitCount = 0;
                in_.nextStrip = s + 1;
                in_.bytesLeft = 0;
                return 0;
            }
        } else {
            position = uint64_t(row) * n;
            AdvancePast(position);
            s = cursorStrip_;
            start = cursorStart_;
        }
        in_.bufferStart = position;
        in_.readPosition = 0;
        in_.filledLength = 0;
        in_.refillLimit = 0;
        in_.bitCount = 0;
        const uint64_t within = position - start;
        if (within == 0) {
            // At a strip's start: the strip input opens it as it opens any strip.
            in_.nextStrip = s;
            in_.bytesLeft = 0;
            return 0;
        }
        const uint32_t bytes = in_.stripByteCounts[s];
        in_.nextStrip = s + 1;
        in_.bytesLeft = static_cast<uint32_t>(bytes - within);
        if (in_.bytesLeft == 0) return 0;
        // Inside a strip: the file is positioned at the rest of it, or the input ends there.
        const uint64_t at = uint64_t(in_.stripOffsets[s]) + within;
        if (at > uint64_t(INT32_MAX) ||
            FileBlockSeek(in_.block, static_cast<int32_t>(at), 0) != 0) {
            in_.bytesLeft = 0;
            in_.cut = true;
            return 0;
        }
        in_.filePosition = int64_t(at);
        return 0;
    }

    RowDecoder& r_;
    StripInputState& in_;
    uint64_t fileSize_;
    // The strip the last row looked at lies in, and where it starts in the stream of strips.
    int32_t cursorStrip_ = 0;
    uint64_t cursorStart_ = 0;
    // Rows were read in since the strip input last delivered any.
    bool dirty_ = false;
};

template <RowKind Kind>
constexpr bool READ_IN_PLACE =
    Kind == K::Bits || Kind == K::Bytes || Kind == K::Rgb || Kind == K::Widen;

template <RowKind Kind> int16_t RunRows(RowDecoder& rows) {
    StripInputState& in = rows.in;
    const uint32_t fileRowBytes = rows.format.fileRowBytes;
    const uint32_t rowsPerStrip = rows.format.rowsPerStrip;
    uint32_t rowInStrip = 0;
    int32_t strip = 0;
    uint64_t stripStart = 0; // where the current strip starts in the stream of joined strips
    if (rowsPerStrip != 0) rows.stripEnd = in.stripByteCounts[0];
    // Uncompressed rows go straight into the bitmap where they can; the file's size says which
    // rows it holds.
    FileIdentity file;
    const bool direct =
        READ_IN_PLACE<Kind> && DirectRows::Usable(rows) && FileBlockIdentity(in.block, file) == 0;
    DirectRows inPlace(rows, direct ? file.size : 0);
    const uint32_t imageRows = rows.sink.RowsLeft();
    try {
        while (rows.sink.RowsLeft() > 0) {
            // Only where the strip input holds nothing unread, so that no byte is delivered
            // twice.
            if (direct && !in.cut && in.readPosition >= in.filledLength) {
                bool cancelled = false;
                const uint32_t row = imageRows - rows.sink.RowsLeft();
                const uint32_t placed = inPlace.Read(row, cancelled, rowInStrip, strip, stripStart);
                if (cancelled) return ERR_CANCELLED;
                if (placed > 0) continue;
            }
            if (!rows.sink.Announce()) return ERR_CANCELLED;
            if (rowsPerStrip != 0 && rowInStrip == rowsPerStrip) {
                stripStart += in.stripByteCounts[strip++];
                if (strip >= in.stripCount || !StartStripAt(in, strip, stripStart))
                    AbortCodec(ERR_BAD_FILE);
                rows.stripEnd = stripStart + in.stripByteCounts[strip];
                rows.fax.StartStrip();
                rowInStrip = 0;
            }
            ++rowInStrip;
            if (in.readPosition >= in.refillLimit) RefillInput(in, fileRowBytes);
            uint8_t* const input = in.buffer + in.readPosition;
            const uint32_t readable =
                in.filledLength > in.readPosition ? in.filledLength - in.readPosition : 0;
            uint32_t available = readable;
            // A row takes nothing of the strips after its own.
            const uint64_t at = in.bufferStart + in.readPosition;
            if (at >= rows.stripEnd)
                available = 0;
            else if (rows.stripEnd - at < available)
                available = static_cast<uint32_t>(rows.stripEnd - at);
            in.readPosition += rows.Row<Kind>(input, available, readable);
        }
    } catch (const CodecAbort& abort) {
        return abort.code;
    }
    return 0;
}

} // namespace

StripWorkLayout LayoutStripWork(const RowFormat& format) {
    const KindPlan& plan = PlanOf(format.kind);
    const uint32_t fileRowBytes = format.fileRowBytes;
    StripWorkLayout layout;
    // The standard input buffer holds the refill reserve and more; a row too long for that
    // gets a buffer that holds the reserve and one row besides, so that every row still
    // starts with at least the reserve unread while the strips last.
    // The read buffer is as large as the working memory of a read allows: 64 KiB beside three
    // rows, with the row slots, the fax lookups and the T.6 reference line taken out.
    layout.slotBytes = plan.rowSlots ? std::max(fileRowBytes, DeliveredBytes(format)) : 0;
    const uint64_t others = uint64_t(plan.rowSlots) * (uint64_t(layout.slotBytes) + 4) +
                            (plan.faxLookups ? FAX_LOOKUP_BYTES : 0) +
                            (TwoDimensional(format.kind) ? ReferenceLineBytes(format.width) : 0);
    const uint64_t budget = READ_MEMORY_BUDGET + 3 * uint64_t(fileRowBytes);
    uint64_t buffer = READ_BUFFER_BYTES;
    if (others + buffer > budget) buffer = budget > others ? budget - others : 0;
    if (buffer < INPUT_BUFFER_SIZE) buffer = INPUT_BUFFER_SIZE;
    const uint64_t reserve = uint64_t(plan.refillFactor) * fileRowBytes;
    layout.inputCapacity = reserve < buffer ? static_cast<uint32_t>(buffer)
                                            : static_cast<uint32_t>(reserve + fileRowBytes);
    layout.rowOffset = layout.inputCapacity;
    layout.spareOffset = layout.rowOffset + (plan.rowSlots ? size_t(layout.slotBytes) + 4 : 0);
    layout.lookupOffset = layout.rowOffset + size_t(plan.rowSlots) * (size_t(layout.slotBytes) + 4);
    layout.totalBytes = layout.lookupOffset + (plan.faxLookups ? FAX_LOOKUP_BYTES : 0);
    return layout;
}

namespace {

// `count` samples of b bits (4, 5 or 6) spread into one byte each, every byte XORed with
// `flip`; reads only the bytes that hold them.
void WidenInto(uint8_t* destination, const uint8_t* source, uint32_t count, uint16_t b, bool keep,
               uint8_t flip) {
    if (b == 4) {
        // Two samples per byte; the byte is read before either of its samples is stored.
        const uint32_t pairs = count / 2;
        const unsigned high = keep ? 4 : 0;
        const uint8_t lowMask = keep ? 0x0F : 0xF0;
        for (uint32_t k = 0; k < pairs; ++k) {
            const uint8_t v = source[k];
            destination[2 * k] = static_cast<uint8_t>((keep ? v >> high : v & 0xF0) ^ flip);
            destination[2 * k + 1] = static_cast<uint8_t>(((keep ? v : v << 4) & lowMask) ^ flip);
        }
        if (count % 2)
            destination[count - 1] =
                static_cast<uint8_t>((keep ? source[pairs] >> 4 : source[pairs] & 0xF0) ^ flip);
        return;
    }
    // 5 and 6 bits: samples straddle bytes, so they are taken from a small bit accumulator
    // that reads each source byte once.
    const uint32_t mask = (1u << b) - 1;
    const unsigned shift = keep ? 0 : 8u - b;
    uint32_t accumulator = 0;
    unsigned bits = 0;
    const uint8_t* next = source;
    for (uint32_t i = 0; i < count; ++i) {
        if (bits < b) {
            accumulator = (accumulator << 8) | *next++;
            bits += 8;
        }
        bits -= b;
        destination[i] = static_cast<uint8_t>((((accumulator >> bits) & mask) << shift) ^ flip);
    }
}

} // namespace

void WidenSamples(uint8_t* destination, const uint8_t* source, uint32_t n, uint16_t b, bool keep) {
    if (b < 4 || b > 6) return;
    WidenInto(destination, source, static_cast<uint32_t>((uint64_t(n) * 8) / b), b, keep, 0);
}

int16_t DecodeStrips(StripInputState& in, const RowFormat& format, RowSink& sink) noexcept {
    const KindPlan& plan = PlanOf(format.kind);
    const StripWorkLayout layout = LayoutStripWork(format);

    WorkBlock work(layout.totalBytes);
    if (work.get() == nullptr) return ERR_NO_MEMORY;
    std::memset(work.get(), 0, layout.totalBytes);
    FaxRows fax(format.kind, format.width);
    if (plan.faxLookups) {
        const int16_t prepared = fax.Prepare(work.get() + layout.lookupOffset);
        if (prepared != 0) return prepared;
    }

    in.buffer = work.get();
    in.capacity = layout.inputCapacity;
    in.refillFactor = plan.refillFactor;
    in.bitCount = 0;
    RowDecoder rows{
        format,           sink, in, work.get() + layout.rowOffset, work.get() + layout.spareOffset,
        layout.slotBytes, fax};

    int16_t result = 0;
    switch (format.kind) {
    case K::Bits:
        result = RunRows<K::Bits>(rows);
        break;
    case K::PackBitsBits:
        result = RunRows<K::PackBitsBits>(rows);
        break;
    case K::FaxMH:
        result = RunRows<K::FaxMH>(rows);
        break;
    case K::FaxT4:
        result = RunRows<K::FaxT4>(rows);
        break;
    case K::FaxT6:
        result = RunRows<K::FaxT6>(rows);
        break;
    case K::Widen:
        result = RunRows<K::Widen>(rows);
        break;
    case K::PackBitsWiden:
        result = RunRows<K::PackBitsWiden>(rows);
        break;
    case K::Bytes:
        result = RunRows<K::Bytes>(rows);
        break;
    case K::Rgb:
        result = RunRows<K::Rgb>(rows);
        break;
    case K::PackBitsBytes:
        result = RunRows<K::PackBitsBytes>(rows);
        break;
    case K::FaxT4TwoD:
        result = RunRows<K::FaxT4TwoD>(rows);
        break;
    case K::FaxT4Checked:
        result = RunRows<K::FaxT4Checked>(rows);
        break;
    }
    in.buffer = nullptr; // the work block goes now; the rest of the input keeps its values
    in.capacity = 0;
    return result;
}

} // namespace tb
