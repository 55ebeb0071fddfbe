// The host's picture loaders on small files that claim huge pictures: widths whose row length
// wraps in 32 bits, rows past the filter's 16-bit row length, pictures past the host's bound,
// two-colour pictures that would widen past it, PNG chunks whose length claims 2 GB. Each is
// refused with its reason before its bitmap is allocated, writes nothing outside a buffer (the
// tests run under AddressSanitizer) and takes no more heap than a small fixed amount.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_memory.h"
#include "host/pictures/bitmap_size.h"
#include "host/pictures/bmp_file.h"
#include "host/pictures/image_file.h"

#if TB_HAVE_PNG
#include <zlib.h>
#endif

namespace {

// What a refused load may take beside nothing: the readers' fixed buffers and libpng's state.
constexpr uint64_t SMALL_HEAP = uint64_t(2) << 20;

class Bytes : public tbhost::ByteSource {
  public:
    explicit Bytes(const std::vector<uint8_t>& data) : data_(data) {}
    size_t Read(void* to, size_t count) override {
        const size_t n = std::min(count, data_.size() - at_);
        std::memcpy(to, data_.data() + at_, n);
        at_ += n;
        return n;
    }

  private:
    const std::vector<uint8_t>& data_;
    size_t at_ = 0;
};

void Put(std::vector<uint8_t>& out, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i)
        out.push_back(uint8_t(value >> (8 * i)));
}

// A BMP file with a BITMAPINFOHEADER: `colours` table entries, then `pixelBytes` bytes.
std::vector<uint8_t> Bmp(int32_t width, int32_t height, uint16_t bits, uint32_t compression,
                         const std::vector<uint32_t>& colours, size_t pixelBytes,
                         uint8_t fill = 0x5A) {
    std::vector<uint8_t> f{'B', 'M'};
    const uint32_t offset = 14 + 40 + 4 * uint32_t(colours.size());
    Put(f, uint32_t(offset + pixelBytes), 4);
    Put(f, 0, 4);
    Put(f, offset, 4);
    Put(f, 40, 4);
    Put(f, uint32_t(width), 4);
    Put(f, uint32_t(height), 4);
    Put(f, 1, 2);
    Put(f, bits, 2);
    Put(f, compression, 4);
    Put(f, uint32_t(pixelBytes), 4);
    Put(f, 2835, 4);
    Put(f, 2835, 4);
    Put(f, uint32_t(colours.size()), 4);
    Put(f, 0, 4);
    for (uint32_t c : colours)
        Put(f, c, 4);
    f.insert(f.end(), pixelBytes, fill);
    return f;
}

struct Loaded {
    bool ok;
    std::string error;
    uint64_t heap;
    bool measured;
};

Loaded LoadBmp(const std::vector<uint8_t>& file) {
    Bytes in(file);
    tbhost::HostBitmap bitmap;
    tbhost::LoadOptions options;
    std::string note, error;
    tbfuzz::HeapPeak heap;
    const bool ok = tbhost::LoadBmpFrom(in, "x.bmp", options, &bitmap, &note, &error);
    return {ok, error, heap.Bytes(), heap.Measured()};
}

struct BmpCase {
    const char* what;
    int32_t width, height;
    uint16_t bits;
    uint32_t compression;
    std::vector<uint32_t> colours;
    size_t pixelBytes;
    const char* refusal;
};

