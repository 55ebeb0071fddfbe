// Colour tables after a read: the file's ColorMap, or a default palette.
#include "reader/color_map.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "hostio/file_blocks.h"
#include "reader/directory.h"
#include "reader/tiff_info.h"
#include "tiff/color_convert.h"

namespace tb {
namespace {

// The temporary buffer of the ColorMap values, freed on every way out.
class ValueBuffer {
  public:
    explicit ValueBuffer(size_t bytes) : memory_(LocalAllocFixed(bytes)) {}
    ~ValueBuffer() {
        if (memory_ != nullptr) LocalFreeFixed(memory_);
    }
    ValueBuffer(const ValueBuffer&) = delete;
    ValueBuffer& operator=(const ValueBuffer&) = delete;
    uint16_t* get() const { return static_cast<uint16_t*>(memory_); }

  private:
    void* memory_;
};

} // namespace

int16_t ReadColorMap(HostFileBlock block, RgbQuad* palette, int16_t capacity,
                     const FileIdentity& decoded) {
    // The file is opened again by its name, which may name another file by now: colours of
    // another image with these pixels would be reported as success.
    TiffInfo info;
    const int16_t parsed = ParseDirectory(block, info, &decoded);
    if (parsed != 0) return parsed;
    const DirectoryState& directory = Directory();
    const int16_t count = directory.ColorMapCount;
    if (info.Photometric != PHOTOMETRIC_PALETTE || info.SamplesPerPixel != 1 || count < 1 ||
        count > MAX_COLORMAP_VALUES)
        return 0;
    if (FileBlockOpen(block, OPEN_READ) < 0) return ERR_OPEN_READ;
    const bool same = FileBlockIsFile(block, decoded);
    // Values at a position no file of this size can reach are not there: they read as black.
    const bool beyond = directory.ColorMapPos > uint32_t(INT32_MAX);
    const bool positioned =
        beyond || FileBlockSeek(block, static_cast<int32_t>(directory.ColorMapPos), 0) == 0;
    const int16_t colors =
        static_cast<int16_t>(std::min<int>(count / 3, std::max<int>(capacity, 0)));
    const size_t bytes = size_t(count) * 2;
    int16_t result = colors;
    RgbQuad converted[MAX_COLORMAP_VALUES / 3];
    if (!same) {
        result = ERR_BAD_FILE;
    } else {
        // Without its buffer, or when the system refuses the seek or the read, the image would
        // get colours that are not the file's while the read reported success: the step fails
        // instead, and the palette keeps what it held.
        ValueBuffer values(bytes);
        if (values.get() == nullptr) {
            result = ERR_NO_MEMORY;
        } else if (!positioned) {
            result = ERR_BAD_FILE;
        } else {
            // Cleared first: values that the file cannot deliver read as black.
            std::memset(values.get(), 0, bytes);
            const int32_t got = beyond ? 0 : FileBlockReadFully(block, values.get(), bytes);
            if (got < 0 && got != ERR_END_OF_FILE) {
                result = ERR_BAD_FILE;
            } else {
                ColorMapToPalette(values.get(), converted, size_t(count / 3), directory.SwapBytes);
            }
        }
    }
    // The palette changes only once the file is closed: a close that fails fails the step.
    const int16_t closed = CloseOwnFile(block);
    if (result >= 0 && closed != 0) result = closed;
    if (result > 0) std::memcpy(palette, converted, size_t(result) * sizeof(RgbQuad));
    return result;
}

int16_t PaletteCapacity(const BitmapInfoHeader& header) {
    return header.biBitCount > 8 ? 0 : static_cast<int16_t>(1 << header.biBitCount);
}

int16_t PaletteSize(const BitmapInfoHeader& header) {
    int16_t n = static_cast<int16_t>(header.biClrUsed & 0xFFFF);
    if (n == 0) n = PaletteCapacity(header);
    return n;
}

void DefaultPalette(ImageDescriptor& d) {
    if (d.Palette == nullptr || d.Header == nullptr || d.Header->biBitCount == 24) return;
    // A colour table never has more entries than the depth can index; a biClrUsed beyond
    // that (or one whose low 16 bits read as negative) would have the ramp written past any
    // table the host can have made for the bitmap.
    const int16_t most = PaletteCapacity(*d.Header);
    int16_t colors = PaletteSize(*d.Header);
    if (colors < 0 || colors > most) colors = most;
    d.Colors = colors;
    uint32_t step = 255;
    if (colors > 2) {
        step = 256 / uint32_t(colors);
        d.TypeFlags = 1;
    }
    for (int16_t i = 0; i < colors; ++i) {
        const auto level = static_cast<uint8_t>((uint32_t(i) * step) & 0xFF);
        d.Palette[i] = RgbQuad{level, level, level, 0};
    }
}

} // namespace tb
