// The four constant variant tables and the lookups over them.
#include "reader/classify.h"

namespace tb {

// Maps a bit depth and a TIFF compression value to a variant code. Tables are runs of three-byte
// entries, compression low byte first and then the code, closed by a two-byte 0xFFFF key.
// FindVariant walks the table that either lookup picks by depth; LookupVariant returns the code,
// while LookupWriteVariant stores it per thread.
#define TB_ENTRY(compression, code) uint8_t((compression) & 0xFF), uint8_t((compression) >> 8), code
#define TB_END 0xFF, 0xFF

const uint8_t VARIANTS_1BIT[] = {TB_ENTRY(1, 1), TB_ENTRY(32773, 5), TB_ENTRY(2, 8),
                                 TB_ENTRY(4, 9), TB_END};
const uint8_t VARIANTS_4BIT[] = {TB_ENTRY(1, 2), TB_ENTRY(32773, 11), TB_END};
const uint8_t VARIANTS_8BIT[] = {TB_ENTRY(1, 3), TB_ENTRY(5, 7), TB_ENTRY(32773, 6), TB_END};
const uint8_t VARIANTS_24BIT[] = {TB_ENTRY(1, 4), TB_ENTRY(5, 10), TB_END};

#undef TB_ENTRY
#undef TB_END

int16_t& CurrentVariant() {
    thread_local int16_t variant = 0;
    return variant;
}

int16_t FindVariant(const uint8_t* table, uint16_t compression) {
    for (;; table += 3) {
        // 32773 is 0x8005, stored as 0x05, 0x80 and rebuilt here the same way on any host.
        const uint16_t key = static_cast<uint16_t>(table[0] | (table[1] << 8));
        // Tested before the match, so a compression of 0xFFFF gives -1 instead of reading past the
        // end mark.
        if (key == 0xFFFF) return -1;
        if (key == compression) return table[2];
    }
}

int16_t LookupVariant(const TiffInfo& info) {
    const DirectoryState& dir = Directory();
    int16_t code = int16_t(ERR_BAD_FILE);
    const uint8_t* table = nullptr;
    if (dir.StripOffsetsPos != 0) {
        switch (dir.SampleDepth) {
        case 1: table = VARIANTS_1BIT; break;
        case 4: case 5: case 6: table = VARIANTS_4BIT; break;
        case 8: table = VARIANTS_8BIT; break;
        case 24: table = VARIANTS_24BIT; break;
        default: break;
        }
    }
    if (table != nullptr) {
        const int16_t found = FindVariant(table, info.Compression);
        code = found < 0 ? int16_t(ERR_UNSUPPORTED) : found;
    }
    // Overrides the table's result, even ERR_BAD_FILE for absent strip offsets.
    if (info.Compression == COMPRESSION_CCITT_T4 && dir.T4Options == 4) code = VARIANT_CCITT_T4;
    return code;
}

void LookupWriteVariant(uint16_t depth, uint16_t compression) {
    const uint8_t* table = depth == 8 ? VARIANTS_8BIT : depth == 24 ? VARIANTS_24BIT : VARIANTS_1BIT;
    const int16_t found = FindVariant(table, compression);
    if (found > 0) CurrentVariant() = found;
}

} // namespace tb
