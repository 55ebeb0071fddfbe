// The strip decoder: decodes the rows of every image that does not go to the LZW decoder
// (uncompressed, PackBits and fax-coded 1-bit rows, 4- to 6-bit rows widened to one byte per
// pixel, 8-bit and 24-bit rows), applies the photometric step and places each row into the
// host's bitmap, one row further down the picture each time.
#pragma once

#include <cstddef>
#include <cstdint>

#include "interface/host_records.h"
#include "reader/read_context.h"
#include "reader/tiff_info.h"

namespace tb {

// How the rows of one VariantCode are decoded and placed.
enum class RowKind : uint8_t {
    None,          // not a strip-decoder variant (LZW, or no variant at all)
    Bits,          // 1-bit uncompressed: copied to the row buffer
    PackBitsBits,  // 1-bit PackBits
    Fax1D,         // modified Huffman and 1-D T.4 rows
    Fax2D,         // T.6 rows against the reference line
    Widen,         // 4- to 6-bit uncompressed, widened to one byte per sample
    PackBitsWiden, // 4- to 6-bit PackBits, unpacked and then widened
    Bytes,         // 8-bit uncompressed: used where it lies in the input
    Rgb,           // 24-bit uncompressed: reordered where it lies in the input
    PackBitsBytes, // 8-bit PackBits
};

// When a decoded row is inverted before it is placed.
enum class InvertRule : uint8_t {
    Never,
    WhenWhiteIsZero,   // 4- to 8-bit rows whatever their compression: Photometric 0
    UnlessBlackIsZero, // 1-bit uncompressed and PackBits rows, except BlackIsZero and palette
    UnlessWhiteIsZero, // fax rows, which arrive with white as 1 bits
};

struct VariantRowPlan {
    RowKind kind;
    uint8_t rowSlots;     // row buffers in the work buffer
    uint8_t refillFactor; // how many rows' worth of input a refill keeps ahead of the reader
    bool faxLookups;      // White and Black lookups (and Mode for T.6) in the work buffer
    InvertRule invert;
};

// The plan of a VariantCode; codes outside 1..12 get the plan of RowKind::None.
const VariantRowPlan& RowPlan(int16_t variant);

// Rows longer than this are never those of an image the reader supports (a 24-bit row of
// 65535 pixels is the longest); the read driver refuses them before any buffer is sized.
constexpr uint32_t MAX_FILE_ROW_BYTES = 3u * 65535u;

// Where the parts of the StripWorkBuffer lie, for a variant and a row length.
struct StripWorkLayout {
    size_t totalBytes = 0;
    uint32_t inputCapacity = 0; // the strip input's buffer, at offset 0
    uint32_t slotBytes = 0;     // each row slot holds this many bytes and 4 spare ones
    size_t rowOffset = 0;       // first row slot
    size_t spareOffset = 0;     // second row slot
    size_t lookupOffset = 0;    // White, then Black, then Mode
};

// The input buffer is INPUT_BUFFER_SIZE bytes, except for rows so long that the refill
// reserve would not leave room for them there: it then holds the reserve and one more row.
// A row slot is as long as the file's row, and at least as long as the placement reads.
StripWorkLayout LayoutStripWork(int16_t variant, uint32_t fileRowBytes, uint16_t width);

// Decodes all PlacedRows rows (counting PlacedRows down) from the read's strips into the
// bitmap, starting at `destination` (the area's first pixel) and going RowBytes lower per row.
// Returns 0, ERR_NO_MEMORY, ERR_BAD_FILE (strip data that cannot be decoded, or input that
// stays empty), ERR_CANCELLED, or ERR_UNSUPPORTED for a VariantCode it has no rows for.
int16_t DecodeStrips(const ReadContext& read, uint8_t* destination, const ImageDescriptor& d,
                     uint32_t fileRowBytes, const TiffInfo& info) noexcept;

// PackBits until n bytes are produced, never reading beyond `available` source bytes. Runs are
// cut at the row's end (a cut literal run leaves its other bytes for the next row). When the
// source ends first, the rest of the row is cleared and every source byte counts as consumed.
// Returns the source bytes consumed, headers included.
uint32_t UnpackBitsRow(uint8_t* destination, const uint8_t* source, uint32_t n, uint32_t available);

// Spreads the (n x 8) / b samples of n bytes (b = 4, 5 or 6) into one byte each: the sample
// itself when keep is set (a palette index), else its grey level in the byte's top bits. Reads
// exactly n source bytes. The destination may run on into the source when the source starts
// at least n bytes after it: every source byte is then read before a sample overwrites it.
void WidenSamples(uint8_t* destination, const uint8_t* source, uint32_t n, uint16_t b, bool keep);

} // namespace tb
