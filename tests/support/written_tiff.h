// Reading back what the writer produced, without libtiff: the head's directory entries as the
// bytes say, the values they point at and the strips; the pixels an area of a test bitmap must
// give in a file; a progress function that records its calls; and a write of a test bitmap
// through the exported entry point.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "interface/host_records.h"
#include "tests/support/test_support.h"

namespace tbtest {

struct HeadEntry {
    size_t at = 0; // file offset of the entry
    uint16_t tag = 0;
    uint16_t type = 0;
    uint32_t count = 0;
    uint32_t field = 0; // the value-or-offset field as a u32
};

// A little-endian TIFF file with one directory. Every accessor throws std::out_of_range for a
// position outside the file, so a wrong offset fails the test instead of reading garbage.
struct WrittenTiff {
    std::vector<uint8_t> bytes;
    uint32_t directoryAt = 0;
    uint16_t entryCount = 0;
    std::vector<HeadEntry> entries;
    uint32_t nextDirectory = 0;

    uint8_t U8(size_t at) const;
    uint16_t U16(size_t at) const;
    uint32_t U32(size_t at) const;
    const HeadEntry& Entry(uint16_t tag) const; // throws when the tag is missing
    bool Has(uint16_t tag) const;
    // The SHORT or LONG values of a tag: in the field when they fit in 4 bytes, else at the
    // offset the field holds.
    std::vector<uint32_t> Values(uint16_t tag) const;
    // Strip k's bytes, from StripOffsets and StripByteCounts.
    std::vector<uint8_t> Strip(size_t k) const;
    // Every strip's bytes, in order.
    std::vector<uint8_t> StripData() const;
};

WrittenTiff ParseWrittenTiff(const std::vector<uint8_t>& bytes);
WrittenTiff ParseWrittenTiff(const std::string& path);

// The area of the bitmap's descriptor as an uncompressed file stores it, worked out pixel by
// pixel: rows top first; 1 bit: (width + 7) / 8 bytes with the area's first pixel in the most
// significant bit and pad bits 0; 8 bits: the indexes; 24 bits: red, green, blue.
std::vector<uint8_t> ExpectedFileRows(const TestBitmap& bitmap);

// Fills every pixel byte of the bitmap (pad bytes included) from a deterministic generator.
void FillRandom(TestBitmap& bitmap, uint32_t seed);
// Palette entries i -> (i, i, i).
void SetGreyRamp(TestBitmap& bitmap);
// Random palette entries (reserved bytes random as well).
void SetRandomPalette(TestBitmap& bitmap, uint32_t seed);

// The colour table a test bitmap gets: none (Palette null), random entries, or the grey ramp.
enum class Colours { None, Random, GreyRamp };

// The last column or row of the bitmap, as an area end for PrepareBitmap.
constexpr uint16_t LAST = 0xFFFF;

// Random pixels, the area (ends of LAST meaning the bitmap's last column or row), the colour
// table and the descriptor's TypeFlags.
void PrepareBitmap(TestBitmap& bitmap, uint16_t x0, uint16_t y0, uint16_t x1, uint16_t y1,
                   Colours colours, int16_t typeFlags, uint32_t seed);

// A progress function for the tests: records every percentage it is called with and answers
// -128 at its call number cancelAt (0 = the first call), or never when cancelAt is negative;
// every other call answers `answer`.
struct ProgressLog {
    std::vector<int32_t> percents;
    int32_t cancelAt = -1;
    int16_t answer = 0;
};
ProgressLog& TestProgress(); // the log RecordProgress writes to (this thread's)
int16_t TB_CALL RecordProgress(int32_t unused, int32_t percent);

// WriteBitmap of the bitmap's descriptor to path, through a fresh file block.
int32_t WriteBitmapTo(const std::string& path, TestBitmap& bitmap,
                      ProgressCallback callback = nullptr, int32_t compress = 0);

} // namespace tbtest
