// Zstandard chunks (Compression 50000): each chunk one zstd frame, streamed through libzstd.
// ZstdDecodeChunks is declared with the other library codecs in codecs/library_codecs.h.
#pragma once

#include "codecs/library_codecs.h"