TEST(HostPictureSizes, BmpFilesClaimingHugePicturesAreRefusedBeforeTheirBitmap) {
    const std::vector<uint32_t> grey = {0x000000, 0xFFFFFF, 0x808080};
    const std::vector<uint32_t> redBlue = {0xFF0000, 0x0000FF};
    const BmpCase cases[] = {
        // 536870913 x 8 bits is 2^32 + 8 bits: a 32-bit row length wraps to 8 bytes.
        {"row length wrapping in 32 bits", 536870913, 1, 8, 0, grey, 1700,
         "x.bmp: rows longer than 65535 bytes"},
        {"row length wrapping, RLE8", 536870913, 1, 8, 1, grey, 1700,
         "x.bmp: rows longer than 65535 bytes"},
        {"row length wrapping at 32 bits a pixel",
         134217729,
         2,
         32,
         0,
         {},
         1700,
         "x.bmp: rows longer than 65535 bytes"},
        {"row length wrapping at 1 bit", INT32_MAX, 1, 1, 0, grey, 1700,
         "x.bmp: rows longer than 65535 bytes"},
        {"one byte past the filter's row length",
         21845,
         1,
         24,
         0,
         {},
         1700,
         "x.bmp: rows longer than 65535 bytes"},
        {"rows times height past 2^64",
         16383,
         INT32_MAX,
         32,
         0,
         {},
         1700,
         "x.bmp: too large for this host"},
        {"an RLE picture past the host's bound", 60000, 20000, 8, 1, grey, 2,
         "x.bmp: too large for this host"},
        {"a top-down picture past the host's bound", 4, -INT32_MAX, 8, 0, grey, 1700,
         "x.bmp: too large for this host"},
        // Widened to 8 bits to keep its two colours: 65536 pixels need 65536-byte rows.
        {"two colours widening past the row length", 65536, 2, 1, 0, redBlue, 16384,
         "x.bmp: a 1-bit picture of two colours other than black and white, kept as an 8-bit "
         "one: rows longer than 65535 bytes"},
    };
    for (const BmpCase& c : cases) {
        SCOPED_TRACE(c.what);
        const Loaded r =
            LoadBmp(Bmp(c.width, c.height, c.bits, c.compression, c.colours, c.pixelBytes));
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.error, c.refusal);
        EXPECT_LE(r.heap, SMALL_HEAP); // 0 without a sanitizer to measure it
    }
}

TEST(HostPictureSizes, BmpRowsAtTheFilterRowLengthLoadWhole) {
    // 21844 pixels at 24 bits: 65532-byte rows, the longest the filter is handed.
    const std::vector<uint8_t> file = Bmp(21844, 2, 24, 0, {}, 2 * 65532);
    Bytes in(file);
    tbhost::HostBitmap bitmap;
    std::string note, error;
    ASSERT_TRUE(tbhost::LoadBmpFrom(in, "x.bmp", {}, &bitmap, &note, &error)) << error;
    EXPECT_EQ(bitmap.rowBytes, 65532u);
    ASSERT_EQ(bitmap.pixels.size(), 2u * 65532);
    for (uint8_t v : bitmap.pixels)
        ASSERT_EQ(v, 0x5A);
    // Cut one byte short, the same picture is refused as truncated, not read past its end.
    std::vector<uint8_t> cut = file;
    cut.pop_back();
    const Loaded r = LoadBmp(cut);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "x.bmp: truncated pixel rows");
}

TEST(HostPictureSizes, TwoColourPicturesWidenWithinTheirRows) {
    // 40000 pixels of red and blue become 40000-byte 8-bit rows: bit 1 is blue, index 1.
    const std::vector<uint8_t> file = Bmp(40000, 3, 1, 0, {0xFF0000, 0x0000FF}, 3 * 5000, 0x80);
    Bytes in(file);
    tbhost::HostBitmap bitmap;
    std::string note, error;
    ASSERT_TRUE(tbhost::LoadBmpFrom(in, "x.bmp", {}, &bitmap, &note, &error)) << error;
    ASSERT_EQ(bitmap.header.biBitCount, 8);
    ASSERT_EQ(bitmap.rowBytes, 40000u);
    for (uint32_t y = 0; y < 3; ++y)
        for (uint32_t x = 0; x < 40000; ++x)
            ASSERT_EQ(bitmap.Row(y)[x], x % 8 == 0 ? 1 : 0) << x << "," << y;
}

