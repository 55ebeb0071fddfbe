// TbDescribeFile against libtiff: files of every kind the read plan reads and refuses, made
// with libtiff or byte by byte, and the public samples. What the description says of the
// directory is what libtiff's tags say; its result and depth are GetBitmapInfo's; a file it
// calls read is read by ReadBitmap into a bitmap of its depth, and one it does not is refused
// with a reason; pages are counted as libtiff counts directories, loops included.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/support/test_support.h"
#include "tests/support/tiff_bytes.h"

namespace {

using tbtest::TiffBytes;

FileDescription Describe(const std::string& path, int32_t* result = nullptr) {
    FileDescription d{};
    d.Size = sizeof d;
    tbtest::FileBlock block(path);
    const int32_t r = TbDescribeFile(block, &d);
    if (result != nullptr) *result = r;
    return d;
}

// What libtiff's tags say of the first directory, and how many directories it counts.
struct LibtiffTags {
    uint32_t width = 0, height = 0;
    uint16_t bits = 1, samples = 1, compression = 1, planar = 1, orientation = 0, unit = 0;
    uint16_t photometric = 0xFFFF;
    bool tiled = false;
    uint32_t tileWidth = 0, tileLength = 0;
    float xResolution = 0, yResolution = 0;
    uint32_t pages = 0;
};

LibtiffTags TagsOf(const std::string& path) {
    LibtiffTags t;
    TIFFSetWarningHandler(nullptr);
    TIFFSetErrorHandler(nullptr);
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    if (tif == nullptr) return t;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &t.width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &t.height);
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &t.bits);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &t.samples);
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &t.compression);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &t.planar);
    TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &t.photometric);
    TIFFGetField(tif, TIFFTAG_ORIENTATION, &t.orientation);
    TIFFGetField(tif, TIFFTAG_RESOLUTIONUNIT, &t.unit);
    TIFFGetField(tif, TIFFTAG_XRESOLUTION, &t.xResolution);
    TIFFGetField(tif, TIFFTAG_YRESOLUTION, &t.yResolution);
    t.tiled = TIFFIsTiled(tif) != 0;
    TIFFGetField(tif, TIFFTAG_TILEWIDTH, &t.tileWidth);
    TIFFGetField(tif, TIFFTAG_TILELENGTH, &t.tileLength);
    t.pages = TIFFNumberOfDirectories(tif);
    TIFFClose(tif);
    return t;
}

// The record is packed: its fields are taken by value.
double Ratio(uint32_t numerator, uint32_t denominator) {
    return denominator == 0 ? 0.0 : double(numerator) / double(denominator);
}

// The description's fields against libtiff's, and its answer against GetBitmapInfo's.
void ExpectAsLibtiffAndProbe(const std::string& path, const FileDescription& d) {
    const LibtiffTags t = TagsOf(path);
    EXPECT_EQ(d.Width, t.width);
    EXPECT_EQ(d.Height, t.height);
    EXPECT_EQ(d.BitsPerSample, t.bits);
    EXPECT_EQ(d.SamplesPerPixel, t.samples);
    EXPECT_EQ(d.Compression, t.compression);
    // libtiff gives fax images without the tag a photometric interpretation of its own.
    if (d.Photometric != 0xFFFF) {
        EXPECT_EQ(d.Photometric, t.photometric);
    }
    EXPECT_EQ(d.Planes, t.planar == 2 ? t.samples : 1);
    EXPECT_EQ(d.Layout, t.tiled ? TB_LAYOUT_TILES : TB_LAYOUT_STRIPS);
    if (t.tiled) {
        EXPECT_EQ(d.ChunkWidth, t.tileWidth);
        EXPECT_EQ(d.ChunkLength, t.tileLength);
    }
    EXPECT_EQ(d.Orientation, t.orientation);
    EXPECT_EQ(d.ResolutionUnit, t.unit);
    EXPECT_NEAR(Ratio(d.XResolution[0], d.XResolution[1]), t.xResolution, 1e-3);
    EXPECT_NEAR(Ratio(d.YResolution[0], d.YResolution[1]), t.yResolution, 1e-3);
    EXPECT_EQ(d.Pages, t.pages);

    InfoRecord info{};
    tbtest::FileBlock block(path);
    EXPECT_EQ(d.Result, GetBitmapInfo(block, &info));
    if (d.Result == 0) {
        EXPECT_EQ(d.Depth, info.Depth);
    }
}

