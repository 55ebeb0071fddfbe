// GetBitmapInfo against libtiff: for files libtiff writes and for the public sample files
// (and their big-endian copies made by tiffcp -B), the result follows from the fields libtiff
// reads, and width, height and depth agree with libtiff for every file the filter accepts.
// Every truncation of the sample files is probed as well, under the sanitizers.
#include <gtest/gtest.h>
#include <tiffio.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "tests/oracle/read_check.h"
#include "tests/support/tiff_oracle.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;

// The fields of the first directory as libtiff reads them.
struct LibtiffFields {
    bool opened = false;
    uint32_t width = 0, height = 0;
    uint16_t bits = 1, samples = 1, photometric = 1, compression = 1, planar = 1, predictor = 1;
    uint32_t t4Options = 0;
    bool strips = false; // StripOffsets (tiled files have TileOffsets instead)
    uint16_t sampleFormat = 1, inkSet = 1;
};

void Quiet(const char*, const char*, va_list) {}

LibtiffFields ReadFields(const std::string& path) {
    TIFFSetErrorHandler(Quiet);
    TIFFSetWarningHandler(Quiet);
    LibtiffFields f;
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    if (tif == nullptr) return f;
    f.opened = true;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &f.width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &f.height);
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &f.bits);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &f.samples);
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &f.compression);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &f.planar);
    TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &f.photometric);
    if (f.compression == COMPRESSION_LZW || f.compression == COMPRESSION_ADOBE_DEFLATE ||
        f.compression == COMPRESSION_DEFLATE || f.compression == COMPRESSION_LZMA ||
        f.compression == COMPRESSION_ZSTD)
        TIFFGetField(tif, TIFFTAG_PREDICTOR, &f.predictor);
    if (f.compression == COMPRESSION_CCITTFAX3)
        TIFFGetField(tif, TIFFTAG_GROUP3OPTIONS, &f.t4Options);
    f.strips = !TIFFIsTiled(tif);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &f.sampleFormat);
    TIFFGetFieldDefaulted(tif, TIFFTAG_INKSET, &f.inkSet);
    TIFFClose(tif);
    return f;
}

// The kinds beyond the contract's that the read plan reads, in libtiff's terms: strips or
// tiles of unsigned samples of 1 to 16, 24 or 32 bits, grey, palette (one sample of up to 8
// bits), RGB or CMYK with or without extra samples, chunky or in planes, uncompressed,
// PackBits, LZW, Deflate, LZMA or Zstandard (their predictor at 8, 16 and 32 bits); fax codes
// for bilevel strips; JPEG of 8-bit grey, RGB, YCbCr or CMYK samples and WebP of three or four
// 8-bit RGB samples, chunky.
bool PlanReads(const LibtiffFields& f) {
    const bool fax = f.compression == 2 || f.compression == 4 ||
                     (f.compression == 3 && (f.t4Options == 4 || f.t4Options == 0));
    const bool lzw = f.compression == 5;
    if (f.compression == 7 || f.compression == 50001) {
        if (f.bits != 8 || f.planar != 1 || f.width > 65535 || f.height > 65535) return false;
        if (f.compression == 50001) return f.photometric == 2 && (f.samples == 3 || f.samples == 4);
        switch (f.photometric) {
        case 0:
        case 1:
            return f.samples == 1;
        case 2:
        case 6:
            return f.samples == 3;
        case 5:
            return f.samples == 4 && f.inkSet == 1;
        default:
            return false;
        }
    }
    // Deflate (both numbers), LZMA and Zstandard, through their libraries.
    const bool library = f.compression == 8 || f.compression == 32946 || f.compression == 34925 ||
                         f.compression == 50000;
    if (!fax && !lzw && !library && f.compression != 1 && f.compression != 32773) return false;
    if (f.width > 65535 || f.height > 65535 || f.sampleFormat != 1) return false;
    const bool bitsRead = (f.bits >= 1 && f.bits <= 16) || f.bits == 24 || f.bits == 32;
    if (!bitsRead || f.samples == 0 || f.samples > 16) return false;
    if ((lzw || library) && f.predictor != 1 &&
        !(f.predictor == 2 && (f.bits == 8 || f.bits == 16 || f.bits == 32)))
        return false;
    if (fax) return f.samples == 1 && f.bits == 1 && f.strips && f.photometric != 2;
    switch (f.photometric) {
    case 0:
    case 1:
        return true;
    case 2:
        return f.samples >= 3;
    case 3:
        return f.samples == 1 && f.bits <= 8;
    case 5:
        return f.samples >= 4 && f.inkSet == 1;
    default:
        return false;
    }
}

