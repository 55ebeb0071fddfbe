// Header and first-directory parse, strip table load.
//
// Values are read from the file in its own byte order and turned into this machine's order
// (little-endian, as the host records are); only the first directory is read and only the
// thirteen tags the reader knows are looked at.
#include "reader/directory.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "hostio/file_blocks.h"

namespace tb {

static_assert(std::endian::native == std::endian::little,
              "the filter keeps file values in little-endian order");

namespace {

constexpr size_t ENTRY_BYTES = 12;
constexpr size_t BIG_ENTRY_BYTES = 20;

void SwapShortUnits(uint8_t* p, size_t units) {
    for (size_t i = 0; i < units; ++i, p += 2) {
        const uint8_t t = p[0];
        p[0] = p[1];
        p[1] = t;
    }
}

void SwapLongUnits(uint8_t* p, size_t units) {
    for (size_t i = 0; i < units; ++i, p += 4) {
        uint32_t v;
        std::memcpy(&v, p, 4);
        v = __builtin_bswap32(v);
        std::memcpy(p, &v, 4);
    }
}

uint16_t Get16(const uint8_t* p, bool swap) {
    return swap ? uint16_t((p[0] << 8) | p[1]) : uint16_t(p[0] | (p[1] << 8));
}

uint32_t Get32(const uint8_t* p, bool swap) {
    return swap ? (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3]
                : uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) |
                      (uint32_t(p[3]) << 24);
}

// Bytes per value of each TIFF 6.0 field type. A type outside the twelve is valid for none of
// the tags that size their values, and counts 1 byte per value.
uint32_t TypeSize(uint16_t type) {
    static constexpr uint8_t SIZES[13] = {1, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8};
    // BigTIFF's 8-byte integers and directory offsets.
    if (Directory().BigTiff && type >= TYPE_LONG8 && type <= TYPE_IFD8) return 8;
    return type < 13 ? SIZES[type] : 1;
}

uint64_t Get64(const uint8_t* p, bool swap) {
    const uint64_t first = Get32(p, swap), second = Get32(p + 4, swap);
    return swap ? (first << 32) | second : (second << 32) | first;
}

void Put32(uint8_t* p, uint32_t v, bool swap) {
    for (int i = 0; i < 4; ++i)
        p[i] = uint8_t(v >> (swap ? 8 * (3 - i) : 8 * i));
}

// The rest of a BigTIFF header (offset size 8, then the first directory's 8-byte offset) and
// the directory's 8-byte entry count. Files whose directory lies beyond what a seek reaches
// (2^31) are refused; an entry count beyond what a directory buffer holds is refused as one.
int16_t ReadBigHeader(HostFileBlock block, const uint8_t* header, uint16_t& entryCount) {
    DirectoryState& dir = Directory();
    uint8_t more[8];
    if (FileBlockRead(block, more, sizeof more) != int16_t(sizeof more)) return ERR_BAD_FILE;
    if (Get16(header + 4, dir.SwapBytes) != 8 || Get16(header + 6, dir.SwapBytes) != 0)
        return ERR_BAD_FILE;
    const uint64_t ifdOffset = Get64(more, dir.SwapBytes);
    if (ifdOffset > uint64_t(INT32_MAX)) return ERR_BAD_FILE;
    if (FileBlockSeek(block, int32_t(ifdOffset), 0) != 0) return ERR_BAD_FILE;
    uint8_t count[8];
    if (FileBlockRead(block, count, sizeof count) != int16_t(sizeof count)) return ERR_BAD_FILE;
    const uint64_t entries = Get64(count, dir.SwapBytes);
    dir.BigTiff = true;
    entryCount =
        entries > MAX_DIRECTORY_ENTRIES ? uint16_t(MAX_DIRECTORY_ENTRIES + 1) : uint16_t(entries);
    return 0;
}

// A BigTIFF entry (tag, type, 8-byte count, 8-byte value or offset) at file position
// `position`, as the 12-byte entry of a classic directory that names the same values: its
// count and offset in 32 bits (a count or an offset beyond them is kept as 2^32 - 1, which no
// file here holds), values up to 4 bytes in its own value field, longer values that BigTIFF
// keeps in the entry by the position of that field. Answers the position the entry's value
// field stands for (the classic entry's position plus 8).
uint32_t NarrowBigEntry(const uint8_t* big, uint32_t position, uint8_t* entry) {
    const bool swap = Directory().SwapBytes;
    std::memcpy(entry, big, 4);
    const uint16_t type = Get16(big + 2, swap);
    const uint64_t count = Get64(big + 4, swap);
    Put32(entry + 4, count > UINT32_MAX ? UINT32_MAX : uint32_t(count), swap);
    const uint64_t bytes = count * TypeSize(type);
    const uint32_t field = position + 12;
    if (count <= UINT32_MAX && bytes <= 4) {
        std::memcpy(entry + 8, big + 12, 4);
    } else if (count <= UINT32_MAX && bytes <= 8) {
        Put32(entry + 8, field, swap);
    } else {
        const uint64_t offset = Get64(big + 12, swap);
        Put32(entry + 8, offset > UINT32_MAX ? UINT32_MAX : uint32_t(offset), swap);
    }
    return field;
}

// Checks the 8-byte header, seeks to the first directory and reads its entry count.
int16_t ReadHeader(HostFileBlock block, TiffInfo& info, uint16_t& entryCount) {
    DirectoryState& dir = Directory();
    uint8_t header[8];
    if (FileBlockRead(block, header, sizeof header) != int16_t(sizeof header)) return ERR_BAD_FILE;
    const uint16_t byteOrder = uint16_t(header[0] | (header[1] << 8));
    if (byteOrder == BYTE_ORDER_LITTLE_ENDIAN) {
        dir.SwapBytes = false;
    } else if (byteOrder == BYTE_ORDER_BIG_ENDIAN) {
        dir.SwapBytes = true;
    } else {
        return ERR_BAD_FILE;
    }
    info.ByteOrder = byteOrder;
    const uint16_t magic = Get16(header + 2, dir.SwapBytes);
    if (magic == BIGTIFF_MAGIC) return ReadBigHeader(block, header, entryCount);
    if (magic != TIFF_MAGIC) return ERR_BAD_FILE;
    const uint32_t ifdOffset = Get32(header + 4, dir.SwapBytes);
    // File positions beyond 2^31 cannot be reached by a seek.
    if (ifdOffset > uint32_t(INT32_MAX)) return ERR_BAD_FILE;
    if (FileBlockSeek(block, int32_t(ifdOffset), 0) != 0) return ERR_BAD_FILE;
    uint8_t count[2];
    if (FileBlockRead(block, count, sizeof count) != int16_t(sizeof count)) return ERR_BAD_FILE;
    entryCount = Get16(count, dir.SwapBytes);
    return 0;
}

// A tag that holds one value: SHORT, or LONG keeping its low 16 bits.
int16_t ReadShortValue(const uint8_t* entry, uint16_t& destination) {
    const bool swap = Directory().SwapBytes;
    const uint16_t type = Get16(entry + 2, swap);
    if (Get32(entry + 4, swap) != 1) return ERR_BAD_FILE;
    if (type == TYPE_SHORT) {
        destination = Get16(entry + 8, swap);
    } else if (type == TYPE_LONG) {
        destination = uint16_t(Get32(entry + 8, swap));
    } else {
        return ERR_BAD_FILE;
    }
    return 0;
}

// RowsPerStrip, whole: a value the reader cannot use leaves it absent rather than failing the
// parse, since the strips can still be read as one stream.
void ReadRowsPerStrip(const uint8_t* entry, uint32_t& destination) {
    const bool swap = Directory().SwapBytes;
    const uint16_t type = Get16(entry + 2, swap);
    if (Get32(entry + 4, swap) != 1) return;
    if (type == TYPE_SHORT) destination = Get16(entry + 8, swap);
    if (type == TYPE_LONG) destination = Get32(entry + 8, swap);
}

// ImageWidth or ImageLength: the 16-bit value the reader works with, and the whole value, so
// that classification can refuse a size beyond 16 bits instead of taking its low bits.
int16_t ReadDimension(const uint8_t* entry, uint16_t& destination, uint32_t& whole) {
    const int16_t code = ReadShortValue(entry, destination);
    if (code != 0) return code;
    const bool swap = Directory().SwapBytes;
    whole = Get16(entry + 2, swap) == TYPE_LONG ? Get32(entry + 8, swap) : destination;
    return 0;
}

// The file position of an entry's values: its own value field when they fit in 4 bytes, else
// the offset the field holds. The size is computed in 64 bits so that a count near 2^32 cannot
// wrap into "fits".
uint32_t LocateValues(const uint8_t* entry, uint32_t entryPosition, uint16_t& type,
                      uint32_t& count) {
    const bool swap = Directory().SwapBytes;
    type = Get16(entry + 2, swap);
    count = Get32(entry + 4, swap);
    if (uint64_t(count) * TypeSize(type) <= 4) return entryPosition + 8;
    return Get32(entry + 8, swap);
}

// The most per-sample values (BitsPerSample, SampleFormat) the parse looks at.
constexpr uint32_t MAX_SAMPLE_VALUES = 16;

bool SameValues(const uint32_t* values, uint32_t count) {
    for (uint32_t i = 1; i < count; ++i)
        if (values[i] != values[0]) return false;
    return true;
}

// count RATIONAL values at a file position of the open file, each as numerator / denominator
// (0 for a zero denominator). False, with the destination as it was, when they cannot be read.
bool ReadRationals(HostFileBlock block, uint32_t position, double* destination, uint32_t count) {
    uint8_t bytes[6 * 8];
    if (count > 6 || position > uint32_t(INT32_MAX)) return false;
    if (FileBlockSeek(block, int32_t(position), 0) != 0) return false;
    const int32_t got = FileBlockReadFully(block, bytes, size_t(count) * 8);
    if (got < 0 || uint32_t(got) != count * 8) return false;
    const bool swap = Directory().SwapBytes;
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t numerator = Get32(bytes + 8 * i, swap);
        const uint32_t denominator = Get32(bytes + 8 * i + 4, swap);
        destination[i] = denominator == 0 ? 0.0 : double(numerator) / double(denominator);
    }
    return true;
}

