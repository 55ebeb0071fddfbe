// The VariantCode that names which decoder (or encoder) an image takes, and the four per-depth
// variant tables that map a Compression value to it.
#pragma once

#include <cstdint>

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

// A variant table: three-byte entries (u16 Compression little-endian, u8 VariantCode) ended
// by the Compression value 0xFFFF.
extern const uint8_t VARIANTS_1BIT[];
extern const uint8_t VARIANTS_4BIT[];
extern const uint8_t VARIANTS_8BIT[];
extern const uint8_t VARIANTS_24BIT[];

// The code of the first entry whose Compression matches, or -1 when none does.
int16_t FindVariant(const uint8_t* table, uint16_t compression);

// The writer's lookup by bitmap depth (8, 24, else the 1-bit table): sets CurrentVariant()
// (tiff/carried_state.h) when the table has the compression.
void LookupWriteVariant(uint16_t depth, uint16_t compression);

} // namespace tb
