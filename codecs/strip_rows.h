// The row sources that read through the strip input: uncompressed, PackBits and fax-coded
// 1-bit rows, 4- to 6-bit rows widened to one byte per pixel, 8-bit and 24-bit rows. Each
// kind decodes one file row at a time; DecodeStrips runs them over the whole image and hands
// every row to the read driver's row sink.
#pragma once

#include <cstddef>
#include <cstdint>

#include "codecs/packbits.h"
#include "codecs/row_sink.h"
#include "codecs/strip_input.h"

namespace tb {

// How the rows of an image are decoded.
enum class RowKind : uint8_t {
    Bits,          // 1-bit uncompressed
    PackBitsBits,  // 1-bit PackBits
    FaxMH,         // modified Huffman rows, each starting on a byte
    FaxT4,         // 1-D T.4 rows, each after an optional EOL, with fill bits or without
    FaxT6,         // T.6 rows against the reference line
    Widen,         // 4- to 6-bit uncompressed, widened to one byte per sample
    PackBitsWiden, // 4- to 6-bit PackBits, unpacked and then widened
    Bytes,         // 8-bit uncompressed: delivered from where it lies in the input
    Rgb,           // 24-bit uncompressed: delivered from where it lies in the input
    PackBitsBytes, // 8-bit PackBits
    FaxT4TwoD,     // 2-D T.4 rows, each after an optional EOL and its tag bit
    FaxT4Checked,  // 1-D T.4 rows without fill bits: each after an EOL, codes and runs checked
                   // strictly
};

// What a row source needs to know of the file's rows.
struct RowFormat {
    RowKind kind = RowKind::Bytes;
    uint32_t fileRowBytes = 0; // bytes of one uncompressed file row
    uint16_t width = 0;        // pixels of one file row
    uint16_t sampleDepth = 8;  // bits of a widened sample (4, 5 or 6)
    bool keepIndexes = false;  // widened samples stay palette indexes instead of grey levels
    // Rows of each strip when each strip's rows start where that strip does (pad bytes after a
    // strip's rows passed over); 0 reads the strips as one stream of rows.
    uint32_t rowsPerStrip = 0;
};

// Rows longer than this are never those of an image the reader supports (a 24-bit row of
// 65535 pixels is the longest); the read driver refuses them before any buffer is sized.
constexpr uint32_t MAX_FILE_ROW_BYTES = 3u * 65535u;

// Where the parts of the StripWorkBuffer lie, for a row format.
struct StripWorkLayout {
    size_t totalBytes = 0;
    uint32_t inputCapacity = 0; // the strip input's buffer, at offset 0
    uint32_t slotBytes = 0;     // each row slot holds this many bytes and 4 spare ones
    size_t rowOffset = 0;       // first row slot
    size_t spareOffset = 0;     // second row slot
    size_t lookupOffset = 0;    // White, then Black, then Mode
};

// The bytes of input one refill may hold: larger than the strip input's standard buffer, so
// that a read takes in 40 KiB at a time (a fax decode's lookups and row still fit beside it in
// 64 KiB).
constexpr uint32_t READ_BUFFER_BYTES = 40960;
// What a read may hold beside three rows of the image and the strip table.
constexpr uint32_t READ_MEMORY_BUDGET = 65536;
static_assert(READ_BUFFER_BYTES >= INPUT_BUFFER_SIZE, "at least the standard input buffer");

// Uncompressed rows of at least this many placed file bytes are read straight into the
// bitmap; a vectored read of shorter ones costs more by the span than the copy it saves.
constexpr uint32_t MIN_DIRECT_ROW_BYTES = 1536;

// The input buffer is READ_BUFFER_BYTES, except for rows so long that the refill
// reserve would not leave room for them there: it then holds the reserve and one more row.
// A row slot is as long as the file's row, and at least as long as the row a sink is given.
StripWorkLayout LayoutStripWork(const RowFormat& format);

// Decodes rows from the strips the input is set up for (file block, strip table, fill order;
// its buffer is the work block's) until the sink needs no more. Returns 0, ERR_NO_MEMORY,
// ERR_BAD_FILE or ERR_CANCELLED. A row is handed on only when every byte it was decoded from
// came from its strips: input that runs out while a row is still missing bytes (a strip cut
// short, a file that ends early) ends the decode with ERR_BAD_FILE, that row not placed.
int16_t DecodeStrips(StripInputState& in, const RowFormat& format, RowSink& sink) noexcept;

// Spreads the (n x 8) / b samples of n bytes (b = 4, 5 or 6) into one byte each: the sample
// itself when keep is set (a palette index), else its grey level in the byte's top bits. Reads
// exactly n source bytes. The destination may run on into the source when the source starts
// at least n bytes after it: every source byte is then read before a sample overwrites it.
void WidenSamples(uint8_t* destination, const uint8_t* source, uint32_t n, uint16_t b, bool keep);

} // namespace tb
