// Small crafted TIFF files of the kinds that hurt readers: directories in loops or out of the
// file, entry counts of 0 and 65535, offsets past the end and near 2^32, strip tables of no and
// of huge counts, byte counts of 0 and 2^32 - 1, odd sample depths, images of 0 or 65535
// columns with tiny strips, colour maps of the wrong length. Each must be refused with its code
// or accepted, never crash, free every block, and keep its peak memory under a small bound
// that does not grow with the image's stated size.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "hostio/platform.h"
#include "interface/host_records.h"
#include "tests/support/test_support.h"

namespace {

namespace platform = tb::platform;

constexpr uint16_t SHORT = 3, LONG = 4, RATIONAL = 5;
constexpr uint16_t IMAGE_WIDTH = 256, IMAGE_LENGTH = 257, BITS_PER_SAMPLE = 258, COMPRESSION = 259,
                   PHOTOMETRIC = 262, STRIP_OFFSETS = 273, SAMPLES_PER_PIXEL = 277,
                   ROWS_PER_STRIP = 278, STRIP_BYTE_COUNTS = 279, T4_OPTIONS = 292, COLOR_MAP = 320,
                   TILE_WIDTH = 322, TILE_LENGTH = 323, TILE_OFFSETS = 324, TILE_BYTE_COUNTS = 325;

struct Entry {
    uint16_t tag, type;
    uint32_t count;
    uint32_t value; // the value field as the file holds it (values, or an offset)
};

// A TIFF file laid out as header, data area, then the directory. Values that do not fit an
// entry are placed in the data area; every field can be given any value, true or not.
struct Crafted {
    bool bigEndian = false;
    std::vector<uint8_t> data; // from file offset 8
    std::vector<Entry> entries;
    int64_t directoryAt = -1; // -1: after the data area
    int32_t entryCount = -1;  // -1: the number of entries
    uint32_t nextDirectory = 0;
    int64_t truncateTo = -1; // cut the file to this length

    uint32_t Place(const std::vector<uint8_t>& bytes) {
        const uint32_t offset = 8 + uint32_t(data.size());
        data.insert(data.end(), bytes.begin(), bytes.end());
        if (data.size() % 2) data.push_back(0);
        return offset;
    }
    uint32_t PlaceShorts(const std::vector<uint16_t>& values) {
        std::vector<uint8_t> bytes;
        for (uint16_t v : values)
            Put(bytes, v, 2);
        return Place(bytes);
    }
    uint32_t PlaceLongs(const std::vector<uint32_t>& values) {
        std::vector<uint8_t> bytes;
        for (uint32_t v : values)
            Put(bytes, v, 4);
        return Place(bytes);
    }
    Crafted& Set(uint16_t tag, uint16_t type, uint32_t count, uint32_t value) {
        for (Entry& e : entries) {
            if (e.tag == tag) {
                e = Entry{tag, type, count, value};
                return *this;
            }
        }
        entries.push_back(Entry{tag, type, count, value});
        return *this;
    }
    Crafted& Short(uint16_t tag, uint16_t value) { return Set(tag, SHORT, 1, value); }
    Crafted& Drop(uint16_t tag) {
        std::erase_if(entries, [&](const Entry& e) { return e.tag == tag; });
        return *this;
    }

    void Put(std::vector<uint8_t>& out, uint32_t v, int bytes) const {
        for (int i = 0; i < bytes; ++i) {
            const int shift = bigEndian ? 8 * (bytes - 1 - i) : 8 * i;
            out.push_back(uint8_t(v >> shift));
        }
    }
    // A SHORT value sits in the first two bytes of the value field, in the file's order.
    uint32_t FieldBytes(const Entry& e) const {
        if (bigEndian && e.type == SHORT && e.count == 1) return e.value << 16;
        return e.value;
    }

