// The read driver. The file is open from just after the directory parse until the decode is
// over; the strip table lives from its load until the decode is over; the colour map step
// opens the file again by itself.
#include "reader/read_driver.h"

#include "codecs/strip_input.h"
#include "hostio/file_blocks.h"
#include "reader/classify.h"
#include "reader/color_map.h"
#include "reader/directory.h"
#include "reader/lzw_read.h"
#include "reader/strip_decoder.h"
#include "tiff/validate.h"

namespace tb {
namespace {

// VariantCodes 7 and 10: the LZW decoder places the rows itself, then the predictor and
// WhiteIsZero steps run over the rows it placed (also after a failed or cancelled decode).
int16_t DecodeLzwStrips(const ReadContext& read, ImageDescriptor& d, const TiffInfo& info) {
    const ReadPlacement& placed = Placement();
    return DecodeLzwImage(read, d, info, placed.PlacedColumns, placed.PlacedRows);
}

// Puts the strip input and the strip count back to nothing read, no strip open.
void ClearStripState() {
    ResetStripInput();
    Directory().StripCount = 0;
}

} // namespace

ReadPlacement& Placement() {
    thread_local ReadPlacement placement;
    return placement;
}

uint64_t FileRowBytes(const TiffInfo& info) {
    return (uint64_t(info.Width) * info.BitsPerSample * info.SamplesPerPixel + 7) / 8;
}

uint8_t* FirstDestination(const ImageDescriptor& d) {
    const auto height = static_cast<uint16_t>(d.Header->biHeight);
    const auto topRow = static_cast<uint16_t>(height - 1 - d.StartY);
    return d.Buffer + (uint32_t(d.Header->biBitCount) * d.StartX) / 8 + size_t(d.RowBytes) * topRow;
}

int16_t ReadTiffFile(HostFileBlock block, ImageDescriptor& d) noexcept {
    int16_t code = ValidateDescriptor(d);
    if (code != 0) return code;
    ClearStripState();

    TiffInfo info;
    code = ParseDirectory(block, info);
    if (code != 0) return code;
    if (FileBlockOpen(block, OPEN_READ) < 0) return ERR_OPEN_READ;
    ReadContext read;
    read.file = block;

    ReadPlacement& placed = Placement();
    const auto areaRows = static_cast<uint16_t>(d.EndY - d.StartY + 1);
    const auto areaColumns = static_cast<uint16_t>(d.EndX - d.StartX + 1);
    placed.PlacedRows = info.Height < areaRows ? info.Height : areaRows;
    placed.PlacedColumns = info.Width < areaColumns ? info.Width : areaColumns;
    uint8_t* const destination = FirstDestination(d);

    code = LoadStripTable(block, read.strips);
    if (code == 0) {
        code = ClassifyImage(d, info);
        if (code == 0) {
            const uint64_t rowBytes = FileRowBytes(info);
            const int16_t variant = CurrentVariant();
            if (rowBytes > MAX_FILE_ROW_BYTES) {
                // Longer than the row of any image the reader supports: only a nonsensical
                // combination of samples and bits gets here.
                code = ERR_UNSUPPORTED;
            } else if (variant == VARIANT_8BIT_LZW || variant == VARIANT_RGB_LZW) {
                code = DecodeLzwStrips(read, d, info);
            } else {
                code = DecodeStrips(read, destination, d, static_cast<uint32_t>(rowBytes), info);
            }
        }
        FreeStripTable(read.strips);
    }
    FileBlockClose(block);
    if (code != 0) return code;

    if (d.Palette != nullptr) {
        const int16_t colors = ReadColorMap(block, d.Palette, PaletteCapacity(*d.Header));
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