// One entry of the directory; a code stops the parse.
int16_t HandleEntry(HostFileBlock block, const uint8_t* entry, uint32_t entryPosition,
                    TiffInfo& info, bool& photometricPresent) {
    DirectoryState& dir = Directory();
    const uint16_t tag = Get16(entry, dir.SwapBytes);
    uint16_t type = 0;
    uint32_t count = 0;
    switch (tag) {
    case TAG_IMAGE_WIDTH:
        return ReadDimension(entry, info.Width, dir.FullWidth);
    case TAG_IMAGE_LENGTH:
        return ReadDimension(entry, info.Height, dir.FullHeight);
    case TAG_BITS_PER_SAMPLE: {
        const uint32_t position = LocateValues(entry, entryPosition, type, count);
        uint32_t slots[MAX_SAMPLE_VALUES] = {};
        const uint32_t taken = count < MAX_SAMPLE_VALUES ? count : MAX_SAMPLE_VALUES;
        ReadValueArray(block, position, type, slots, taken);
        info.BitsPerSample = uint16_t(slots[0]);
        dir.SampleDepth = uint16_t(slots[0]);
        if (dir.SampleDepth == SAMPLE_DEPTH_RGB) dir.SampleDepth = SAMPLE_DEPTH_UNKNOWN;
        if (count == 3 && slots[0] == 8 && slots[2] == 8) dir.SampleDepth = SAMPLE_DEPTH_RGB;
        dir.BitsPerSampleCount = uint16_t(taken);
        dir.BitsPerSampleUniform = SameValues(slots, taken) && count <= MAX_SAMPLE_VALUES;
        return 0;
    }
    case TAG_SAMPLE_FORMAT: {
        const uint32_t position = LocateValues(entry, entryPosition, type, count);
        uint32_t slots[MAX_SAMPLE_VALUES] = {};
        const uint32_t taken = count < MAX_SAMPLE_VALUES ? count : MAX_SAMPLE_VALUES;
        if (taken == 0 || !ReadValueArray(block, position, type, slots, taken)) return 0;
        dir.SampleFormat = uint16_t(slots[0]);
        dir.SampleFormatUniform = SameValues(slots, taken) && count <= MAX_SAMPLE_VALUES;
        return 0;
    }
    case TAG_EXTRA_SAMPLES: {
        const uint32_t position = LocateValues(entry, entryPosition, type, count);
        uint32_t first = EXTRA_SAMPLE_UNSPECIFIED;
        if (count != 0 && ReadValueArray(block, position, type, &first, 1)) {
            dir.ExtraSampleKind = uint16_t(first);
            dir.ExtraSamplesCount = count > 0xFFFF ? uint16_t(0xFFFF) : uint16_t(count);
        }
        return 0;
    }
    case TAG_INK_SET:
        ReadShortValue(entry, dir.InkSet);
        return 0;
    case TAG_YCBCR_SUBSAMPLING: {
        const uint32_t position = LocateValues(entry, entryPosition, type, count);
        uint32_t slots[2] = {0, 0};
        if (count == 2 && ReadValueArray(block, position, type, slots, 2)) {
            dir.YCbCrSubsamplingH = uint16_t(slots[0]);
            dir.YCbCrSubsamplingV = uint16_t(slots[1]);
        }
        return 0;
    }
    case TAG_YCBCR_COEFFICIENTS: {
        const uint32_t position = LocateValues(entry, entryPosition, type, count);
        if (type == TYPE_RATIONAL && count == 3)
            dir.YCbCrCoefficientsGiven = ReadRationals(block, position, dir.YCbCrCoefficients, 3);
        return 0;
    }
    case TAG_REFERENCE_BLACK_WHITE: {
        const uint32_t position = LocateValues(entry, entryPosition, type, count);
        if (type == TYPE_RATIONAL && count == 6)
            dir.ReferenceBlackWhiteGiven =
                ReadRationals(block, position, dir.ReferenceBlackWhite, 6);
        return 0;
    }
    case TAG_TILE_WIDTH:
        dir.Tiled = true;
        ReadRowsPerStrip(entry, dir.TileWidth);
        return 0;
    case TAG_TILE_LENGTH:
        dir.Tiled = true;
        ReadRowsPerStrip(entry, dir.TileLength);
        return 0;
    case TAG_TILE_OFFSETS:
        dir.TileOffsetsPos = LocateValues(entry, entryPosition, type, count);
        dir.TileOffsetsType = type;
        dir.TileCount = count;
        return 0;
    case TAG_TILE_BYTE_COUNTS:
        dir.TileByteCountsPos = LocateValues(entry, entryPosition, type, count);
        dir.TileByteCountsType = type;
        return 0;
    case TAG_COMPRESSION:
        return ReadShortValue(entry, info.Compression);
    case TAG_PHOTOMETRIC: {
        const int16_t code = ReadShortValue(entry, info.Photometric);
        if (code == 0) photometricPresent = true;
        return code;
    }
    case TAG_FILL_ORDER:
        return ReadShortValue(entry, dir.FillOrder);
    case TAG_STRIP_OFFSETS:
        dir.StripOffsetsPos = LocateValues(entry, entryPosition, type, count);
        dir.StripOffsetsType = type;
        dir.StripCount = uint16_t(count);
        dir.StripCountTooLarge = count > UINT16_MAX;
        dir.StripOffsetsCount = count;
        return 0;
    case TAG_ROWS_PER_STRIP:
        ReadRowsPerStrip(entry, dir.RowsPerStrip);
        return 0;
    case TAG_SAMPLES_PER_PIXEL:
        return ReadShortValue(entry, info.SamplesPerPixel);
    case TAG_STRIP_BYTE_COUNTS:
        dir.StripByteCountsPos = LocateValues(entry, entryPosition, type, count);
        dir.StripByteCountsType = type;
        return 0;
    case TAG_PLANAR_CONFIG:
        return ReadShortValue(entry, info.PlanarConfig);
    case TAG_T4_OPTIONS:
        return ReadShortValue(entry, dir.T4Options);
    case TAG_PREDICTOR:
        return ReadShortValue(entry, dir.Predictor);
    case TAG_COLOR_MAP:
        dir.ColorMapPos = LocateValues(entry, entryPosition, type, count);
        dir.ColorMapCount = int16_t(uint16_t(count));
        return 0;
    case TAG_ORIENTATION:
        ReadShortValue(entry, dir.Orientation);
        return 0;
    case TAG_RESOLUTION_UNIT:
        ReadShortValue(entry, dir.ResolutionUnit);
        return 0;
    case TAG_X_RESOLUTION:
    case TAG_Y_RESOLUTION: {
        const uint32_t position = LocateValues(entry, entryPosition, type, count);
        if (type == TYPE_RATIONAL && count >= 1)
            (tag == TAG_X_RESOLUTION ? dir.XResolutionPos : dir.YResolutionPos) = position;
        return 0;
    }
    case TAG_JPEG_TABLES:
        // UNDEFINED (or BYTE) values: the tables' bytes.
        dir.JpegTablesPos = LocateValues(entry, entryPosition, type, count);
        dir.JpegTablesCount = TypeSize(type) == 1 ? count : 0;
        return 0;
    default:
        return 0;
    }
}