    std::vector<uint8_t> Bytes() const {
        std::vector<uint8_t> out;
        if (bigEndian) {
            out = {'M', 'M'};
        } else {
            out = {'I', 'I'};
        }
        Put(out, 42, 2);
        const uint32_t natural = 8 + uint32_t(data.size());
        Put(out, directoryAt < 0 ? natural : uint32_t(directoryAt), 4);
        out.insert(out.end(), data.begin(), data.end());
        Put(out, entryCount < 0 ? uint32_t(entries.size()) : uint32_t(entryCount), 2);
        for (const Entry& e : entries) {
            Put(out, e.tag, 2);
            Put(out, e.type, 2);
            Put(out, e.count, 4);
            Put(out, FieldBytes(e), 4);
        }
        Put(out, nextDirectory, 4);
        if (truncateTo >= 0 && size_t(truncateTo) < out.size()) out.resize(size_t(truncateTo));
        return out;
    }
};

// An uncompressed 8-bit grey image in tiles of tileWidth x tileLength pixels.
Crafted Tiled(uint32_t width, uint32_t height, uint32_t tileWidth, uint32_t tileLength) {
    Crafted c;
    std::vector<uint32_t> offsets, counts;
    const uint32_t across = (width + tileWidth - 1) / tileWidth;
    const uint32_t down = (height + tileLength - 1) / tileLength;
    for (uint32_t t = 0; t < across * down; ++t) {
        std::vector<uint8_t> tile(size_t(tileWidth) * tileLength);
        for (size_t i = 0; i < tile.size(); ++i)
            tile[i] = uint8_t(i * 5 + t);
        offsets.push_back(c.Place(tile));
        counts.push_back(uint32_t(tile.size()));
    }
    c.Set(IMAGE_WIDTH, LONG, 1, width).Set(IMAGE_LENGTH, LONG, 1, height);
    c.Short(BITS_PER_SAMPLE, 8).Short(COMPRESSION, 1).Short(PHOTOMETRIC, 1);
    c.Short(SAMPLES_PER_PIXEL, 1);
    c.Set(TILE_WIDTH, LONG, 1, tileWidth).Set(TILE_LENGTH, LONG, 1, tileLength);
    if (offsets.size() == 1) {
        c.Set(TILE_OFFSETS, LONG, 1, offsets[0]).Set(TILE_BYTE_COUNTS, LONG, 1, counts[0]);
    } else {
        c.Set(TILE_OFFSETS, LONG, uint32_t(offsets.size()), c.PlaceLongs(offsets));
        c.Set(TILE_BYTE_COUNTS, LONG, uint32_t(counts.size()), c.PlaceLongs(counts));
    }
    return c;
}

// An uncompressed image in strips of rowsPerStrip rows, 8-bit grey unless changed.
Crafted Image(uint32_t width, uint32_t height, uint16_t bits = 8, uint32_t rowsPerStrip = 0) {
    Crafted c;
    if (rowsPerStrip == 0) rowsPerStrip = height;
    const uint32_t rowBytes = (width * bits + 7) / 8;
    std::vector<uint32_t> offsets, counts;
    for (uint32_t row = 0; row < height; row += rowsPerStrip) {
        const uint32_t rows = std::min(rowsPerStrip, height - row);
        std::vector<uint8_t> strip(size_t(rowBytes) * rows);
        for (size_t i = 0; i < strip.size(); ++i)
            strip[i] = uint8_t(i * 7 + row);
        offsets.push_back(c.Place(strip));
        counts.push_back(uint32_t(strip.size()));
    }
    c.Set(IMAGE_WIDTH, LONG, 1, width).Set(IMAGE_LENGTH, LONG, 1, height);
    c.Short(BITS_PER_SAMPLE, bits).Short(COMPRESSION, 1).Short(PHOTOMETRIC, 1);
    if (offsets.size() == 1) {
        c.Set(STRIP_OFFSETS, LONG, 1, offsets[0]);
        c.Short(SAMPLES_PER_PIXEL, 1).Set(ROWS_PER_STRIP, LONG, 1, rowsPerStrip);
        c.Set(STRIP_BYTE_COUNTS, LONG, 1, counts[0]);
    } else {
        c.Set(STRIP_OFFSETS, LONG, uint32_t(offsets.size()), c.PlaceLongs(offsets));
        c.Short(SAMPLES_PER_PIXEL, 1).Set(ROWS_PER_STRIP, LONG, 1, rowsPerStrip);
        c.Set(STRIP_BYTE_COUNTS, LONG, uint32_t(counts.size()), c.PlaceLongs(counts));
    }
    return c;
}

// A read of a file the probe accepts may place the image or refuse it as unusable (-576) or
// unsupported (-509); a case that names its code must give exactly that.
constexpr int32_t ANY_READ_CODE = 1;

struct HostileCase {
    const char* name;
    std::function<std::vector<uint8_t>()> make;
    int32_t probeCode;
    uint16_t width = 0, height = 0; // checked when the probe succeeds
    int32_t readCode = ANY_READ_CODE;
};

std::vector<HostileCase> Cases() {
    std::vector<HostileCase> cases;
    const auto add = [&](const char* name, int32_t code, std::function<Crafted()> make,
                         uint16_t w = 0, uint16_t h = 0, int32_t readCode = ANY_READ_CODE) {
        cases.push_back({name, [make] { return make().Bytes(); }, code, w, h, readCode});
    };
    add(
        "a plain 8-bit image", 0, [] { return Image(16, 9, 8, 4); }, 16, 9);
    add(
        "a plain big-endian image", 0,
        [] {
            Crafted c;
            c.bigEndian = true;
            const uint32_t at = c.Place(std::vector<uint8_t>(16 * 9, 0x40));
            c.Set(IMAGE_WIDTH, SHORT, 1, 16).Set(IMAGE_LENGTH, SHORT, 1, 9);
            c.Short(BITS_PER_SAMPLE, 8).Short(COMPRESSION, 1).Short(PHOTOMETRIC, 1);
            return c.Set(STRIP_OFFSETS, LONG, 1, at).Set(STRIP_BYTE_COUNTS, LONG, 1, 144);
        },
        16, 9);

    // Directories.
    add(
        "the next directory is the first one", 0,
        [] {
            Crafted c = Image(8, 8);
            c.nextDirectory = 8 + uint32_t(c.data.size());
            return c;
        },
        8, 8);
    add("the first directory is the header", ERR_NO_MEMORY, [] {
        Crafted c = Image(8, 8);
        c.directoryAt = 0; // its entry count reads as 0x4949 = 18761 entries
        return c;
    });
    add("the first directory points into its own entries", ERR_BAD_FILE, [] {
        Crafted c = Image(8, 8);
        c.directoryAt = 8 + int64_t(c.data.size()) + 2 + 12 * 3 + 6;
        return c;
    });
    add("an entry count of 0", ERR_BAD_FILE, [] {
        Crafted c = Image(8, 8);
        c.entryCount = 0;
        return c;
    });
    add("an entry count of 65535", ERR_NO_MEMORY, [] {
        Crafted c = Image(8, 8);
        c.entryCount = 65535;
        return c;
    });
    add("an entry count of 2730 in a short file", ERR_BAD_FILE, [] {
        Crafted c = Image(8, 8);
        c.entryCount = 2730;
        return c;
    });
    add(
        "2730 entries, nearly all unknown", 0,
        [] {
            Crafted c = Image(8, 8);
            while (c.entries.size() < 2730)
                c.entries.push_back(Entry{65000, SHORT, 1, 0});
            return c;
        },
        8, 8);
    add("the directory offset past the end", ERR_BAD_FILE, [] {
        Crafted c = Image(8, 8);
        c.directoryAt = 100000;
        return c;
    });
    add("the directory offset 2^31", ERR_BAD_FILE, [] {
        Crafted c = Image(8, 8);
        c.directoryAt = 0x80000000u;
        return c;
    });
    add("the directory offset 2^32 - 8", ERR_BAD_FILE, [] {
        Crafted c = Image(8, 8);
        c.directoryAt = 0xFFFFFFF8u;
        return c;
    });
    add("the directory cut in its last entry", ERR_BAD_FILE, [] {
        Crafted c = Image(8, 8);
        c.truncateTo = 8 + int64_t(c.data.size()) + 2 + 12 * int64_t(c.entries.size()) - 5;
        return c;
    });
    add("a file of 5 bytes", ERR_BAD_FILE, [] {
        Crafted c = Image(8, 8);
        c.truncateTo = 5;
        return c;
    });
    add("an empty file", ERR_BAD_FILE, [] {
        Crafted c = Image(8, 8);
        c.truncateTo = 0;
        return c;
    });

    // Strip tables.
    add("no StripOffsets", ERR_BAD_FILE, [] { return Image(8, 8).Drop(STRIP_OFFSETS); });
    // Samples of 24 bits are no RGB of the contract's, whatever their count: the read plan
    // reads them as colour of 24-bit samples, into a 24-bit bitmap.
    add(
        "three samples of 24 bits", 0,
        [] {
            Crafted c = Image(4, 4, 8);
            c.Set(BITS_PER_SAMPLE, SHORT, 3, c.PlaceShorts({24, 24, 24}));
            return c.Short(SAMPLES_PER_PIXEL, 3).Short(PHOTOMETRIC, 2);
        },
        4, 4);
    add(
        "one BitsPerSample of 24 for three samples", 0,
        [] {
            return Image(4, 4, 8)
                .Short(BITS_PER_SAMPLE, 24)
                .Short(SAMPLES_PER_PIXEL, 3)
                .Short(PHOTOMETRIC, 2);
        },
        4, 4);
    add("three samples of 16, 16 and 8 bits", ERR_BAD_FILE, [] {
        Crafted c = Image(4, 4, 8);
        c.Set(BITS_PER_SAMPLE, SHORT, 3, c.PlaceShorts({16, 16, 8}));
        return c.Short(SAMPLES_PER_PIXEL, 3).Short(PHOTOMETRIC, 2);
    });
    add(
        "three samples of 8 bits", 0,
        [] {
            Crafted c = Image(4, 4, 8);
            c.Set(BITS_PER_SAMPLE, SHORT, 3, c.PlaceShorts({8, 8, 8}));
            return c.Short(SAMPLES_PER_PIXEL, 3).Short(PHOTOMETRIC, 2);
        },
        4, 4);
    // Old tiled files carry strip tags beside their tile tags; TileWidth or TileLength makes a
    // file tiled (as libtiff takes it), and its strips are never read as the image.
    for (const auto& [name, tags] : {
             std::pair{"TileWidth and TileLength beside the strip tags",
                       std::vector<uint16_t>{TILE_WIDTH, TILE_LENGTH}},
             std::pair{"TileWidth beside the strip tags", std::vector<uint16_t>{TILE_WIDTH}},
             std::pair{"TileLength beside the strip tags", std::vector<uint16_t>{TILE_LENGTH}},
         }) {
        add(
            name, ERR_BAD_FILE,
            [tags] {
                Crafted c = Image(16, 8, 8, 4);
                for (uint16_t tag : tags)
                    c.Short(tag, 16);
                return c;
            },
            0, 0, ERR_BAD_FILE);
    }
    add(
        "TileWidth beside a fax image's strip tags", ERR_BAD_FILE,
        [] {
            return Image(16, 8, 1, 4)
                .Short(COMPRESSION, 3)
                .Set(T4_OPTIONS, LONG, 1, 4)
                .Short(TILE_WIDTH, 16);
        },
        0, 0, ERR_BAD_FILE);
    // TileOffsets alone does not make a file tiled.
    add(
        "TileOffsets beside the strip tags", 0,
        [] { return Image(16, 8, 8, 4).Set(TILE_OFFSETS, LONG, 1, 8); }, 16, 8, 0);
    add(
        "a strip count of 0", 0, [] { return Image(8, 8).Set(STRIP_OFFSETS, LONG, 0, 0); }, 8, 8);
    add(
        // 65535 strips are a table the reader makes, but these offsets are not in the file.
        "a strip count of 65535 past the end", 0,
        [] { return Image(8, 8).Set(STRIP_OFFSETS, LONG, 65535, 0x7FFFFFF0); }, 8, 8, ERR_BAD_FILE);
    add(
        "a strip count of 2^16, whose low 16 bits are 0", 0,
        [] { return Image(8, 8).Set(STRIP_OFFSETS, LONG, 0x10000, 64); }, 8, 8);
    add(
        // More strips than 16 bits count: refused, not cut to its low bits.
        "a strip count of 2^32 - 1 near 2^32", 0,
        [] {
            return Image(8, 8)
                .Set(STRIP_OFFSETS, LONG, 0xFFFFFFFF, 0xFFFFFFF0)
                .Set(STRIP_BYTE_COUNTS, LONG, 0xFFFFFFFF, 0xFFFFFFF0);
        },
        8, 8, ERR_BAD_FILE);
    add(
        "a strip count of 8192 with its offsets in the file", 0,
        [] {
            Crafted c = Image(8, 8);
            c.Set(STRIP_OFFSETS, LONG, 8192, c.PlaceLongs(std::vector<uint32_t>(8192, 8)));
            c.Set(STRIP_BYTE_COUNTS, LONG, 8192, c.PlaceLongs(std::vector<uint32_t>(8192, 1)));
            return c;
        },
        8, 8);
    add(
        "a strip offset past the end", 0,
        [] { return Image(8, 8).Set(STRIP_OFFSETS, LONG, 1, 1u << 30); }, 8, 8);
    add(
        "a strip offset near 2^32", 0,
        [] { return Image(8, 8).Set(STRIP_OFFSETS, LONG, 1, 0xFFFFFFFE); }, 8, 8);
    add(
        "strip byte counts of 0", 0,
        [] {
            Crafted c = Image(8, 8, 8, 2);
            c.Set(STRIP_BYTE_COUNTS, LONG, 4, c.PlaceLongs({0, 0, 0, 0}));
            return c;
        },
        8, 8);
    add(
        "strip byte counts of 2^32 - 1", 0,
        [] {
            Crafted c = Image(8, 8, 8, 2);
            c.Set(STRIP_BYTE_COUNTS, LONG, 4,
                  c.PlaceLongs({0xFFFFFFFF, 0xFFFFFFFF, 1, 0xFFFFFFFF}));
            return c;
        },
        8, 8);
    add(
        "strip offsets that go backwards and wrap", 0,
        [] {
            Crafted c = Image(8, 8, 8, 2);
            c.Set(STRIP_OFFSETS, LONG, 4, c.PlaceLongs({40, 8, 0xFFFFFFF0, 12}));
            c.Drop(STRIP_BYTE_COUNTS);
            return c;
        },
        8, 8);

    // Sample depths.
    add("BitsPerSample 0", ERR_BAD_FILE, [] { return Image(8, 8).Short(BITS_PER_SAMPLE, 0); });
    // 16-bit samples are read; the single strip runs on to the end of the file.
    add(
        "BitsPerSample 16", 0, [] { return Image(8, 8).Short(BITS_PER_SAMPLE, 16); }, 8, 8);
    add("BitsPerSample 255", ERR_BAD_FILE, [] { return Image(8, 8).Short(BITS_PER_SAMPLE, 255); });
    add("four BitsPerSample values", ERR_BAD_FILE, [] {
        Crafted c = Image(8, 8);
        return c.Set(BITS_PER_SAMPLE, SHORT, 4, c.PlaceShorts({8, 8, 8, 8}));
    });
    add("three BitsPerSample values past the end", ERR_BAD_FILE,
        [] { return Image(8, 8).Set(BITS_PER_SAMPLE, SHORT, 3, 0x7FFFFFF0); });
    add("BitsPerSample given as a RATIONAL", ERR_BAD_FILE,
        [] { return Image(8, 8).Set(BITS_PER_SAMPLE, RATIONAL, 1, 8); });
    add("ImageWidth with two values", ERR_BAD_FILE,
        [] { return Image(8, 8).Set(IMAGE_WIDTH, SHORT, 2, 8); });
    add(
        "4 bits in LZW", 0, [] { return Image(8, 8, 4).Short(COMPRESSION, 5); }, 8, 8);

    // Tiles.
    add(
        "tiles of 16 x 16, edge tiles cut", 0, [] { return Tiled(40, 20, 16, 16); }, 40, 20, 0);
    add("a tile width not a multiple of 16", ERR_BAD_FILE,
        [] { return Tiled(40, 20, 16, 16).Set(TILE_WIDTH, LONG, 1, 24 + 1); });
    add("a tile width of 2^16", ERR_BAD_FILE,
        [] { return Tiled(40, 20, 16, 16).Set(TILE_WIDTH, LONG, 1, 65536); });
    add("a tile length of 0", ERR_BAD_FILE,
        [] { return Tiled(40, 20, 16, 16).Set(TILE_LENGTH, LONG, 1, 0); });
    add("fewer tile offsets than tiles", ERR_BAD_FILE, [] {
        Crafted c = Tiled(40, 20, 16, 16);
        return c.Set(TILE_OFFSETS, LONG, 5, c.PlaceLongs({8, 8, 8, 8, 8}));
    });
    add(
        "no tile byte counts", 0, [] { return Tiled(40, 20, 16, 16).Drop(TILE_BYTE_COUNTS); }, 40,
        20, ERR_BAD_FILE);
    add(
        "tile offsets past the end", 0,
        [] {
            Crafted c = Tiled(40, 20, 16, 16);
            return c.Set(TILE_OFFSETS, LONG, 6, c.PlaceLongs({8, 0x7FFFFF00, 8, 8, 8, 8}));
        },
        40, 20, ERR_BAD_FILE);
    add(
        "16 x 16 tiles of 65535 x 65535 pixels in a short file", 0,
        [] {
            Crafted c = Tiled(16, 16, 16, 16);
            c.Set(IMAGE_WIDTH, LONG, 1, 65535).Set(IMAGE_LENGTH, LONG, 1, 65535);
            return c.Set(TILE_OFFSETS, LONG, 4096 * 4096, 8)
                .Set(TILE_BYTE_COUNTS, LONG, 4096 * 4096, 8);
        },
        65535, 65535, ERR_BAD_FILE);
    add(
        "one tile of 65520 x 65520 pixels", 0,
        [] {
            Crafted c = Tiled(16, 16, 16, 16);
            c.Set(IMAGE_WIDTH, LONG, 1, 65520).Set(IMAGE_LENGTH, LONG, 1, 65520);
            return c.Set(TILE_WIDTH, LONG, 1, 65520).Set(TILE_LENGTH, LONG, 1, 65520);
        },
        65520, 65520, ERR_NO_MEMORY);

    // Sizes with tiny strips.
    add(
        "width 0", 0, [] { return Image(8, 8).Set(IMAGE_WIDTH, LONG, 1, 0); }, 0, 8);
    add(
        "height 0", 0, [] { return Image(8, 8).Set(IMAGE_LENGTH, LONG, 1, 0); }, 8, 0);
    add(
        "width 65535 in a strip of 64 bytes", 0,
        [] { return Image(8, 8).Set(IMAGE_WIDTH, LONG, 1, 65535); }, 65535, 8);
    add(
        "height 65535 in a strip of 64 bytes", 0,
        [] { return Image(8, 8).Set(IMAGE_LENGTH, LONG, 1, 65535); }, 8, 65535);
    add(
        "65535 x 65535 bilevel fax in 20 bytes", 0,
        [] {
            Crafted c = Image(64, 2, 1);
            c.Set(IMAGE_WIDTH, LONG, 1, 65535).Set(IMAGE_LENGTH, LONG, 1, 65535);
            return c.Short(COMPRESSION, 4);
        },
        65535, 65535);
    // A size beyond 16 bits is refused as unsupported, by the probe in the form that names the
    // kind of image, rather than wrapped to its low 16 bits (70000 would read as 4464, 65536
    // as 0) and placed as a different image.
    add(
        "ImageWidth 70000", ERR_UNSUPPORTED_8BIT,
        [] { return Image(8, 8).Set(IMAGE_WIDTH, LONG, 1, 70000); }, 0, 0, ERR_UNSUPPORTED);
    add(
        "ImageWidth 65536", ERR_UNSUPPORTED_8BIT,
        [] { return Image(8, 8).Set(IMAGE_WIDTH, LONG, 1, 65536); }, 0, 0, ERR_UNSUPPORTED);
    add(
        "ImageLength 65536 + 8", ERR_UNSUPPORTED_8BIT,
        [] { return Image(8, 8).Set(IMAGE_LENGTH, LONG, 1, 65536 + 8); }, 0, 0, ERR_UNSUPPORTED);
    add(
        "a 9 x 70000 bilevel image", ERR_UNSUPPORTED_BILEVEL,
        [] { return Image(9, 64, 1).Set(IMAGE_LENGTH, LONG, 1, 70000); }, 0, 0, ERR_UNSUPPORTED);
    add(
        "a 70000 x 2 RGB image", ERR_UNSUPPORTED_RGB,
        [] {
            Crafted c = Image(24, 2);
            c.Set(IMAGE_WIDTH, LONG, 1, 70000).Short(PHOTOMETRIC, 2).Short(SAMPLES_PER_PIXEL, 3);
            return c.Set(BITS_PER_SAMPLE, SHORT, 3, c.PlaceShorts({8, 8, 8}));
        },
        0, 0, ERR_UNSUPPORTED);
    add(
        "a 2^32 - 1 wide fax image", ERR_UNSUPPORTED_BILEVEL,
        [] {
            Crafted c = Image(64, 2, 1);
            c.Set(IMAGE_WIDTH, LONG, 1, 0xFFFFFFFF);
            return c.Short(COMPRESSION, 4);
        },
        0, 0, ERR_UNSUPPORTED);
    // The later of two ImageWidth entries counts, also for its size.
    add(
        "ImageWidth 70000, then 8", 0,
        [] {
            Crafted c = Image(8, 8).Set(IMAGE_WIDTH, LONG, 1, 70000);
            c.entries.insert(c.entries.begin() + 1, Entry{IMAGE_WIDTH, SHORT, 1, 8});
            return c;
        },
        8, 8);
    // A file the reader cannot understand stays -576 whatever its size.
    add("ImageWidth 70000 without StripOffsets", ERR_BAD_FILE,
        [] { return Image(8, 8).Set(IMAGE_WIDTH, LONG, 1, 70000).Drop(STRIP_OFFSETS); });

    // Colour maps.
    add(
        "a ColorMap of 3 values for 256 colours", 0,
        [] {
            Crafted c = Image(8, 8).Short(PHOTOMETRIC, 3);
            return c.Set(COLOR_MAP, SHORT, 3, c.PlaceShorts({0xFFFF, 0, 0}));
        },
        8, 8);
    add(
        "a ColorMap of 65535 values past the end", 0,
        [] { return Image(8, 8).Short(PHOTOMETRIC, 3).Set(COLOR_MAP, SHORT, 65535, 0x7FFFFF00); },
        8, 8);
    add(
        "a ColorMap longer than 256 colours", 0,
        [] {
            Crafted c = Image(8, 8).Short(PHOTOMETRIC, 3);
            return c.Set(COLOR_MAP, SHORT, 3 * 300,
                         c.PlaceShorts(std::vector<uint16_t>(900, 0x8000)));
        },
        8, 8);
    add(
        "a ColorMap for a bilevel image", 0,
        [] {
            Crafted c = Image(16, 4, 1).Short(PHOTOMETRIC, 3);
            return c.Set(COLOR_MAP, SHORT, 6, c.PlaceShorts({0, 0xFFFF, 0, 0xFFFF, 0, 0xFFFF}));
        },
        16, 4);

    // Strip data that hurts decoders.
    const auto strip = [](uint16_t bits, uint16_t compression, std::vector<uint8_t> data,
                          uint32_t width = 16, uint32_t height = 4) {
        Crafted c = Image(width, height, bits);
        c.data.clear();
        const uint32_t at = c.Place(data);
        c.Set(STRIP_OFFSETS, LONG, 1, at).Set(STRIP_BYTE_COUNTS, LONG, 1, uint32_t(data.size()));
        return c.Short(COMPRESSION, compression);
    };
    add(
        "a PackBits chain of no-ops", 0,
        [=] { return strip(8, 32773, std::vector<uint8_t>(3000, 0x80)); }, 16, 4);
    add(
        "a PackBits run past the end of the row", 0,
        [=] {
            return strip(8, 32773, {0x81, 0x11, 0x81, 0x22, 0x81, 0x33});
        },
        16, 4);
    add(
        "a PackBits literal longer than the strip", 0,
        [=] {
            return strip(1, 32773, {0x7F, 0x01, 0x02});
        },
        16, 4);
    add(
        "4-bit PackBits that stops after one byte", 0, [=] { return strip(4, 32773, {0x00}); }, 16,
        4);
    add(
        "T.6 rows of pass codes past the width", 0,
        [=] { return strip(1, 4, std::vector<uint8_t>(64, 0x11)); }, 16, 4);
    add(
        "T.6 vertical codes beyond the changes", 0,
        [=] { return strip(1, 4, std::vector<uint8_t>(64, 0x06)); }, 16, 4);
    add(
        "T.6 with EOFB in the middle of a row", 0,
        [=] {
            return strip(1, 4, {0x80, 0x00, 0x10, 0x01, 0x00, 0x10, 0x01}, 64, 4);
        },
        64, 4);
    add(
        "MH runs longer than the row", 0,
        [=] { return strip(1, 2, std::vector<uint8_t>(64, 0x4D)); }, 16, 4);
    add(
        "T.4 strip of EOL codes only", 0,
        [=] {
            std::vector<uint8_t> eols;
            for (int i = 0; i < 40; ++i)
                eols.insert(eols.end(), {0x00, 0x01});
            return strip(1, 3, eols).Short(T4_OPTIONS, 4);
        },
        16, 4);
    add(
        "LZW codes beyond the table", 0,
        [=] {
            // 9-bit codes: Clear (256), then 511, 400, 300 before any entry was added.
            return strip(8, 5, {0x80, 0x3F, 0xF6, 0x44, 0xB0, 0x00});
        },
        16, 4);
    add(
        "LZW that fills its table without a Clear", 0,
        [=] {
            // Clear, then 4000 literal codes of 9 to 12 bits: the table runs full.
            std::vector<uint8_t> bytes;
            uint64_t bits = 0;
            int count = 0, width = 9, next = 258;
            const auto put = [&](uint32_t code) {
                bits = (bits << width) | code;
                count += width;
                while (count >= 8) {
                    bytes.push_back(uint8_t(bits >> (count - 8)));
                    count -= 8;
                }
            };
            put(256);
            for (int i = 0; i < 4000; ++i) {
                put(uint32_t(i * 7) & 0xFF);
                if (i > 0 && next < 4096) ++next;
                if (next + 1 >= (1 << width) && width < 12) ++width;
            }
            if (count) bytes.push_back(uint8_t(bits << (8 - count)));
            return strip(8, 5, bytes, 64, 64);
        },
        64, 64);

    // Fax options.
    add(
        "T.4 with T4Options 4 at depth 255", 0,
        [] {
            return Image(8, 8)
                .Short(BITS_PER_SAMPLE, 255)
                .Short(COMPRESSION, 3)
                .Short(T4_OPTIONS, 4);
        },
        8, 8, ERR_BAD_DEPTH);
    return cases;
}

// The memory a probe may hold at its peak, whatever sizes the file states: the directory's
// entries (at most 2730 of 12 bytes).
constexpr size_t PROBE_PEAK_BOUND = 48 * 1024;
// A read's: the strip decoder's buffers for the longest file row the reader takes (3 x 65535
// bytes, held a few times over), a strip table and the colour map step.
constexpr size_t READ_PEAK_BOUND = 1280 * 1024;

class HostileFiles : public ::testing::Test {
  protected:
    tbtest::TempDir dir;
};

TEST_F(HostileFiles, TheProbeRefusesOrAcceptsEachWithinBoundedMemory) {
    for (const HostileCase& c : Cases()) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.File("hostile.tif");
        tbtest::WriteFile(path, c.make());
        tbtest::FileBlock block(path);
        const platform::MemoryCounters start = platform::GetMemoryCounters();
        platform::ResetPeakMemory();
        InfoRecord info{};
        const int32_t result = GetBitmapInfo(block, &info);
        const platform::MemoryCounters end = platform::GetMemoryCounters();
        EXPECT_EQ(result, c.probeCode);
        EXPECT_EQ(end.liveBlocks, start.liveBlocks);
        EXPECT_EQ(end.liveBytes, start.liveBytes);
        EXPECT_LE(end.peakBytes - start.liveBytes, PROBE_PEAK_BOUND);
        EXPECT_EQ(block.FileHandle(), -1);
        if (result == 0) {
            EXPECT_EQ(info.Width, c.width);
            EXPECT_EQ(info.Height, c.height);
        }
    }
}