// Whether ReadBitmap reads the file into a bitmap of the described depth.
int32_t ReadAtDepth(const std::string& path, const FileDescription& d) {
    if (d.Depth == 0 || d.Width == 0 || d.Height == 0) return ERR_UNSUPPORTED;
    tbtest::TestBitmap bitmap(int32_t(d.Width), int32_t(d.Height), d.Depth);
    tbtest::FileBlock block(path);
    ProgressRecord record{nullptr, 0};
    return ReadBitmap(block, &bitmap.desc, &record);
}

// A file written with libtiff: one or more pages of a small image with the given tags.
struct Made {
    const char* name;
    uint16_t bits, samples, photometric, compression;
    uint16_t planar = 1, sampleFormat = 1, extra = 0; // extra: the ExtraSamples kind, 0 none
    uint32_t tile = 0;                                // tile side, 0 for strips
    uint16_t orientation = 0, unit = 0;
    float resolution = 0;
    uint16_t pages = 1;
    uint16_t predictor = 1;
    // What the description must say.
    uint16_t kind;
    bool read;
    const char* whyPart; // a part of the refusal's reason, or ""
};

void WriteMade(const std::string& path, const Made& m, const char* mode = "w") {
    TIFF* tif = TIFFOpen(path.c_str(), mode);
    ASSERT_NE(tif, nullptr);
    const uint32_t width = 40, height = 24;
    for (uint16_t page = 0; page < m.pages; ++page) {
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width);
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, height);
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, m.bits);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, m.samples);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, m.photometric);
        TIFFSetField(tif, TIFFTAG_COMPRESSION, m.compression);
        TIFFSetField(tif, TIFFTAG_PLANARCONFIG, m.planar);
        TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, m.sampleFormat);
        if (m.predictor != 1) TIFFSetField(tif, TIFFTAG_PREDICTOR, m.predictor);
        if (m.photometric == PHOTOMETRIC_YCBCR) TIFFSetField(tif, TIFFTAG_YCBCRSUBSAMPLING, 1, 1);
        if (m.extra != 0) {
            const uint16_t kinds[1] = {m.extra};
            TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, kinds);
        }
        if (m.orientation != 0) TIFFSetField(tif, TIFFTAG_ORIENTATION, m.orientation);
        if (m.unit != 0) TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, m.unit);
        if (m.resolution != 0) {
            TIFFSetField(tif, TIFFTAG_XRESOLUTION, m.resolution);
            TIFFSetField(tif, TIFFTAG_YRESOLUTION, m.resolution / 2);
        }
        if (m.photometric == PHOTOMETRIC_PALETTE) {
            std::vector<uint16_t> map(size_t(1) << m.bits, 0x8000);
            TIFFSetField(tif, TIFFTAG_COLORMAP, map.data(), map.data(), map.data());
        }
        const uint32_t planes = m.planar == 2 ? m.samples : 1;
        const uint32_t samplesInChunk = m.planar == 2 ? 1 : m.samples;
        if (m.tile != 0) {
            TIFFSetField(tif, TIFFTAG_TILEWIDTH, m.tile);
            TIFFSetField(tif, TIFFTAG_TILELENGTH, m.tile);
            std::vector<uint8_t> tile(TIFFTileSize(tif), 0x5A);
            for (uint32_t s = 0; s < planes; ++s)
                for (uint32_t y = 0; y < height; y += m.tile)
                    for (uint32_t x = 0; x < width; x += m.tile)
                        ASSERT_GE(TIFFWriteTile(tif, tile.data(), x, y, 0, uint16_t(s)), 0);
        } else {
            TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 8u);
            std::vector<uint8_t> row((width * samplesInChunk * m.bits + 7) / 8, 0x5A);
            for (uint32_t s = 0; s < planes; ++s)
                for (uint32_t y = 0; y < height; ++y)
                    ASSERT_EQ(TIFFWriteScanline(tif, row.data(), y, uint16_t(s)), 1);
        }
        ASSERT_EQ(TIFFWriteDirectory(tif), 1);
    }
    TIFFClose(tif);
}