// The bitmap a read of such a file takes: 1 bit for single bilevel grey or palette samples,
// 8 for grey and palette, 24 for colour.
uint16_t PlanDepth(const LibtiffFields& f) {
    const bool grey = f.photometric <= 1 || f.photometric == 3;
    if (grey) return f.bits == 1 && f.samples == 1 ? 1 : 8;
    return 24;
}

int32_t ContractResult(const LibtiffFields& f);

// What the filter's contract makes of those fields, and the plan beyond it.
int32_t ExpectedResult(const LibtiffFields& f) {
    const int32_t contract = ContractResult(f);
    return contract != 0 && PlanReads(f) ? 0 : contract;
}

// What the filter's contract makes of those fields.
int32_t ContractResult(const LibtiffFields& f) {
    // 24 stands for three 8-bit samples only; samples of 24 bits have no table.
    const uint16_t sampleDepth = f.samples == 3 && f.bits == 8 ? 24 : f.bits == 24 ? 0 : f.bits;
    int32_t code = ERR_BAD_FILE;
    if (f.compression == 3 &&
        (f.t4Options == 4 || f.t4Options == 0 || f.t4Options == 1 || f.t4Options == 5) &&
        f.strips) {
        code = 12;
    } else if (f.strips) {
        const bool bilevel = sampleDepth == 1, grey = sampleDepth >= 4 && sampleDepth <= 6;
        const bool bytes = sampleDepth == 8, rgb = sampleDepth == 24;
        if (bilevel || grey || bytes || rgb) code = ERR_UNSUPPORTED;
        const bool none = f.compression == 1, packbits = f.compression == 32773,
                   lzw = f.compression == 5;
        if ((none || packbits) && (bilevel || grey || bytes)) code = 1;
        if (bilevel && (f.compression == 2 || f.compression == 4)) code = 1;
        if (lzw && bytes) code = 1;
        if ((none || lzw) && rgb) {
            const bool predictorOk = !lzw || f.predictor == 1 || f.predictor == 2;
            code = predictorOk && f.samples == 3 && f.photometric == 2 && f.planar == 1
                       ? 1
                       : ERR_UNSUPPORTED;
        }
    }
    // Every decoder but the RGB ones places one sample per pixel.
    if (code == 1 && sampleDepth != 24 && f.samples != 1) code = ERR_UNSUPPORTED;
    if (code == 12 && f.samples != 1) code = ERR_UNSUPPORTED;
    if (code > 0) return 0;
    if (code == ERR_UNSUPPORTED) {
        if (f.samples == 1 && f.bits == 1) return ERR_UNSUPPORTED_BILEVEL;
        if (f.samples == 1 && f.bits == 4) return ERR_UNSUPPORTED_4BIT;
        if (f.samples == 1 && f.bits == 8) return ERR_UNSUPPORTED_8BIT;
        if (f.samples == 3 && f.bits == 8) return ERR_UNSUPPORTED_RGB;
    }
    return code;
}

uint16_t ExpectedDepth(const LibtiffFields& f) {
    if (f.bits == 1) return 1;
    if (f.bits == 8 && f.samples == 3) return 24;
    // Colour of any sample size, with or without extra samples.
    const bool colour = f.photometric == 2 || f.photometric == 5 || f.photometric == 6;
    return colour && f.samples >= 3 ? 24 : 8;
}

struct Probed {
    int32_t result;
    InfoRecord record;
};

Probed Probe(const std::string& path) {
    tbtest::FileBlock block(path);
    Probed p{0, {0, 0, 0}};
    p.result = GetBitmapInfo(block, &p.record);
    return p;
}

