// Image classification: the VariantCode that names which decoder (or encoder) an image takes,
// the four per-depth variant tables, and the queries that apply them.
#pragma once

#include <cstdint>

#include "interface/host_records.h"
#include "reader/tiff_info.h"

namespace tb {

enum VariantCode : int16_t {
    VARIANT_1BIT_NONE = 1,
    VARIANT_4BIT_NONE = 2,
    VARIANT_8BIT_NONE = 3,
    VARIANT_RGB_NONE = 4,
    VARIANT_1BIT_PACKBITS = 5,
    VARIANT_8BIT_PACKBITS = 6,
    VARIANT_8BIT_LZW = 7,
    VARIANT_1BIT_CCITT_MH = 8,
    VARIANT_1BIT_CCITT_T6 = 9,
    VARIANT_RGB_LZW = 10,
    VARIANT_4BIT_PACKBITS = 11,
    VARIANT_CCITT_T4 = 12,
};

// TIFF Compression values.
constexpr uint16_t COMPRESSION_NONE = 1;
constexpr uint16_t COMPRESSION_CCITT_MH = 2;
constexpr uint16_t COMPRESSION_CCITT_T4 = 3;
constexpr uint16_t COMPRESSION_CCITT_T6 = 4;
constexpr uint16_t COMPRESSION_LZW = 5;
constexpr uint16_t COMPRESSION_PACKBITS = 32773;

// The current VariantCode, shared by reader and writer (per thread).
int16_t& CurrentVariant();

// A variant table: three-byte entries (u16 Compression little-endian, u8 VariantCode) ended
// by the Compression value 0xFFFF.
extern const uint8_t VARIANTS_1BIT[];
extern const uint8_t VARIANTS_4BIT[];
extern const uint8_t VARIANTS_8BIT[];
extern const uint8_t VARIANTS_24BIT[];

// The code of the first entry whose Compression matches, or -1 when none does.
int16_t FindVariant(const uint8_t* table, uint16_t compression);

// The reader's shared lookup: -576 without StripOffsets or a table for SampleDepth, -509 when
// the table has no entry, else the code; Compression 3 with T4Options 4 gives 12 regardless.
int16_t LookupVariant(const TiffInfo& info);

// The writer's lookup by bitmap depth (8, 24, else the 1-bit table): sets CurrentVariant().
void LookupWriteVariant(uint16_t depth, uint16_t compression);

// For ReadBitmap: 0 (CurrentVariant() then holds 1..12), -509, -516 or -576.
int16_t ClassifyImage(const ImageDescriptor& d, const TiffInfo& info);

// For GetBitmapInfo: 0, -509, -570, -571, -572, -576 or -579; fills the record.
int16_t InfoQuery(const TiffInfo& info, InfoRecord& record);

} // namespace tb