// Reads each file into a small bitmap of the depth the probe names (8 when it names none),
// far smaller than most of the images claim: the read refuses or places what fits, never
// outside the area, and its peak memory stays under its bound. A file the parse refuses is
// refused by the read with the parse's code; one the info query refuses with a finer code is
// refused with -509.
TEST_F(HostileFiles, TheReadRefusesOrPlacesEachWithinBoundedMemory) {
    for (const HostileCase& c : Cases()) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.File("hostile.tif");
        tbtest::WriteFile(path, c.make());
        tbtest::FileBlock block(path);
        InfoRecord info{};
        GetBitmapInfo(block, &info);
        const uint16_t depth = info.Depth == 1 || info.Depth == 24 ? info.Depth : 8;
        tbtest::TestBitmap bitmap(48, 20, depth, 0xA5);
        bitmap.SetArea(3, 2, 40, 17);
        const std::vector<uint8_t> before = bitmap.pixels;
        ImageDescriptor d = bitmap.desc;
        ProgressRecord record{nullptr, 0};
        const platform::MemoryCounters start = platform::GetMemoryCounters();
        platform::ResetPeakMemory();
        const int32_t result = ReadBitmap(block, &d, &record);
        const platform::MemoryCounters end = platform::GetMemoryCounters();
        EXPECT_EQ(end.liveBlocks, start.liveBlocks);
        EXPECT_EQ(end.liveBytes, start.liveBytes);
        EXPECT_LE(end.peakBytes - start.liveBytes, READ_PEAK_BOUND);
        EXPECT_EQ(block.FileHandle(), -1);
        if (c.readCode != ANY_READ_CODE) {
            EXPECT_EQ(result, c.readCode);
        } else if (c.probeCode == ERR_NO_MEMORY || c.probeCode == ERR_BAD_FILE) {
            EXPECT_EQ(result, c.probeCode);
        } else if (c.probeCode != 0) {
            EXPECT_EQ(result, ERR_UNSUPPORTED);
        } else {
            EXPECT_TRUE(result == 0 || result == ERR_BAD_FILE || result == ERR_UNSUPPORTED)
                << "result " << result;
        }
        // Nothing outside the area's rows changes.
        const size_t rowBytes = bitmap.rowBytes;
        for (uint32_t y = 0; y < 20; ++y) {
            if (y >= 2 && y <= 17) continue;
            EXPECT_EQ(std::memcmp(bitmap.Row(y),
                                  before.data() + (bitmap.Row(y) - bitmap.pixels.data()), rowBytes),
                      0)
                << "row " << y;
        }
    }
}

// What is not a file at all: a FIFO with no writer (on which a blocking open waits for ever), a
// device that reads as endless zeros, a folder. The probe and the read refuse each at once as
// a file they cannot open; each runs in a child under an alarm, so that a hang fails the test.
TEST_F(HostileFiles, WhatIsNotARegularFileIsRefusedAtOnce) {
    const std::string fifo = dir.File("pipe.tif");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string& path : {fifo, std::string("/dev/zero"), dir.path()}) {
        SCOPED_TRACE(path);
        const pid_t child = ::fork();
        if (child == 0) {
            ::alarm(10);
            tbtest::FileBlock block(path);
            InfoRecord info{};
            const int32_t probed = GetBitmapInfo(block, &info);
            tbtest::TestBitmap bitmap(8, 8, 8);
            ProgressRecord record{nullptr, 0};
            const int32_t read = ReadBitmap(block, &bitmap.desc, &record);
            ::_exit(probed == ERR_OPEN_READ && read == ERR_OPEN_READ ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status)) << "the probe or the read blocked";
        EXPECT_EQ(WEXITSTATUS(status), 0) << "a code other than -504";
    }
}

} // namespace