#if TB_HAVE_PNG
// PNG files, chunk by chunk.
std::vector<uint8_t> Chunk(const char* kind, const std::vector<uint8_t>& data,
                           uint32_t claimedLength, bool whole = true) {
    std::vector<uint8_t> out;
    for (int i = 3; i >= 0; --i)
        out.push_back(uint8_t(claimedLength >> (8 * i)));
    std::vector<uint8_t> body(kind, kind + 4);
    body.insert(body.end(), data.begin(), data.end());
    out.insert(out.end(), body.begin(), body.end());
    if (!whole) return out;
    const uint32_t crc = uint32_t(crc32(0, body.data(), uInt(body.size())));
    for (int i = 3; i >= 0; --i)
        out.push_back(uint8_t(crc >> (8 * i)));
    return out;
}

std::vector<uint8_t> Ihdr(uint32_t width, uint32_t height, uint8_t depth, uint8_t colourType) {
    std::vector<uint8_t> d;
    for (uint32_t v : {width, height})
        for (int i = 3; i >= 0; --i)
            d.push_back(uint8_t(v >> (8 * i)));
    d.insert(d.end(), {depth, colourType, 0, 0, 0});
    std::vector<uint8_t> f{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    const std::vector<uint8_t> c = Chunk("IHDR", d, 13);
    f.insert(f.end(), c.begin(), c.end());
    return f;
}

// A whole 4 x 4 grey PNG, with `extra` chunks before its pixels.
std::vector<uint8_t> GreyPng(const std::vector<uint8_t>& extra) {
    std::vector<uint8_t> f = Ihdr(4, 4, 8, 0);
    f.insert(f.end(), extra.begin(), extra.end());
    // Each row: filter type 0, then grey levels y + 10 x.
    std::vector<uint8_t> raw(4 * 5, 0);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            raw[size_t(5 * y + 1 + x)] = uint8_t(y + 10 * x);
    std::vector<uint8_t> packed(compressBound(uLong(raw.size())));
    uLongf size = packed.size();
    compress(packed.data(), &size, raw.data(), uLong(raw.size()));
    packed.resize(size);
    for (const std::vector<uint8_t>& c :
         {Chunk("IDAT", packed, uint32_t(packed.size())), Chunk("IEND", {}, 0)})
        f.insert(f.end(), c.begin(), c.end());
    return f;
}

Loaded LoadPng(const std::vector<uint8_t>& file) {
    Bytes in(file);
    tbhost::HostBitmap bitmap;
    std::string note, error;
    tbfuzz::HeapPeak heap;
    const bool ok = tbhost::LoadPngFrom(in, "x.png", {}, &bitmap, &note, &error);
    return {ok, error, heap.Bytes(), heap.Measured()};
}

TEST(HostPictureSizes, PngChunksClaimingGigabytesTakeNoMemory) {
    // 67 bytes: signature, header, and a chunk that claims 2,130,706,432 bytes of data.
    for (const char* kind : {"tEXt", "zTXt", "iTXt", "iCCP", "sPLT", "eXIf", "prVt"}) {
        SCOPED_TRACE(kind);
        std::vector<uint8_t> file = Ihdr(4, 4, 8, 0);
        const std::vector<uint8_t> c =
            Chunk(kind, std::vector<uint8_t>(26, 'a'), 2130706432, false);
        file.insert(file.end(), c.begin(), c.end());
        ASSERT_EQ(file.size(), 67u);
        const Loaded r = LoadPng(file);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.error.rfind("x.png: not a readable PNG file: ", 0), 0u) << r.error;
        EXPECT_LE(r.heap, SMALL_HEAP); // 0 without a sanitizer to measure it
    }
}

