// The strip writer.
#include "writer/strip_writer.h"

#include <cstdint>
#include <cstring>

#include "codecs/progress.h"
#include "hostio/file_blocks.h"
#include "tiff/area_rows.h"
#include "tiff/carried_state.h"
#include "tiff/row_helpers.h"
#include "tiff/variants.h"
#include "writer/write_driver.h"

namespace tb {
namespace {

// The rows waiting to be written (a 1-bit row is shifted straight into its place at the end).
// Freed with the call on every path.
class OutputBuffer {
  public:
    explicit OutputBuffer(size_t bytes) : bytes_(static_cast<uint8_t*>(LocalAllocFixed(bytes))) {
        if (bytes_ != nullptr) std::memset(bytes_, 0, bytes);
    }
    ~OutputBuffer() { LocalFreeFixed(bytes_); }
    OutputBuffer(const OutputBuffer&) = delete;
    OutputBuffer& operator=(const OutputBuffer&) = delete;
    uint8_t* data() const { return bytes_; }

  private:
    uint8_t* bytes_;
};

} // namespace

void AlignBitRow(uint8_t* destination, const uint8_t* source, uint16_t startX, uint16_t areaWidth) {
    const unsigned shift = startX % 8;
    const size_t length = (size_t(areaWidth) + 7) / 8;
    if (shift == 0) {
        CopyBytes(destination, source, length);
    } else {
        // The last pixel lies in source byte (shift + areaWidth - 1) / 8, which is either the
        // last destination byte's own or the one after it.
        const size_t lastSource = (shift + size_t(areaWidth) - 1) / 8;
        for (size_t i = 0; i + 1 < length; ++i)
            destination[i] = uint8_t((source[i] << shift) | (source[i + 1] >> (8 - shift)));
        uint8_t last = uint8_t(source[length - 1] << shift);
        if (lastSource >= length) last |= uint8_t(source[length] >> (8 - shift));
        destination[length - 1] = last;
    }
    destination[length - 1] &= uint8_t(~TRAILING_MASKS[(areaWidth - 1) % 8]);
}

int16_t WriteStrips(const WriteContext& w, const ImageDescriptor& d) {
    const uint16_t rowLength = w.RowLength;
    const int16_t variant = CurrentVariant();
    const bool bilevel = variant == VARIANT_1BIT_NONE;
    const bool rgb = variant == VARIANT_RGB_NONE;
    const uint16_t flushThreshold = uint16_t(STRIP_BUDGET - rowLength);

    OutputBuffer buffer(STRIP_BUDGET);
    uint8_t* const output = buffer.data();
    if (output == nullptr) return ERR_NO_MEMORY;

    ProgressState& progress = Progress();
    uint32_t* const offsets = w.strips.StripOffsets;
    const HostFileBlock file = w.outputFile;
    const uint16_t areaHeight = w.AreaHeight;
    const uint16_t rowsPerStrip = uint16_t(w.RowsPerStrip);
    uint16_t outputLength = 0;
    uint32_t stripIndex = 0;
    int64_t position = 0; // where the file stands, once the first strip has begun

    for (uint32_t r = 0; r < areaHeight; ++r) {
        if (ProgressCancelled(progress, int32_t(r * 100 / areaHeight))) return ERR_CANCELLED;
        const bool stripStart = r % rowsPerStrip == 0;
        if (stripStart || outputLength >= flushThreshold) {
            if (r != 0) {
                if (FileBlockWrite(file, output, outputLength) != int16_t(outputLength))
                    return ERR_WRITE_FAILED;
                position += outputLength;
            }
            if (stripStart) {
                // The file's position is asked once; after that every byte written moves it on
                // by one. A position past what a file offset can hold fails as the file would.
                if (r == 0) position = FileBlockTell(file);
                if (position < 0 || position > INT32_MAX) return ERR_WRITE_FAILED;
                offsets[stripIndex++] = uint32_t(position);
            }
            outputLength = 0;
        }
        const uint8_t* const row = AreaRowAddress(d, r);
        uint8_t* const target = output + outputLength;
        if (bilevel) {
            AlignBitRow(target, row, d.StartX, w.AreaWidth);
        } else if (rgb) {
            CopySwappingRedBlue(target, row, w.AreaWidth);
        } else {
            CopyBytes(target, row, rowLength);
        }
        outputLength = uint16_t(outputLength + rowLength);
    }

    if (FileBlockWrite(file, output, outputLength) != int16_t(outputLength))
        return ERR_WRITE_FAILED;
    const int32_t end = FileBlockTell(file);
    if (end < 0) return ERR_WRITE_FAILED;
    offsets[stripIndex] = uint32_t(end);
    return 0;
}

} // namespace tb
