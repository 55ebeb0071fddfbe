// LZMA chunks (Compression 34925): each chunk one .xz stream (LZMA2), streamed through
// liblzma. LzmaDecodeChunks is declared with the other library codecs in
// codecs/library_codecs.h.
#pragma once

#include "codecs/library_codecs.h"