TEST(HostPictureSizes, PngChunksPassedOverLeaveThePicture) {
    // Text, a colour profile and Exif that no one reads: the picture loads as without them.
    std::vector<uint8_t> extra;
    for (const std::vector<uint8_t>& c :
         {Chunk("tEXt", {'k', 0, 'v'}, 3), Chunk("eXIf", std::vector<uint8_t>(40, 7), 40),
          Chunk("zTXt", {'k', 0, 0, 1, 2, 3}, 6)})
        extra.insert(extra.end(), c.begin(), c.end());
    for (const std::vector<uint8_t>& file : {GreyPng({}), GreyPng(extra)}) {
        Bytes in(file);
        tbhost::HostBitmap bitmap;
        std::string note, error;
        ASSERT_TRUE(tbhost::LoadPngFrom(in, "x.png", {}, &bitmap, &note, &error)) << error;
        ASSERT_EQ(bitmap.header.biBitCount, 8);
        for (uint32_t y = 0; y < 4; ++y)
            for (uint32_t x = 0; x < 4; ++x)
                EXPECT_EQ(bitmap.Row(3 - y)[x], y + 10 * x);
    }
}

TEST(HostPictureSizes, WidePngsAreRefusedBeforeTheirBitmap) {
    struct Case {
        uint32_t width, height;
        uint8_t depth, colourType;
        const char* refusal;
    } cases[] = {
        {21845, 1, 8, 2, "x.png: rows longer than 65535 bytes"}, // RGB: 65535 bytes, padded
        {65535, 1, 8, 3, "x.png: rows longer than 65535 bytes"}, // palette: the same
        {60000, 60000, 8, 0, "x.png: too large for this host"},  // 3.6 GB of grey
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.refusal);
        std::vector<uint8_t> file = Ihdr(c.width, c.height, c.depth, c.colourType);
        if (c.colourType == 3) {
            const std::vector<uint8_t> plte = Chunk("PLTE", {0, 0, 0, 255, 255, 255}, 6);
            file.insert(file.end(), plte.begin(), plte.end());
        }
        // The pixels' first chunk begins, and the file ends: the header is all there is.
        const std::vector<uint8_t> data = Chunk("IDAT", {0x78, 0x9C}, 1000, false);
        file.insert(file.end(), data.begin(), data.end());
        const Loaded r = LoadPng(file);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.error, c.refusal);
        EXPECT_LE(r.heap, SMALL_HEAP); // 0 without a sanitizer to measure it
    }
}
#endif

TEST(HostPictureSizes, SizesNeverWrap) {
    struct Case {
        uint32_t width, height, bits;
        tbhost::SizeProblem problem;
        uint64_t rowBytes, bytes;
    } cases[] = {
        {536870913, 1, 8, tbhost::SizeProblem::RowTooLong, 536870916, 0},
        {UINT32_MAX, UINT32_MAX, 32, tbhost::SizeProblem::RowTooLong, uint64_t(UINT32_MAX) * 4, 0},
        {16383, UINT32_MAX, 32, tbhost::SizeProblem::TooLarge, 65532, 0},
        {21844, 32768, 24, tbhost::SizeProblem::None, 65532, uint64_t(65532) * 32768},
        {1, 0, 1, tbhost::SizeProblem::None, 4, 0},
    };
    for (const Case& c : cases) {
        tbhost::BitmapSize size;
        EXPECT_EQ(tbhost::SizeBitmap(c.width, c.height, c.bits, tbhost::MAX_ROW_BYTES,
                                     tbhost::MAX_BITMAP_BYTES, &size),
                  c.problem)
            << c.width << " x " << c.height;
        EXPECT_EQ(size.rowBytes, c.rowBytes);
        EXPECT_EQ(size.bytes, c.bytes);
    }
    uint64_t bytes = 0;
    EXPECT_FALSE(tbhost::BytesWithin(uint64_t(1) << 40, uint64_t(1) << 40, UINT64_MAX, &bytes));
    EXPECT_TRUE(tbhost::BytesWithin(65535, 65535, uint64_t(1) << 32, &bytes));
    EXPECT_EQ(bytes, uint64_t(65535) * 65535);
}

} // namespace
