// The one non-local exit of the codecs: a deep failure in the strip input, a fax row decoder
// or the LZW encoder's writer leaves with it, carrying its code, and only the entry of the
// running decode or encode catches it.
#pragma once

#include <cstdint>

namespace tb {

struct CodecAbort {
    int16_t code;
};

[[noreturn]] inline void AbortCodec(int16_t code) { throw CodecAbort{code}; }

} // namespace tb
