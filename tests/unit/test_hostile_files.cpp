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
#include <vector>

#include "hostio/platform.h"
#include "interface/host_records.h"
#include "tests/support/test_support.h"

namespace {

namespace platform = tb::platform;

constexpr uint16_t SHORT = 3, LONG = 4, RATIONAL = 5;
constexpr uint16_t IMAGE_WIDTH = 256, IMAGE_LENGTH = 257, BITS_PER_SAMPLE = 258, COMPRESSION = 259,
                   PHOTOMETRIC = 262, STRIP_OFFSETS = 273, SAMPLES_PER_PIXEL = 277,
                   ROWS_PER_STRIP = 278, STRIP_BYTE_COUNTS = 279, T4_OPTIONS = 292, COLOR_MAP = 320;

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

struct HostileCase {
    const char* name;
    std::function<std::vector<uint8_t>()> make;
    int32_t probeCode;
    uint16_t width = 0, height = 0; // checked when the probe succeeds
};

std::vector<HostileCase> Cases() {
    std::vector<HostileCase> cases;
    const auto add = [&](const char* name, int32_t code, std::function<Crafted()> make,
                         uint16_t w = 0, uint16_t h = 0) {
        cases.push_back({name, [make] { return make().Bytes(); }, code, w, h});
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
    add(
        "a strip count of 0", 0, [] { return Image(8, 8).Set(STRIP_OFFSETS, LONG, 0, 0); }, 8, 8);
    add(
        "a strip count of 65535 past the end", 0,
        [] { return Image(8, 8).Set(STRIP_OFFSETS, LONG, 65535, 0x7FFFFFF0); }, 8, 8);
    add(
        "a strip count of 2^16, whose low 16 bits are 0", 0,
        [] { return Image(8, 8).Set(STRIP_OFFSETS, LONG, 0x10000, 64); }, 8, 8);
    add(
        "a strip count of 2^32 - 1 near 2^32", 0,
        [] {
            return Image(8, 8)
                .Set(STRIP_OFFSETS, LONG, 0xFFFFFFFF, 0xFFFFFFF0)
                .Set(STRIP_BYTE_COUNTS, LONG, 0xFFFFFFFF, 0xFFFFFFF0);
        },
        8, 8);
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
    add("BitsPerSample 16", ERR_BAD_FILE, [] { return Image(8, 8).Short(BITS_PER_SAMPLE, 16); });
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
    add("4 bits in LZW", ERR_UNSUPPORTED_4BIT, [] { return Image(8, 8, 4).Short(COMPRESSION, 5); });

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
    add(
        "ImageWidth 70000 keeps its low 16 bits", 0,
        [] { return Image(8, 8).Set(IMAGE_WIDTH, LONG, 1, 70000); }, 4464, 8);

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

    // Fax options.
    add(
        "T.4 with T4Options 4 at depth 255", 0,
        [] {
            return Image(8, 8)
                .Short(BITS_PER_SAMPLE, 255)
                .Short(COMPRESSION, 3)
                .Short(T4_OPTIONS, 4);
        },
        8, 8);
    return cases;
}

// The memory one operation may hold at its peak, whatever sizes the file states: the
// directory's entries, a strip table and the codec buffers.
constexpr size_t PEAK_BOUND = 96 * 1024;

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
        EXPECT_LE(end.peakBytes - start.liveBytes, PEAK_BOUND);
        EXPECT_EQ(block.FileHandle(), -1);
        if (result == 0) {
            EXPECT_EQ(info.Width, c.width);
            EXPECT_EQ(info.Height, c.height);
        }
    }
}

} // namespace