// Reads the header and the directory of the open file; the caller closes it.
int16_t ReadDirectory(HostFileBlock block, TiffInfo& info) {
    uint16_t entryCount = 0;
    int16_t code = ReadHeader(block, info, entryCount);
    if (code != 0) return code;
    if (entryCount > MAX_DIRECTORY_ENTRIES) return ERR_NO_MEMORY;

    const bool big = Directory().BigTiff;
    const size_t entryBytes = big ? BIG_ENTRY_BYTES : ENTRY_BYTES;
    const size_t bytes = size_t(entryCount) * entryBytes;
    auto* entries = static_cast<uint8_t*>(LocalAllocFixed(bytes));
    if (entries == nullptr) return ERR_NO_MEMORY;
    const int32_t firstEntry = FileBlockTell(block);
    // A classic directory is below 32768 bytes (2730 x 12), so one read asks for all of it.
    const bool whole =
        firstEntry >= 0 && (big ? FileBlockReadFully(block, entries, bytes) == int32_t(bytes)
                                : FileBlockRead(block, entries, int32_t(bytes)) == int16_t(bytes));
    if (!whole) {
        LocalFreeFixed(entries);
        return ERR_BAD_FILE;
    }

    Directory().FirstEntryPos = uint32_t(firstEntry);
    Directory().EntryCount = entryCount;
    bool photometricPresent = false;
    for (size_t i = 0; i < entryCount && code == 0; ++i) {
        const uint32_t position = uint32_t(firstEntry) + uint32_t(i * entryBytes);
        if (big) {
            uint8_t entry[ENTRY_BYTES];
            const uint32_t field = NarrowBigEntry(entries + i * entryBytes, position, entry);
            code = HandleEntry(block, entry, field - 8, info, photometricPresent);
        } else {
            code = HandleEntry(block, entries + i * entryBytes, position, info, photometricPresent);
        }
    }
    LocalFreeFixed(entries);
    Directory().PhotometricGiven = photometricPresent;

    // Fax-coded images without a PhotometricInterpretation are WhiteIsZero, as fax pages are
    // sent and as libtiff shows them; every other image is BlackIsZero.
    const bool fax =
        info.Compression >= COMPRESSION_CCITT_MH && info.Compression <= COMPRESSION_CCITT_T6;
    if (fax && !photometricPresent) info.Photometric = PHOTOMETRIC_WHITE_IS_ZERO;
    // More BitsPerSample values than three are those of an image with four samples or more
    // (alpha, CMYK); an image of fewer samples that gives them is not one the filter reads.
    const DirectoryState& dir = Directory();
    if (code == 0 && dir.BitsPerSampleCount > 3 && info.SamplesPerPixel <= 3) code = ERR_BAD_FILE;
    const bool colour = info.Photometric == PHOTOMETRIC_RGB ||
                        info.Photometric == PHOTOMETRIC_SEPARATED ||
                        info.Photometric == PHOTOMETRIC_YCBCR;
    if (info.BitsPerSample == 1) {
        info.BitmapDepth = 1;
    } else if (info.BitsPerSample == 8 && info.SamplesPerPixel == 3) {
        info.BitmapDepth = 24;
    } else if (colour && info.SamplesPerPixel >= 3) {
        info.BitmapDepth = 24; // colour of any sample size, with or without extra samples
    } else {
        info.BitmapDepth = 8; // 4- to 6-bit images are widened into an 8-bit bitmap
    }
    return code;
}

} // namespace