// Compares one file with libtiff's view of it.
void CheckAgainstLibtiff(const std::string& path) {
    SCOPED_TRACE(path);
    const LibtiffFields f = ReadFields(path);
    ASSERT_TRUE(f.opened);
    const Probed p = Probe(path);
    const int32_t expected = ExpectedResult(f);
    EXPECT_EQ(p.result, expected);
    // The directory was read whole: the size is libtiff's, in 16 bits.
    EXPECT_EQ(p.record.Width, uint16_t(f.width));
    EXPECT_EQ(p.record.Height, uint16_t(f.height));
    // An accepted file is answered with its plan's bitmap; the contract's kinds keep theirs.
    EXPECT_EQ(p.record.Depth,
              expected == 0 && ContractResult(f) != 0 ? PlanDepth(f) : ExpectedDepth(f));
    if (expected == 0) {
        // An accepted file is one libtiff decodes to the size the filter reports, or one whose
        // data libtiff finds damaged and the filter's read refuses as damaged.
        const tbtest::LibtiffImage image = tbtest::ReadWithLibtiff(path);
        if (image.ok) {
            EXPECT_EQ(image.width, p.record.Width);
            EXPECT_EQ(image.height, p.record.Height);
        } else {
            tbtest::TestBitmap bitmap(int32_t(p.record.Width), int32_t(p.record.Height),
                                      p.record.Depth);
            EXPECT_EQ(tbtest::ReadInto(path, bitmap), ERR_BAD_FILE);
        }
    }
}

std::vector<fs::path> SampleFiles() {
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(TB_TESTDATA_DIR)) {
        const std::string ext = e.path().extension().string();
        if (e.is_regular_file() && (ext == ".tif" || ext == ".tiff")) files.push_back(e.path());
    }
    std::sort(files.begin(), files.end());
    return files;
}

TEST(InfoOracle, SampleFilesAgreeWithLibtiff) {
    TB_NEEDS_SAMPLES();
    const std::vector<fs::path> files = SampleFiles();
    ASSERT_GT(files.size(), 20u);
    for (const fs::path& file : files)
        CheckAgainstLibtiff(file.string());
}

// Results the contract fixes for particular samples, whatever the model above says.
TEST(InfoOracle, KnownSampleResults) {
    TB_NEEDS_SAMPLES();
    struct Case {
        const char* file;
        int32_t result;
        uint16_t width, height, depth;
    } cases[] = {
        {"palette-1c-4b.tiff", 0, 157, 151, 8},
        {"palette-1c-8b.tiff", 0, 157, 151, 8},
        {"miniswhite-1c-1b.tiff", 0, 157, 151, 1},
        {"rgb-3c-8b.tiff", 0, 157, 151, 24},
        {"quad-lzw-compat.tiff", 0, 512, 384, 24},
        {"testfax4.tiff", 0, 2453, 3369, 1},
        {"rgb-3c-16b.tiff", 0, 157, 151, 24},
        {"minisblack-1c-16b.tiff", 0, 157, 151, 8},
        {"lzw-single-strip.tiff", 0, 7795, 3122, 1},
        {"testfax3_bug54_1dnoEOL.tif", 0, 1728, 2320, 1},
        {"32bpp-None.tiff", 0, 162, 20, 24},
        {"32bpp-None-jpeg.tiff", 0, 162, 20, 24},
        {"tiff_with_subifd_chain.tif", 0, 1024, 512, 8},
        {"deflate-last-strip-extra-data.tiff", 0, 500, 500, 8},
        {"minisblack-2c-8b-alpha.tiff", 0, 64, 64, 8},
        {"quad-tile.jpg.tiff", 0, 512, 384, 24},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const Probed p = Probe(std::string(TB_TESTDATA_DIR) + "/" + c.file);
        EXPECT_EQ(p.result, c.result);
        EXPECT_EQ(p.record.Width, c.width);
        EXPECT_EQ(p.record.Height, c.height);
        EXPECT_EQ(p.record.Depth, c.depth);
    }
}