TEST(DescribeFile, FilesOfEveryKindAsLibtiffSeesThemAndAsTheReadTakesThem) {
    const Made made[] = {
        {"bilevel_g4_pages", 1, 1, PHOTOMETRIC_MINISWHITE, COMPRESSION_CCITTFAX4, 1, 1, 0, 0, 1,
         RESUNIT_INCH, 300, 3, 1, TB_KIND_BILEVEL, true, ""},
        {"grey_lzw_tiles", 8, 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_LZW, 1, 1, 0, 16, 0, 0, 0, 1,
         2, TB_KIND_GREY, true, ""},
        {"palette_packbits", 4, 1, PHOTOMETRIC_PALETTE, COMPRESSION_PACKBITS, 1, 1, 0, 0, 0, 0, 0,
         1, 1, TB_KIND_PALETTE, true, ""},
        {"rgb_planes_deflate", 8, 3, PHOTOMETRIC_RGB, COMPRESSION_ADOBE_DEFLATE, 2, 1, 0, 0, 0, 0,
         0, 1, 1, TB_KIND_RGB, true, ""},
        {"rgba_unassociated", 8, 4, PHOTOMETRIC_RGB, COMPRESSION_NONE, 1, 1, EXTRASAMPLE_UNASSALPHA,
         0, 0, 0, 0, 1, 1, TB_KIND_RGB, true, ""},
        {"cmyk", 8, 4, PHOTOMETRIC_SEPARATED, COMPRESSION_NONE, 1, 1, 0, 0, 0, 0, 0, 1, 1,
         TB_KIND_CMYK, true, ""},
        {"ycbcr", 8, 3, PHOTOMETRIC_YCBCR, COMPRESSION_NONE, 1, 1, 0, 0, 0, 0, 0, 1, 1,
         TB_KIND_YCBCR, true, ""},
        {"grey16_orientation_cm", 16, 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_NONE, 1, 1, 0, 0, 6,
         RESUNIT_CENTIMETER, 118, 1, 1, TB_KIND_GREY, true, ""},
        {"grey_alpha_tiles", 8, 2, PHOTOMETRIC_MINISBLACK, COMPRESSION_ZSTD, 1, 1,
         EXTRASAMPLE_ASSOCALPHA, 32, 0, 0, 0, 1, 1, TB_KIND_GREY, true, ""},
        {"float", 32, 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_NONE, 1, SAMPLEFORMAT_IEEEFP, 0, 0, 0,
         0, 0, 1, 1, TB_KIND_GREY, false, "floating-point samples"},
        {"signed_rgb", 16, 3, PHOTOMETRIC_RGB, COMPRESSION_LZW, 1, SAMPLEFORMAT_INT, 0, 0, 0, 0, 0,
         1, 1, TB_KIND_RGB, false, "signed samples"},
        {"cielab", 8, 3, PHOTOMETRIC_CIELAB, COMPRESSION_NONE, 1, 1, 0, 0, 0, 0, 0, 1, 1,
         TB_KIND_OTHER, false, "no colour step"},
        {"ycbcr_lzw", 8, 3, PHOTOMETRIC_YCBCR, COMPRESSION_LZW, 1, 1, 0, 0, 0, 0, 0, 1, 1,
         TB_KIND_YCBCR, false, "YCbCr is read uncompressed or in JPEG only"},
    };
    tbtest::TempDir dir;
    for (const Made& m : made) {
        SCOPED_TRACE(m.name);
        const std::string path = dir.File(std::string(m.name) + ".tif");
        WriteMade(path, m);
        const FileDescription d = Describe(path);
        ExpectAsLibtiffAndProbe(path, d);
        EXPECT_EQ(d.Kind, m.kind);
        EXPECT_EQ((d.Flags & TB_DESCRIBED_ALPHA) != 0, m.extra != 0);
        EXPECT_EQ((d.Flags & TB_DESCRIBED_READ) != 0, m.read) << d.Why;
        EXPECT_EQ(ReadAtDepth(path, d) == 0, m.read);
        if (m.read) {
            EXPECT_STREQ(d.Why, "");
        } else {
            EXPECT_NE(std::strstr(d.Why, m.whyPart), nullptr) << d.Why;
        }
        EXPECT_NE(d.What[0], 0);
    }
}