namespace {

// BigTIFF's 8-byte offsets and byte counts, read in pieces and narrowed to 32 bits: false when
// they cannot all be read or one is beyond 2^32 - 1 (it would name a place no seek reaches).
bool ReadLong8Array(HostFileBlock block, uint32_t position, uint32_t* destination, size_t count) {
    if (count == 0) return true;
    if (count > SIZE_MAX / 8 || position > uint32_t(INT32_MAX)) return false;
    if (FileBlockSeek(block, int32_t(position), 0) != 0) return false;
    const bool swap = Directory().SwapBytes;
    uint8_t piece[4096];
    for (size_t done = 0; done < count;) {
        const size_t n = std::min(count - done, sizeof piece / 8);
        const int32_t got = FileBlockReadFully(block, piece, n * 8);
        if (got < 0 || size_t(got) != n * 8) return false;
        for (size_t i = 0; i < n; ++i) {
            const uint64_t v = Get64(piece + 8 * i, swap);
            if (v > UINT32_MAX) return false;
            destination[done + i] = uint32_t(v);
        }
        done += n;
    }
    return true;
}

} // namespace

bool ReadValueArray(HostFileBlock block, uint32_t position, uint16_t type, uint32_t* destination,
                    size_t count) {
    const DirectoryState& dir = Directory();
    if (dir.BigTiff && type == TYPE_LONG8)
        return ReadLong8Array(block, position, destination, count);
    const size_t elementSize = type == TYPE_LONG ? 4 : 2;
    if (count == 0) return true;
    if (count > SIZE_MAX / 4 || position > uint32_t(INT32_MAX)) return false;
    if (FileBlockSeek(block, int32_t(position), 0) != 0) return false;
    auto* bytes = reinterpret_cast<uint8_t*>(destination);
    const size_t wanted = count * elementSize;
    // Read in pieces of at most 32767 bytes, so that arrays of any length arrive whole.
    const int32_t got = FileBlockReadFully(block, bytes, wanted);
    const bool whole = got >= 0 && size_t(got) == wanted;
    if (whole && dir.SwapBytes) {
        if (elementSize == 4) {
            SwapLongUnits(bytes, count);
        } else {
            SwapShortUnits(bytes, count);
        }
    }
    if (type == TYPE_SHORT) {
        // From the last value to the first, so that no value is overwritten before it moves.
        for (size_t i = count; i-- > 0;) {
            uint16_t value;
            std::memcpy(&value, bytes + 2 * i, 2);
            destination[i] = value;
        }
    }
    return whole;
}

