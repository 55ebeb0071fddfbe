// The directory writer.
#include "writer/directory_writer.h"

#include <bit>
#include <cstring>
#include <numeric>

#include "hostio/file_blocks.h"
#include "tiff/color_convert.h"
#include "tiff/tiff_tags.h"

namespace tb {
namespace {

// The strip tables and the colour map go to the file as the host's own words.
static_assert(std::endian::native == std::endian::little, "the written files are little-endian");

constexpr uint32_t PLACEHOLDER = 255;

constexpr uint32_t FIRST_DIRECTORY_AT = 8; // right after the header
constexpr size_t ENTRY_BASE = FIRST_DIRECTORY_AT + 2;
constexpr size_t ENTRY_SIZE = 12;
// The entries of the directory, in tag order.
enum Entries : size_t {
    NEW_SUBFILE_TYPE_ENTRY,
    SUBFILE_TYPE_ENTRY,
    IMAGE_WIDTH_ENTRY,
    IMAGE_LENGTH_ENTRY,
    BITS_PER_SAMPLE_ENTRY,
    COMPRESSION_ENTRY,
    PHOTOMETRIC_ENTRY,
    DOCUMENT_NAME_ENTRY,
    STRIP_OFFSETS_ENTRY,
    SAMPLES_PER_PIXEL_ENTRY,
    ROWS_PER_STRIP_ENTRY,
    STRIP_BYTE_COUNTS_ENTRY,
    X_RESOLUTION_ENTRY,
    Y_RESOLUTION_ENTRY,
    PLANAR_CONFIG_ENTRY,
    RESOLUTION_UNIT_ENTRY,
    PREDICTOR_ENTRY,
    COLOR_MAP_ENTRY,
};
constexpr uint32_t X_RESOLUTION_AT = 230;
constexpr uint32_t Y_RESOLUTION_AT = 238;
constexpr uint32_t BITS_PER_SAMPLE_AT = 246;
constexpr uint32_t DOCUMENT_NAME_AT = 252;
constexpr uint32_t DOCUMENT_NAME_LENGTH = 16;
constexpr uint16_t DIRECTORY_ENTRIES = 18;              // with the ColorMap
constexpr uint16_t DIRECTORY_ENTRIES_NO_COLOR_MAP = 17; // without it
constexpr uint32_t RESOLUTION = 75;                     // pixels per inch, in X and in Y

using Head = std::array<uint8_t, DIRECTORY_AREA_SIZE>;

constexpr void Put16(Head& h, size_t at, uint32_t v) {
    h[at] = uint8_t(v);
    h[at + 1] = uint8_t(v >> 8);
}

constexpr void Put32(Head& h, size_t at, uint32_t v) {
    Put16(h, at, v & 0xFFFF);
    Put16(h, at + 2, v >> 16);
}

constexpr size_t EntryAt(size_t index) {
    return ENTRY_BASE + ENTRY_SIZE * index;
}
constexpr size_t CountAt(size_t index) {
    return EntryAt(index) + 4;
}
constexpr size_t ValueAt(size_t index) {
    return EntryAt(index) + 8;
}

// A SHORT value takes the first two bytes of the value field; the other two stay 0.
constexpr void Entry(Head& h, size_t index, uint16_t tag, uint16_t type, uint32_t count,
                     uint32_t value) {
    Put16(h, EntryAt(index), tag);
    Put16(h, EntryAt(index) + 2, type);
    Put32(h, CountAt(index), count);
    if (type == TYPE_SHORT) {
        Put16(h, ValueAt(index), value);
        Put16(h, ValueAt(index) + 2, 0);
    } else {
        Put32(h, ValueAt(index), value);
    }
}

constexpr Head MakeTemplate() {
    Head h{};
    Put16(h, 0, BYTE_ORDER_LITTLE_ENDIAN);
    Put16(h, 2, TIFF_MAGIC);
    Put32(h, 4, FIRST_DIRECTORY_AT);
    Put16(h, FIRST_DIRECTORY_AT, DIRECTORY_ENTRIES);
    Entry(h, NEW_SUBFILE_TYPE_ENTRY, TAG_NEW_SUBFILE_TYPE, TYPE_LONG, 1, NEW_SUBFILE_TYPE_NONE);
    Entry(h, SUBFILE_TYPE_ENTRY, TAG_SUBFILE_TYPE, TYPE_SHORT, 1, SUBFILE_TYPE_FULL_RESOLUTION);
    Entry(h, IMAGE_WIDTH_ENTRY, TAG_IMAGE_WIDTH, TYPE_SHORT, 1, PLACEHOLDER);
    Entry(h, IMAGE_LENGTH_ENTRY, TAG_IMAGE_LENGTH, TYPE_SHORT, 1, PLACEHOLDER);
    Entry(h, BITS_PER_SAMPLE_ENTRY, TAG_BITS_PER_SAMPLE, TYPE_SHORT, PLACEHOLDER, PLACEHOLDER);
    Entry(h, COMPRESSION_ENTRY, TAG_COMPRESSION, TYPE_SHORT, 1, PLACEHOLDER);
    Entry(h, PHOTOMETRIC_ENTRY, TAG_PHOTOMETRIC, TYPE_SHORT, 1, PLACEHOLDER);
    Entry(h, DOCUMENT_NAME_ENTRY, TAG_DOCUMENT_NAME, TYPE_ASCII, DOCUMENT_NAME_LENGTH,
          DOCUMENT_NAME_AT);
    Entry(h, STRIP_OFFSETS_ENTRY, TAG_STRIP_OFFSETS, TYPE_LONG, PLACEHOLDER, PLACEHOLDER);
    Entry(h, SAMPLES_PER_PIXEL_ENTRY, TAG_SAMPLES_PER_PIXEL, TYPE_SHORT, 1, PLACEHOLDER);
    Entry(h, ROWS_PER_STRIP_ENTRY, TAG_ROWS_PER_STRIP, TYPE_LONG, 1, PLACEHOLDER);
    Entry(h, STRIP_BYTE_COUNTS_ENTRY, TAG_STRIP_BYTE_COUNTS, TYPE_LONG, PLACEHOLDER, PLACEHOLDER);
    Entry(h, X_RESOLUTION_ENTRY, TAG_X_RESOLUTION, TYPE_RATIONAL, 1, X_RESOLUTION_AT);
    Entry(h, Y_RESOLUTION_ENTRY, TAG_Y_RESOLUTION, TYPE_RATIONAL, 1, Y_RESOLUTION_AT);
    Entry(h, PLANAR_CONFIG_ENTRY, TAG_PLANAR_CONFIG, TYPE_SHORT, 1, PLANAR_CONTIGUOUS);
    Entry(h, RESOLUTION_UNIT_ENTRY, TAG_RESOLUTION_UNIT, TYPE_SHORT, 1, RESOLUTION_UNIT_INCH);
    // Predictor none, also for LZW (Deflate files patch in the horizontal one).
    Entry(h, PREDICTOR_ENTRY, TAG_PREDICTOR, TYPE_SHORT, 1, PREDICTOR_NONE);
    Entry(h, COLOR_MAP_ENTRY, TAG_COLOR_MAP, TYPE_SHORT, PLACEHOLDER, PLACEHOLDER);
    Put32(h, EntryAt(DIRECTORY_ENTRIES), 0); // no next directory
    Put32(h, X_RESOLUTION_AT, RESOLUTION);
    Put32(h, X_RESOLUTION_AT + 4, 1);
    Put32(h, Y_RESOLUTION_AT, RESOLUTION);
    Put32(h, Y_RESOLUTION_AT + 4, 1);
    for (size_t i = 0; i < 3; ++i)
        Put16(h, BITS_PER_SAMPLE_AT + 2 * i, 8);
    const char name[] = "Zemura";
    for (size_t i = 0; i + 1 < sizeof name; ++i)
        h[DOCUMENT_NAME_AT + i] = uint8_t(name[i]);
    return h;
}

// The entries of the 8-bit bitmap's colour table that a ColorMap takes: biClrUsed, or 256
// when it is 0. A ColorMap has room for 256, so a longer table gives its first 256. (Not the
// reader's PaletteSize: that one counts the entries of a table to be filled, from the low 16
// bits of biClrUsed.)
size_t ColorMapEntries(const BitmapInfoHeader& header) {
    const uint32_t used = header.biClrUsed;
    return used == 0 || used > 256 ? 256 : size_t(used);
}

// Fills the ColorMap from the host's palette and writes it at the file's position. Only the
// entries the colour table has are read; the map's later entries are 0.
int16_t WriteColorMap(HostFileBlock file, const ImageDescriptor& d) {
    auto* values =
        static_cast<uint16_t*>(LocalAllocFixed(size_t(COLOR_MAP_WORDS) * sizeof(uint16_t)));
    if (values == nullptr) return ERR_NO_MEMORY;
    const size_t entries = ColorMapEntries(*d.Header);
    PaletteToColorMap(d.Palette, values, size_t(COLOR_MAP_WORDS), entries);
    const bool written = WriteFully(file, values, size_t(COLOR_MAP_WORDS) * sizeof(uint16_t));
    LocalFreeFixed(values);
    return written ? 0 : ERR_WRITE_FAILED;
}

// The fields that describe the image itself: its size, samples, compression, photometric
// interpretation and strip height.
void PatchImageFields(Head& head, const WriteContext& w, uint16_t depth) {
    Put16(head, ValueAt(IMAGE_WIDTH_ENTRY), w.AreaWidth);
    Put16(head, ValueAt(IMAGE_LENGTH_ENTRY), w.AreaHeight);
    const bool rgb = depth == 24;
    if (rgb) {
        Put32(head, CountAt(BITS_PER_SAMPLE_ENTRY), 3);
        Put32(head, ValueAt(BITS_PER_SAMPLE_ENTRY), BITS_PER_SAMPLE_AT);
    } else {
        Put32(head, CountAt(BITS_PER_SAMPLE_ENTRY), 1);
        Put32(head, ValueAt(BITS_PER_SAMPLE_ENTRY), depth);
    }
    Put32(head, ValueAt(COMPRESSION_ENTRY), w.Compression);
    const uint16_t photometric = rgb                    ? PHOTOMETRIC_RGB
                                 : w.ColorMapWords != 0 ? PHOTOMETRIC_PALETTE
                                 : w.WhiteIsZero        ? PHOTOMETRIC_WHITE_IS_ZERO
                                                        : PHOTOMETRIC_BLACK_IS_ZERO;
    Put32(head, ValueAt(PHOTOMETRIC_ENTRY), photometric);
    Put32(head, ValueAt(SAMPLES_PER_PIXEL_ENTRY), rgb ? 3 : 1);
    Put32(head, ValueAt(ROWS_PER_STRIP_ENTRY), uint32_t(w.RowsPerStrip));
    Put32(head, ValueAt(PREDICTOR_ENTRY), w.Predictor);
}

// The header's resolution, where it gives one; an axis it leaves out takes the other's.
void PatchResolution(Head& head, const BitmapInfoHeader& header) {
    int32_t x = header.biXPelsPerMeter, y = header.biYPelsPerMeter;
    if (x <= 0) x = y;
    if (y <= 0) y = x;
    const Resolution rx = ResolutionOf(x), ry = ResolutionOf(y);
    Put32(head, X_RESOLUTION_AT, rx.numerator);
    Put32(head, X_RESOLUTION_AT + 4, rx.denominator);
    Put32(head, Y_RESOLUTION_AT, ry.numerator);
    Put32(head, Y_RESOLUTION_AT + 4, ry.denominator);
}

} // namespace

Resolution ResolutionOf(int32_t pelsPerMeter) {
    if (pelsPerMeter <= 0) return {RESOLUTION, 1};
    // The whole number of dots per inch whose meter value, rounded, is the header's: a header
    // written from a whole dpi gives that dpi back.
    const uint64_t perMeter = uint64_t(pelsPerMeter);
    const uint64_t whole = (perMeter * 254 + 5000) / 10000;
    if (whole > 0 && (whole * 10000 + 127) / 254 == perMeter) return {uint32_t(whole), 1};
    // Otherwise the value itself: pixels per meter x 0.0254 = x 127 / 5000, in lowest terms.
    uint64_t numerator = perMeter * 127, denominator = 5000;
    const uint64_t common = std::gcd(numerator, denominator);
    numerator /= common;
    denominator /= common;
    if (numerator > UINT32_MAX) return {uint32_t(whole), 1};
    return {uint32_t(numerator), uint32_t(denominator)};
}

const Head DirectoryTemplate = MakeTemplate();

int16_t WriteDirectory(const WriteContext& w, const ImageDescriptor& d) {
    const StripTable& table = w.strips;
    const HostFileBlock file = w.outputFile;
    const uint32_t n = w.StripCount;
    const uint16_t depth = d.Header->biBitCount;

    for (uint32_t k = 0; k < n; ++k)
        table.StripByteCounts[k] = table.StripOffsets[k + 1] - table.StripOffsets[k];

    // Patched in a fresh copy, so that nothing of an earlier file carries over.
    Head head = DirectoryTemplate;
    if (FileBlockSeek(file, DIRECTORY_AREA_SIZE, 0) != 0) return ERR_WRITE_FAILED;
    PatchImageFields(head, w, depth);
    PatchResolution(head, *d.Header);

    Put32(head, CountAt(STRIP_OFFSETS_ENTRY), n);
    Put32(head, CountAt(STRIP_BYTE_COUNTS_ENTRY), n);
    uint32_t position = DIRECTORY_AREA_SIZE;
    if (n == 1) {
        Put32(head, ValueAt(STRIP_OFFSETS_ENTRY), table.StripOffsets[0]);
        Put32(head, ValueAt(STRIP_BYTE_COUNTS_ENTRY), table.StripByteCounts[0]);
    } else {
        if (!WriteFully(file, table.StripOffsets, size_t(n) * 4) ||
            !WriteFully(file, table.StripByteCounts, size_t(n) * 4))
            return ERR_WRITE_FAILED;
        Put32(head, ValueAt(STRIP_OFFSETS_ENTRY), DIRECTORY_AREA_SIZE);
        Put32(head, ValueAt(STRIP_BYTE_COUNTS_ENTRY), DIRECTORY_AREA_SIZE + 4 * n);
        position += 8 * n;
    }

    if (depth == 8 && w.ColorMapWords != 0) {
        Put16(head, FIRST_DIRECTORY_AT, DIRECTORY_ENTRIES);
        Entry(head, COLOR_MAP_ENTRY, TAG_COLOR_MAP, TYPE_SHORT, uint32_t(COLOR_MAP_WORDS),
              position);
        const int16_t result = WriteColorMap(file, d);
        if (result != 0) return result;
    } else {
        // The 17-entry directory ends where the ColorMap entry would begin.
        Put16(head, FIRST_DIRECTORY_AT, DIRECTORY_ENTRIES_NO_COLOR_MAP);
        Put32(head, EntryAt(COLOR_MAP_ENTRY), 0);
    }

    if (FileBlockSeek(file, 0, 0) != 0) return ERR_WRITE_FAILED;
    return WriteFully(file, head.data(), head.size()) ? 0 : ERR_WRITE_FAILED;
}

} // namespace tb
