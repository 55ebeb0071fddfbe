// Deflate chunks (Compression 8, Adobe's value, and 32946): zlib streams, decoded whole by
// libdeflate where a chunk is small and streamed through zlib's inflate otherwise.
// DeflateDecodeChunks is declared with the other library codecs in codecs/library_codecs.h.
#pragma once

#include "codecs/library_codecs.h"
