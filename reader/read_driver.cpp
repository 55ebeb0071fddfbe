// The read driver. The file is open from just after the directory parse until the decode is
// over; the strip table lives from its load until the decode is over; the colour map step
// opens the file again by itself.
#include "reader/read_driver.h"

#include "codecs/lzw_decoder.h"
#include "codecs/strip_input.h"
#include "codecs/strip_rows.h"
#include "hostio/file_blocks.h"
#include "reader/classify.h"
#include "reader/color_map.h"
#include "reader/directory.h"
#include "reader/row_step.h"
#include "tiff/area_rows.h"
#include "tiff/validate.h"

namespace tb {
namespace {

// Which codec turns an image's strips into rows.
enum class RowSource : uint8_t {
    None, // no variant: nothing reads it
    Strips,
    Lzw,
};

// When a decoded row is inverted before it is placed.
enum class InvertRule : uint8_t {
    Never,
    WhenWhiteIsZero,   // 4- to 8-bit rows whatever their compression: Photometric 0
    UnlessBlackIsZero, // 1-bit uncompressed and PackBits rows, except BlackIsZero and palette
    UnlessWhiteIsZero, // fax rows, which arrive with white as 1 bits
};

struct VariantReadPlan {
    RowSource source;
    RowKind kind; // of the strip rows
    InvertRule invert;
    PredictorStep predictor; // when the file says Predictor 2
};

using K = RowKind;
using I = InvertRule;
using P = PredictorStep;

// Indexed by VariantCode; entry 0 stands for every code no codec reads.
constexpr VariantReadPlan READ_PLANS[13] = {
    {RowSource::None, K::Bytes, I::Never, P::None},
    {RowSource::Strips, K::Bits, I::UnlessBlackIsZero, P::None},         // 1 VARIANT_1BIT_NONE
    {RowSource::Strips, K::Widen, I::WhenWhiteIsZero, P::None},          // 2 VARIANT_4BIT_NONE
    {RowSource::Strips, K::Bytes, I::WhenWhiteIsZero, P::None},          // 3 VARIANT_8BIT_NONE
    {RowSource::Strips, K::Rgb, I::Never, P::None},                      // 4 VARIANT_RGB_NONE
    {RowSource::Strips, K::PackBitsBits, I::UnlessBlackIsZero, P::None}, // 5 VARIANT_1BIT_PACKBITS
    {RowSource::Strips, K::PackBitsBytes, I::WhenWhiteIsZero, P::None},  // 6 VARIANT_8BIT_PACKBITS
    {RowSource::Lzw, K::Bytes, I::WhenWhiteIsZero, P::Bytes},            // 7 VARIANT_8BIT_LZW
    {RowSource::Strips, K::FaxMH, I::UnlessWhiteIsZero, P::None},        // 8 VARIANT_1BIT_CCITT_MH
    {RowSource::Strips, K::FaxT6, I::UnlessWhiteIsZero, P::None},        // 9 VARIANT_1BIT_CCITT_T6
    {RowSource::Lzw, K::Rgb, I::Never, P::Pixels},                       // 10 VARIANT_RGB_LZW
    {RowSource::Strips, K::PackBitsWiden, I::WhenWhiteIsZero, P::None},  // 11 VARIANT_4BIT_PACKBITS
    {RowSource::Strips, K::FaxT4, I::UnlessWhiteIsZero, P::None},        // 12 VARIANT_CCITT_T4
};

const VariantReadPlan& PlanFor(int16_t variant) {
    return READ_PLANS[variant >= 1 && variant <= 12 ? variant : 0];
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

// The LZW rows: a work block for the decoder's tables, its input and one file row.
int16_t DecodeLzwRows(const ReadContext& c, const ImageDescriptor& d, StripInputState& in,
                      RowSink& sink) {
    const uint32_t bytesPerPixel = d.Header->biBitCount / 8u;
    const int32_t workBytes =
        int32_t(c.info.Width) * int32_t(bytesPerPixel) + int32_t(LZW_DECODER_WORK_BYTES);
    SizedBlock work = SizedBlockAlloc(workBytes);
    if (work == nullptr) return ERR_NO_MEMORY;
    auto* base = static_cast<uint8_t*>(SizedBlockLock(work));
    if (base == nullptr) {
        SizedBlockFree(work);
        return ERR_NO_MEMORY;
    }
    int16_t result = 0;
    const uint16_t samples = c.info.SamplesPerPixel;
    if (c.PlacedRows != 0 && c.stripCount > 0) {
        // Rows are placed samplesPerPixel bytes per pixel: anything but the bitmap's own pixel
        // size would write past the area.
        if ((samples != 1 && samples != 3) || bytesPerPixel != samples || c.info.Width == 0)
            result = ERR_BAD_FILE;
        else
            result = LzwDecodeImage(
                base, in, LzwRows{uint32_t(c.info.Width) * samples, c.rowsPerStrip, c.info.Height},
                sink);
    }
    SizedBlockUnlock(work);
    SizedBlockFree(work);
    return result;
}

// RowsPerStrip, when it lays the image's rows out over exactly the strips the file has: each
// strip's rows then start at its own offset, as every reader of TIFF reads them, and what a
// strip holds past its rows is padding. Files whose RowsPerStrip is missing or does not match
// the strip count, or whose byte counts had to be derived, are read as one stream of rows, as
// the strips follow each other.
uint32_t StripRows(const TiffInfo& info, const DirectoryState& directory, bool needsByteCounts) {
    const uint64_t rows = directory.RowsPerStrip;
    const int32_t strips = directory.StripCount;
    if (rows == 0 || info.Height == 0 || strips <= 1) return 0;
    if (needsByteCounts && !directory.StripByteCountsKept) return 0;
    if ((info.Height + rows - 1) / rows != uint64_t(strips)) return 0;
    return static_cast<uint32_t>(rows);
}

// What the parse, the strip table and classification say of the image, for its decode.
void TakeClassifiedImage(ReadContext& c, const StripTable& strips, uint64_t rowBytes) {
    const DirectoryState& directory = Directory();
    c.variant = CurrentVariant();
    c.sampleDepth = directory.SampleDepth;
    c.predictor = directory.Predictor;
    c.fillOrder = directory.FillOrder;
    c.twoDimensionalT4 = (directory.T4Options & T4_OPTIONS_TWO_DIMENSIONAL) != 0;
    c.hasColorMap = directory.ColorMapCount != 0;
    c.stripCount = directory.StripCount;
    c.stripOffsets = strips.StripOffsets;
    c.stripByteCounts = strips.StripByteCounts;
    c.fileRowBytes = static_cast<uint32_t>(rowBytes);
    // LZW strips end at their own EndOfInformation: their byte counts are not needed.
    const bool lzw = PlanFor(c.variant).source == RowSource::Lzw;
    c.rowsPerStrip = StripRows(c.info, directory, !lzw);
}

} // namespace

uint64_t FileRowBytes(const TiffInfo& info) {
    return (uint64_t(info.Width) * info.BitsPerSample * info.SamplesPerPixel + 7) / 8;
}

int16_t DecodeImage(const ReadContext& c, const ImageDescriptor& d) noexcept {
    const VariantReadPlan& plan = PlanFor(c.variant);
    if (plan.source == RowSource::None) return ERR_UNSUPPORTED;

    RowStepSetup step;
    step.destination = AreaRowAddress(d, 0);
    step.rowBytes = d.RowBytes;
    step.rows = c.PlacedRows;
    step.columns = c.PlacedColumns;
    step.startBit = static_cast<uint8_t>(d.StartX % 8);
    step.bitmapBits = d.Header->biBitCount;
    step.invert = Inverts(plan.invert, c.info.Photometric);

    StripInputState in;
    in.block = c.block;
    in.stripOffsets = c.stripOffsets;
    in.stripByteCounts = c.stripByteCounts;
    in.stripCount = c.stripCount;
    in.fillOrder = c.fillOrder;

    if (plan.source == RowSource::Lzw) {
        if (c.predictor == PREDICTOR_HORIZONTAL) step.predictor = plan.predictor;
        // Reported once a row is decoded, measured against the rows placed.
        step.progress = ProgressRule{0, int32_t(c.PlacedRows)};
        PlacingRowSink sink(step);
        return DecodeLzwRows(c, d, in, sink);
    }
    // Reported before each row, measured against the area's height, so that a short image
    // ends at 100 as well.
    step.progress = ProgressRule{1, int32_t(d.EndY) - int32_t(d.StartY) + 1};
    PlacingRowSink sink(step);
    // T.4 rows are 1-D, or 2-D as T4Options says.
    const RowKind kind = plan.kind == K::FaxT4 && c.twoDimensionalT4 ? K::FaxT4TwoD : plan.kind;
    const RowFormat format{kind,          c.fileRowBytes, c.info.Width,
                           c.sampleDepth, c.hasColorMap,  c.rowsPerStrip};
    return DecodeStrips(in, format, sink);
}

int16_t ReadTiffFile(HostFileBlock block, ImageDescriptor& d) noexcept {
    int16_t code = ValidateDescriptor(d);
    if (code != 0) return code;
    // The strip count of an earlier operation is not this read's: the parse sets it only when
    // the file has StripOffsets.
    Directory().StripCount = 0;
    Directory().StripCountTooLarge = false;

    ReadContext c;
    // What the decode's open is checked against: the name may name another file by then,
    // whose strips would be read with this file's tags.
    FileIdentity parsed;
    code = ParseDirectory(block, c.info, nullptr, &parsed);
    if (code != 0) return code;
    if (FileBlockOpen(block, OPEN_READ) < 0) return ERR_OPEN_READ;
    c.block = block;

    const TiffInfo& info = c.info;
    const auto areaRows = static_cast<uint16_t>(d.EndY - d.StartY + 1);
    const auto areaColumns = static_cast<uint16_t>(d.EndX - d.StartX + 1);
    c.PlacedRows = info.Height < areaRows ? info.Height : areaRows;
    c.PlacedColumns = info.Width < areaColumns ? info.Width : areaColumns;

    // What the colour map step checks the file it opens again against.
    FileIdentity decoded;
    code = FileBlockIdentity(block, decoded);
    if (code == 0 && !(decoded == parsed)) code = ERR_BAD_FILE;
    StripTable strips;
    if (code == 0) code = LoadStripTable(block, strips);
    if (code == 0) {
        code = ClassifyImage(d, info);
        if (code == 0) {
            const uint64_t rowBytes = FileRowBytes(info);
            TakeClassifiedImage(c, strips, rowBytes);
            // Longer than the row of any image the reader supports: only a nonsensical
            // combination of samples and bits gets here.
            code = rowBytes > MAX_FILE_ROW_BYTES ? int16_t(ERR_UNSUPPORTED) : DecodeImage(c, d);
        }
        FreeStripTable(strips);
    }
    // A close that fails still takes the handle out of the block: the host never opened it.
    const int16_t closed = CloseOwnFile(block);
    if (code == 0) code = closed;
    if (code != 0) return code;

    if (d.Palette != nullptr) {
        const int16_t colors = ReadColorMap(block, d.Palette, PaletteCapacity(*d.Header), decoded);
        // The image is in the bitmap, but without its colours the read has not succeeded;
        // the colour table and its flags stay as the host had them.
        if (colors < 0) return colors;
        d.Colors = colors;
    } else {
        d.Colors = 0;
    }
    d.TypeFlags = static_cast<int16_t>(d.TypeFlags & ~1);
    if (d.Colors == 0) DefaultPalette(d);
    return 0;
}

} // namespace tb
