// JPEG chunks (Compression 7): each chunk a JPEG stream, abbreviated when the file's
// JPEGTables hold its tables, decoded by libjpeg-turbo: grey, RGB, YCbCr (converted to RGB by
// the library) and CMYK (an Adobe YCCK stream converted to CMYK by the library); extra samples
// (alpha) beside any of them but YCbCr are components decoded as stored, like libtiff's. The
// rows are the samples the library gives, 8 bits each. JpegDecodeChunks is declared with the other
// library codecs in codecs/library_codecs.h.
#pragma once

#include "codecs/library_codecs.h"