TEST(DescribeFile, BigTiffPagesResolutionAndOrientationAsLibtiffSeesThem) {
    tbtest::TempDir dir;
    for (const char* mode : {"w8", "w8b"}) {
        SCOPED_TRACE(mode);
        const std::string path = dir.File(std::string(mode) + ".tif");
        WriteMade(path,
                  {"", 8, 3, PHOTOMETRIC_RGB, COMPRESSION_LZW, 1, 1, 0, 16, 3, RESUNIT_INCH, 150, 4,
                   1, TB_KIND_RGB, true, ""},
                  mode);
        const FileDescription d = Describe(path);
        ExpectAsLibtiffAndProbe(path, d);
        EXPECT_NE(d.Flags & TB_DESCRIBED_BIGTIFF, 0);
        EXPECT_NE(d.Flags & TB_DESCRIBED_READ, 0) << d.Why;
        EXPECT_EQ(d.Flags & TB_DESCRIBED_PAGES_CUT, 0);
        EXPECT_EQ(d.Pages, 4u);
        EXPECT_EQ(d.Orientation, 3);
    }
}

TEST(DescribeFile, TheWhatNamesTheImageAsTheDirectoryHasIt) {
    tbtest::TempDir dir;
    const std::string path = dir.File("rgba.tif");
    WriteMade(path, {"", 8, 4, PHOTOMETRIC_RGB, COMPRESSION_LZW, 2, 1, EXTRASAMPLE_UNASSALPHA, 16,
                     0, 0, 0, 1, 2, TB_KIND_RGB, true, ""});
    EXPECT_STREQ(Describe(path).What, "an RGB image with alpha, 8-bit samples, 4 a pixel, in "
                                      "separate planes, in tiles of 16 x 16, LZW compression, "
                                      "predictor 2");
}

