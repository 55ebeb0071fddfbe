// ClassifyImage for ReadBitmap and the info query for GetBitmapInfo: the shared lookup plus the
// conditions on predictor, photometric interpretation, samples and planar configuration.
#include "reader/classify.h"

#include "reader/read_plan.h"
#include "tiff/tiff_tags.h"

namespace tb {
namespace {

bool PredictorKnown(uint16_t predictor) {
    return predictor == PREDICTOR_NONE || predictor == PREDICTOR_HORIZONTAL;
}

// The RGB variants decode only contiguous three-sample RGB.
bool ContiguousRgb(const TiffInfo& info) {
    return info.SamplesPerPixel == 3 && info.Photometric == PHOTOMETRIC_RGB &&
           info.PlanarConfig == PLANAR_CONTIGUOUS;
}

// The conditions both queries apply to a lookup result. Every decoder but the two RGB ones
// places one sample per pixel, so an image with more samples (grey with alpha, or RGB whose
// BitsPerSample gives one value) is refused rather than delivered garbled, and the 8-bit LZW
// decoder's row buffer, sized for one sample, is never overrun.
int16_t CheckVariant(int16_t code, const TiffInfo& info) {
    const DirectoryState& dir = Directory();
    if (code == VARIANT_RGB_LZW && !PredictorKnown(dir.Predictor)) code = ERR_UNSUPPORTED;
    const bool rgb = code == VARIANT_RGB_NONE || code == VARIANT_RGB_LZW;
    if (rgb && !ContiguousRgb(info)) code = ERR_UNSUPPORTED;
    if (!rgb && code >= VARIANT_1BIT_NONE && info.SamplesPerPixel != 1) code = ERR_UNSUPPORTED;
    // A size cut to its low 16 bits would place a different image than the file holds.
    if (code >= VARIANT_1BIT_NONE &&
        (dir.FullWidth > MAX_IMAGE_DIMENSION || dir.FullHeight > MAX_IMAGE_DIMENSION))
        code = ERR_UNSUPPORTED;
    return code;
}

// The info query's precise forms of -509, named by the kind of image refused.
int16_t RefineRefusal(const TiffInfo& info) {
    struct Refusal {
        uint16_t samplesPerPixel, bitsPerSample;
        int16_t code;
    };
    static constexpr Refusal REFUSALS[] = {
        {1, 1, ERR_UNSUPPORTED_BILEVEL},
        {1, 4, ERR_UNSUPPORTED_4BIT},
        {1, 8, ERR_UNSUPPORTED_8BIT},
        {3, 8, ERR_UNSUPPORTED_RGB},
    };
    for (const Refusal& r : REFUSALS)
        if (r.samplesPerPixel == info.SamplesPerPixel && r.bitsPerSample == info.BitsPerSample)
            return r.code;
    return ERR_UNSUPPORTED;
}

} // namespace

int16_t LookupVariant(const TiffInfo& info) {
    const DirectoryState& dir = Directory();
    int16_t code = int16_t(ERR_BAD_FILE);
    const uint8_t* table = nullptr;
    // A tiled image is refused as one without strips, whatever strip tags it carries.
    if (dir.StripOffsetsPos != 0 && !dir.Tiled) {
        switch (dir.SampleDepth) {
        case 1:
            table = VARIANTS_1BIT;
            break;
        case 4:
        case 5:
        case 6:
            table = VARIANTS_4BIT;
            break;
        case 8:
            table = VARIANTS_8BIT;
            break;
        case SAMPLE_DEPTH_RGB:
            table = VARIANTS_24BIT;
            break;
        default:
            break;
        }
    }
    if (table != nullptr) {
        const int16_t found = FindVariant(table, info.Compression);
        code = found < 0 ? int16_t(ERR_UNSUPPORTED) : found;
    }
    // Group 3: 1-D with or without fill bits, or 2-D with or without them. Uncompressed mode
    // and bits no reader knows are refused.
    const uint16_t options = dir.T4Options;
    const bool twoDimensional =
        (options & ~(T4_OPTIONS_TWO_DIMENSIONAL | T4_OPTIONS_FILL_BITS)) == 0 &&
        (options & T4_OPTIONS_TWO_DIMENSIONAL) != 0;
    if (info.Compression == COMPRESSION_CCITT_T4 &&
        (options == T4_OPTIONS_FILL_BITS || options == 0 || twoDimensional) && !dir.Tiled)
        code = VARIANT_CCITT_T4;
    return code;
}

int16_t ClassifyImage(const ImageDescriptor& d, const TiffInfo& info) {
    const DirectoryState& dir = Directory();
    int16_t code = LookupVariant(info);
    if (code == VARIANT_8BIT_LZW && !PredictorKnown(dir.Predictor)) code = ERR_UNSUPPORTED;
    code = CheckVariant(code, info);
    CurrentVariant() = code;
    if (code < VARIANT_1BIT_NONE || code > VARIANT_CCITT_T4) return code;
    // The descriptor was validated before; without a bitmap header there is no depth to fit.
    if (d.Header == nullptr) return ERR_BAD_DESCRIPTOR;
    const uint16_t bits = d.Header->biBitCount;
    const uint16_t depth = dir.SampleDepth;
    const bool widened = bits == 8 && depth >= 4 && depth <= 6;
    if (bits != depth && !widened) return ERR_BAD_DEPTH;
    return 0;
}

int16_t InfoQuery(TiffInfo& info, InfoRecord& record) {
    // The predictor of 8-bit LZW is not tested here: GetBitmapInfo has no decoder to ask.
    int16_t code = CheckVariant(LookupVariant(info), info);
    if (code != ERR_UNSUPPORTED && code != ERR_BAD_FILE) code = 0;
    // None of the contract's kinds: the plan a read would compose says whether it is read and
    // into which bitmap.
    ReadPlan plan;
    if (code != 0 && ComposeReadPlan(info, Directory(), plan) == 0) {
        code = 0;
        info.BitmapDepth = plan.bitmapDepth;
    }
    if (code == ERR_UNSUPPORTED) code = RefineRefusal(info);
    record.Width = info.Width;
    record.Height = info.Height;
    record.Depth = info.BitmapDepth;
    return code;
}

int16_t PlanForImage(const TiffInfo& info, ReadPlan& plan) {
    const DirectoryState& dir = Directory();
    int16_t code = LookupVariant(info);
    if (code == VARIANT_8BIT_LZW && !PredictorKnown(dir.Predictor)) code = ERR_UNSUPPORTED;
    code = CheckVariant(code, info);
    if (code >= VARIANT_1BIT_NONE && code <= VARIANT_CCITT_T4) {
        plan = ContractPlan(code, info, dir.SampleDepth, dir.Predictor, dir.ColorMapCount != 0,
                            dir.T4Options);
        return 0;
    }
    return ComposeReadPlan(info, dir, plan);
}

} // namespace tb
