// The CCITT T.6 strip encoder on file rows worked out by hand: the codes of the three modes,
// the strip's EOFB and padding, and the fresh white reference of every strip.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "codecs/ccitt_encoder.h"
#include "codecs/strip_encoder.h"
#include "tests/support/encoder_runs.h"

namespace {

using namespace tbtest::encoders;

Bytes FaxT6(uint32_t width, const std::vector<Strip>& strips) {
    FileOutput file;
    tb::StripOutput output(file.block);
    std::vector<uint8_t> work(tb::FaxT6WorkBytes(width), 0xA5);
    tb::FaxT6StripEncoder encoder(work.data(), width, output);
    EncodeRows(encoder, strips, (width + 7) / 8);
    return file.Close();
}

// Rows hold 1 for white, as the writer's rows do. EOFB is 000000000001 twice; a strip ends
// on a byte boundary with zero bits.
TEST(FaxT6Encoder, HandWorkedStrips) {
    struct Case {
        const char* name;
        uint32_t width;
        std::vector<Strip> strips;
        Bytes want;
    };
    const Case cases[] = {
        // V0, then EOFB: 1 000000000001 000000000001, 7 zero bits.
        {"white row", 8, {{{0xFF}}}, {0x80, 0x08, 0x00, 0x80}},
        // Horizontal: 001, white 0 (00110101), black 1 (010); then V0 on the white rest.
        {"black first pixel", 8, {{{0x7F}}}, {0x26, 0xAA, 0x00, 0x20, 0x02}},
        // Row 1: horizontal, white 2 (0111), black 2 (11), V0; row 2 against row 1: pass
        // (0001) over the black pair, then V0.
        {"pass over a black pair", 8, {{{0xCF}, {0xFF}}}, {0x2F, 0xC6, 0x00, 0x20, 0x02}},
        // Every strip starts against a white row: the same row in two strips codes the same.
        {"two strips",
         8,
         {{{0x7F}}, {{0x7F}}},
         {0x26, 0xAA, 0x00, 0x20, 0x02, 0x26, 0xAA, 0x00, 0x20, 0x02}},
        // Pad bits past the width are not pixels: a 3-pixel row whose pad bits are set or
        // clear codes as V0 alone.
        {"pad bits ignored", 3, {{{0xE0}}}, {0x80, 0x08, 0x00, 0x80}},
        // Row 1 black at 0 (as above), row 2 black at 0 and 1: a1 = 0 = b1 (V0), then the
        // change to white at 2 against 1 above (VR1: 011), then V0; EOFB and 4 zero bits.
        {"vertical right", 8, {{{0x7F}, {0x3F}}}, {0x26, 0xAB, 0x70, 0x01, 0x00, 0x10}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FaxT6(c.width, c.strips), c.want);
    }
}

} // namespace