// Hand-built files: what no writer makes, and what is no TIFF file at all.
TEST(DescribeFile, RefusalsSayWhatTheFileIsAndWhatStopsTheRead) {
    const auto strips = [](TiffBytes t, uint32_t bytes) {
        t.Add(273, 4, {400}).Add(279, 4, {bytes});
        std::vector<uint8_t> out = t.Build();
        out.resize(400 + bytes, 0x33);
        return out;
    };
    const auto grey = [](uint16_t compression, uint16_t bits = 8) {
        TiffBytes t;
        t.Short(256, 16).Short(257, 4).Short(258, bits).Short(259, compression).Short(262, 1);
        return t;
    };
    std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13};
    std::vector<uint8_t> cut = strips(grey(1), 64);
    cut.resize(cut.size() - 10);
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        uint16_t flags; // flags the description must have
        const char* what;
        const char* why;
    };
    const Case cases[] = {
        {"png", png, 0, "a PNG file", "not a TIFF file"},
        {"empty", {}, 0, "an empty file", "not a TIFF file"},
        {"five_bytes", {'I', 'I', 42, 0, 8}, 0, "a file of 5 bytes", "too short for a TIFF file"},
        {"directory_outside",
         {'I', 'I', 42, 0, 0xF0, 0, 0, 0},
         TB_DESCRIBED_TIFF,
         "a TIFF file",
         "damaged: the first directory lies outside the file"},
        {"jpeg2000", strips(grey(34712), 64), TB_DESCRIBED_IMAGE, nullptr,
         "JPEG 2000 compression is not read"},
        {"t4_uncompressed_mode", strips(grey(3, 1).Long(292, 2), 8), TB_DESCRIBED_IMAGE, nullptr,
         "T.4 options 2 are not read"},
        {"predictor_3", strips(grey(5).Short(317, 3), 64), TB_DESCRIBED_IMAGE, nullptr,
         "predictor 3 is not undone"},
        {"predictor_on_4_bits", strips(grey(5, 4).Short(317, 2), 32), TB_DESCRIBED_IMAGE, nullptr,
         "the predictor on 4-bit samples is not undone"},
        {"tiles_of_15",
         grey(1).Short(322, 15).Short(323, 15).Add(324, 4, {400}).Add(325, 4, {225}).Build(),
         TB_DESCRIBED_IMAGE, nullptr, "tiles of 15 x 15 are not read"},
        {"no_strips", grey(1).Build(), TB_DESCRIBED_IMAGE, nullptr,
         "damaged: the image has neither strips nor tiles"},
        {"wide", strips(TiffBytes().Long(256, 70000).Short(257, 1).Short(262, 1), 70000),
         TB_DESCRIBED_IMAGE, nullptr, "70000 x 1 pixels: at most 65535 a side"},
        {"strips_cut", cut, TB_DESCRIBED_IMAGE | TB_DESCRIBED_DATA_SHORT, nullptr,
         "damaged: the image data ends before the image does"},
        {"cmyk_of_other_inks",
         strips(TiffBytes()
                    .Short(256, 4)
                    .Short(257, 4)
                    .Add(258, 3, {8, 8, 8, 8})
                    .Short(262, 5)
                    .Short(277, 4)
                    .Short(332, 2),
                64),
         TB_DESCRIBED_IMAGE, "an image of inks other than CMYK, 8-bit samples, 4 a pixel",
         "inks other than CMYK (InkSet 2)"},
    };
    tbtest::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.File(c.name);
        tbtest::WriteFile(path, c.bytes);
        int32_t result = 0;
        const FileDescription d = Describe(path, &result);
        InfoRecord info{};
        tbtest::FileBlock block(path);
        EXPECT_EQ(result, GetBitmapInfo(block, &info));
        EXPECT_EQ(d.Result, result);
        EXPECT_EQ(d.Flags & c.flags, c.flags);
        EXPECT_EQ(d.Flags & TB_DESCRIBED_READ, 0);
        if (c.what != nullptr) {
            EXPECT_NE(std::strstr(d.What, c.what), nullptr) << d.What;
        }
        EXPECT_NE(std::strstr(d.Why, c.why), nullptr) << d.Why;
    }
}

TEST(DescribeFile, TheSamplesAsLibtiffSeesThem) {
    TB_NEEDS_SAMPLES();
    const char* samples[] = {
        "miniswhite-1c-1b.tiff",
        "minisblack-1c-16b.tiff",
        "minisblack-2c-8b-alpha.tiff",
        "palette-1c-4b.tiff",
        "rgb-3c-16b.tiff",
        "quad-tile.jpg.tiff",
        "testfax4.tiff",
        "logluv-3c-16b.tiff",
        "test_two_ifds.tif",
        "tiff_with_subifd_chain.tif",
        "custom_dir_EXIF_GPS.tiff",
        "32bpp-None.tiff",
    };
    for (const char* name : samples) {
        SCOPED_TRACE(name);
        const std::string path = std::string(TB_TESTDATA_DIR) + "/" + name;
        const FileDescription d = Describe(path);
        ExpectAsLibtiffAndProbe(path, d);
        EXPECT_EQ((d.Flags & TB_DESCRIBED_READ) != 0, ReadAtDepth(path, d) == 0) << d.Why;
        EXPECT_EQ(d.Why[0] == 0, (d.Flags & TB_DESCRIBED_READ) != 0) << d.Why;
    }
}

