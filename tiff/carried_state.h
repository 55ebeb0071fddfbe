// What the filter carries from one call to the next, and nothing else: the host's progress
// function saved by the last read or write, the current VariantCode, and what the last
// directory parse left (with the strip count, which a parse keeps from before when the file
// gives none). One instance per thread, so that one thread sees the shared state the calls
// leave each other while two threads never disturb each other. Everything an operation works
// on besides this is passed down in the open.
#pragma once

#include <cstdint>

#include "interface/host_records.h"
#include "tiff/tiff_tags.h"

namespace tb {

using ProgressFunction = int16_t(TB_CALL*)(int32_t unused, int32_t percent);

// The progress slot the decoders, the encoder and the strip writer report through. The entry
// points fill it at the start of every read and write, with the progress relay, which forwards
// to the host's function.
struct ProgressState {
    ProgressCallback savedHostCallback = nullptr; // the host's own function, or null
    ProgressFunction progressFunction = nullptr;  // what the codecs call: the relay
};

// The SampleDepth of three 8-bit samples; a file's own BitsPerSample of 24 becomes
// SAMPLE_DEPTH_UNKNOWN, a depth no variant table has, so that it is never taken for them.
constexpr uint16_t SAMPLE_DEPTH_RGB = 24;
constexpr uint16_t SAMPLE_DEPTH_UNKNOWN = 0;

// The values of the last parsed directory that the reader's steps use besides the TiffInfo.
struct DirectoryState {
    // First BitsPerSample, or SAMPLE_DEPTH_RGB for three 8-bit samples.
    uint16_t SampleDepth = 1;
    uint16_t Predictor = PREDICTOR_NONE;
    uint16_t FillOrder = FILL_ORDER_MSB_FIRST;
    uint16_t T4Options = 0;
    bool SwapBytes = false;       // big-endian file
    bool BigTiff = false;         // version 43: 8-byte offsets and counts
    uint32_t StripOffsetsPos = 0; // 0: StripOffsets absent
    uint16_t StripOffsetsType = 0;
    // Low 16 bits of the StripOffsets count, unsigned: up to 65535 strips (8 bytes each in the
    // strip table); the writer sets its own.
    uint16_t StripCount = 0;
    // The StripOffsets count did not fit 16 bits: more strips than an image of at most 65535
    // rows can have, so the strip table is refused rather than cut to the low bits.
    bool StripCountTooLarge = false;
    uint32_t StripByteCountsPos = 0;
    uint16_t StripByteCountsType = 0;
    uint32_t ColorMapPos = 0;
    int16_t ColorMapCount = 0;
    uint32_t JpegTablesPos = 0; // 0: JPEGTables absent
    uint32_t JpegTablesCount = 0;
    // RowsPerStrip as the file gives it (SHORT or LONG); 0 when absent or unusable.
    uint32_t RowsPerStrip = 0;
    // TileWidth or TileLength present: the image is laid out in tiles, whatever strip tags
    // the file carries besides (as old tiled files do), and is not read as strips.
    bool Tiled = false;
    // The strip table's byte counts are the file's own, not derived from the offsets.
    bool StripByteCountsKept = false;
    // ImageWidth and ImageLength as the file gives them, before they are cut to 16 bits: a
    // size that does not fit is refused rather than wrapped.
    uint32_t FullWidth = 0;
    uint32_t FullHeight = 0;

    // What the read plan composes beyond the contract's kinds.
    bool PhotometricGiven = false;    // the file has a PhotometricInterpretation
    uint16_t BitsPerSampleCount = 0;  // values the file gives (0: the tag is absent)
    bool BitsPerSampleUniform = true; // every sample has the first value's bits
    uint16_t SampleFormat = SAMPLE_FORMAT_UINT;
    bool SampleFormatUniform = true;
    uint16_t ExtraSampleKind = EXTRA_SAMPLE_UNSPECIFIED; // the first ExtraSamples value
    uint16_t ExtraSamplesCount = 0;
    uint16_t InkSet = INK_SET_CMYK;
    uint16_t YCbCrSubsamplingH = 2;
    uint16_t YCbCrSubsamplingV = 2;
    bool YCbCrCoefficientsGiven = false;
    double YCbCrCoefficients[3] = {0.299, 0.587, 0.114};
    bool ReferenceBlackWhiteGiven = false;
    double ReferenceBlackWhite[6] = {0, 0, 0, 0, 0, 0};
    // The tile tags: a file is read by its tiles when it has TileWidth, TileLength and
    // TileOffsets, whatever strip tags it also carries.
    uint32_t TileWidth = 0;
    uint32_t TileLength = 0;
    uint32_t TileOffsetsPos = 0; // 0: TileOffsets absent
    uint16_t TileOffsetsType = 0;
    uint32_t TileCount = 0;
    uint32_t TileByteCountsPos = 0;
    uint16_t TileByteCountsType = 0;
    uint32_t StripOffsetsCount = 0; // the whole count, not cut to 16 bits

    // What a description of the file tells beside what is read, kept by the parse without
    // reading more of the file: where the first directory's entries begin and how many there
    // are (its link to the next directory follows them), Orientation and ResolutionUnit (0:
    // absent), and where the RATIONAL values of X/YResolution lie (0: absent).
    uint32_t FirstEntryPos = 0;
    uint16_t EntryCount = 0;
    uint16_t Orientation = 0;
    uint16_t ResolutionUnit = 0;
    uint32_t XResolutionPos = 0;
    uint32_t YResolutionPos = 0;
};

struct CarriedState {
    ProgressState progress;
    int16_t variant = 0;
    DirectoryState directory;
    // What reads composite alpha over (red, green, blue), set by the host beside the
    // contract's calls; white until then.
    uint8_t readBackground[3] = {255, 255, 255};
};

// This thread's instance.
CarriedState& Carried();

inline ProgressState& Progress() {
    return Carried().progress;
}
// The current VariantCode, set by classification and by the writer's lookup.
inline int16_t& CurrentVariant() {
    return Carried().variant;
}
inline DirectoryState& Directory() {
    return Carried().directory;
}
inline uint8_t* ReadBackground() {
    return Carried().readBackground;
}

// Puts the directory values back to their defaults, keeping StripCount (and whether it was
// too large), which a parse does not reset itself.
void ResetDirectory();

} // namespace tb
