// The CCITT row decoders on arbitrary fax streams, through the real strip input: the first
// bytes choose the form (modified Huffman, 1-D T.4, T.6), the row width, the fill order and
// where the strips are cut; the rest is the coded data. Every row lands in a heap block of
// exactly (width + 7) / 8 bytes, so the address sanitizer sees any byte written past it.
#include <cstdio>
#include <memory>
#include <vector>

#include "codecs/ccitt_decoder.h"
#include "codecs/codec_abort.h"
#include "fuzz/fuzz_target.h"
#include "hostio/file_blocks.h"
#include "interface/host_records.h"

TB_FUZZ_TARGET(fax) {
    tbfuzz::InputReader in(data, size);
    static const int16_t VARIANTS[] = {8, 12, 9};
    const int16_t variant = VARIANTS[in.Byte() % 3];
    uint16_t width = in.Word();
    if (width == 0) width = 1;
    const uint16_t fillOrder = (in.Byte() & 1) ? 2 : 1;
    const uint32_t rows = 1 + in.Byte() % 64;
    const uint32_t stripCount = 1 + in.Byte() % 4;

    static const std::string path = tbfuzz::ScratchPath("fax.bin");
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return 0;
    std::fwrite(in.rest(), 1, in.restSize(), f);
    std::fclose(f);
    std::vector<uint32_t> offsets, counts;
    const uint32_t total = uint32_t(in.restSize());
    for (uint32_t s = 0; s < stripCount; ++s) {
        offsets.push_back(total * s / stripCount);
        counts.push_back(total * (s + 1) / stripCount - total * s / stripCount);
    }

    HostFileBlock block = TbCreateFileBlock(path.c_str());
    if (block == nullptr) return 0;
    if (tb::FileBlockOpen(block, tb::OPEN_READ) != 0) {
        TbFreeFileBlock(block);
        return 0;
    }
    std::vector<uint8_t> buffer(tb::INPUT_BUFFER_SIZE);
    std::vector<uint8_t> lookups(2 * tb::RUN_LOOKUP_BYTES + tb::MODE_LOOKUP_BYTES, 0);
    tb::BuildFaxLookups(lookups.data(), lookups.data() + tb::RUN_LOOKUP_BYTES,
                        lookups.data() + 2 * tb::RUN_LOOKUP_BYTES);
    tb::LookupSet set;
    set.White = lookups.data();
    set.Black = lookups.data() + tb::RUN_LOOKUP_BYTES;
    set.Mode = lookups.data() + 2 * tb::RUN_LOOKUP_BYTES;

    tb::StripInputState input;
    input.buffer = buffer.data();
    input.capacity = tb::INPUT_BUFFER_SIZE;
    input.block = block;
    input.stripOffsets = offsets.data();
    input.stripByteCounts = counts.data();
    input.stripCount = int32_t(stripCount);
    input.fillOrder = fillOrder;
    input.refillFactor = 1;

    tb::ReferenceLine line;
    if (tb::InitReferenceLine(line, width) == 0) {
        try {
            for (uint32_t r = 0; r < rows; ++r) {
                std::unique_ptr<uint8_t[]> row(new uint8_t[(width + 7) / 8]);
                if (variant == 9)
                    tb::DecodeFaxRow2D(input, row.get(), line, width, set);
                else
                    tb::DecodeFaxRow1D(input, row.get(), width, set,
                                       variant == 12 ? tb::FaxRowStart::AfterEol
                                                     : tb::FaxRowStart::OnByte);
                // Pad bits after the last pixel stay 0.
                if (width % 8 != 0 && (row[(width - 1) / 8] & (0xFF >> (width % 8))) != 0)
                    __builtin_trap();
            }
        } catch (const tb::CodecAbort& abort) {
            if (abort.code != ERR_BAD_FILE) __builtin_trap();
        }
        tb::FreeReferenceLine(line);
    }
    tb::FileBlockClose(block);
    TbFreeFileBlock(block);
    return 0;
}
