// The read driver: the whole of a read below the entry point. It checks the descriptor, parses
// the directory, crops the image to the area, loads the strip table, classifies the image,
// runs the image's codec with the row step behind it and finally installs the bitmap's colour
// table.
#pragma once

#include <cstdint>

#include "interface/host_records.h"
#include "reader/read_plan.h"
#include "reader/tiff_info.h"

namespace tb {

// What one decode works on, set up by the driver once the file is open, parsed, classified
// and its strip table loaded.
struct ReadContext {
    HostFileBlock block = nullptr;
    TiffInfo info;
    // One of the contract's kinds: its VariantCode, from which the decode composes its plan
    // with the four values below; 0 for any other image, whose plan is `plan`.
    int16_t variant = 0;
    uint16_t sampleDepth = 1; // the parse's SampleDepth
    uint16_t predictor = PREDICTOR_NONE;
    bool hasColorMap = false; // a ColorMap tag: widened samples stay palette indexes
    uint32_t fileRowBytes = 0;
    ReadPlan plan;
    uint16_t fillOrder = FILL_ORDER_MSB_FIRST;
    // How Compression 3's rows are decoded, as T4Options says: 2-D against a reference row
    // (bit 0), 1-D with fill bits (bit 2), or 1-D without them, each row after its EOL.
    uint16_t t4Options = 0; // the parse's T4Options: how T.4 rows are coded
    int32_t stripCount = 0; // entries of the chunk table: strips, or tiles
    const uint32_t* stripOffsets = nullptr;
    const uint32_t* stripByteCounts = nullptr;
    // Rows of each strip when the strips are laid out by RowsPerStrip (each strip's rows start
    // at its own offset); 0 when the strips are read as one stream of rows.
    uint32_t rowsPerStrip = 0;
    uint16_t PlacedRows = 0;    // the area's height, or the image's when that is smaller
    uint16_t PlacedColumns = 0; // the area's width, or the image's when that is smaller
};

// Bytes of one uncompressed row in the file, computed without wrap-around.
uint64_t FileRowBytes(const TiffInfo& info);

// The decode of a read: the context's plan, from the first strip or tile on, with every row
// placed into the descriptor's area. 0, ERR_NO_MEMORY, ERR_BAD_FILE, ERR_CANCELLED, or
// ERR_UNSUPPORTED for a plan without a codec.
int16_t DecodeImage(const ReadContext& context, const ImageDescriptor& d) noexcept;

// 0; ERR_BAD_DESCRIPTOR, ERR_COMPRESSED_BITMAP or ERR_BAD_DEPTH from validation;
// ERR_OPEN_READ; ERR_NO_MEMORY; ERR_UNSUPPORTED, ERR_BAD_DEPTH or ERR_BAD_FILE from
// classification; ERR_BAD_FILE or ERR_CANCELLED from decoding; ERR_IO (or ERR_NO_MEMORY) when
// the file cannot be closed, which then stays open under the block's handle; or the failure of
// the colour map step (ERR_BAD_FILE also when the file it opens is no longer the one decoded),
// which then leaves Palette, Colors and TypeFlags as they were.
int16_t ReadTiffFile(HostFileBlock block, ImageDescriptor& d) noexcept;

} // namespace tb
