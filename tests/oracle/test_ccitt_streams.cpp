// The CCITT row decoders on fax streams made by libtiff (modified Huffman, 1-D T.4 with
// byte-aligned EOLs, T.6), both fill orders and several strips, and on public sample files:
// every decoded row must equal libtiff's decode of the same file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "codecs/ccitt_decoder.h"
#include "codecs/codec_abort.h"
#include "codecs/strip_rows.h"
#include "tests/support/tiff_oracle.h"
#include "tests/support/fax_input.h"
#include "tests/support/test_support.h"

namespace {

using tbtest::FaxInput;
using tbtest::Pattern;

int16_t VariantOf(uint16_t compression) {
    return compression == 2 ? 8 : compression == 3 ? 12 : 9;
}

// Decodes `height` rows of the file's strips with the row decoder of its compression; the rows
// are (width + 7) / 8 bytes each, white as 1 bits. Stops at the first failure, whose code is
// left in `failure` (0 when every row decoded).
std::vector<uint8_t> DecodeRows(FaxInput& input, uint16_t compression, uint32_t width,
                                uint32_t height, int16_t& failure) {
    const size_t rowBytes = (width + 7) / 8;
    std::vector<uint8_t> rows;
    rows.reserve(rowBytes * height);
    tb::ReferenceLine line;
    if (tb::InitReferenceLine(line, uint16_t(width)) != 0) throw std::runtime_error("no memory");
    failure = 0;
    try {
        for (uint32_t r = 0; r < height; ++r) {
            // Exactly one row on the heap, so that the sanitizer sees a write past it.
            std::unique_ptr<uint8_t[]> row(new uint8_t[rowBytes == 0 ? 1 : rowBytes]);
            if (compression == 4)
                tb::DecodeFaxRow2D(input.In(), row.get(), line, uint16_t(width),
                                   FaxInput::Lookups());
            else
                tb::DecodeFaxRow1D(input.In(), row.get(), uint16_t(width), FaxInput::Lookups(),
                                   tbtest::FaxStart(VariantOf(compression)));
            rows.insert(rows.end(), row.get(), row.get() + rowBytes);
        }
    } catch (const tb::CodecAbort& abort) {
        failure = abort.code;
    }
    tb::FreeReferenceLine(line);
    return rows;
}

// The rows the decoders must deliver for TIFF-stored WhiteIsZero rows: white (0 bits) as 1.
std::vector<uint8_t> WhiteAsOnes(std::vector<uint8_t> rows, uint32_t width) {
    const size_t rowBytes = (width + 7) / 8;
    for (size_t i = 0; i < rows.size(); ++i) {
        rows[i] = uint8_t(~rows[i]);
        if (i % rowBytes == rowBytes - 1 && width % 8 != 0)
            rows[i] &= uint8_t(0xFF << (8 - width % 8));
    }
    return rows;
}

void ExpectSameRows(const std::vector<uint8_t>& got, const std::vector<uint8_t>& want,
                    uint32_t width, const char* what) {
    const size_t rowBytes = (width + 7) / 8;
    ASSERT_EQ(got.size(), want.size()) << what;
    for (size_t r = 0; r * rowBytes < got.size(); ++r) {
        ASSERT_TRUE(std::equal(got.begin() + r * rowBytes, got.begin() + (r + 1) * rowBytes,
                               want.begin() + r * rowBytes))
            << what << ": first difference in row " << r;
    }
}

// Decodes a fax file's rows and compares them with libtiff's decode of the file.
void ExpectSameRowsAsLibtiff(const std::string& path, uint16_t compression) {
    const tbtest::LibtiffImage image = tbtest::ReadWithLibtiff(path);
    ASSERT_TRUE(image.ok) << path;
    ASSERT_EQ(image.photometric, 0);
    const tbtest::ExpectedBitmap expected = tbtest::ExpectedPixels(image);
    ASSERT_EQ(expected.depth, 1);
    std::unique_ptr<FaxInput> input = FaxInput::FromTiff(path);
    int16_t failure = 0;
    const std::vector<uint8_t> rows =
        DecodeRows(*input, compression, image.width, image.height, failure);
    ASSERT_EQ(failure, 0) << "decoded " << rows.size() / expected.rowBytes << " rows";
    ExpectSameRows(rows, expected.rows, image.width, "libtiff's decode");
}

struct StreamCase {
    Pattern pattern;
    uint32_t width;
    uint32_t height;
    uint32_t rowsPerStrip;
    bool invert; // flip the pattern, so that its rows start with the other colour
};

std::string CaseName(uint16_t compression, uint16_t fillOrder, const StreamCase& c) {
    static const char* const names[] = {"Noise",    "Photo",    "Text", "Checker",
                                        "AllWhite", "AllBlack", "Ramp"};
    char text[96];
    std::snprintf(text, sizeof text, "C%u_F%u_%s%s_%ux%u_rps%u", compression, fillOrder,
                  names[int(c.pattern)], c.invert ? "Inv" : "", c.width, c.height, c.rowsPerStrip);
    return text;
}

class LibtiffFaxStreams
    : public ::testing::TestWithParam<std::tuple<uint16_t, uint16_t, StreamCase>> {};

TEST_P(LibtiffFaxStreams, DecodeToLibtiffsRows) {
    const auto& [compression, fillOrder, c] = GetParam();
    tbtest::TempDir dir;
    const std::string path = dir.File("fax.tif");
    std::vector<uint8_t> rows = tbtest::MakeRows(c.pattern, c.width, c.height, 1, 1, 7);
    if (c.invert)
        for (uint8_t& b : rows)
            b = uint8_t(~b);
    tbtest::TiffRecipe recipe;
    recipe.width = c.width;
    recipe.height = c.height;
    recipe.bitsPerSample = 1;
    recipe.photometric = 0;
    recipe.compression = compression;
    recipe.fillOrder = fillOrder;
    recipe.t4Options = compression == 3 ? 4 : 0;
    recipe.rowsPerStrip = c.rowsPerStrip;
    tbtest::WriteTiff(path, recipe, rows);

    // The codec is lossless: the rows must come back as written.
    std::unique_ptr<FaxInput> input = FaxInput::FromTiff(path);
    int16_t failure = 0;
    const std::vector<uint8_t> decoded =
        DecodeRows(*input, compression, c.width, c.height, failure);
    ASSERT_EQ(failure, 0);
    ExpectSameRows(decoded, WhiteAsOnes(rows, c.width), c.width, "the rows written");
    input.reset();

    // libtiff's own 1-D decoders overflow on rows with a change at every pixel (a
    // checkerboard of even width), so those are compared with the rows written only.
    const bool libtiffReadsIt =
        !(compression != 4 && c.pattern == Pattern::Checker && c.width % 2 == 0 && c.width > 8);
    if (libtiffReadsIt) ExpectSameRowsAsLibtiff(path, compression);
}

const StreamCase STREAM_CASES[] = {
    {Pattern::Text, 1728, 64, 16, false},
    {Pattern::Text, 1728, 40, 7, true},
    {Pattern::Text, 2048, 24, 5, false},
    {Pattern::Text, 2560, 20, 3, true},
    {Pattern::Text, 2561, 12, 12, false},
    {Pattern::Text, 4003, 16, 5, false},
    {Pattern::Text, 5200, 6, 2, true},
    {Pattern::Checker, 1, 5, 2, false},
    {Pattern::Checker, 7, 9, 4, false},
    {Pattern::Checker, 8, 9, 4, true},
    {Pattern::Checker, 9, 9, 1, false},
    {Pattern::Checker, 63, 11, 3, true},
    {Pattern::Checker, 64, 4, 4, false},
    {Pattern::Checker, 65, 6, 5, false},
    {Pattern::Checker, 1728, 8, 3, false},
    {Pattern::Checker, 4001, 5, 2, true},
    {Pattern::AllWhite, 17, 6, 4, false},
    {Pattern::AllWhite, 1728, 10, 3, false},
    {Pattern::AllBlack, 15, 6, 4, false},
    {Pattern::AllBlack, 2560, 6, 4, false},
    {Pattern::AllBlack, 4000, 5, 2, false},
    {Pattern::Noise, 131, 33, 8, false},
    {Pattern::Text, 9001, 6, 4, true},
    {Pattern::AllWhite, 65535, 3, 2, false},
    // noise rows of about 8700 changes each, more than MAX_CHANGES
    {Pattern::Noise, 17383, 4, 3, false},
    {Pattern::AllBlack, 65535, 2, 1, false},
};

INSTANTIATE_TEST_SUITE_P(Made, LibtiffFaxStreams,
                         ::testing::Combine(::testing::Values(uint16_t(2), uint16_t(3),
                                                              uint16_t(4)),
                                            ::testing::Values(uint16_t(1), uint16_t(2)),
                                            ::testing::ValuesIn(STREAM_CASES)),
                         [](const auto& info) {
                             return CaseName(std::get<0>(info.param), std::get<1>(info.param),
                                             std::get<2>(info.param));
                         });

// --- Group 3 without fill bits, and two-dimensional ---------------------------------------

// The Group 3 forms libtiff writes besides 1-D with fill bits (T4Options 4): 1-D without fill
// bits (0, what Pillow and `tiffcp -c g3` write), and 2-D with and without them (1 and 5).
// 1-D rows go to the T.4 row decoder, 2-D ones to the 2-D T.4 row decoder.
std::vector<uint8_t> DecodeGroup3Rows(FaxInput& input, uint32_t t4Options, uint32_t width,
                                      uint32_t height, int16_t& failure) {
    const size_t rowBytes = (width + 7) / 8;
    std::vector<uint8_t> rows;
    tb::ReferenceLine line;
    if (tb::InitReferenceLine(line, uint16_t(width)) != 0) throw std::runtime_error("no memory");
    failure = 0;
    try {
        for (uint32_t r = 0; r < height; ++r) {
            std::unique_ptr<uint8_t[]> row(new uint8_t[rowBytes == 0 ? 1 : rowBytes]);
            if (t4Options & 1)
                tb::DecodeFaxRowT4TwoD(input.In(), row.get(), line, uint16_t(width),
                                       FaxInput::Lookups());
            else
                tb::DecodeFaxRow1D(input.In(), row.get(), uint16_t(width), FaxInput::Lookups(),
                                   tb::FaxRowStart::AfterEol, tb::FaxCheck::Strict);
            rows.insert(rows.end(), row.get(), row.get() + rowBytes);
        }
    } catch (const tb::CodecAbort& abort) {
        failure = abort.code;
    }
    tb::FreeReferenceLine(line);
    return rows;
}

class LibtiffGroup3Streams
    : public ::testing::TestWithParam<std::tuple<uint32_t, uint16_t, StreamCase>> {};

TEST_P(LibtiffGroup3Streams, DecodeToTheRowsWrittenAndLibtiffsRows) {
    const auto& [t4Options, fillOrder, c] = GetParam();
    tbtest::TempDir dir;
    const std::string path = dir.File("g3.tif");
    std::vector<uint8_t> rows = tbtest::MakeRows(c.pattern, c.width, c.height, 1, 1, 11);
    if (c.invert)
        for (uint8_t& b : rows)
            b = uint8_t(~b);
    tbtest::TiffRecipe recipe;
    recipe.width = c.width;
    recipe.height = c.height;
    recipe.bitsPerSample = 1;
    recipe.photometric = 0;
    recipe.compression = 3;
    recipe.fillOrder = fillOrder;
    recipe.t4Options = t4Options;
    recipe.rowsPerStrip = c.rowsPerStrip;
    tbtest::WriteTiff(path, recipe, rows);

    std::unique_ptr<FaxInput> input = FaxInput::FromTiff(path);
    int16_t failure = 0;
    const std::vector<uint8_t> decoded =
        DecodeGroup3Rows(*input, t4Options, c.width, c.height, failure);
    ASSERT_EQ(failure, 0);
    ExpectSameRows(decoded, WhiteAsOnes(rows, c.width), c.width, "the rows written");

    const bool libtiffReadsIt = !(c.pattern == Pattern::Checker && c.width % 2 == 0 && c.width > 8);
    if (!libtiffReadsIt) return;
    const tbtest::LibtiffImage image = tbtest::ReadWithLibtiff(path);
    ASSERT_TRUE(image.ok);
    ExpectSameRows(decoded, tbtest::ExpectedPixels(image).rows, c.width, "libtiff's decode");
}

INSTANTIATE_TEST_SUITE_P(Made, LibtiffGroup3Streams,
                         ::testing::Combine(::testing::Values(0u, 1u, 5u),
                                            ::testing::Values(uint16_t(1), uint16_t(2)),
                                            ::testing::ValuesIn(STREAM_CASES)),
                         [](const auto& info) {
                             return "T" + std::to_string(std::get<0>(info.param)) + "_" +
                                    CaseName(3, std::get<1>(info.param), std::get<2>(info.param));
                         });

// Every row a strip decode hands on, one after another.
class CollectedRows : public tb::RowSink {
  public:
    CollectedRows(uint32_t rows, size_t rowBytes) : left_(rows), rowBytes_(rowBytes) {}
    uint32_t RowsLeft() const override { return left_; }
    bool Announce() override { return true; }
    void Deliver(const uint8_t* row, uint32_t length) override {
        EXPECT_GE(length, rowBytes_);
        rows.insert(rows.end(), row, row + rowBytes_);
        --left_;
    }
    tb::DirectRow Direct() const override { return {}; }
    void DeliveredDirect() override {}
    std::vector<uint8_t> rows;

