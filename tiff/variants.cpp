// The four constant variant tables and the lookups over them.
#include "tiff/variants.h"

#include "tiff/carried_state.h"
#include "tiff/tiff_tags.h"

namespace tb {

// Low byte first, as FindVariant reassembles it: COMPRESSION_PACKBITS, 32773 or 0x8005, is stored
// as 0x05, 0x80 and then its code.
#define TB_ENTRY(compression, code) uint8_t((compression)&0xFF), uint8_t((compression) >> 8), code
// The end mark has no code byte, so a table's last entry is two bytes long.
#define TB_END 0xFF, 0xFF

const uint8_t VARIANTS_1BIT[] = {
    TB_ENTRY(COMPRESSION_NONE, VARIANT_1BIT_NONE),
    TB_ENTRY(COMPRESSION_PACKBITS, VARIANT_1BIT_PACKBITS),
    TB_ENTRY(COMPRESSION_CCITT_MH, VARIANT_1BIT_CCITT_MH),
    TB_ENTRY(COMPRESSION_CCITT_T6, VARIANT_1BIT_CCITT_T6),
    TB_END,
};
const uint8_t VARIANTS_4BIT[] = {
    TB_ENTRY(COMPRESSION_NONE, VARIANT_4BIT_NONE),
    TB_ENTRY(COMPRESSION_PACKBITS, VARIANT_4BIT_PACKBITS),
    TB_END,
};
const uint8_t VARIANTS_8BIT[] = {
    TB_ENTRY(COMPRESSION_NONE, VARIANT_8BIT_NONE),
    TB_ENTRY(COMPRESSION_LZW, VARIANT_8BIT_LZW),
    TB_ENTRY(COMPRESSION_PACKBITS, VARIANT_8BIT_PACKBITS),
    TB_END,
};
const uint8_t VARIANTS_24BIT[] = {
    TB_ENTRY(COMPRESSION_NONE, VARIANT_RGB_NONE),
    TB_ENTRY(COMPRESSION_LZW, VARIANT_RGB_LZW),
    TB_END,
};

#undef TB_ENTRY
#undef TB_END

int16_t FindVariant(const uint8_t* table, uint16_t compression) {
    for (;; table += 3) {
        const uint16_t key = static_cast<uint16_t>(table[0] | (table[1] << 8));
        // Tested before the match, so that a compression of 0xFFFF also gives -1 and table[2] is
        // never read past the end mark.
        if (key == 0xFFFF) return -1;
        if (key == compression) return table[2];
    }
}

void LookupWriteVariant(uint16_t depth, uint16_t compression) {
    // WriteTiffFile validates the descriptor first, so from there the last case means depth 1.
    const uint8_t* table = depth == 8    ? VARIANTS_8BIT
                           : depth == 24 ? VARIANTS_24BIT
                                         : VARIANTS_1BIT;
    const int16_t found = FindVariant(table, compression);
    // Codes start at 1 and a miss is -1; depth 24 with LZW stores 10, VARIANT_RGB_LZW.
    if (found > 0) CurrentVariant() = found;
}

} // namespace tb
