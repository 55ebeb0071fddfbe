// The write driver.
#include "writer/write_driver.h"

#include "hostio/file_blocks.h"
#include "tiff/carried_state.h"
#include "tiff/strip_table.h"
#include "tiff/tiff_tags.h"
#include "tiff/validate.h"
#include "tiff/variants.h"
#include "codecs/deflate_encoder.h"
#include "writer/compressed_strips.h"
#include "writer/directory_writer.h"
#include "writer/strip_writer.h"

namespace tb {
namespace {

// The zero fill of the head is written from here, in pieces.
constexpr size_t ZERO_PIECE = 4096;
constexpr uint8_t ZEROS[ZERO_PIECE] = {};

// Reserves the head with zeros from position 0 and leaves the file where the first strip goes.
// A head that cannot be reserved in full fails the write: a directory patched into a short head
// would describe a file that is not there.
int16_t ReserveHead(HostFileBlock block, int32_t headLength) {
    size_t left = size_t(headLength);
    while (left > 0) {
        const size_t piece = left < ZERO_PIECE ? left : ZERO_PIECE;
        if (!WriteFully(block, ZEROS, piece)) return ERR_WRITE_FAILED;
        left -= piece;
    }
    if (FileBlockSeek(block, headLength, 0) != 0) return ERR_WRITE_FAILED;
    return 0;
}

using StripsWriter = int16_t (*)(const WriteContext&, const ImageDescriptor&);

constexpr uint8_t DEPTH_1 = 1, DEPTH_8 = 2, DEPTH_24 = 4;
constexpr uint8_t EVERY_DEPTH = DEPTH_1 | DEPTH_8 | DEPTH_24;

// What each compression is written for, and by what.
struct WriteCompression {
    uint16_t compression;
    uint8_t depths;
    StripsWriter write;
};

constexpr WriteCompression WRITE_COMPRESSIONS[] = {
    {COMPRESSION_NONE, EVERY_DEPTH, WriteStrips},
    {COMPRESSION_LZW, DEPTH_8 | DEPTH_24, WriteLzwStrips},
    {COMPRESSION_PACKBITS, EVERY_DEPTH, WritePackBitsStrips},
    {COMPRESSION_CCITT_T6, DEPTH_1, WriteFaxT6Strips},
    {COMPRESSION_ADOBE_DEFLATE, DEPTH_8 | DEPTH_24, WriteDeflateStrips},
};

const WriteCompression* FindCompression(uint16_t compression, uint16_t depth) {
    if (compression == COMPRESSION_ADOBE_DEFLATE && !DeflateWritable()) return nullptr;
    const uint8_t bit = depth == 1 ? DEPTH_1 : depth == 8 ? DEPTH_8 : DEPTH_24;
    for (const WriteCompression& c : WRITE_COMPRESSIONS)
        if (c.compression == compression && (c.depths & bit) != 0) return &c;
    return nullptr;
}

} // namespace

uint16_t AreaRowLength(uint16_t bitCount, uint16_t areaWidth) {
    if (bitCount == 1) return uint16_t((uint32_t(areaWidth) + 7) / 8);
    return uint16_t(uint32_t(bitCount / 8) * areaWidth);
}

StripSizing SizeStrips(uint16_t rowLength, uint16_t areaHeight) {
    StripSizing s;
    const int64_t areaBytes = int64_t(rowLength) * areaHeight;
    if (areaBytes <= STRIP_BUDGET) {
        s.StripBytes = int32_t(areaBytes);
        s.RowsPerStrip = int16_t(areaHeight);
        s.StripCount = 1;
    } else {
        const int32_t rows = STRIP_BUDGET / rowLength;
        s.RowsPerStrip = int16_t(rows > 0 ? rows : 1);
        s.StripBytes = int32_t(s.RowsPerStrip) * rowLength;
        // At most 65535 rows of one strip each: the count needs all 16 bits, unsigned.
        s.StripCount = uint16_t((int64_t(s.StripBytes) + areaBytes - 1) / s.StripBytes);
    }
    return s;
}

int32_t HeadLength(uint16_t stripCount, int16_t colorMapWords) {
    return DIRECTORY_AREA_SIZE + 8 * int32_t(stripCount) + 2 * int32_t(colorMapWords);
}

bool WriteFully(HostFileBlock block, const void* source, size_t count) {
    const auto* bytes = static_cast<const uint8_t*>(source);
    while (count > 0) {
        const size_t piece = count < size_t(MAX_TRANSFER) ? count : size_t(MAX_TRANSFER);
        if (FileBlockWrite(block, bytes, int32_t(piece)) != int16_t(piece)) return false;
        bytes += piece;
        count -= piece;
    }
    return true;
}

int16_t WriteTiffFile(HostFileBlock block, ImageDescriptor& d, uint16_t compression,
                      uint16_t level) {
    int16_t result = ValidateWriteDescriptor(d);
    if (result != 0) return result;

    WriteContext w;
    const BitmapInfoHeader& header = *d.Header;
    const uint16_t depth = header.biBitCount;
    const WriteCompression* const writer = FindCompression(compression, depth);
    if (writer == nullptr) return ERR_UNSUPPORTED;
    const bool deflate = compression == COMPRESSION_ADOBE_DEFLATE;
    if (level != 0 && (!deflate || DeflateLevel(level) == 0)) return ERR_UNSUPPORTED;
    w.Compression = compression;
    w.WhiteIsZero = compression == COMPRESSION_CCITT_T6;
    w.Predictor = deflate ? PREDICTOR_HORIZONTAL : PREDICTOR_NONE;
    w.Level = level;
    LookupWriteVariant(depth, w.Compression);

    // The file is replaced whole; a file that cannot be deleted or created shows when it
    // cannot be opened.
    FileBlockDelete(block);
    // A new file that could not be closed is refused as one that cannot be opened; the empty
    // file stays, as after any failed open.
    if (FileBlockCreate(block, FourCharCode("TIFF"), FourCharCode("Anon")) == ERR_IO)
        return ERR_OPEN_WRITE;
    if (FileBlockOpen(block, OPEN_READ_WRITE) != 0) return ERR_OPEN_WRITE;
    w.outputFile = block;

    w.AreaWidth = uint16_t(d.EndX - d.StartX + 1);
    w.AreaHeight = uint16_t(d.EndY - d.StartY + 1);
    w.RowLength = AreaRowLength(depth, w.AreaWidth);
    const StripSizing sizing = SizeStrips(w.RowLength, w.AreaHeight);
    w.RowsPerStrip = sizing.RowsPerStrip;
    w.StripCount = sizing.StripCount;
    w.StripBytes = sizing.StripBytes;
    Directory().StripCount = w.StripCount;
    Directory().StripCountTooLarge = false;

    result = AllocStripTable(w.strips, w.StripCount);
    if (result == 0) {
        const bool colorMap = d.Palette != nullptr && depth == 8 && (d.TypeFlags & 1) == 0;
        w.ColorMapWords = colorMap ? COLOR_MAP_WORDS : 0;
        result = ReserveHead(block, HeadLength(w.StripCount, w.ColorMapWords));
        if (result == 0) result = writer->write(w, d);
        if (result == 0) result = WriteDirectory(w, d);
        FreeStripTable(w.strips);
    }

    // The system may report only at the close that the data did not all reach the file: the
    // write then has failed, and its file goes. A refused close lets go of the handle all the
    // same, so that the delete is not refused by the write's own open and no handle is left
    // in the block.
    if (CloseOwnFile(block) != 0 && result == 0) result = ERR_WRITE_FAILED;
    if (result != 0) FileBlockDelete(block);
    return result;
}

} // namespace tb
