/*
 * Parses a little-endian TIFF file held in memory and serves its first directory's tag values and
 * strips to tests, without using libtiff. ParseWrittenTiff copies the bytes and collects the
 * entries; the accessors then resolve values from that copy and throw when an offset, tag or strip
 * is out of reach. The other half prepares random bitmaps, runs WriteBitmap on them and computes
 * the rows the file should hold. RecordProgress and the tests share a log that exists once per
 * thread, so a callback is seen only on the thread that ran it.
 */
#include "tests/support/written_tiff.h"

#include <algorithm>
#include <stdexcept>

namespace tbtest {

// The multi-byte readers all end here, so a damaged offset throws instead of reading outside the
// file.
uint8_t WrittenTiff::U8(size_t at) const {
    if (at >= bytes.size()) throw std::out_of_range("byte " + std::to_string(at));
    return bytes[at];
}

// Low byte first: the bytes 01 02 read as 0x0201.
uint16_t WrittenTiff::U16(size_t at) const {
    return uint16_t(U8(at) | (U8(at + 1) << 8));
}

uint32_t WrittenTiff::U32(size_t at) const {
    return uint32_t(U16(at)) | (uint32_t(U16(at + 2)) << 16);
}

bool WrittenTiff::Has(uint16_t tag) const {
    return std::any_of(entries.begin(), entries.end(),
                       [tag](const HeadEntry& e) { return e.tag == tag; });
}

// With duplicate tags the first entry wins. The reference points into `entries` and is valid only
// while that vector is unchanged.
const HeadEntry& WrittenTiff::Entry(uint16_t tag) const {
    for (const HeadEntry& e : entries)
        if (e.tag == tag) return e;
    throw std::out_of_range("no tag " + std::to_string(tag));
}

std::vector<uint32_t> WrittenTiff::Values(uint16_t tag) const {
    const HeadEntry& e = Entry(tag);
    // TIFF type 3 is SHORT and 4 is LONG; other types are refused.
    size_t size = e.type == 3 ? 2 : e.type == 4 ? 4 : 0;
    if (size == 0) throw std::invalid_argument("tag " + std::to_string(tag) + " not SHORT/LONG");
    // Values of up to 4 bytes sit in the entry itself, 8 bytes in; larger ones are at the offset
    // the field holds. Two SHORTs are inline, three are not.
    const size_t at = size_t(e.count) * size <= 4 ? e.at + 8 : e.field;
    std::vector<uint32_t> values;
    for (uint32_t k = 0; k < e.count; ++k)
        values.push_back(size == 2 ? U16(at + 2 * k) : U32(at + 4 * k));
    return values;
}

std::vector<uint8_t> WrittenTiff::Strip(size_t k) const {
    // Tag 273 is StripOffsets and 279 is StripByteCounts; strip k needs a value in both.
    const std::vector<uint32_t> offsets = Values(273);
    const std::vector<uint32_t> counts = Values(279);
    if (k >= offsets.size() || k >= counts.size()) throw std::out_of_range("strip");
    const size_t begin = offsets[k], end = begin + counts[k];
    if (end > bytes.size()) throw std::out_of_range("strip past the end of the file");
    return std::vector<uint8_t>(bytes.begin() + long(begin), bytes.begin() + long(end));
}

// Joins the strips in directory order, whatever their order in the file.
std::vector<uint8_t> WrittenTiff::StripData() const {
    std::vector<uint8_t> all;
    const size_t n = Values(273).size();
    for (size_t k = 0; k < n; ++k) {
        const std::vector<uint8_t> strip = Strip(k);
        all.insert(all.end(), strip.begin(), strip.end());
    }
    return all;
}

WrittenTiff ParseWrittenTiff(const std::vector<uint8_t>& bytes) {
    WrittenTiff t;
    // Must come first, because the readers below work on t.bytes.
    t.bytes = bytes;
    if (t.U16(0) != 0x4949) throw std::runtime_error("not a little-endian TIFF file");
    t.directoryAt = t.U32(4);
    t.entryCount = t.U16(t.directoryAt);
    for (uint32_t i = 0; i < t.entryCount; ++i) {
        HeadEntry e;
        // Entries follow the 2-byte count and take 12 bytes each, so entry 1 is at directoryAt +
        // 14.
        e.at = t.directoryAt + 2 + 12 * size_t(i);
        e.tag = t.U16(e.at);
        e.type = t.U16(e.at + 2);
        e.count = t.U32(e.at + 4);
        e.field = t.U32(e.at + 8);
        t.entries.push_back(e);
    }
    t.nextDirectory = t.U32(t.directoryAt + 2 + 12 * size_t(t.entryCount));
    return t;
}

WrittenTiff ParseWrittenTiff(const std::string& path) {
    return ParseWrittenTiff(ReadFile(path));
}

std::vector<uint8_t> ExpectedFileRows(const TestBitmap& bitmap) {
    const ImageDescriptor& d = bitmap.desc;
    // The area's corners may come in either order and both ends are included: columns 9 to 2 mean
    // 2 to 9, a width of 8.
    const uint32_t x0 = std::min(d.StartX, d.EndX), x1 = std::max(d.StartX, d.EndX);
    const uint32_t y0 = std::min(d.StartY, d.EndY), y1 = std::max(d.StartY, d.EndY);
    const uint32_t width = x1 - x0 + 1;
    const uint16_t bits = bitmap.header.biBitCount;
    std::vector<uint8_t> rows;
    for (uint32_t y = y0; y <= y1; ++y) {
        const uint8_t* row = bitmap.Row(y);
        if (bits == 1) {
            std::vector<uint8_t> packed((width + 7) / 8, 0);
            // Moves column x0 to the top bit of the first byte, so an area starting inside a byte
            // is realigned; pad bits stay 0.
            for (uint32_t i = 0; i < width; ++i)
                if (bitmap.Bit(x0 + i, y)) packed[i / 8] |= uint8_t(0x80 >> (i % 8));
            rows.insert(rows.end(), packed.begin(), packed.end());
        } else if (bits == 8) {
            rows.insert(rows.end(), row + x0, row + x1 + 1);
        } else {
            for (uint32_t x = x0; x <= x1; ++x) {
                // Bitmap pixels are blue, green, red; the file's rows are red first.
                const uint8_t* p = row + 3 * size_t(x);
                rows.push_back(p[2]);
                rows.push_back(p[1]);
                rows.push_back(p[0]);
            }
        }
    }
    return rows;
}

namespace {

uint32_t NextRandom(uint32_t& state) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
}

uint32_t SeedState(uint32_t seed) {
    // The low bit is set because NextRandom could never leave a zero state.
    return (seed * 2654435761u) | 1u;
}

} // namespace