int16_t ParseDirectory(HostFileBlock block, TiffInfo& info, const FileIdentity* expected,
                       FileIdentity* opened) {
    ResetDirectory();
    if (FileBlockOpen(block, OPEN_READ) < 0) return ERR_OPEN_READ;
    info = TiffInfo{};
    const bool same = expected == nullptr || FileBlockIsFile(block, *expected);
    int16_t code = same ? int16_t(0) : int16_t(ERR_BAD_FILE);
    if (code == 0 && opened != nullptr) code = FileBlockIdentity(block, *opened);
    if (code == 0) code = ReadDirectory(block, info);
    const int16_t closed = CloseOwnFile(block);
    return code != 0 ? code : closed;
}

int16_t LoadStripTable(HostFileBlock block, StripTable& table) {
    const DirectoryState& dir = Directory();
    if (dir.StripCountTooLarge) return ERR_BAD_FILE;
    const int16_t code = AllocStripTable(table, dir.StripCount);
    if (code != 0) return code;
    const size_t count = size_t(dir.StripCount);
    if (count == 0) return 0;

    const int32_t size = FileBlockSize(block);
    const uint32_t fileLength = size < 0 ? 0 : uint32_t(size);
    // Offsets the file does not hold whole would place bytes from wherever the missing values
    // point: the read fails instead of delivering garbage as an image. Counts the file does
    // not hold whole are derived from the offsets, as when the tag is absent.
    if (!ReadValueArray(block, dir.StripOffsetsPos, dir.StripOffsetsType, table.StripOffsets,
                        count)) {
        FreeStripTable(table);
        return ERR_BAD_FILE;
    }
    const bool countsRead = dir.StripByteCountsPos != 0 &&
                            ReadValueArray(block, dir.StripByteCountsPos, dir.StripByteCountsType,
                                           table.StripByteCounts, count);

    // A single strip always runs to the end of the file; so do the strips of a file whose
    // counts are absent or unreadable or whose first count is already larger than the file.
    const bool keepCounts = count != 1 && countsRead && table.StripByteCounts[0] <= fileLength;
    Directory().StripByteCountsKept = keepCounts;
    if (!keepCounts) {
        for (size_t i = 0; i + 1 < count; ++i)
            table.StripByteCounts[i] = table.StripOffsets[i + 1] - table.StripOffsets[i];
        table.StripByteCounts[count - 1] = fileLength - table.StripOffsets[count - 1];
    }
    return 0;
}

