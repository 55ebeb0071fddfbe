// WebP chunks (Compression 50001): each chunk one WebP image, lossy or lossless, of 3 (RGB) or
// 4 (RGBA) samples per pixel, decoded by libwebp a whole chunk at a time. WebpDecodeChunks is
// declared with the other library codecs in codecs/library_codecs.h.
#pragma once

#include "codecs/library_codecs.h"
