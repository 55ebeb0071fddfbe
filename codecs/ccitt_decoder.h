// The CCITT row decoders: modified Huffman and 1-D T.4 rows (DecodeFaxRow1D) and T.6 rows
// (DecodeFaxRow2D), reading through the bit reader of the strip input. Rows come out with
// white pixels as 1 bits and black as 0 bits, most significant bit first.
#pragma once

#include <cstddef>
#include <cstdint>

#include "codecs/ccitt_tables.h"
#include "codecs/strip_input.h"
#include "tiff/variants.h"

namespace tb {

// One lookup byte per window of 13 bits (runs) or 7 bits (modes): the index of the code the
// window begins with.
struct LookupSet {
    const uint8_t* White = nullptr; // 8192 bytes
    const uint8_t* Black = nullptr; // 8192 bytes
    const uint8_t* Mode = nullptr;  // 128 bytes (T.6 only)
};

// The changing elements a reference row holds: a row of W pixels has at most W + 1, and the
// lines hold that many up to MAX_CHANGES plus one for every 16 pixels of the width, so that
// both arrays stay within 32 KiB and two rows of the image beside the read's other working
// memory (a noise row of 17383 pixels, about 8700 changes, still fits).
constexpr int32_t MAX_CHANGES = 8192;
constexpr int32_t CHANGES_PER_WIDTH = 16; // one more element allowed per this many pixels
// Elements the Previous array holds past its last one (each Width, set by the T.6 decoder), so
// that the b1 search stops there.
constexpr int32_t REFERENCE_END_ELEMENTS = 2;
// Rows up to this wide also keep the pixels of the row above, so that a row that repeats it (a
// page's rows mostly do) is copied instead of painted; wider rows would take the line past
// the read's working memory.
constexpr int32_t MAX_KEPT_PIXELS_WIDTH = 32768;

// The changing elements of the row above (Previous) and of the row being decoded (Current),
// both in one sized block. Elements are pixel positions 0..Width; they are kept unsigned so
// that rows wider than 32767 pixels keep their positions.
struct ReferenceLine {
    void* Block = nullptr;        // sized block holding both arrays and the kept pixels
    uint16_t* Previous = nullptr; // Capacity + REFERENCE_END_ELEMENTS entries
    int32_t PreviousCount = 0;
    uint16_t* Current = nullptr; // Capacity entries, right after Previous's
    int32_t Capacity = 0;        // ReferenceCapacity(Width)
    // (Width + 7) / 8 bytes after Current's entries, or null for rows wider than
    // MAX_KEPT_PIXELS_WIDTH; they hold the pixels of the row Previous came from while
    // PixelsKept (anything that sets Previous otherwise clears it).
    uint8_t* Pixels = nullptr;
    bool PixelsKept = false;
};

// The changing elements a row of `width` pixels may hold.
inline int32_t ReferenceCapacity(uint16_t width) {
    const int32_t bound = MAX_CHANGES + int32_t(width) / CHANGES_PER_WIDTH;
    return int32_t(width) + 1 < bound ? int32_t(width) + 1 : bound;
}

// 0, or ERR_NO_MEMORY. FreeReferenceLine releases what InitReferenceLine took (safe to call on
// a line that was never set up, and twice).
int16_t InitReferenceLine(ReferenceLine& line, uint16_t width);
// The bytes InitReferenceLine takes for a row of `width` pixels.
inline size_t ReferenceLineBytes(uint16_t width) {
    const size_t pixels = width <= MAX_KEPT_PIXELS_WIDTH ? (size_t(width) + 7) / 8 : 0;
    return (2 * size_t(ReferenceCapacity(width)) + REFERENCE_END_ELEMENTS) * sizeof(uint16_t) +
           pixels;
}
void FreeReferenceLine(ReferenceLine& line);
// A white reference row: where every strip of T.6 rows starts.
void ResetReferenceLine(ReferenceLine& line, uint16_t width);

// Where a 1-D row starts: modified Huffman rows each start on a byte; T.4 rows may follow an
// EOL (with any number of fill bits before it, so that rows with fill bits and rows without
// decode alike); Inline rows follow at once (the EOL and tag bit of a 2-D T.4 row already read).
enum class FaxRowStart : uint8_t { OnByte, AfterEol, Inline };

// How a 1-D row's codes are checked: leniently, as the modified Huffman and T.4-with-fill-bits
// rows always were (a window that begins with no code is a run of 0, runs past the row are
// clipped), or strictly, for the Group 3 forms besides (such a window, or runs that end past
// the row, fail it). FramedStrict adds, for 1-D T.4 rows without fill bits: the row must begin
// with an EOL (zero bits before it allowed), and it holds no more runs, the zero-length white
// run that opens a row starting black included, than its width rounded up to a multiple of 32
// (libtiff refuses the rows beyond that bound, so they are refused here too).
enum class FaxCheck : uint8_t { Lenient, Strict, FramedStrict };

// The row buffer holds (width + 7) / 8 bytes; nothing past them is written. Failures leave
// through the codec exit with ERR_BAD_FILE.
void DecodeFaxRow1D(StripInputState& in, uint8_t* row, uint16_t width, const LookupSet& lookups,
                    FaxRowStart start, FaxCheck check = FaxCheck::Lenient);

// Decodes one T.6 row against the line's reference row, makes it the new reference row and
// returns its number of changing elements. A mode or run window that begins with no code (the
// uncompressed-mode extension among them) and a vertical mode that puts a change left of the
// one before it fail through the codec exit with ERR_BAD_FILE.
int32_t DecodeFaxRow2D(StripInputState& in, uint8_t* row, ReferenceLine& line, uint16_t width,
                       const LookupSet& lookups);

// Decodes one row of 2-D T.4 (T4Options bit 0): an optional EOL with any fill before it, the
// tag bit, then the row coded one-dimensionally (tag 1, checked strictly) or against the line's
// reference row (tag 0). Either way the row becomes the new reference row; returns its number of
// changing elements. A row with more changing elements than the line holds fails through the codec
// exit with ERR_BAD_FILE, as every other refused row does.
int32_t DecodeFaxRowT4TwoD(StripInputState& in, uint8_t* row, ReferenceLine& line, uint16_t width,
                           const LookupSet& lookups);

// Sets pixels start .. start + length - 1 of a row of `width` pixels to 1 (white), clipped to
// the row; every other bit keeps its value. The row decoders paint their long runs with it.
void PaintWhite(uint8_t* row, int32_t start, int32_t length, int32_t width);

} // namespace tb