int16_t LoadTileTable(HostFileBlock block, StripTable& table, uint32_t count) {
    const DirectoryState& dir = Directory();
    if (count > dir.TileCount || count > uint32_t(INT32_MAX)) return ERR_BAD_FILE;
    // A table the file cannot hold is not allocated.
    const int32_t size = FileBlockSize(block);
    if (uint64_t(count) * 2 > uint64_t(size < 0 ? 0 : size)) return ERR_BAD_FILE;
    const int16_t code = AllocStripTable(table, int32_t(count));
    if (code != 0) return code;
    // Tiles have no order to derive their sizes from: both arrays must be whole.
    const auto wordType = [&](uint16_t type) {
        return type == TYPE_SHORT || type == TYPE_LONG || (dir.BigTiff && type == TYPE_LONG8);
    };
    const bool whole =
        dir.TileByteCountsPos != 0 && wordType(dir.TileOffsetsType) &&
        wordType(dir.TileByteCountsType) &&
        ReadValueArray(block, dir.TileOffsetsPos, dir.TileOffsetsType, table.StripOffsets, count) &&
        ReadValueArray(block, dir.TileByteCountsPos, dir.TileByteCountsType, table.StripByteCounts,
                       count);
    if (!whole) {
        FreeStripTable(table);
        return ERR_BAD_FILE;
    }
    return 0;
}

} // namespace tb
