// The write driver: the whole of a write below the entry point. It checks the descriptor,
// replaces the file, sizes the strips, reserves the head of the file with zeros, has the strips
// streamed out and the head filled in, and deletes the file again after any failure or cancel.
#pragma once

#include <cstddef>
#include <cstdint>

#include "interface/host_records.h"
#include "tiff/strip_table.h"
#include "tiff/tiff_tags.h"

namespace tb {

// Header, directory and value area at the start of every written file.
constexpr int32_t DIRECTORY_AREA_SIZE = 268;

// Values of the ColorMap of an 8-bit file: 256 red, 256 green, 256 blue.
constexpr int16_t COLOR_MAP_WORDS = 768;

// What one write works on, created by the write driver and handed to the strip writer and the
// directory writer (the LZW encoder gets its parts).
struct WriteContext {
    uint16_t Compression = COMPRESSION_NONE; // written into the directory
    bool WhiteIsZero = false;                // a 1-bit file whose 0 bits are white (T.6)
    uint16_t Predictor = PREDICTOR_NONE;     // written into the directory
    uint16_t Level = 0;                      // the compression level asked for (Deflate)
    HostFileBlock outputFile = nullptr;      // every write, seek and tell of the write goes here
    uint16_t AreaWidth = 0;                  // EndX - StartX + 1
    uint16_t AreaHeight = 0;                 // EndY - StartY + 1
    uint16_t RowLength = 0;                  // bytes of one uncompressed area row
    int16_t RowsPerStrip = 0;                // rows in every strip but possibly the last
    uint16_t StripCount = 0;                 // up to 65535 (rows of one strip each)
    int32_t StripBytes = 0;                  // uncompressed bytes of every strip but the last
    int16_t ColorMapWords = 0;               // COLOR_MAP_WORDS when the file gets a ColorMap
    StripTable strips;                       // StripCount + 1 offsets: the strips' starts and end
};

// The strips of an area: at most STRIP_BUDGET bytes of whole rows each, or one row each when a
// row is longer than that.
struct StripSizing {
    int16_t RowsPerStrip = 0;
    uint16_t StripCount = 0;
    int32_t StripBytes = 0;
};

// (areaWidth + 7) / 8 bytes at 1 bit, else areaWidth x biBitCount / 8.
uint16_t AreaRowLength(uint16_t bitCount, uint16_t areaWidth);
StripSizing SizeStrips(uint16_t rowLength, uint16_t areaHeight);
// Bytes before the first strip: the directory area, room for both strip tables and for the
// colour map.
int32_t HeadLength(uint16_t stripCount, int16_t colorMapWords);

// Writes count bytes in pieces the file block operations take; true when every byte was
// stored.
bool WriteFully(HostFileBlock block, const void* source, size_t count);

// The write of the area as a file of that TIFF Compression: COMPRESSION_NONE at every depth,
// COMPRESSION_LZW at 8 and 24 bits (the contract's two), COMPRESSION_PACKBITS at every depth,
// COMPRESSION_CCITT_T6 at 1 bit, COMPRESSION_ADOBE_DEFLATE (with the predictor, at a level
// of 1 to 12, 0 for the default) at 8 and 24 bits where the build has libdeflate; a level
// goes with Deflate only. 0, ERR_BAD_DESCRIPTOR, ERR_COMPRESSED_BITMAP, ERR_BAD_DEPTH
// (descriptor refused), ERR_UNSUPPORTED (a compression not written at the bitmap's depth; the
// file untouched in each case), ERR_OPEN_WRITE (the file cannot be opened; the empty file
// stays), ERR_NO_MEMORY, ERR_WRITE_FAILED or ERR_CANCELLED (the file deleted).
int16_t WriteTiffFile(HostFileBlock block, ImageDescriptor& d, uint16_t compression,
                      uint16_t level = 0);

} // namespace tb
