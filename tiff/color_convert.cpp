// ColorMap values to palette entries and back: a 16-bit component keeps its high byte (unless
// the whole map holds 8-bit values), an 8-bit component becomes its value x 256.
#include "tiff/color_convert.h"

#include <cstring>

namespace tb {

void ColorMapToPalette(const uint16_t* values, RgbQuad* palette, size_t entries, bool swapBytes) {
    std::memset(palette, 0, entries * sizeof(RgbQuad));
    // The high-order byte of a value as it lies in memory, whatever the host's byte order.
    const auto* bytes = reinterpret_cast<const uint8_t*>(values);
    size_t high = swapBytes ? 0 : 1;
    bool eightBit = true;
    for (size_t i = 0; i < 3 * entries && eightBit; ++i)
        eightBit = bytes[2 * i + high] == 0;
    if (eightBit) high ^= 1;
    for (size_t j = 0; j < entries; ++j) {
        palette[j].rgbRed = bytes[2 * j + high];
        palette[j].rgbGreen = bytes[2 * (entries + j) + high];
        palette[j].rgbBlue = bytes[2 * (2 * entries + j) + high];
    }
}

void PaletteToColorMap(const RgbQuad* palette, uint16_t* values, size_t count, size_t entries) {
    const size_t plane = count / 3;
    for (size_t j = 0; j < plane; ++j) {
        const bool used = j < entries;
        values[j] = used ? uint16_t(palette[j].rgbRed << 8) : 0;
        values[plane + j] = used ? uint16_t(palette[j].rgbGreen << 8) : 0;
        values[2 * plane + j] = used ? uint16_t(palette[j].rgbBlue << 8) : 0;
    }
}

} // namespace tb
