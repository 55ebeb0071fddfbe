// The read plan's composition: the decompression table and the rules that choose the layout,
// the sample form, the colour model and the placement from a parsed directory.
#include "reader/read_plan.h"

#include "codecs/library_codecs.h"
#include "tiff/tiff_tags.h"
#include "tiff/variants.h"

namespace tb {
namespace {

using K = RowKind;
using I = InvertRule;

// One row per compression. LZW rows are decoded by the LZW decoder whatever their form, so
// their row kinds only name the form.
constexpr Decompression DECOMPRESSIONS[] = {
    {COMPRESSION_NONE, RowSource::Strips, K::Bits, K::Widen, K::Bytes, false, false,
     I::UnlessBlackIsZero},
    {COMPRESSION_PACKBITS, RowSource::Strips, K::PackBitsBits, K::PackBitsWiden, K::PackBitsBytes,
     false, false, I::UnlessBlackIsZero},
    {COMPRESSION_LZW, RowSource::Lzw, K::Bytes, K::Bytes, K::Bytes, false, true,
     I::UnlessBlackIsZero},
    {COMPRESSION_CCITT_MH, RowSource::Strips, K::FaxMH, K::FaxMH, K::FaxMH, true, false,
     I::UnlessWhiteIsZero},
    {COMPRESSION_CCITT_T6, RowSource::Strips, K::FaxT6, K::FaxT6, K::FaxT6, true, false,
     I::UnlessWhiteIsZero},
    // The library codecs hand on rows as the file stores them, like LZW; the driver finds each
    // one's decode in the library codec table.
    {uint16_t(LibraryCompression::AdobeDeflate), RowSource::Library, K::Bytes, K::Bytes, K::Bytes,
     false, true, I::UnlessBlackIsZero},
    {uint16_t(LibraryCompression::Deflate), RowSource::Library, K::Bytes, K::Bytes, K::Bytes, false,
     true, I::UnlessBlackIsZero},
    {uint16_t(LibraryCompression::Zstd), RowSource::Library, K::Bytes, K::Bytes, K::Bytes, false,
     true, I::UnlessBlackIsZero},
    {uint16_t(LibraryCompression::Lzma), RowSource::Library, K::Bytes, K::Bytes, K::Bytes, false,
     true, I::UnlessBlackIsZero},
    {uint16_t(LibraryCompression::Jpeg), RowSource::Library, K::Bytes, K::Bytes, K::Bytes, false,
     false, I::UnlessBlackIsZero},
    {uint16_t(LibraryCompression::Webp), RowSource::Library, K::Bytes, K::Bytes, K::Bytes, false,
     false, I::UnlessBlackIsZero},
};

// Compression 3: 1-D codes with fill bits, 1-D codes without them (each row after its EOL,
// checked strictly), or 2-D codes (T4Options bit 0) with or without them. Uncompressed mode and
// bits no reader knows are not read.
constexpr Decompression FAX_T4 = {
    COMPRESSION_CCITT_T4, RowSource::Strips, K::FaxT4, K::FaxT4, K::FaxT4, true, false,
    I::UnlessWhiteIsZero};
constexpr Decompression FAX_T4_TWO_D = {
    COMPRESSION_CCITT_T4, RowSource::Strips, K::FaxT4TwoD, K::FaxT4TwoD, K::FaxT4TwoD, true, false,
    I::UnlessWhiteIsZero};
constexpr Decompression FAX_T4_NO_FILL = {COMPRESSION_CCITT_T4,
                                          RowSource::Strips,
                                          K::FaxT4Checked,
                                          K::FaxT4Checked,
                                          K::FaxT4Checked,
                                          true,
                                          false,
                                          I::UnlessWhiteIsZero};

// Records what stops the plan and answers the refusal's code.
int16_t Stop(ReadPlan& plan, PlanStop why, int16_t code = ERR_UNSUPPORTED) {
    plan.stop = why;
    return code;
}

const Decompression* T4DecompressionFor(uint16_t options) {
    if (options == T4_OPTIONS_FILL_BITS) return &FAX_T4;
    if (options == 0) return &FAX_T4_NO_FILL;
    const bool twoD = (options & ~(T4_OPTIONS_TWO_DIMENSIONAL | T4_OPTIONS_FILL_BITS)) == 0 &&
                      (options & T4_OPTIONS_TWO_DIMENSIONAL) != 0;
    return twoD ? &FAX_T4_TWO_D : nullptr;
}

const Decompression* DecompressionFor(uint16_t compression, const DirectoryState& directory) {
    if (compression == COMPRESSION_CCITT_T4) return T4DecompressionFor(directory.T4Options);
    return FindDecompression(compression);
}

// The sample form of a plan whose samples, colour model, decompression and layout are chosen.
SampleForm FormOf(const ReadPlan& plan) {
    const Decompression& codec = *plan.decompression;
    const uint16_t bits = plan.bitsPerSample;
    const bool single = plan.samplesPerPixel == 1;
    const bool grey = plan.colour == ColourModel::Grey || plan.colour == ColourModel::Palette;
    // Fax rows are bilevel rows.
    if (codec.bilevelOnly || (single && grey && bits == 1)) return SampleForm::Bilevel;
    // Only the strip rows widen samples, and only a whole image row.
    if (single && grey && bits >= 4 && bits <= 6 && codec.source == RowSource::Strips &&
        !plan.layout.banded)
        return SampleForm::Levels;
    if (single && grey && bits == 8) return SampleForm::Bytes;
    if (plan.colour == ColourModel::Rgb && plan.samplesPerPixel == 3 && bits == 8 &&
        plan.layout.planes == 1)
        return SampleForm::Rgb;
    // The conversion step makes 8-bit grey or index rows, or blue-green-red rows, from the
    // file's rows; the placement copies them.
    return SampleForm::Convert;
}

// The row kind, invert rule, bitmap depth and placed predictor of a sample form.
void ApplyForm(ReadPlan& plan, SampleForm form) {
    const Decompression& codec = *plan.decompression;
    const bool placesPredictor = plan.predictor && !plan.layout.banded;
    plan.form = form;
    switch (form) {
    case SampleForm::Bilevel:
        // Fax rows arrive with white as 1 bits, others as the file stores them.
        plan.rowKind = codec.bilevel;
        plan.invert = codec.bilevelInvert;
        plan.bitmapDepth = 1;
        break;
    case SampleForm::Levels:
        plan.rowKind = codec.levels;
        plan.invert = I::WhenWhiteIsZero;
        plan.bitmapDepth = 8;
        break;
    case SampleForm::Bytes:
        plan.rowKind = codec.bytes;
        plan.invert = I::WhenWhiteIsZero;
        plan.bitmapDepth = 8;
        if (placesPredictor) plan.placedPredictor = PredictorStep::Bytes;
        break;
    case SampleForm::Rgb:
        plan.rowKind = codec.bytes == K::Bytes ? K::Rgb : codec.bytes;
        plan.invert = I::Never;
        plan.bitmapDepth = 24;
        if (placesPredictor) plan.placedPredictor = PredictorStep::Pixels;
        break;
    case SampleForm::Convert:
        plan.rowKind = codec.bytes;
        plan.invert = I::Never;
        plan.bitmapDepth =
            plan.colour == ColourModel::Grey || plan.colour == ColourModel::Palette ? 8 : 24;
        break;
    }
}

// The layout of the image's chunks: tiles when the file has their tags, else strips.
int16_t ChooseLayout(const TiffInfo& info, const DirectoryState& directory, ReadPlan& plan) {
    ChunkLayout& layout = plan.layout;
    const uint32_t samplesInChunk = layout.planes > 1 ? 1 : plan.samplesPerPixel;
    if (directory.TileOffsetsPos != 0 && directory.TileWidth != 0 && directory.TileLength != 0) {
        // Tiles are as wide as a multiple of 16 pixels, so that their rows are whole bytes.
        if (directory.TileWidth % 16 != 0 || directory.TileLength % 16 != 0)
            return Stop(plan, PlanStop::TileSize, ERR_BAD_FILE);
        // A tile larger than the largest image holds nothing an image needs.
        if (directory.TileWidth > MAX_IMAGE_DIMENSION || directory.TileLength > MAX_IMAGE_DIMENSION)
            return Stop(plan, PlanStop::TileSize);
        layout.tiled = true;
        layout.chunkWidth = directory.TileWidth;
        layout.chunkRows = directory.TileLength;
        layout.chunksAcross = (uint32_t(info.Width) + layout.chunkWidth - 1) / layout.chunkWidth;
        layout.chunksDown = (uint32_t(info.Height) + layout.chunkRows - 1) / layout.chunkRows;
        const uint64_t count = uint64_t(layout.chunksAcross) * layout.chunksDown * layout.planes;
        if (count > directory.TileCount || count > UINT32_MAX)
            return Stop(plan, PlanStop::ChunkTable, ERR_BAD_FILE);
        layout.chunkCount = uint32_t(count);
        layout.banded = true;
    } else {
        // A file with tile tags is laid out in tiles: without their offsets and sizes it is not
        // read, whatever strip tags it carries.
        if (directory.Tiled || directory.StripOffsetsPos == 0)
            return Stop(plan, PlanStop::NoData, ERR_BAD_FILE);
        layout.chunkWidth = info.Width;
        const uint32_t rows = directory.RowsPerStrip;
        layout.chunkRows = rows == 0 || rows > info.Height ? info.Height : rows;
        layout.chunksDown = layout.chunkRows == 0
                                ? 1
                                : (uint32_t(info.Height) + layout.chunkRows - 1) / layout.chunkRows;
        const uint64_t count = uint64_t(layout.chunksDown) * layout.planes;
        if (layout.planes > 1 && count > directory.StripOffsetsCount)
            return Stop(plan, PlanStop::ChunkTable, ERR_BAD_FILE);
        layout.chunkCount = uint32_t(count);
        layout.banded = layout.planes > 1;
    }
    const uint64_t rowBytes = RowBytesOf(layout.chunkWidth, samplesInChunk, plan.bitsPerSample);
    if (rowBytes > MAX_PLAN_ROW_BYTES) return Stop(plan, PlanStop::RowBytes);
    layout.chunkRowBytes = uint32_t(rowBytes);
    return 0;
}

// The colour model and its sample count, and what the extra samples are.
int16_t ChooseColour(const TiffInfo& info, const DirectoryState& directory, ReadPlan& plan) {
    switch (info.Photometric) {
    case PHOTOMETRIC_WHITE_IS_ZERO:
    case PHOTOMETRIC_BLACK_IS_ZERO:
        plan.colour = ColourModel::Grey;
        plan.colourSamples = 1;
        break;
    case PHOTOMETRIC_PALETTE:
        plan.colour = ColourModel::Palette;
        plan.colourSamples = 1;
        plan.keepIndexes = true;
        // The 8-bit bitmap's colour table holds 256 entries, and the colour map step reads
        // the map of one sample.
        if (plan.bitsPerSample > 8 || plan.samplesPerPixel != 1)
            return Stop(plan, PlanStop::PaletteSamples);
        break;
    case PHOTOMETRIC_RGB:
        plan.colour = ColourModel::Rgb;
        plan.colourSamples = 3;
        break;
    case PHOTOMETRIC_SEPARATED:
        if (directory.InkSet != INK_SET_CMYK) return Stop(plan, PlanStop::InkSet);
        plan.colour = ColourModel::Cmyk;
        plan.colourSamples = 4;
        break;
    case PHOTOMETRIC_YCBCR:
        plan.colour = ColourModel::YCbCr;
        plan.colourSamples = 3;
        // JPEG's YCbCr is turned into RGB by the JPEG library.
        if (info.Compression == uint16_t(LibraryCompression::Jpeg)) {
            plan.colour = ColourModel::Rgb;
            break;
        }
        // Otherwise only uncompressed YCbCr.
        if (info.Compression != COMPRESSION_NONE) return Stop(plan, PlanStop::YCbCrCompression);
        break;
    default:
        return Stop(plan, PlanStop::Photometric);
    }
    if (plan.samplesPerPixel < plan.colourSamples) return Stop(plan, PlanStop::FewSamples);
    if (plan.samplesPerPixel > plan.colourSamples) {
        const uint16_t kind =
            directory.ExtraSamplesCount != 0 ? directory.ExtraSampleKind : EXTRA_SAMPLE_UNSPECIFIED;
        plan.alpha =
            kind == EXTRA_SAMPLE_ASSOCIATED_ALPHA || kind == EXTRA_SAMPLE_UNASSOCIATED_ALPHA;
        plan.associatedAlpha = kind == EXTRA_SAMPLE_ASSOCIATED_ALPHA;
    }
    return 0;
}

// Uncompressed YCbCr of three 8-bit samples in chunky strips, subsampled 1, 2 or 4 across and
// down (down no more than across): a codec row is one block row of data units.
int16_t ComposeYCbCr(const TiffInfo& info, const DirectoryState& directory, ReadPlan& plan) {
    const uint16_t h = directory.YCbCrSubsamplingH, v = directory.YCbCrSubsamplingV;
    const auto valid = [](uint16_t n) { return n == 1 || n == 2 || n == 4; };
    if (!valid(h) || !valid(v) || v > h) return Stop(plan, PlanStop::Subsampling);
    if (plan.bitsPerSample != 8 || plan.samplesPerPixel != 3 || plan.layout.banded)
        return Stop(plan, PlanStop::YCbCrLayout);
    // The strips hold whole block rows.
    if (directory.RowsPerStrip != 0 && directory.RowsPerStrip < info.Height &&
        directory.RowsPerStrip % v != 0)
        return Stop(plan, PlanStop::YCbCrStrips, ERR_BAD_FILE);
    plan.ycbcrH = h;
    plan.ycbcrV = v;
    const uint64_t units = (uint64_t(info.Width) + h - 1) / h;
    const uint64_t bytes = units * (uint64_t(h) * v + 2);
    if (bytes > MAX_PLAN_ROW_BYTES) return Stop(plan, PlanStop::RowBytes);
    plan.fileRowBytes = uint32_t(bytes);
    plan.form = SampleForm::Convert;
    plan.bitmapDepth = 24;
    return 0;
}

bool SampleBitsRead(uint16_t bits) {
    return (bits >= 1 && bits <= 16) || bits == 24 || bits == 32;
}

} // namespace

const Decompression* FindDecompression(uint16_t compression) {
    for (const Decompression& row : DECOMPRESSIONS)
        if (row.compression == compression) return &row;
    return nullptr;
}

uint64_t RowBytesOf(uint64_t pixels, uint32_t samples, uint32_t bits) {
    return (pixels * samples * bits + 7) / 8;
}

bool Inverts(InvertRule rule, uint16_t photometric) {
    switch (rule) {
    case I::WhenWhiteIsZero:
        return photometric == PHOTOMETRIC_WHITE_IS_ZERO;
    // A palette image keeps its bits, so that its ColorMap gives each pixel its own colour.
    case I::UnlessBlackIsZero:
        return photometric != PHOTOMETRIC_BLACK_IS_ZERO && photometric != PHOTOMETRIC_PALETTE;
    case I::UnlessWhiteIsZero:
        return photometric != PHOTOMETRIC_WHITE_IS_ZERO;
    case I::Never:
        break;
    }
    return false;
}

ReadPlan ContractPlan(int16_t variant, const TiffInfo& info, uint16_t sampleDepth,
                      uint16_t predictor, bool hasColorMap, uint16_t t4Options) {
    ReadPlan plan;
    plan.variant = variant;
    // The variant names its decompression: Compression 3 is read as T.4 rows whatever the
    // T4Options that chose the variant.
    struct Combination {
        uint16_t compression;
        SampleForm form;
    };
    using F = SampleForm;
    static constexpr Combination VARIANT_COMBINATIONS[13] = {
        {0, F::Bytes},
        {COMPRESSION_NONE, F::Bilevel},     // 1 VARIANT_1BIT_NONE
        {COMPRESSION_NONE, F::Levels},      // 2 VARIANT_4BIT_NONE
        {COMPRESSION_NONE, F::Bytes},       // 3 VARIANT_8BIT_NONE
        {COMPRESSION_NONE, F::Rgb},         // 4 VARIANT_RGB_NONE
        {COMPRESSION_PACKBITS, F::Bilevel}, // 5 VARIANT_1BIT_PACKBITS
        {COMPRESSION_PACKBITS, F::Bytes},   // 6 VARIANT_8BIT_PACKBITS
        {COMPRESSION_LZW, F::Bytes},        // 7 VARIANT_8BIT_LZW
        {COMPRESSION_CCITT_MH, F::Bilevel}, // 8 VARIANT_1BIT_CCITT_MH
        {COMPRESSION_CCITT_T6, F::Bilevel}, // 9 VARIANT_1BIT_CCITT_T6
        {COMPRESSION_LZW, F::Rgb},          // 10 VARIANT_RGB_LZW
        {COMPRESSION_PACKBITS, F::Levels},  // 11 VARIANT_4BIT_PACKBITS
        {COMPRESSION_CCITT_T4, F::Bilevel}, // 12 VARIANT_CCITT_T4
    };
    if (variant < VARIANT_1BIT_NONE || variant > VARIANT_CCITT_T4) return plan;
    const uint16_t compression = VARIANT_COMBINATIONS[variant].compression;
    // Compression 3 reads its rows as T4Options says; options no decompression takes never
    // classify as T.4, and stand for the 1-D rows with fill bits.
    const Decompression* t4 = T4DecompressionFor(t4Options);
    plan.decompression = compression != COMPRESSION_CCITT_T4 ? FindDecompression(compression)
                         : t4 != nullptr                     ? t4
                                                             : &FAX_T4;
    const bool rgb = variant == VARIANT_RGB_NONE || variant == VARIANT_RGB_LZW;
    plan.bitsPerSample = rgb ? 8 : sampleDepth;
    plan.samplesPerPixel = rgb ? 3 : 1;
    plan.colourSamples = plan.samplesPerPixel;
    plan.colour = rgb                                       ? ColourModel::Rgb
                  : info.Photometric == PHOTOMETRIC_PALETTE ? ColourModel::Palette
                                                            : ColourModel::Grey;
    // The contract's widened samples stay indexes whenever the file has a ColorMap.
    plan.keepIndexes = hasColorMap;
    if (plan.decompression == nullptr) return plan;
    plan.predictor = plan.decompression->predicts && predictor == PREDICTOR_HORIZONTAL;
    plan.layout.chunkWidth = info.Width;
    ApplyForm(plan, VARIANT_COMBINATIONS[variant].form);
    const uint64_t rowBytes = RowBytesOf(info.Width, info.SamplesPerPixel, info.BitsPerSample);
    plan.fileRowBytes = rowBytes > UINT32_MAX ? UINT32_MAX : uint32_t(rowBytes);
    return plan;
}

int16_t ComposeReadPlan(const TiffInfo& info, const DirectoryState& directory, ReadPlan& plan) {
    plan = ReadPlan{};
    // A size cut to its low 16 bits would place a different image than the file holds.
    if (directory.FullWidth > MAX_IMAGE_DIMENSION || directory.FullHeight > MAX_IMAGE_DIMENSION)
        return Stop(plan, PlanStop::Dimension);
    const uint16_t bits = info.BitsPerSample;
    if (!SampleBitsRead(bits)) return Stop(plan, PlanStop::SampleBits);
    if (!directory.BitsPerSampleUniform) return Stop(plan, PlanStop::MixedSampleBits);
    if (directory.SampleFormat != SAMPLE_FORMAT_UINT || !directory.SampleFormatUniform)
        return Stop(plan, PlanStop::SampleFormat);
    if (info.SamplesPerPixel == 0 || info.SamplesPerPixel > 16)
        return Stop(plan, PlanStop::Samples);
    if (directory.Predictor != PREDICTOR_NONE && directory.Predictor != PREDICTOR_HORIZONTAL)
        return Stop(plan, PlanStop::Predictor);
    if (info.PlanarConfig != PLANAR_CONTIGUOUS && info.PlanarConfig != PLANAR_SEPARATE)
        return Stop(plan, PlanStop::Planar);
    // Several samples without a PhotometricInterpretation could be any colour model.
    if (!directory.PhotometricGiven && info.SamplesPerPixel > 1)
        return Stop(plan, PlanStop::NoPhotometric);
    plan.bitsPerSample = bits;
    plan.samplesPerPixel = info.SamplesPerPixel;
    plan.bigEndianSamples = directory.SwapBytes;
    int16_t code = ChooseColour(info, directory, plan);
    if (code != 0) return code;

    plan.decompression = DecompressionFor(info.Compression, directory);
    if (plan.decompression == nullptr)
        return Stop(plan, info.Compression == COMPRESSION_CCITT_T4 ? PlanStop::T4Options
                                                                   : PlanStop::Compression);
    // A library this build was made without reads nothing; JPEG and WebP chunks hold 8-bit
    // samples of the kinds their libraries decode. JPEG's extra samples are components
    // decoded as stored, beside any colour model but YCbCr (which the library converts).
    // WebP holds three or four: red, green, blue and alpha, or the four inks of CMYK as
    // libtiff stores them there.
    if (plan.decompression->source == RowSource::Library) {
        const LibraryCodec* codec = FindLibraryCodec(info.Compression);
        if (codec == nullptr || !codec->present) return Stop(plan, PlanStop::CodecAbsent);
        const bool jpeg = info.Compression == uint16_t(LibraryCompression::Jpeg);
        const bool webp = info.Compression == uint16_t(LibraryCompression::Webp);
        if ((jpeg || webp) && (bits != 8 || info.PlanarConfig != PLANAR_CONTIGUOUS))
            return Stop(plan, PlanStop::CodecSamples);
        if (jpeg && info.Photometric == PHOTOMETRIC_YCBCR &&
            info.SamplesPerPixel != plan.colourSamples)
            return Stop(plan, PlanStop::CodecSamples);
        const bool webpRgb = plan.colour == ColourModel::Rgb &&
                             (info.SamplesPerPixel == 3 || info.SamplesPerPixel == 4);
        const bool webpCmyk = plan.colour == ColourModel::Cmyk && info.SamplesPerPixel == 4;
        if (webp && !webpRgb && !webpCmyk) return Stop(plan, PlanStop::CodecSamples);
    }
    const bool bilevel = bits == 1 && info.SamplesPerPixel == 1;
    if (plan.decompression->bilevelOnly && !bilevel) return Stop(plan, PlanStop::FaxSamples);
    plan.predictor = plan.decompression->predicts && directory.Predictor == PREDICTOR_HORIZONTAL;
    // Differences are undone at 8, 16 and 32 bits: of other sizes no writer makes them.
    if (plan.predictor && bits != 8 && bits != 16 && bits != 32)
        return Stop(plan, PlanStop::PredictorBits);

    const bool planar = info.PlanarConfig == PLANAR_SEPARATE && info.SamplesPerPixel > 1;
    plan.layout.planes = planar ? info.SamplesPerPixel : 1;
    code = ChooseLayout(info, directory, plan);
    if (code != 0) return code;
    // Fax rows are decoded by strips, each strip's rows against its own reference line.
    if (plan.decompression->bilevelOnly && plan.layout.banded)
        return Stop(plan, PlanStop::FaxLayout);
    ApplyForm(plan, FormOf(plan));
    if (plan.colour == ColourModel::YCbCr) return ComposeYCbCr(info, directory, plan);
    const uint64_t rowBytes = RowBytesOf(info.Width, info.SamplesPerPixel, bits);
    if (rowBytes > UINT32_MAX) return Stop(plan, PlanStop::RowBytes);
    plan.fileRowBytes = uint32_t(rowBytes);
    return 0;
}

} // namespace tb
