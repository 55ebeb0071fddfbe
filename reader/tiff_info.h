// What a directory parse leaves behind: the caller's TiffInfo, the per-thread DirectoryState
// shared by the reader's steps, and the current strip table (shared with the writer).
#pragma once

#include <cstddef>
#include <cstdint>

#include "interface/host_records.h"

namespace tb {

struct TiffInfo {
    uint16_t ByteOrder = 0; // 0x4949 "II" or 0x4D4D "MM"
    uint16_t Width = 0;
    uint16_t Height = 0;
    uint16_t BitsPerSample = 1; // the first value
    uint16_t Compression = 1;
    uint16_t SamplesPerPixel = 1;
    uint16_t Photometric = 1;
    uint16_t PlanarConfig = 1;
    uint16_t BitmapDepth = 0; // 1, 8 or 24: the bitmap that holds the decoded image
};

// The largest ImageWidth or ImageLength the 16-bit sizes of the reader and the host's records
// hold.
constexpr uint32_t MAX_IMAGE_DIMENSION = 65535;

struct DirectoryState {
    uint16_t SampleDepth = 1; // first BitsPerSample, or 24 for three samples ending in 8
    uint16_t Predictor = 1;
    uint16_t FillOrder = 1;
    uint16_t T4Options = 0;
    bool SwapBytes = false;       // big-endian file
    uint32_t StripOffsetsPos = 0; // 0: StripOffsets absent
    uint16_t StripOffsetsType = 0;
    int16_t StripCount = 0; // low 16 bits of the StripOffsets count
    uint32_t StripByteCountsPos = 0;
    uint16_t StripByteCountsType = 0;
    uint32_t ColorMapPos = 0;
    int16_t ColorMapCount = 0;
    HostFileBlock currentBlock = nullptr; // the block every read of the parse works on
    // RowsPerStrip as the file gives it (SHORT or LONG); 0 when absent or unusable.
    uint32_t RowsPerStrip = 0;
    // The strip table's byte counts are the file's own, not derived from the offsets.
    bool StripByteCountsKept = false;
    // ImageWidth and ImageLength as the file gives them, before they are cut to 16 bits: a
    // size that does not fit is refused rather than wrapped.
    uint32_t FullWidth = 0;
    uint32_t FullHeight = 0;
};

DirectoryState& Directory();
void ResetDirectory(); // defaults; keeps StripCount, which a parse does not reset itself

// The current strip table: one fixed local block of StripCount x 8 + 4 bytes, counts first,
// then offsets, then 4 spare bytes (room for the writer's end-of-data offset).
struct StripTable {
    uint32_t* StripByteCounts = nullptr; // the block's address; freed through it
    uint32_t* StripOffsets = nullptr;
};

StripTable& Strips();

// Allocates and clears the table for Directory().StripCount strips: 0 or ERR_NO_MEMORY (also
// for a negative StripCount).
int16_t AllocStripTable();
// The same for an explicit count: the writer's, which can reach 32768 strips, one more than
// StripCount holds.
int16_t AllocStripTable(size_t count);
// Frees the current table, if any.
void FreeStripTable();

} // namespace tb