TEST(DescribeFile, ChainsThatLoopAreCountedOnceAndReportedCut) {
    TB_NEEDS_SAMPLES();
    for (const char* name :
         {"test_ifd_loop_to_first.tif", "test_ifd_loop_to_self.tif", "test_ifd_loop_subifd.tif"}) {
        SCOPED_TRACE(name);
        const std::string path = std::string(TB_TESTDATA_DIR) + "/" + name;
        const FileDescription d = Describe(path);
        EXPECT_EQ(d.Pages, TagsOf(path).pages);
        EXPECT_NE(d.Flags & TB_DESCRIBED_PAGES_CUT, 0);
    }
    // A longer loop than either sample: the fourth directory links back to the second.
    tbtest::TempDir dir;
    const std::string path = dir.File("loop.tif");
    {
        TIFF* tif = TIFFOpen(path.c_str(), "w");
        ASSERT_NE(tif, nullptr);
        for (int page = 0; page < 4; ++page) {
            TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, 8u);
            TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 1u);
            TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
            TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
            uint8_t row[8] = {};
            TIFFWriteScanline(tif, row, 0, 0);
            TIFFWriteDirectory(tif);
        }
        TIFFClose(tif);
    }
    // Directory offsets in order: the last one's link is the word after its entries.
    std::vector<uint8_t> bytes = tbtest::ReadFile(path);
    std::vector<uint32_t> offsets;
    uint32_t at = uint32_t(bytes[4] | bytes[5] << 8 | bytes[6] << 16 | uint32_t(bytes[7]) << 24);
    while (at != 0) {
        offsets.push_back(at);
        const uint32_t link = at + 2 + 12 * uint32_t(bytes[at] | bytes[at + 1] << 8);
        at = uint32_t(bytes[link] | bytes[link + 1] << 8 | bytes[link + 2] << 16 |
                      uint32_t(bytes[link + 3]) << 24);
        if (at == 0) std::memcpy(&bytes[link], &offsets[1], 4);
    }
    ASSERT_EQ(offsets.size(), 4u);
    tbtest::WriteFile(path, bytes);
    const FileDescription d = Describe(path);
    EXPECT_EQ(d.Pages, 4u);
    EXPECT_NE(d.Flags & TB_DESCRIBED_PAGES_CUT, 0);
}

TEST(DescribeFile, TheRecordIsFilledAsFarAsItsSizeSays) {
    tbtest::TempDir dir;
    const std::string path = dir.File("grey.tif");
    WriteMade(path, {"", 8, 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_NONE, 1, 1, 0, 0, 0, 0, 0, 1, 1,
                     TB_KIND_GREY, true, ""});
    tbtest::FileBlock block(path);
    // Too small for Size, Result and Flags, or no record: nothing is filled.
    FileDescription small{};
    std::memset(&small, 0x77, sizeof small);
    small.Size = 7;
    EXPECT_EQ(TbDescribeFile(block, &small), ERR_BAD_DESCRIPTOR);
    EXPECT_EQ(small.Size, 7u);
    EXPECT_EQ(small.Result, int16_t(0x7777));
    EXPECT_EQ(TbDescribeFile(block, nullptr), ERR_BAD_DESCRIPTOR);
    // An older host's record: its own bytes, and not one beyond them.
    const uint32_t older = offsetof(FileDescription, Depth);
    std::vector<uint8_t> bytes(sizeof(FileDescription) + 16, 0x77);
    FileDescription* partial = reinterpret_cast<FileDescription*>(bytes.data());
    partial->Size = older;
    EXPECT_EQ(TbDescribeFile(block, partial), 0);
    EXPECT_EQ(partial->Size, older);
    EXPECT_EQ(partial->Width, 40u);
    EXPECT_EQ(partial->Height, 24u);
    for (size_t i = older; i < bytes.size(); ++i)
        ASSERT_EQ(bytes[i], 0x77) << i;
    // A newer host's larger record: the filter's own size comes back.
    partial->Size = uint32_t(bytes.size());
    EXPECT_EQ(TbDescribeFile(block, partial), 0);
    EXPECT_EQ(partial->Size, sizeof(FileDescription));
    EXPECT_EQ(partial->Depth, 8);
    EXPECT_EQ(partial->MaxColumns, 65532u);
    EXPECT_EQ(partial->MaxRows, 65535u);
}

} // namespace