  private:
    uint32_t left_;
    size_t rowBytes_;
};

// The strip rows of both Group 3 forms over whole files of several strips, each strip's rows
// starting where that strip does (and a 2-D strip on a white reference row): the rows libtiff
// decodes, and a stream cut short ends the decode with -576 after the rows it holds.
TEST(Group3Strips, DecodeWholeFilesToLibtiffsRows) {
    for (const auto& [t4Options, kind] :
         {std::pair{0u, tb::RowKind::FaxT4}, std::pair{0u, tb::RowKind::FaxT4Checked},
          std::pair{1u, tb::RowKind::FaxT4TwoD}, std::pair{5u, tb::RowKind::FaxT4TwoD}}) {
        SCOPED_TRACE(t4Options);
        tbtest::TempDir dir;
        const std::string path = dir.File("g3.tif");
        tbtest::TiffRecipe recipe = tbtest::MakeRecipe(1728, 60, 1, 1, 0, 3);
        recipe.t4Options = t4Options;
        recipe.rowsPerStrip = 7;
        tbtest::WriteTiff(path, recipe, tbtest::MakeRows(Pattern::Text, 1728, 60, 1, 1, 4));
        const tbtest::LibtiffImage image = tbtest::ReadWithLibtiff(path);
        ASSERT_TRUE(image.ok);
        const std::vector<uint8_t> expected = tbtest::ExpectedPixels(image).rows;
        const tb::RowFormat format{kind, 216, 1728, 1, false, 7};
        std::unique_ptr<FaxInput> input = FaxInput::FromTiff(path);
        CollectedRows sink(60, 216);
        EXPECT_EQ(tb::DecodeStrips(input->In(), format, sink), 0);
        ExpectSameRows(sink.rows, expected, 1728, "libtiff's decode");

        const tbtest::StripLayout layout = tbtest::ReadStripLayout(path);
        std::vector<uint32_t> counts = layout.byteCounts;
        counts[3] /= 2;
        FaxInput cut(path, layout.offsets, counts, layout.fillOrder);
        CollectedRows partial(60, 216);
        EXPECT_EQ(tb::DecodeStrips(cut.In(), format, partial), ERR_BAD_FILE);
        EXPECT_GE(partial.rows.size(), size_t(21) * 216);
        EXPECT_LT(partial.rows.size(), size_t(28) * 216);
        ExpectSameRows(
            partial.rows,
            std::vector<uint8_t>(expected.begin(), expected.begin() + long(partial.rows.size())),
            1728, "the rows before the cut");
    }
}

// A 2-D T.4 row coded against its reference row, and a 1-D row after it that becomes the next
// reference: the tag bit after each EOL decides.
TEST(Group3TwoD, TagBitsChooseTheCodingAndEveryRowBecomesTheReference) {
    // Width 16. Row 0 (1-D): white 4, black 4, white 8. Row 1 (2-D): V0 V0 V0, a copy of row 0.
    // Row 2 (1-D): white 16. Row 3 (2-D): V0, all white against row 2. No fill, no padding.
    const std::string eol = "000000000001";
    const std::string bits = eol + "1" + "1011" + "011" + "10011" + eol + "0" + "111" + eol + "1" +
                             "101010" + eol + "0" + "1";
    FaxInput input({tbtest::BitBytes(bits)});
    tb::ReferenceLine line;
    ASSERT_EQ(tb::InitReferenceLine(line, 16), 0);
    const std::vector<std::vector<uint8_t>> want = {
        {0xF0, 0xFF}, {0xF0, 0xFF}, {0xFF, 0xFF}, {0xFF, 0xFF}};
    const std::vector<std::vector<uint16_t>> references = {{4, 8, 16}, {4, 8, 16}, {16}, {16}};
    for (size_t r = 0; r < want.size(); ++r) {
        uint8_t row[2] = {0x5A, 0x5A};
        ASSERT_NO_THROW(tb::DecodeFaxRowT4TwoD(input.In(), row, line, 16, FaxInput::Lookups()))
            << r;
        EXPECT_EQ(std::vector<uint8_t>(row, row + 2), want[r]) << r;
        EXPECT_EQ(std::vector<uint16_t>(line.Previous, line.Previous + line.PreviousCount),
                  references[r])
            << r;
    }
    tb::FreeReferenceLine(line);
}

// --- Public sample files ---------------------------------------------------------------

std::string Sample(const char* name) {
    return std::string(TB_TESTDATA_DIR) + "/" + name;
}

TEST(FaxSamples, Testfax4DecodesToLibtiffsRows) {
    TB_NEEDS_SAMPLES();
    // T.6, 2453 pixels wide, one strip of about 39 KB (more than one input buffer).
    ExpectSameRowsAsLibtiff(Sample("testfax4.tiff"), 4);
}

// Two samples with T4Options 0, which a read refuses; their streams still reach the decoders
// here as hostile input. testfax3_bug54_1dnoEOL.tif has 1-D rows without EOLs in 63 strips
// whose pad bits fall between rows; testfax3_bug_513.tiff has two rows 32 pixels wide whose
// runs add up to more than the width (libtiff refuses both). The decoders clip every run and
// stay inside each row, or leave through the codec exit.
TEST(FaxSamples, RefusedT4SamplesStayInsideTheirRows) {
    TB_NEEDS_SAMPLES();
    const struct {
        const char* name;
        uint32_t width, height;
    } samples[] = {{"testfax3_bug54_1dnoEOL.tif", 1728, 2320}, {"testfax3_bug_513.tiff", 32, 2}};
    for (const auto& sample : samples) {
        for (uint16_t compression : {2, 3}) {
            std::unique_ptr<FaxInput> input = FaxInput::FromTiff(Sample(sample.name));
            int16_t failure = -1;
            const std::vector<uint8_t> rows =
                DecodeRows(*input, compression, sample.width, sample.height, failure);
            EXPECT_TRUE(failure == 0 || failure == ERR_BAD_FILE) << sample.name;
            EXPECT_LE(rows.size(), size_t(sample.height) * ((sample.width + 7) / 8));
        }
    }
}

// --- Corrupted and truncated streams ---------------------------------------------------

// Flips random bits of the strip data of libtiff-made fax files and cuts strips short: the
// decoders must end every row inside its bytes or leave through the codec exit (the
// sanitizers watch memory; the decode of each damaged file is bounded by its input).
TEST(FaxCorruption, RandomDamageNeverEscapesTheRow) {
    tbtest::TempDir dir;
    std::mt19937 random(1234);
    for (uint16_t compression : {2, 3, 4}) {
        for (uint32_t width : {13u, 1728u, 2600u}) {
            const std::string path = dir.File("fax.tif");
            const uint32_t height = 24;
            tbtest::TiffRecipe recipe;
            recipe.width = width;
            recipe.height = height;
            recipe.bitsPerSample = 1;
            recipe.photometric = 0;
            recipe.compression = compression;
            recipe.t4Options = compression == 3 ? 4 : 0;
            recipe.rowsPerStrip = 8;
            tbtest::WriteTiff(path, recipe,
                              tbtest::MakeRows(Pattern::Text, width, height, 1, 1, width));
            const std::vector<uint8_t> original = tbtest::ReadFile(path);
            const tbtest::StripLayout layout = tbtest::ReadStripLayout(path);
            for (int trial = 0; trial < 30; ++trial) {
                std::vector<uint8_t> damaged = original;
                std::vector<uint32_t> counts = layout.byteCounts;
                for (size_t s = 0; s < counts.size(); ++s) {
                    if (counts[s] == 0) continue;
                    const int flips = int(random() % 4);
                    for (int f = 0; f < flips; ++f)
                        damaged[layout.offsets[s] + random() % counts[s]] ^=
                            uint8_t(1u << (random() % 8));
                    if (random() % 4 == 0) counts[s] = uint32_t(random() % counts[s]);
                }
                const std::string bad = dir.File("bad.tif");
                tbtest::WriteFile(bad, damaged);
                FaxInput input(bad, layout.offsets, counts, layout.fillOrder);
                int16_t failure = 0;
                const std::vector<uint8_t> rows =
                    DecodeRows(input, compression, width, height, failure);
                EXPECT_TRUE(failure == 0 || failure == ERR_BAD_FILE) << failure;
                EXPECT_LE(rows.size(), size_t(height) * ((width + 7) / 8));
                // Pad bits after the last pixel stay 0 whatever the data.
                if (width % 8 != 0) {
                    for (size_t r = (width + 7) / 8 - 1; r < rows.size(); r += (width + 7) / 8)
                        ASSERT_EQ(rows[r] & (0xFF >> (width % 8)), 0) << r;
                }
            }
        }
    }
}

// A plain fax decoder, written for clarity rather than speed: bit by bit from the bytes (zeros
// past their end), codes matched against the code tables one by one, pixels set one at a
// time, b1 searched from the start of the reference row every time. Its T.6 rows refuse what
// the row decoder refuses: a window that begins with no code, a change left of the one before,
// more changes than the reference line holds, seven zeros that are no EOFB at a row's start.
// Its modified Huffman and T.4 rows are lenient: a window that begins with no code is a run
// of 0 (as long as the colour's first code), runs past the row are clipped.
class PlainFax {
  public:
    PlainFax(const std::vector<uint8_t>& bytes, int32_t width)
        : bytes_(bytes), w_(width), reference_{width} {}