// Big-endian copies made by libtiff's tiffcp give the result and record of their originals.
TEST(InfoOracle, BigEndianCopiesOfTheSamples) {
    TB_NEEDS_SAMPLES();
    tbtest::TempDir dir;
    size_t copied = 0;
    for (const fs::path& file : SampleFiles()) {
        const std::string twin = dir.File(file.filename().string());
        const std::string command =
            "tiffcp -B '" + file.string() + "' '" + twin + "' >/dev/null 2>&1";
        if (std::system(command.c_str()) != 0 || !tbtest::FileExists(twin)) continue;
        const std::vector<uint8_t> bytes = tbtest::ReadFile(twin);
        if (bytes.size() < 8 || bytes[0] != 'M') continue;
        ++copied;
        SCOPED_TRACE(file.filename().string());
        CheckAgainstLibtiff(twin);
        const Probed original = Probe(file.string());
        const Probed copy = Probe(twin);
        // tiffcp rewrites the directory; only a file whose fields it keeps must agree.
        const LibtiffFields a = ReadFields(file.string()), b = ReadFields(twin);
        if (a.compression == b.compression && a.samples == b.samples &&
            a.t4Options == b.t4Options && a.strips == b.strips) {
            EXPECT_EQ(copy.result, original.result);
            EXPECT_EQ(copy.record.Width, original.record.Width);
            EXPECT_EQ(copy.record.Height, original.record.Height);
            EXPECT_EQ(copy.record.Depth, original.record.Depth);
        }
    }
    EXPECT_GT(copied, 15u);
}

// Files libtiff writes, in both byte orders, over the kinds of image the filter reads and
// a spread of those it refuses.
TEST(InfoOracle, FilesWrittenByLibtiff) {
    struct Kind {
        uint16_t bits, samples, photometric, compression, predictor, planar, fillOrder;
        uint32_t t4Options;
    };
    const Kind kinds[] = {
        {1, 1, 1, 1, 1, 1, 1, 0},     {1, 1, 0, 1, 1, 1, 2, 0},     {1, 1, 0, 2, 1, 1, 1, 0},
        {1, 1, 0, 3, 1, 1, 1, 4},     {1, 1, 0, 3, 1, 1, 1, 0},     {1, 1, 0, 3, 1, 1, 1, 5},
        {1, 1, 0, 4, 1, 1, 1, 0},     {1, 1, 1, 32773, 1, 1, 1, 0}, {1, 1, 1, 5, 1, 1, 1, 0},
        {1, 1, 3, 1, 1, 1, 1, 0},     {2, 1, 1, 1, 1, 1, 1, 0},     {4, 1, 1, 1, 1, 1, 1, 0},
        {4, 1, 3, 32773, 1, 1, 1, 0}, {4, 1, 0, 5, 1, 1, 1, 0},     {8, 1, 1, 1, 1, 1, 1, 0},
        {8, 1, 3, 1, 1, 1, 1, 0},     {8, 1, 0, 32773, 1, 1, 1, 0}, {8, 1, 1, 5, 1, 1, 1, 0},
        {8, 1, 1, 5, 2, 1, 1, 0},     {8, 2, 1, 1, 1, 1, 1, 0},     {8, 2, 1, 1, 1, 2, 1, 0},
        {8, 3, 2, 1, 1, 1, 1, 0},     {8, 3, 2, 5, 1, 1, 1, 0},     {8, 3, 2, 5, 2, 1, 1, 0},
        {8, 3, 2, 1, 1, 2, 1, 0},     {8, 3, 2, 32773, 1, 1, 1, 0}, {8, 3, 2, 5, 1, 2, 1, 0},
        {8, 4, 2, 1, 1, 1, 1, 0},     {16, 1, 1, 1, 1, 1, 1, 0},    {16, 3, 2, 1, 1, 1, 1, 0},
        {16, 1, 1, 5, 2, 1, 1, 0},    {4, 3, 2, 1, 1, 1, 1, 0},
    };
    tbtest::TempDir dir;
    int index = 0;
    for (const Kind& k : kinds) {
        for (bool big : {false, true}) {
            tbtest::TiffRecipe recipe =
                tbtest::MakeRecipe(37, 11, k.bits, k.samples, k.photometric, k.compression);
            recipe.predictor = k.predictor;
            recipe.planar = k.planar;
            recipe.fillOrder = k.fillOrder;
            recipe.t4Options = k.t4Options;
            recipe.rowsPerStrip = 4;
            recipe.bigEndian = big;
            if (k.photometric == 3) recipe.colorMap = tbtest::MakeColorMap(k.bits, 7);
            const std::string path = dir.File(tbtest::Concat("w", std::to_string(index++), ".tif"));
            std::vector<uint8_t> rows;
            if (k.bits <= 8) {
                rows =
                    tbtest::MakeRows(k.bits == 1 ? tbtest::Pattern::Text : tbtest::Pattern::Photo,
                                     recipe.width, recipe.height, k.bits, k.samples, 3);
            } else {
                rows.resize(size_t(recipe.width) * recipe.height * k.samples * k.bits / 8);
                for (size_t i = 0; i < rows.size(); ++i)
                    rows[i] = uint8_t(i * 7);
            }
            tbtest::WriteTiff(path, recipe, rows);
            CheckAgainstLibtiff(path);
        }
    }
}

