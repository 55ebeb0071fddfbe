// The PNG loader's checks of damaged files: the image data's chunk checksums are not computed,
// since the zlib stream inside ends with a checksum of every decompressed byte. A file whose
// data chunk has a wrong checksum over intact data loads as it is; a pixel byte changed in
// the data (stored, so that only a checksum can see it) is refused whatever the chunk's
// checksum says; a header or palette chunk with a wrong checksum is refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "host/pictures/bmp_file.h"
#include "host/pictures/image_file.h"

#if TB_HAVE_PNG
#include <zlib.h>

namespace {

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

constexpr uint32_t WIDTH = 5, HEIGHT = 3;

void Put32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 3; i >= 0; --i)
        out.push_back(uint8_t(v >> (8 * i)));
}

// A chunk; `where` receives the offset of its data in `out`.
void Chunk(std::vector<uint8_t>& out, const char* kind, const std::vector<uint8_t>& data,
           size_t* where = nullptr) {
    Put32(out, uint32_t(data.size()));
    const size_t body = out.size();
    out.insert(out.end(), kind, kind + 4);
    if (where != nullptr) *where = out.size();
    out.insert(out.end(), data.begin(), data.end());
    Put32(out, uint32_t(crc32(0, out.data() + body, uInt(4 + data.size()))));
}

struct Png {
    std::vector<uint8_t> bytes;
    size_t ihdr = 0, plte = 0, idat = 0, idatLength = 0;
};

// A 5 x 3 picture, RGB or through a palette of four colours; its rows stored by zlib without
// compression, so that each pixel byte stands in the file as it is.
Png MakePng(bool palette) {
    Png png;
    std::vector<uint8_t>& f = png.bytes;
    f = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<uint8_t> ihdr;
    Put32(ihdr, WIDTH);
    Put32(ihdr, HEIGHT);
    ihdr.insert(ihdr.end(), {8, uint8_t(palette ? 3 : 2), 0, 0, 0});
    Chunk(f, "IHDR", ihdr, &png.ihdr);
    if (palette) Chunk(f, "PLTE", {0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255}, &png.plte);
    std::vector<uint8_t> rows;
    for (uint32_t y = 0; y < HEIGHT; ++y) {
        rows.push_back(0); // no row filter
        for (uint32_t x = 0; x < WIDTH * (palette ? 1 : 3); ++x)
            rows.push_back(uint8_t(palette ? (x + y) % 4 : 40 * y + 7 * x + 1));
    }
    std::vector<uint8_t> packed(compressBound(uLong(rows.size())));
    uLongf length = uLongf(packed.size());
    EXPECT_EQ(compress2(packed.data(), &length, rows.data(), uLong(rows.size()), 0), Z_OK);
    packed.resize(length);
    png.idatLength = packed.size();
    Chunk(f, "IDAT", packed, &png.idat);
    Chunk(f, "IEND", {});
    return png;
}

struct Loaded {
    bool ok = false;
    std::string error;
    std::vector<uint8_t> pixels;
};

Loaded Load(const std::vector<uint8_t>& file) {
    Bytes source(file);
    tbhost::HostBitmap bitmap;
    tbhost::LoadOptions options;
    std::string note;
    Loaded out;
    out.ok = tbhost::LoadPngFrom(source, "t.png", options, &bitmap, &note, &out.error);
    if (out.ok) out.pixels.assign(bitmap.pixels.begin(), bitmap.pixels.end());
    return out;
}

enum class Damage { None, DataChecksum, PixelByte, HeaderChecksum, PaletteChecksum };

struct Case {
    const char* name;
    bool palette;
    Damage damage;
    bool loads;
};

const Case CASES[] = {
    {"intact RGB", false, Damage::None, true},
    {"intact palette", true, Damage::None, true},
    {"data chunk checksum wrong, data intact", false, Damage::DataChecksum, true},
    {"a pixel byte changed in the data", false, Damage::PixelByte, false},
    {"a palette index changed in the data", true, Damage::PixelByte, false},
    {"header chunk checksum wrong", false, Damage::HeaderChecksum, false},
    {"palette chunk checksum wrong", true, Damage::PaletteChecksum, false},
};

TEST(PngChecksums, DataIsCheckedByItsZlibStreamAndHeadersByTheirChunks) {
    for (const Case& c : CASES) {
        SCOPED_TRACE(c.name);
        const Png intact = MakePng(c.palette);
        const Loaded reference = Load(intact.bytes);
        ASSERT_TRUE(reference.ok) << reference.error;
        std::vector<uint8_t> file = intact.bytes;
        switch (c.damage) {
        case Damage::None:
            break;
        case Damage::DataChecksum:
            file[intact.idat + intact.idatLength] ^= 0x10;
            break;
        case Damage::PixelByte:
            // The stored block's last row byte, before the four bytes of zlib's checksum.
            file[intact.idat + intact.idatLength - 5] ^= 0x01;
            break;
        case Damage::HeaderChecksum:
            file[intact.ihdr + 13] ^= 0x01;
            break;
        case Damage::PaletteChecksum:
            file[intact.plte + 12] ^= 0x01;
            break;
        }
        const Loaded got = Load(file);
        EXPECT_EQ(got.ok, c.loads) << got.error;
        if (c.loads && got.ok) {
            EXPECT_TRUE(got.pixels == reference.pixels);
        }
        if (!c.loads) {
            EXPECT_EQ(got.error.rfind("t.png: not a readable PNG file: ", 0), 0u) << got.error;
        }
    }
}

} // namespace

#endif