    // One 1-D row (white as 1 bits) into `row`, starting on a byte (modified Huffman) or
    // after any EOLs (T.4).
    void Row1D(std::vector<uint8_t>& row, bool onByte) {
        row.assign(size_t((w_ + 7) / 8), 0);
        if (!onByte) {
            while (Peek(11) == 0 && WithinBytes()) {
                while (Peek(16) == 0 && WithinBytes())
                    bit_ += 16;
                uint32_t window = Peek(16) | 1; // past the stream: stop after the last bit
                while ((window & 0x8000) == 0) {
                    window <<= 1;
                    ++bit_;
                }
                ++bit_;
            }
        }
        int64_t position = 0;
        bool white = true;
        // Runs of 0 from windows of no code make no progress along the row: past the stream
        // the decode stops (and is not compared).
        while (position < w_ && WithinBytes()) {
            const int64_t run = Run(white ? tb::WhiteCodes : tb::BlackCodes, true);
            if (white)
                for (int64_t x = position; x < std::min<int64_t>(position + run, w_); ++x)
                    row[size_t(x / 8)] |= uint8_t(0x80 >> (x % 8));
            position += run;
            white = !white;
        }
        if (onByte) bit_ = (bit_ + 7) / 8 * 8;
    }

    // One T.6 row (white as 1 bits) into `row`; false when the row is refused.
    bool Row2D(std::vector<uint8_t>& row) {
        row.assign(size_t((w_ + 7) / 8), 0);
        std::vector<int32_t> current;
        const auto record = [&](int32_t x) {
            if (int32_t(current.size()) >= tb::ReferenceCapacity(uint16_t(w_))) return false;
            current.push_back(x);
            return true;
        };
        const auto paint = [&](int32_t from, int32_t to) {
            for (int32_t x = std::max(from, 0); x < std::min(to, w_); ++x)
                row[size_t(x / 8)] |= uint8_t(0x80 >> (x % 8));
        };
        const auto clamp = [&](int64_t x) { return int32_t(std::clamp<int64_t>(x, 0, w_)); };
        bool white = true;
        int32_t a0 = -1, at = 0;
        while (a0 < w_) {
            if (Peek(7) == 0) {
                if (a0 != -1 || Peek(24) != 0x1001) return false;
                bit_ = (bit_ + 24 + 7) / 8 * 8;
                reference_ = {w_};
                continue;
            }
            const int mode = Match(tb::ModeCodes, tb::MODE_CODE_ENTRIES, 7);
            if (mode < 0) return false;
            bit_ += tb::ModeCodes[mode].Length;
            if (mode == tb::MODE_HORIZONTAL) {
                for (int i = 0; i < 2; ++i) {
                    const bool whiteRun = white == (i == 0);
                    const int64_t run = Run(whiteRun ? tb::WhiteCodes : tb::BlackCodes, false);
                    if (run < 0) return false;
                    if (whiteRun) paint(at, int32_t(std::min<int64_t>(at + run, w_)));
                    at = clamp(at + run);
                    if (!record(at)) return false;
                }
                a0 = at;
                continue;
            }
            size_t j = white ? 0 : 1;
            while (j < reference_.size() && reference_[j] <= a0)
                j += 2;
            const int32_t b1 = j < reference_.size() ? clamp(reference_[j]) : w_;
            if (mode == tb::MODE_PASS) {
                const int32_t b2 = j + 1 < reference_.size() ? clamp(reference_[j + 1]) : w_;
                if (white) paint(at, b2);
                a0 = at = b2;
                continue;
            }
            const int32_t a1 = b1 + 3 - mode;
            if (a1 < std::max(a0, 0)) return false;
            if (white) paint(at, clamp(a1));
            a0 = at = clamp(a1);
            if (!record(a0)) return false;
            white = !white;
        }
        reference_ = current;
        return true;
    }
    // Whether every bit the decode looked at came from the bytes.
    bool WithinBytes() const { return furthest_ <= 8 * uint64_t(bytes_.size()); }