// Every prefix of every sample that ends inside the header, the directory or the values just
// around it, and a spread of longer ones: no crash, no read outside a buffer, a result from
// the contract's set, and the full file's answer once the directory is whole.
TEST(InfoOracle, TruncatedSamples) {
    TB_NEEDS_SAMPLES();
    const std::set<int32_t> allowed = {0,
                                       ERR_BAD_FILE,
                                       ERR_NO_MEMORY,
                                       ERR_UNSUPPORTED,
                                       ERR_UNSUPPORTED_BILEVEL,
                                       ERR_UNSUPPORTED_4BIT,
                                       ERR_UNSUPPORTED_8BIT,
                                       ERR_UNSUPPORTED_RGB};
    tbtest::TempDir dir;
    for (const fs::path& file : SampleFiles()) {
        SCOPED_TRACE(file.filename().string());
        const std::vector<uint8_t> bytes = tbtest::ReadFile(file.string());
        ASSERT_GE(bytes.size(), 8u);
        const Probed whole = Probe(file.string());
        const bool big = bytes[0] == 'M';
        auto get = [&](size_t at, size_t n) {
            uint32_t v = 0;
            for (size_t i = 0; i < n && at + i < bytes.size(); ++i)
                v |= uint32_t(bytes[at + i]) << (8 * (big ? n - 1 - i : i));
            return v;
        };
        const uint32_t ifd = get(4, 4);
        const uint32_t entries = get(ifd, 2);
        std::set<size_t> lengths;
        const auto around = [&](size_t from, size_t to) {
            for (size_t n = from >= 16 ? from - 16 : 0; n <= to + 16; ++n)
                lengths.insert(n);
        };
        // The header, the directory, and BitsPerSample's values when they lie elsewhere: the
        // parse reads nothing more.
        around(0, 8);
        size_t needed = size_t(ifd) + 2 + 12 * size_t(entries);
        around(ifd, needed);
        for (uint32_t i = 0; i < entries; ++i) {
            const size_t entry = ifd + 2 + 12 * size_t(i);
            if (get(entry, 2) != 258 || get(entry + 4, 4) * 2 <= 4) continue;
            const size_t values = get(entry + 8, 4), end = values + 2 * get(entry + 4, 4);
            around(values, end);
            needed = std::max(needed, end);
        }
        for (size_t n = 0; n < bytes.size(); n += bytes.size() / 97 + 1)
            lengths.insert(n);

        const std::string path = dir.File("cut.tif");
        tbtest::WriteFile(path, bytes);
        // Longest first, so each length is one truncation of the same file.
        for (auto it = lengths.rbegin(); it != lengths.rend(); ++it) {
            const size_t n = *it;
            if (n >= bytes.size()) continue;
            ASSERT_EQ(truncate(path.c_str(), off_t(n)), 0);
            const Probed p = Probe(path);
            ASSERT_TRUE(allowed.count(p.result)) << n << ": " << p.result;
            ASSERT_TRUE(p.record.Depth == 0 || p.record.Depth == 1 || p.record.Depth == 8 ||
                        p.record.Depth == 24)
                << n;
            if (n >= needed) {
                ASSERT_EQ(p.result, whole.result) << n;
                ASSERT_EQ(p.record.Width, whole.record.Width) << n;
            }
        }
    }
}

} // namespace
