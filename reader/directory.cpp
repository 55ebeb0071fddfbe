// Header and first-directory parse, strip table load.
//
// Values are read from the file in its own byte order and turned into this machine's order
// (little-endian, as the host records are); only the first directory is read and only the
// thirteen tags the reader knows are looked at.
#include "reader/directory.h"

#include <bit>
#include <cstring>

#include "hostio/file_blocks.h"

namespace tb {

static_assert(std::endian::native == std::endian::little,
              "the filter keeps file values in little-endian order");

namespace {

constexpr size_t ENTRY_BYTES = 12;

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
    return type < 13 ? SIZES[type] : 1;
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
    if (Get16(header + 2, dir.SwapBytes) != TIFF_MAGIC) return ERR_BAD_FILE;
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
        if (count > 3) return ERR_BAD_FILE;
        uint32_t slots[3] = {0, 0, 0};
        ReadValueArray(block, position, type, slots, count);
        info.BitsPerSample = uint16_t(slots[0]);
        dir.SampleDepth = uint16_t(slots[0]);
        if (dir.SampleDepth == SAMPLE_DEPTH_RGB) dir.SampleDepth = SAMPLE_DEPTH_UNKNOWN;
        if (count == 3 && slots[0] == 8 && slots[2] == 8) dir.SampleDepth = SAMPLE_DEPTH_RGB;
        return 0;
    }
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
    case TAG_TILE_WIDTH:
    case TAG_TILE_LENGTH:
        dir.Tiled = true;
        return 0;
    case TAG_COLOR_MAP:
        dir.ColorMapPos = LocateValues(entry, entryPosition, type, count);
        dir.ColorMapCount = int16_t(uint16_t(count));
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

    const size_t bytes = size_t(entryCount) * ENTRY_BYTES;
    auto* entries = static_cast<uint8_t*>(LocalAllocFixed(bytes));
    if (entries == nullptr) return ERR_NO_MEMORY;
    const int32_t firstEntry = FileBlockTell(block);
    // The size is below 32768 (2730 x 12), so one read asks for all of it.
    if (firstEntry < 0 || FileBlockRead(block, entries, int32_t(bytes)) != int16_t(bytes)) {
        LocalFreeFixed(entries);
        return ERR_BAD_FILE;
    }

    bool photometricPresent = false;
    for (size_t i = 0; i < entryCount && code == 0; ++i) {
        const uint32_t position = uint32_t(firstEntry) + uint32_t(i * ENTRY_BYTES);
        code = HandleEntry(block, entries + i * ENTRY_BYTES, position, info, photometricPresent);
    }
    LocalFreeFixed(entries);

    // Fax-coded images without a PhotometricInterpretation are WhiteIsZero, as fax pages are
    // sent and as libtiff shows them; every other image is BlackIsZero.
    const bool fax =
        info.Compression >= COMPRESSION_CCITT_MH && info.Compression <= COMPRESSION_CCITT_T6;
    if (fax && !photometricPresent) info.Photometric = PHOTOMETRIC_WHITE_IS_ZERO;
    if (info.BitsPerSample == 1) {
        info.BitmapDepth = 1;
    } else if (info.BitsPerSample == 8 && info.SamplesPerPixel == 3) {
        info.BitmapDepth = 24;
    } else {
        info.BitmapDepth = 8; // 4- to 6-bit images are widened into an 8-bit bitmap
    }
    return code;
}

} // namespace

bool ReadValueArray(HostFileBlock block, uint32_t position, uint16_t type, uint32_t* destination,
                    size_t count) {
    const DirectoryState& dir = Directory();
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

} // namespace tb