  private:
    uint32_t Peek(int n) {
        furthest_ = std::max(furthest_, bit_ + uint64_t(n));
        uint32_t v = 0;
        for (int i = 0; i < n; ++i) {
            const uint64_t b = bit_ + uint64_t(i);
            v = v << 1 | (b / 8 < bytes_.size() ? (bytes_[size_t(b / 8)] >> (7 - b % 8)) & 1 : 0);
        }
        return v;
    }
    // The entry of `codes` whose code the next bits begin with, or -1 (the codes of one table
    // are prefix-free).
    int Match(const tb::CodeEntry* codes, int count, int longest) {
        const uint32_t window = Peek(longest);
        for (int i = 0; i < count; ++i)
            if ((window >> (longest - codes[i].Length)) == codes[i].Code) return i;
        return -1;
    }
    // Make-up codes and the terminating code after them; for a window of no code -1, or when
    // lenient a run of 0 taking the bits of the colour's first code. A run stops growing at
    // 2^17, past every width.
    int64_t Run(const tb::CodeEntry* codes, bool lenient) {
        int64_t run = 0;
        for (;;) {
            const int i = Match(codes, tb::CODE_TABLE_ENTRIES, tb::RUN_WINDOW_BITS);
            if (i < 0 && lenient) {
                bit_ += codes[0].Length;
                return run;
            }
            if (i < 0) return -1;
            bit_ += codes[i].Length;
            if (i < tb::FIRST_MAKEUP_INDEX) return run + i;
            run = std::min<int64_t>(run + tb::RunOfIndex(i), 1 << 17);
        }
    }

