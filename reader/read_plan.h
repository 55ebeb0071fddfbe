// The read plan: what the directory says of an image, composed into the stages a read runs.
// The layout (strips or tiles, samples chunky or in planes), the decompression (a row of the
// decompression table), the sample step, the colour step and the placement into the host's
// 1-, 8- or 24-bit bitmap are chosen one by one; the contract's twelve kinds are twelve of
// their combinations, and a new kind is a table row or one short step.
#pragma once

#include <cstdint>

#include "codecs/library_codecs.h"
#include "codecs/strip_rows.h"
#include "reader/row_step.h"
#include "reader/tiff_info.h"

namespace tb {

// The longest file row a composed plan reads: 65535 pixels of sixteen 32-bit samples.
constexpr uint32_t MAX_PLAN_ROW_BYTES = 65535u * 16u * 4u;

// Which codec turns an image's strips or tiles into rows.
enum class RowSource : uint8_t {
    None, // no decompression the filter has
    Strips,
    Lzw,
    Library, // a codec that wraps a library (codecs/library_codecs.h)
};

// When a decoded row is inverted before it is placed.
enum class InvertRule : uint8_t {
    Never,
    WhenWhiteIsZero,   // 4- to 8-bit rows whatever their compression: Photometric 0
    UnlessBlackIsZero, // 1-bit rows as the file stores them, except BlackIsZero and palette
    UnlessWhiteIsZero, // fax rows, which arrive with white as 1 bits
};

// One row of the decompression table: the codec of a Compression value and the row kinds it
// decodes each sample form with.
struct Decompression {
    uint16_t compression;
    RowSource source;
    RowKind bilevel;  // rows of 1-bit single samples
    RowKind levels;   // 4- to 6-bit single samples, widened by the codec
    RowKind bytes;    // rows handed on as the file stores them
    bool bilevelOnly; // a fax code: 1-bit single samples only
    bool predicts;    // Predictor 2 is undone after this decompression
    InvertRule bilevelInvert;
};

// How the file's samples become the 8-bit samples of a bitmap row.
enum class SampleForm : uint8_t {
    Bilevel, // 1-bit single samples, placed as bits
    Levels,  // 4- to 6-bit single samples, widened by the codec to the contract's grey levels
    Bytes,   // 8-bit single samples, placed as they are
    Rgb,     // three 8-bit samples, placed as blue, green, red
    Convert, // anything else: the conversion step turns the row into one of the four above
};

// The colour model of the file's samples.
enum class ColourModel : uint8_t {
    Grey,    // BlackIsZero or WhiteIsZero
    Palette, // indexes into the ColorMap
    Rgb,
    Cmyk,
    YCbCr,
};

// Where the image's rows lie in the file.
struct ChunkLayout {
    bool tiled = false;
    uint16_t planes = 1;       // sample planes stored apart (PlanarConfiguration 2), else 1
    uint32_t chunkWidth = 0;   // pixels of a chunk's row: TileWidth, or the image's width
    uint32_t chunkRows = 0;    // rows of a chunk: TileLength, or RowsPerStrip (0: one stream)
    uint32_t chunksAcross = 1; // chunks side by side in one band
    uint32_t chunksDown = 1;   // bands of chunks down the image, per plane
    uint32_t chunkCount = 0;   // entries of the chunk table the layout needs
    // Bytes of one decoded row of a chunk (one plane's samples when planes lie apart).
    uint32_t chunkRowBytes = 0;
    // Decoded in bands (tiles, planes): the chunks of a band are decoded into a band buffer
    // before its rows are placed.
    bool banded = false;
};

// What stops a plan from composing: the feature or limit of the file the read does not take.
enum class PlanStop : uint8_t {
    None,
    Dimension,        // ImageWidth or ImageLength beyond 65535
    SampleBits,       // BitsPerSample of a size no step widens
    MixedSampleBits,  // samples of different sizes
    SampleFormat,     // signed, floating-point or complex samples, or samples of mixed formats
    Samples,          // no samples, or more than 16 a pixel
    Predictor,        // a Predictor other than none and horizontal differencing
    Planar,           // a PlanarConfiguration other than 1 and 2
    NoPhotometric,    // several samples without a PhotometricInterpretation
    Photometric,      // a colour model the reader has no step for
    PaletteSamples,   // a palette of more than 8 bits, or with extra samples
    InkSet,           // inks other than CMYK
    YCbCrCompression, // YCbCr compressed by other than JPEG
    FewSamples,       // fewer samples than the colour model has
    Compression,      // a Compression no codec reads
    T4Options,        // T.4 options no decoder takes (uncompressed mode)
    CodecAbsent,      // a library codec this build was made without
    CodecSamples,     // samples a JPEG or WebP library does not decode
    FaxSamples,       // fax codes with other than 1-bit single samples
    PredictorBits,    // the predictor on samples other than 8, 16 and 32 bits
    TileSize,         // tiles not a multiple of 16, or larger than the largest image
    ChunkTable,       // fewer tile or plane-strip offsets than the image's chunks
    NoData,           // neither strips nor tiles (or tile tags without tile offsets)
    RowBytes,         // a row longer than the reader's row limit
    FaxLayout,        // fax codes in tiles or planes
    Subsampling,      // YCbCr subsampling other than 1, 2 or 4 (down no more than across)
    YCbCrLayout,      // YCbCr other than three 8-bit samples in chunky strips
    YCbCrStrips,      // YCbCr strips that do not hold whole block rows
};

struct ReadPlan {
    int16_t variant = 0; // the contract's VariantCode when the image is one of its kinds, else 0
    ChunkLayout layout;
    const Decompression* decompression = nullptr;
    RowKind rowKind = RowKind::Bytes; // of the strip-input rows
    SampleForm form = SampleForm::Bytes;
    ColourModel colour = ColourModel::Grey;
    uint16_t bitsPerSample = 8;
    uint16_t samplesPerPixel = 1;
    uint16_t colourSamples = 1; // samples of the colour model; the rest are extra samples
    bool alpha = false;         // the first extra sample is alpha (composited over the background)
    bool associatedAlpha = false;
    bool bigEndianSamples = false; // 16- to 32-bit samples stored most significant byte first
    bool keepIndexes = false;      // widened samples stay palette indexes
    bool predictor = false;        // Predictor 2 is undone
    InvertRule invert = InvertRule::Never;
    PredictorStep placedPredictor = PredictorStep::None; // undone by the placement
    uint16_t bitmapDepth = 8;                            // 1, 8 or 24
    uint32_t fileRowBytes = 0; // bytes of one whole image row as the codecs give it (chunky)
    // Uncompressed YCbCr: its subsampling; a codec row is then one block row of ycbcrV image
    // rows (fileRowBytes of data units).
    uint16_t ycbcrH = 1;
    uint16_t ycbcrV = 1;
    PlanStop stop = PlanStop::None; // why ComposeReadPlan refused the image
};

// The decompression table's row for a Compression value, or null.
const Decompression* FindDecompression(uint16_t compression);

// The plan of one of the contract's kinds: its VariantCode (1..12), the parse's SampleDepth,
// Predictor and T4Options, whether the file has a ColorMap. Every stage is chosen by the same
// rules as for any other image.
ReadPlan ContractPlan(int16_t variant, const TiffInfo& info, uint16_t sampleDepth,
                      uint16_t predictor, bool hasColorMap, uint16_t t4Options);

// The plan of an image that is none of the contract's kinds: 0 and the plan, or
// ERR_UNSUPPORTED (a kind the filter does not read) or ERR_BAD_FILE (a layout the file does
// not hold whole, such as tiles without their sizes), with plan.stop saying what stops it.
int16_t ComposeReadPlan(const TiffInfo& info, const DirectoryState& directory, ReadPlan& plan);

// Bytes of one uncompressed row of `pixels` pixels of `samples` samples of `bits` bits,
// computed without wrap-around.
uint64_t RowBytesOf(uint64_t pixels, uint32_t samples, uint32_t bits);

bool Inverts(InvertRule rule, uint16_t photometric);

} // namespace tb
