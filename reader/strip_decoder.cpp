// The strip decoder: one pass over the rows, top row of the image first. Each row is reported
// to the progress function, its input is made available by the strip input, and it is decoded,
// given its photometric step and placed, the way its VariantCode's row plan says.
#include "reader/strip_decoder.h"

#include <algorithm>
#include <cstring>

#include "codecs/ccitt_decoder.h"
#include "codecs/codec_abort.h"
#include "codecs/progress.h"
#include "codecs/strip_input.h"
#include "hostio/file_blocks.h"
#include "reader/classify.h"
#include "reader/read_driver.h"
#include "tiff/row_helpers.h"
#include "tiff/tiff_tags.h"

namespace tb {
namespace {

using K = RowKind;
using I = InvertRule;

// Indexed by VariantCode; entry 0 stands for every code the strip decoder does not handle.
constexpr VariantRowPlan ROW_PLANS[13] = {
    {K::None, 0, 1, false, I::Never},
    {K::Bits, 1, 1, false, I::UnlessBlackIsZero},         // 1 VARIANT_1BIT_NONE
    {K::Widen, 2, 1, false, I::WhenWhiteIsZero},          // 2 VARIANT_4BIT_NONE
    {K::Bytes, 0, 1, false, I::WhenWhiteIsZero},          // 3 VARIANT_8BIT_NONE
    {K::Rgb, 0, 1, false, I::Never},                      // 4 VARIANT_RGB_NONE
    {K::PackBitsBits, 1, 2, false, I::UnlessBlackIsZero}, // 5 VARIANT_1BIT_PACKBITS
    {K::PackBitsBytes, 1, 2, false, I::WhenWhiteIsZero},  // 6 VARIANT_8BIT_PACKBITS
    {K::None, 0, 2, false, I::Never},                     // 7 VARIANT_8BIT_LZW
    {K::Fax1D, 1, 1, true, I::UnlessWhiteIsZero},         // 8 VARIANT_1BIT_CCITT_MH
    {K::Fax2D, 1, 1, true, I::UnlessWhiteIsZero},         // 9 VARIANT_1BIT_CCITT_T6
    {K::None, 0, 1, false, I::Never},                     // 10 VARIANT_RGB_LZW
    {K::PackBitsWiden, 2, 2, false, I::WhenWhiteIsZero},  // 11 VARIANT_4BIT_PACKBITS
    {K::Fax1D, 1, 1, true, I::UnlessWhiteIsZero},         // 12 VARIANT_CCITT_T4
};

// White and Black run lookups, then the Mode lookup (used by T.6 only).
constexpr uint32_t FAX_LOOKUP_BYTES = 2 * RUN_LOOKUP_BYTES + MODE_LOOKUP_BYTES;

// A PackBits run (at most 128 bytes) is moved in whole 16-byte pieces, plain vector moves,
// where the row and the input both hold the run rounded up to a piece: the bytes moved past
// the run's end still lie in the row, and the runs that follow overwrite them.
constexpr uint32_t RUN_PIECE = 16;
constexpr uint32_t RunPieces(uint32_t length) {
    return (length + RUN_PIECE - 1) & ~(RUN_PIECE - 1);
}

bool Inverts(InvertRule rule, uint16_t photometric) {
    switch (rule) {
    case I::WhenWhiteIsZero:
        return photometric == PHOTOMETRIC_WHITE_IS_ZERO;
    // A palette image keeps its bits, so that its ColorMap gives each pixel its own colour.
    case I::UnlessBlackIsZero:
        return photometric != PHOTOMETRIC_BLACK_IS_ZERO && photometric != PHOTOMETRIC_PALETTE;
    case I::UnlessWhiteIsZero:
        return photometric != PHOTOMETRIC_WHITE_IS_ZERO;
    case I::Never:
        break;
    }
    return false;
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

// The fax rows of VariantCodes 8, 9 and 12: the CCITT row decoders read them through the bit
// reader, which moves the read position itself. Prepare builds the code lookups in the work
// buffer's lookup region (zeroed; White, Black, then Mode) and, for T.6, the reference line;
// it answers 0 or ERR_NO_MEMORY. Decode leaves one row of `width` pixels in the row buffer,
// white as 1 bits; a row the decoders refuse leaves through the codec exit. The reference
// line is released on every way out.
struct FaxRows {
    FaxRows(int16_t variantCode, uint16_t rowWidth) : variant(variantCode), width(rowWidth) {}
    ~FaxRows() { FreeReferenceLine(line); }
    FaxRows(const FaxRows&) = delete;
    FaxRows& operator=(const FaxRows&) = delete;

    int16_t Prepare(uint8_t* lookupRegion) {
        const bool twoDimensional = variant == VARIANT_1BIT_CCITT_T6;
        uint8_t* const white = lookupRegion;
        uint8_t* const black = lookupRegion + RUN_LOOKUP_BYTES;
        uint8_t* const mode = twoDimensional ? lookupRegion + 2 * RUN_LOOKUP_BYTES : nullptr;
        BuildFaxLookups(white, black, mode);
        lookups.White = white;
        lookups.Black = black;
        lookups.Mode = mode;
        return twoDimensional ? InitReferenceLine(line, width) : int16_t(0);
    }
    void Decode(uint8_t* row) {
        if (variant == VARIANT_1BIT_CCITT_T6)
            DecodeFaxRow2D(row, line, width, lookups);
        else
            DecodeFaxRow1D(row, width, lookups, variant);
    }

    int16_t variant;
    uint16_t width;
    LookupSet lookups;
    ReferenceLine line;
};

} // namespace

const VariantRowPlan& RowPlan(int16_t variant) {
    return ROW_PLANS[variant >= 1 && variant <= 12 ? variant : 0];
}

StripWorkLayout LayoutStripWork(int16_t variant, uint32_t fileRowBytes, uint16_t width) {
    const VariantRowPlan& plan = RowPlan(variant);
    StripWorkLayout layout;
    // The standard input buffer holds the refill reserve and more; a row too long for that
    // gets a buffer that holds the reserve and one row besides, so that every row still
    // starts with at least the reserve unread while the strips last.
    const uint64_t reserve = uint64_t(plan.refillFactor) * fileRowBytes;
    layout.inputCapacity = reserve < INPUT_BUFFER_SIZE
                               ? INPUT_BUFFER_SIZE
                               : static_cast<uint32_t>(reserve + fileRowBytes);
    // What the placement reads from a slot: a 1-bit row of Width pixels, or Width bytes
    // (spread over both slots for widened samples). Files whose own rows are shorter than
    // that (a SamplesPerPixel of 0, say) must not make placement read past the slots.
    uint32_t placed = 0;
    switch (plan.kind) {
    case K::Bits:
    case K::PackBitsBits:
    case K::Fax1D:
    case K::Fax2D:
        placed = (uint32_t(width) + 7) / 8;
        break;
    case K::Widen:
    case K::PackBitsWiden:
        placed = (uint32_t(width) + 1) / 2;
        break;
    case K::PackBitsBytes:
        placed = width;
        break;
    default:
        break;
    }
    layout.slotBytes = plan.rowSlots ? std::max(fileRowBytes, placed) : 0;
    layout.rowOffset = layout.inputCapacity;
    layout.spareOffset = layout.rowOffset + (plan.rowSlots ? size_t(layout.slotBytes) + 4 : 0);
    layout.lookupOffset = layout.rowOffset + size_t(plan.rowSlots) * (size_t(layout.slotBytes) + 4);
    layout.totalBytes = layout.lookupOffset + (plan.faxLookups ? FAX_LOOKUP_BYTES : 0);
    return layout;
}

namespace {

// The bytes a PackBits header stands for (the no-op header 128 produces nothing).
struct RunLengths {
    uint8_t bytes[256];
    constexpr RunLengths() : bytes() {
        for (uint32_t h = 0; h < 256; ++h)
            bytes[h] = static_cast<uint8_t>(h < 128 ? h + 1 : h > 128 ? 257 - h : 0);
    }
};
constexpr RunLengths RUN_LENGTHS;

// Vectors are handed around by reference only: a 32-bit build without vector registers
// would pass them by value differently.
using Piece = uint8_t __attribute__((vector_size(RUN_PIECE)));

// Stores the piece of a run at `from`: the input's bytes where `literal` is all ones, else the
// repeated byte.
inline void StoreRunPiece(uint8_t* to, const uint8_t* from, const Piece& literal,
                          const Piece& repeated, const Piece& flip) {
    Piece v;
    std::memcpy(&v, from, sizeof v);
    v = ((v & literal) | (repeated & ~literal)) ^ flip;
    std::memcpy(to, &v, sizeof v);
}

// UnpackBitsRow with every byte of the row XORed with `flip` (0xFF inverts the row, 0 leaves
// it), so that an inverted row takes no second pass.
uint32_t UnpackRuns(uint8_t* destination, const uint8_t* source, uint32_t n, uint32_t available,
                    uint8_t flip) {
    uint32_t used = 0;
    const Piece flipPiece = Piece{} + flip;
    // Where the row and the input both have room for four pieces, a run of up to 64 bytes is
    // written as four pieces taken either from the input (literal) or from its repeated byte,
    // chosen by a mask rather than a branch: the runs of a photo are short and of either kind
    // at random. Bytes stored past a run's end lie in the row and are overwritten by the runs
    // that follow, or cleared when the input ends first.
    constexpr uint32_t SPAN = 4 * RUN_PIECE;
    constexpr uint32_t LONGEST_RUN = 128;
    while (n >= SPAN && available - used > SPAN) {
        const uint8_t* const run = source + used;
        const uint32_t header = run[0];
        const uint32_t length = RUN_LENGTHS.bytes[header];
        // All ones for a literal run. The next header's position waits on the advance, so it
        // is computed without a lookup or a branch: header + 2, 2, or 1 for the no-op 128.
        const uint32_t literalMask = 0u - ((header >> 7) ^ 1u);
        const uint32_t advance = (header & literalMask) + 2u - uint32_t(header == 128);
        const Piece literal = Piece{} + static_cast<uint8_t>(literalMask);
        const Piece repeated = Piece{} + run[1];
        if (length > SPAN) {
            // A long run (up to 128 bytes) where both have room for 128 more, else the careful
            // loop below.
            if (n < LONGEST_RUN || available - used <= LONGEST_RUN) break;
            for (uint32_t i = SPAN; i < LONGEST_RUN; i += RUN_PIECE)
                StoreRunPiece(destination + i, run + 1 + i, literal, repeated, flipPiece);
        }
        for (uint32_t i = 0; i < SPAN; i += RUN_PIECE)
            StoreRunPiece(destination + i, run + 1 + i, literal, repeated, flipPiece);
        destination += length;
        n -= length;
        used += advance;
    }
    // The rest of the row, run by run; it is flipped at the end.
    uint8_t* const rest = destination;
    const uint32_t restLength = n;
    while (n > 0) {
        if (used >= available) break;
        const uint32_t header = source[used++];
        if (header < 128) {
            const uint32_t length = header + 1;
            if (RunPieces(length) <= n && RunPieces(length) <= available - used) {
                for (uint32_t i = 0; i < length; i += RUN_PIECE)
                    std::memcpy(destination + i, source + used + i, RUN_PIECE);
                used += length;
                destination += length;
                n -= length;
                continue;
            }
            const uint32_t wanted = std::min(length, n);
            const uint32_t copied = std::min(wanted, available - used);
            std::memcpy(destination, source + used, copied);
            used += copied;
            destination += copied;
            n -= copied;
            if (copied < wanted) break;
        } else if (header > 128) {
            if (used >= available) break;
            const uint8_t value = source[used++];
            const uint32_t length = std::min(257 - header, n);
            if (RunPieces(length) <= n) {
                for (uint32_t i = 0; i < length; i += RUN_PIECE)
                    std::memset(destination + i, value, RUN_PIECE);
            } else {
                std::memset(destination, value, length);
            }
            destination += length;
            n -= length;
        }
        // 128 is the no-op header: the next byte is another header.
    }
    // Input that ends inside the row leaves the rest of it blank rather than stale.
    if (n > 0) std::memset(destination, 0, n);
    if (flip) InvertBytes(rest, restLength);
    return used;
}

} // namespace

uint32_t UnpackBitsRow(uint8_t* destination, const uint8_t* source, uint32_t n,
                       uint32_t available) {
    return UnpackRuns(destination, source, n, available, 0);
}

void WidenSamples(uint8_t* destination, const uint8_t* source, uint32_t n, uint16_t b, bool keep) {
    if (b < 4 || b > 6) return;
    if (b == 4) {
        // Two samples per byte; the byte is read before either of its samples is stored.
        if (keep) {
            for (uint32_t k = 0; k < n; ++k) {
                const uint8_t v = source[k];
                destination[2 * k] = static_cast<uint8_t>(v >> 4);
                destination[2 * k + 1] = static_cast<uint8_t>(v & 0x0F);
            }
        } else {
            for (uint32_t k = 0; k < n; ++k) {
                const uint8_t v = source[k];
                destination[2 * k] = static_cast<uint8_t>(v & 0xF0);
                destination[2 * k + 1] = static_cast<uint8_t>(v << 4);
            }
        }
        return;
    }
    // 5 and 6 bits: samples straddle bytes, so they are taken from a small bit accumulator
    // that reads each source byte once and never beyond the n-th.
    const uint32_t count = static_cast<uint32_t>((uint64_t(n) * 8) / b);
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
        destination[i] = static_cast<uint8_t>(((accumulator >> bits) & mask) << shift);
    }
}

int16_t DecodeStrips(const ReadContext& read, uint8_t* destination, const ImageDescriptor& d,
                     uint32_t fileRowBytes, const TiffInfo& info) noexcept {
    const int16_t variant = CurrentVariant();
    const VariantRowPlan& plan = RowPlan(variant);
    if (plan.kind == K::None) return ERR_UNSUPPORTED;

    const DirectoryState& directory = Directory();
    ReadPlacement& placed = Placement();
    const uint16_t columns = placed.PlacedColumns;
    const uint32_t copyLength = uint32_t(d.Header->biBitCount / 8) * columns;
    const StripWorkLayout layout = LayoutStripWork(variant, fileRowBytes, info.Width);

    WorkBlock work(layout.totalBytes);
    if (work.get() == nullptr) return ERR_NO_MEMORY;
    std::memset(work.get(), 0, layout.totalBytes);
    uint8_t* const row = work.get() + layout.rowOffset;
    uint8_t* const spare = work.get() + layout.spareOffset;
    FaxRows fax(variant, info.Width);
    if (plan.faxLookups) {
        const int16_t prepared = fax.Prepare(work.get() + layout.lookupOffset);
        if (prepared != 0) return prepared;
    }

    StripInputState& in = StripInput();
    in.buffer = work.get();
    in.capacity = layout.inputCapacity;
    in.block = read.file;
    in.stripOffsets = read.strips.StripOffsets;
    in.stripByteCounts = read.strips.StripByteCounts;
    in.stripCount = directory.StripCount;
    in.fillOrder = directory.FillOrder;
    in.refillFactor = plan.refillFactor;
    in.bitCount = 0;

    const bool invert = Inverts(plan.invert, info.Photometric);
    const uint8_t flip = invert ? 0xFF : 0x00;
    const bool keep = directory.ColorMapCount != 0;
    const uint16_t sampleDepth = directory.SampleDepth;
    // What the row slots can give to the placement (a widened row runs on from the first slot
    // into the second), and what an in-place row holds.
    const uint32_t slotCopy = std::min(copyLength, layout.slotBytes);
    const bool unpackInPlace = copyLength == fileRowBytes;
    const uint32_t widenedCopy = std::min(copyLength, 2 * (layout.slotBytes + 4));
    const uint32_t inPlaceCopy = std::min(copyLength, fileRowBytes);
    const uint32_t inPlacePixels = std::min<uint32_t>(columns, fileRowBytes / 3);
    const uint32_t bitBytes = (uint32_t(columns) + 7) / 8;
    const bool rowHoldsPlacedBits = bitBytes <= fileRowBytes;
    const bool unpackBitsInPlace =
        d.StartX % 8 == 0 && columns % 8 == 0 && bitBytes == fileRowBytes;
    const uint32_t startBit = d.StartX;
    const int32_t areaRows = std::max<int32_t>(1, int32_t(d.EndY) - int32_t(d.StartY) + 1);
    const uint16_t rowBytes = d.RowBytes;
    ProgressState& progress = Progress();

    int16_t result = 0;
    try {
        for (;;) {
            const uint16_t taken = placed.PlacedRows;
            if (taken == 0) break;
            placed.PlacedRows = static_cast<uint16_t>(taken - 1);
            // Measured against the area's height, so a short image ends at 100 as well.
            const int32_t percent = 100 - (int32_t(placed.PlacedRows) * 100) / areaRows;
            if (ProgressCancelled(progress, percent)) {
                result = ERR_CANCELLED;
                break;
            }
            if (in.readPosition >= in.refillLimit) RefillInput(fileRowBytes);
            uint8_t* const input = in.buffer + in.readPosition;
            const uint32_t available =
                in.filledLength > in.readPosition ? in.filledLength - in.readPosition : 0;
            uint32_t consumed = fileRowBytes;

            switch (plan.kind) {
            case K::Bits:
            case K::PackBitsBits:
            case K::Fax1D:
            case K::Fax2D:
                // A row that holds every bit placed is placed from where it lies, flipped on
                // the way; a shorter one is completed by the zeros of its slot.
                if (plan.kind == K::Bits && rowHoldsPlacedBits) {
                    CopyBits(destination, input, startBit, columns, invert);
                    break;
                }
                if (plan.kind == K::Bits) {
                    std::memcpy(row, input, fileRowBytes);
                } else if (plan.kind == K::PackBitsBits) {
                    // Whole bytes placed from the row's first bit on: unpacked straight into
                    // the bitmap.
                    if (unpackBitsInPlace) {
                        consumed = UnpackRuns(destination, input, fileRowBytes, available, flip);
                        break;
                    }
                    consumed = UnpackBitsRow(row, input, fileRowBytes, available);
                    if (rowHoldsPlacedBits) {
                        CopyBits(destination, row, startBit, columns, invert);
                        break;
                    }
                } else {
                    consumed = 0;
                    fax.Decode(row);
                }
                if (invert) InvertBytes(row, bitBytes);
                CopyBits(destination, row, startBit, columns);
                break;
            case K::Widen:
            case K::PackBitsWiden:
                if (plan.kind == K::Widen) {
                    WidenSamples(row, input, fileRowBytes, sampleDepth, keep);
                } else {
                    // Unpacked into the second slot, then widened into both from the start.
                    consumed = UnpackBitsRow(spare, input, fileRowBytes, available);
                    WidenSamples(row, spare, fileRowBytes, sampleDepth, keep);
                }
                if (invert) InvertBytes(row, widenedCopy);
                std::memcpy(destination, row, widenedCopy);
                break;
            case K::Bytes:
                if (invert) InvertBytes(input, inPlaceCopy);
                std::memcpy(destination, input, inPlaceCopy);
                break;
            case K::Rgb:
                SwapRedBlue(input, inPlacePixels);
                std::memcpy(destination, input, size_t(inPlacePixels) * 3);
                break;
            case K::PackBitsBytes:
                // A row placed whole is unpacked straight into the bitmap.
                if (unpackInPlace) {
                    consumed = UnpackRuns(destination, input, fileRowBytes, available, flip);
                    break;
                }
                consumed = UnpackBitsRow(row, input, fileRowBytes, available);
                if (invert) InvertBytes(row, slotCopy);
                std::memcpy(destination, row, slotCopy);
                break;
            case K::None:
                break;
            }
            in.readPosition += consumed;
            destination -= rowBytes;
        }
    } catch (const CodecAbort&) {
        // A failed read, or input that stayed empty: the strip data cannot be decoded.
        result = ERR_BAD_FILE;
    } catch (...) {
        result = ERR_BAD_FILE;
    }
    in.buffer = nullptr; // the work block goes now; the rest of the input keeps its values
    in.capacity = 0;
    return result;
}

} // namespace tb