    const std::vector<uint8_t>& bytes_;
    const int32_t w_;
    std::vector<int32_t> reference_;
    uint64_t bit_ = 0;
    uint64_t furthest_ = 0;
};

// libtiff's T.6 streams of several pictures, whole and with random bits flipped: the row
// decoder gives the plain decoder's rows and refuses the row it refuses, as long as the plain
// decoder looked at no bit past the stream.
TEST(FaxCorruption, T6RowsAndRefusalsMatchAPlainDecoder) {
    tbtest::TempDir dir;
    std::mt19937 random(2027);
    int refused = 0, compared = 0;
    for (const Pattern pattern : {Pattern::Text, Pattern::Noise, Pattern::Checker, Pattern::Photo})
        for (const uint32_t width : {13u, 200u, 1728u}) {
            const uint32_t height = 24;
            const std::string path = dir.File("t6.tif");
            tbtest::TiffRecipe recipe = tbtest::MakeRecipe(width, height, 1, 1, 0, 4);
            recipe.rowsPerStrip = height;
            tbtest::WriteTiff(path, recipe, tbtest::MakeRows(pattern, width, height, 1, 1, 11));
            const tbtest::StripLayout layout = tbtest::ReadStripLayout(path);
            ASSERT_EQ(layout.offsets.size(), 1u);
            const std::vector<uint8_t> file = tbtest::ReadFile(path);
            const std::vector<uint8_t> strip(file.begin() + layout.offsets[0],
                                             file.begin() + layout.offsets[0] +
                                                 layout.byteCounts[0]);
            for (int trial = 0; trial < 12; ++trial) {
                std::vector<uint8_t> damaged = strip;
                for (int f = 0; f < trial % 4; ++f)
                    damaged[random() % damaged.size()] ^= uint8_t(1u << (random() % 8));
                PlainFax plain(damaged, int32_t(width));
                FaxInput input({damaged});
                tb::ReferenceLine line;
                ASSERT_EQ(tb::InitReferenceLine(line, uint16_t(width)), 0);
                std::vector<uint8_t> want;
                for (uint32_t r = 0; r < height; ++r) {
                    const bool accepted = plain.Row2D(want);
                    if (!plain.WithinBytes()) break;
                    std::vector<uint8_t> got((width + 7) / 8);
                    int16_t failure = 0;
                    try {
                        tb::DecodeFaxRow2D(input.In(), got.data(), line, uint16_t(width),
                                           FaxInput::Lookups());
                    } catch (const tb::CodecAbort& abort) {
                        failure = abort.code;
                    }
                    ++compared;
                    if (!accepted) {
                        EXPECT_EQ(failure, ERR_BAD_FILE)
                            << width << " trial " << trial << " row " << r;
                        ++refused;
                        break;
                    }
                    ASSERT_EQ(failure, 0) << width << " trial " << trial << " row " << r;
                    ASSERT_EQ(got, want) << width << " trial " << trial << " row " << r;
                }
                tb::FreeReferenceLine(line);
            }
        }
    // The damage reaches both outcomes.
    EXPECT_GT(refused, 10);
    EXPECT_GT(compared, 1000);
}

// The same for modified Huffman and T.4 streams (with fill bits): their rows are lenient, so
// damaged streams decode to the plain decoder's rows until it looks past the stream.
TEST(FaxCorruption, OneDimensionalRowsMatchAPlainDecoder) {
    tbtest::TempDir dir;
    std::mt19937 random(2028);
    int compared = 0;
    for (const uint16_t compression : {uint16_t(2), uint16_t(3)})
        for (const Pattern pattern : {Pattern::Text, Pattern::Noise, Pattern::Photo})
            for (const uint32_t width : {13u, 200u, 1728u}) {
                const uint32_t height = 24;
                const std::string path = dir.File("g3.tif");
                tbtest::TiffRecipe recipe = tbtest::MakeRecipe(width, height, 1, 1, 0, compression);
                recipe.rowsPerStrip = height;
                recipe.t4Options = compression == 3 ? 4 : 0;
                tbtest::WriteTiff(path, recipe, tbtest::MakeRows(pattern, width, height, 1, 1, 12));
                const tbtest::StripLayout layout = tbtest::ReadStripLayout(path);
                ASSERT_EQ(layout.offsets.size(), 1u);
                const std::vector<uint8_t> file = tbtest::ReadFile(path);
                const std::vector<uint8_t> strip(file.begin() + layout.offsets[0],
                                                 file.begin() + layout.offsets[0] +
                                                     layout.byteCounts[0]);
                for (int trial = 0; trial < 12; ++trial) {
                    std::vector<uint8_t> damaged = strip;
                    for (int f = 0; f < trial % 4; ++f)
                        damaged[random() % damaged.size()] ^= uint8_t(1u << (random() % 8));
                    PlainFax plain(damaged, int32_t(width));
                    FaxInput input({damaged});
                    std::vector<uint8_t> want;
                    for (uint32_t r = 0; r < height; ++r) {
                        plain.Row1D(want, compression == 2);
                        if (!plain.WithinBytes()) break;
                        std::vector<uint8_t> got((width + 7) / 8);
                        ASSERT_NO_THROW(tb::DecodeFaxRow1D(
                            input.In(), got.data(), uint16_t(width), FaxInput::Lookups(),
                            tbtest::FaxStart(VariantOf(compression))))
                            << width << " trial " << trial << " row " << r;
                        ASSERT_EQ(got, want) << width << " trial " << trial << " row " << r;
                        ++compared;
                    }
                }
            }
    EXPECT_GT(compared, 1000);
}

} // namespace