void FillRandom(TestBitmap& bitmap, uint32_t seed) {
    uint32_t state = SeedState(seed);
    for (uint8_t& b : bitmap.pixels)
        b = uint8_t(NextRandom(state) >> 24);
}

void SetGreyRamp(TestBitmap& bitmap) {
    for (size_t i = 0; i < bitmap.palette.size(); ++i)
        bitmap.palette[i] = RgbQuad{uint8_t(i), uint8_t(i), uint8_t(i), 0};
}

void SetRandomPalette(TestBitmap& bitmap, uint32_t seed) {
    // Alters the seed so that PrepareBitmap, which passes one seed for both, doesn't start the
    // palette from the same state as the pixels.
    uint32_t state = SeedState(seed ^ 0x5A5A5A5Au);
    for (RgbQuad& q : bitmap.palette) {
        const uint32_t v = NextRandom(state);
        q = RgbQuad{uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
    }
}

void PrepareBitmap(TestBitmap& bitmap, uint16_t x0, uint16_t y0, uint16_t x1, uint16_t y1,
                   Colours colours, int16_t typeFlags, uint32_t seed) {
    FillRandom(bitmap, seed);
    bitmap.SetArea(x0, y0, x1 == LAST ? uint16_t(bitmap.header.biWidth - 1) : x1,
                   y1 == LAST ? uint16_t(bitmap.header.biHeight - 1) : y1);
    // Only the descriptor's pointer is cleared; the bitmap's own palette is left in place.
    if (colours == Colours::None) bitmap.desc.Palette = nullptr;
    if (colours == Colours::Random) SetRandomPalette(bitmap, seed);
    if (colours == Colours::GreyRamp) SetGreyRamp(bitmap);
    bitmap.desc.TypeFlags = typeFlags;
}

ProgressLog& TestProgress() {
    // The log lives as long as its thread, so entries from an earlier run remain until a test
    // clears them.
    thread_local ProgressLog log;
    return log;
}

int16_t TB_CALL RecordProgress(int32_t, int32_t percent) {
    ProgressLog& log = TestProgress();
    // Compared before the new entry is added, so cancelAt 2 cancels the third call; a negative
    // value never cancels.
    const bool cancel = log.cancelAt >= 0 && size_t(log.cancelAt) == log.percents.size();
    log.percents.push_back(percent);
    return cancel ? int16_t(TB_PROGRESS_CANCEL) : log.answer;
}

int32_t WriteBitmapTo(const std::string& path, TestBitmap& bitmap, ProgressCallback callback,
                      int32_t compress) {
    FileBlock block(path);
    ProgressRecord record{callback, compress};
    return WriteBitmap(&bitmap.desc, block, &record);
}

} // namespace tbtest
