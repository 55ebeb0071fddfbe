// The output of the strip encoders.
#include "codecs/strip_encoder.h"

#include <cstdint>

#include "codecs/codec_abort.h"
#include "hostio/file_blocks.h"

namespace tb {

void StripOutput::Write(const uint8_t* bytes, size_t length) {
    while (length > 0) {
        const size_t piece = length < size_t(MAX_TRANSFER) ? length : size_t(MAX_TRANSFER);
        const int16_t put = FileBlockWrite(file_, bytes, int32_t(piece));
        if (put < 0 || size_t(put) < piece) AbortCodec(ERR_WRITE_FAILED);
        written_ += piece;
        bytes += piece;
        length -= piece;
    }
}

uint32_t StripOutput::Position() const {
    const int32_t position = FileBlockTell(file_);
    if (position < 0) AbortCodec(ERR_WRITE_FAILED);
    return uint32_t(position);
}

} // namespace tb
