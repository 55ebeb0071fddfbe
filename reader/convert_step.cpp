// The conversion step: one working row, the sample steps and the colour steps over it.
#include "reader/convert_step.h"

#include <algorithm>
#include <cstring>

#include "reader/colour_steps.h"
#include "reader/sample_steps.h"
#include "tiff/tiff_tags.h"

namespace tb {
namespace {

bool ConvertsInPlace(const ReadPlan& plan) {
    return plan.colour != ColourModel::Cmyk;
}

} // namespace

uint8_t ScaleOf(const ReadPlan& plan) {
    const uint16_t bits = plan.bitsPerSample;
    if (plan.colour == ColourModel::Palette) return uint8_t(SampleScale::Index);
    if (plan.colour == ColourModel::Grey) {
        // The contract's grey levels of 4 to 6 bits; the full range for the others.
        if (bits >= 4 && bits <= 6) return uint8_t(SampleScale::HighBits);
        return uint8_t(bits >= 16 ? SampleScale::Reduce : SampleScale::GreyLevels);
    }
    return uint8_t(bits >= 16 ? SampleScale::Reduce : SampleScale::GreyLevels);
}

namespace {

// The working row: every sample at 8 bits, or the file's row when that is longer (the sample
// step restores and reduces whole-byte samples in place), and 8 spare bytes.
uint64_t SampleRowBytes(const ReadPlan& plan, uint32_t width) {
    const uint64_t samples = uint64_t(width) * plan.samplesPerPixel;
    const uint64_t file = RowBytesOf(width, plan.samplesPerPixel, plan.bitsPerSample);
    return std::max(samples, file) + 8;
}

} // namespace

uint64_t ConversionBytes(const ReadPlan& plan, const ConversionSetup& setup) {
    return SampleRowBytes(plan, setup.width) +
           (ConvertsInPlace(plan) ? 0 : 3 * uint64_t(setup.width) + 8);
}

ConvertingRowSink::ConvertingRowSink(const ReadPlan& plan, const ConversionSetup& setup,
                                     uint8_t* work, PlacingRowSink& next)
    : plan_(plan), setup_(setup), samples_(work),
      fileBytes_(uint32_t(RowBytesOf(setup.width, plan.samplesPerPixel, plan.bitsPerSample))),
      scale_(ScaleOf(plan)), next_(next) {
    colour_ = ConvertsInPlace(plan) ? samples_ : samples_ + SampleRowBytes(plan, setup.width);
    const bool grey = plan.colour == ColourModel::Grey && plan.samplesPerPixel == 1;
    const bool rgb = plan.colour == ColourModel::Rgb && plan.samplesPerPixel == 3;
    reducesStraight_ = !setup.samplesAre8 && plan.bitsPerSample == 16 && !plan.alpha &&
                       SampleScale(scale_) == SampleScale::Reduce && (grey || rgb);
    compositesSamples_ = plan.colour == ColourModel::Rgb && plan.samplesPerPixel == 4 && plan.alpha;
    greyComposites_ = plan.colour == ColourModel::Grey && plan.samplesPerPixel == 2 && plan.alpha &&
                      (setup.samplesAre8 || plan.bitsPerSample == 8) && !setup.undoPredictor &&
                      setup.photometric != PHOTOMETRIC_WHITE_IS_ZERO;
    compositesStraight_ = compositesSamples_ && (setup.samplesAre8 || plan.bitsPerSample == 8) &&
                          !setup.undoPredictor;
}

bool ConvertingRowSink::DeliverGreyComposited(const uint8_t* row, uint32_t length) {
    const DirectRow direct = next_.Direct();
    const uint32_t width = setup_.width;
    if (direct.at == nullptr || direct.bgr || direct.flip != 0 || length / 2 < width) return false;
    CompositeGreyAlphaWith(MachineVectorLevel(), row, std::min(direct.bytes, width),
                           plan_.associatedAlpha, setup_.background[0], direct.at);
    next_.DeliveredDirect();
    return true;
}

bool ConvertingRowSink::DeliverComposited(const uint8_t* row, uint32_t length) {
    const DirectRow direct = next_.Direct();
    const uint32_t width = setup_.width;
    if (direct.at == nullptr || !direct.bgr || length / 4 < width) return false;
    CompositeRgba(row, std::min(direct.bytes / 3, width), plan_.associatedAlpha, setup_.background,
                  true, direct.at);
    next_.DeliveredDirect();
    return true;
}

bool ConvertingRowSink::DeliverReduced(const uint8_t* row, uint32_t length) {
    const DirectRow direct = next_.Direct();
    const bool rgb = plan_.colour == ColourModel::Rgb;
    if (direct.at == nullptr || direct.bgr != rgb) return false;
    const uint32_t width = setup_.width;
    // The placement takes the area's columns of the row, at most the row's own.
    const uint32_t pixels = std::min(rgb ? direct.bytes / 3 : direct.bytes, width);
    const uint8_t* source = row;
    if (setup_.undoPredictor || length < fileBytes_) {
        // Restored (or completed by zeros) in the working row first.
        std::memcpy(samples_, row, std::min(length, fileBytes_));
        if (length < fileBytes_) std::memset(samples_ + length, 0, fileBytes_ - length);
        if (setup_.undoPredictor)
            UndoHorizontalPredictor(samples_, width, plan_.samplesPerPixel, 16,
                                    plan_.bigEndianSamples);
        source = samples_;
    }
    if (rgb) {
        Reduce16RgbToBgr(source, pixels, plan_.bigEndianSamples, direct.at);
    } else {
        // WhiteIsZero grey is inverted here as the colour step inverts it, on top of the
        // placement's own flip.
        const uint8_t invert = setup_.photometric == PHOTOMETRIC_WHITE_IS_ZERO ? 0xFF : 0;
        Reduce16Samples(source, pixels, plan_.bigEndianSamples, uint8_t(direct.flip ^ invert),
                        direct.at);
    }
    next_.DeliveredDirect();
    return true;
}

void ConvertingRowSink::Deliver(const uint8_t* row, uint32_t length) {
    if (reducesStraight_ && DeliverReduced(row, length)) return;
    if (compositesStraight_ && DeliverComposited(row, length)) return;
    if (greyComposites_ && DeliverGreyComposited(row, length)) return;
    if (compositesSamples_ && next_.Direct().bgr) {
        // Brought to 8 bits (or restored) in the working row, then composited from there.
        SampleStep(row, length, setup_.width, fileBytes_);
        if (DeliverComposited(samples_, 4 * setup_.width)) return;
        next_.Deliver(colour_, ColourStep(setup_.width));
        return;
    }
    const uint32_t out = Convert(row, length, setup_.width, fileBytes_);
    next_.Deliver(colour_, out);
}

void ConvertingRowSink::PlaceSegment(uint32_t row, uint32_t column, const uint8_t* data,
                                     uint32_t pixels, bool) {
    const uint32_t columns = std::min(next_.Columns(), setup_.width);
    if (row >= next_.RowsLeft() || column >= columns) return;
    const uint32_t n = std::min(pixels, columns - column);
    const auto bytes = uint32_t(RowBytesOf(n, plan_.samplesPerPixel, plan_.bitsPerSample));
    Convert(data, bytes, n, bytes);
    next_.PlaceSegment(row, column, colour_, n, false);
}

uint32_t ConvertingRowSink::Convert(const uint8_t* row, uint32_t length, uint32_t width,
                                    uint32_t fileBytes) {
    SampleStep(row, length, width, fileBytes);
    return ColourStep(width);
}

void ConvertingRowSink::SampleStep(const uint8_t* row, uint32_t length, uint32_t width,
                                   uint32_t fileBytes) {
    const ReadPlan& p = plan_;
    const uint16_t spp = p.samplesPerPixel;
    const uint32_t count = width * spp;
    // The sample step: whole-byte samples are restored and brought to 8 bits in the working
    // row; smaller ones are unpacked from the codec's row into it.
    if (setup_.samplesAre8) {
        std::memcpy(samples_, row, std::min(length, count));
        if (length < count) std::memset(samples_ + length, 0, count - length);
    } else {
        const SampleScale scale = SampleScale(scale_);
        if (p.bitsPerSample < 8 || (!setup_.undoPredictor && length >= fileBytes)) {
            // Nothing to restore first: the samples are brought to 8 bits straight from the
            // codec's row.
            SamplesTo8(row, count, p.bitsPerSample, p.bitsPerSample >= 8 && p.bigEndianSamples,
                       scale, samples_);
        } else {
            std::memcpy(samples_, row, std::min(length, fileBytes));
            if (length < fileBytes) std::memset(samples_ + length, 0, fileBytes - length);
            if (setup_.undoPredictor)
                UndoHorizontalPredictor(samples_, width, spp, p.bitsPerSample, p.bigEndianSamples);
            SamplesTo8(samples_, count, p.bitsPerSample, p.bigEndianSamples, scale, samples_);
        }
    }
}

uint32_t ConvertingRowSink::ColourStep(uint32_t width) {
    const ReadPlan& p = plan_;
    const uint16_t spp = p.samplesPerPixel;
    const uint32_t count = width * spp;
    uint32_t out = 0;
    switch (p.colour) {
    case ColourModel::Grey:
    case ColourModel::Palette:
        if (p.colour == ColourModel::Grey && setup_.photometric == PHOTOMETRIC_WHITE_IS_ZERO)
            for (uint32_t i = 0; i < count; i += spp)
                samples_[i] = uint8_t(255 - samples_[i]);
        if (p.alpha)
            CompositeAlpha(samples_, width, 1, spp, 1, p.associatedAlpha, setup_.background,
                           colour_);
        else if (spp > 1)
            DropExtraSamples(samples_, width, 1, spp, colour_);
        out = width;
        break;
    case ColourModel::Rgb:
        if (p.alpha)
            CompositeAlpha(samples_, width, 3, spp, 3, p.associatedAlpha, setup_.background,
                           colour_);
        else if (spp > 3)
            DropExtraSamples(samples_, width, 3, spp, colour_);
        out = 3 * width;
        break;
    case ColourModel::Cmyk:
        CmykToRgb(samples_, width, spp, colour_);
        out = 3 * width;
        break;
    case ColourModel::YCbCr:
        break;
    }
    return out;
}

namespace {

// The file's coefficients and reference levels, or libtiff's defaults.
YCbCrToRgb MakeConversion(const DirectoryState& directory) {
    float coefficients[3], reference[6];
    for (int k = 0; k < 3; ++k)
        coefficients[k] = directory.YCbCrCoefficientsGiven ? float(directory.YCbCrCoefficients[k])
                                                           : DEFAULT_YCBCR_COEFFICIENTS[k];
    for (int k = 0; k < 6; ++k)
        reference[k] = directory.ReferenceBlackWhiteGiven ? float(directory.ReferenceBlackWhite[k])
                                                          : DEFAULT_YCBCR_REFERENCE[k];
    return YCbCrToRgb(coefficients, reference);
}

} // namespace

uint64_t YCbCrWorkBytes(const ReadPlan& plan, uint32_t width) {
    return uint64_t(plan.ycbcrV) * 3 * width + 8;
}

YCbCrRowSink::YCbCrRowSink(const ReadPlan& plan, uint32_t width, const DirectoryState& directory,
                           uint8_t* work, RowSink& next)
    : plan_(plan), width_(width), convert_(MakeConversion(directory)), rows_(work), next_(next) {}

void YCbCrRowSink::Deliver(const uint8_t* row, uint32_t length) {
    const uint16_t v = plan_.ycbcrV;
    const uint32_t wanted = std::min<uint32_t>(v, next_.RowsLeft());
    if (length < plan_.fileRowBytes || wanted == 0) return;
    uint8_t* rows[4];
    for (uint16_t r = 0; r < v && r < 4; ++r)
        rows[r] = rows_ + size_t(r) * 3 * width_;
    YCbCrUnitsToRgb(row, width_, plan_.ycbcrH, v, convert_, rows, wanted);
    for (uint32_t r = 0; r < wanted; ++r) {
        // The block row's first row was announced by the codec.
        if (r > 0 && !next_.Announce()) {
            cancelled_ = true;
            return;
        }
        next_.Deliver(rows[r], 3 * width_);
    }
}

} // namespace tb
