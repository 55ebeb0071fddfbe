// The numbers of the TIFF format that both the reader and the writer speak: field types, tag
// numbers and the values of the tags whose values mean something to the filter. libtiff's
// tiff.h defines several of the same names as macros, so a file that uses libtiff (a test
// oracle) includes neither this header nor one that includes it.
#pragma once

#include <cstdint>

namespace tb {

// The two byte orders of a file header ("II", "MM" as a little-endian 16-bit value) and the
// number that follows them.
constexpr uint16_t BYTE_ORDER_LITTLE_ENDIAN = 0x4949;
constexpr uint16_t BYTE_ORDER_BIG_ENDIAN = 0x4D4D;
constexpr uint16_t TIFF_MAGIC = 42;
constexpr uint16_t BIGTIFF_MAGIC = 43; // 8-byte offsets and counts

// Field types.
constexpr uint16_t TYPE_ASCII = 2;
constexpr uint16_t TYPE_SHORT = 3;
constexpr uint16_t TYPE_LONG = 4;
constexpr uint16_t TYPE_RATIONAL = 5;
constexpr uint16_t TYPE_LONG8 = 16; // BigTIFF
constexpr uint16_t TYPE_IFD8 = 18;

// Tags. The reader looks at thirteen of them and skips every other; the writer writes
// seventeen or eighteen.
constexpr uint16_t TAG_NEW_SUBFILE_TYPE = 254;
constexpr uint16_t TAG_SUBFILE_TYPE = 255;
constexpr uint16_t TAG_IMAGE_WIDTH = 256;
constexpr uint16_t TAG_IMAGE_LENGTH = 257;
constexpr uint16_t TAG_BITS_PER_SAMPLE = 258;
constexpr uint16_t TAG_COMPRESSION = 259;
constexpr uint16_t TAG_PHOTOMETRIC = 262;
constexpr uint16_t TAG_FILL_ORDER = 266;
constexpr uint16_t TAG_DOCUMENT_NAME = 269;
constexpr uint16_t TAG_STRIP_OFFSETS = 273;
constexpr uint16_t TAG_ORIENTATION = 274;
constexpr uint16_t TAG_SAMPLES_PER_PIXEL = 277;
constexpr uint16_t TAG_ROWS_PER_STRIP = 278;
constexpr uint16_t TAG_STRIP_BYTE_COUNTS = 279;
constexpr uint16_t TAG_X_RESOLUTION = 282;
constexpr uint16_t TAG_Y_RESOLUTION = 283;
constexpr uint16_t TAG_PLANAR_CONFIG = 284;
constexpr uint16_t TAG_T4_OPTIONS = 292;
constexpr uint16_t TAG_RESOLUTION_UNIT = 296;
constexpr uint16_t TAG_PREDICTOR = 317;
constexpr uint16_t TAG_COLOR_MAP = 320;
constexpr uint16_t TAG_JPEG_TABLES = 347;
constexpr uint16_t TAG_TILE_WIDTH = 322;
constexpr uint16_t TAG_TILE_LENGTH = 323;
constexpr uint16_t TAG_TILE_OFFSETS = 324;
constexpr uint16_t TAG_TILE_BYTE_COUNTS = 325;
constexpr uint16_t TAG_INK_SET = 332;
constexpr uint16_t TAG_EXTRA_SAMPLES = 338;
constexpr uint16_t TAG_SAMPLE_FORMAT = 339;
constexpr uint16_t TAG_YCBCR_COEFFICIENTS = 529;
constexpr uint16_t TAG_YCBCR_SUBSAMPLING = 530;
constexpr uint16_t TAG_REFERENCE_BLACK_WHITE = 532;

// Compression.
constexpr uint16_t COMPRESSION_NONE = 1;
constexpr uint16_t COMPRESSION_CCITT_MH = 2;
constexpr uint16_t COMPRESSION_CCITT_T4 = 3;
constexpr uint16_t COMPRESSION_CCITT_T6 = 4;
constexpr uint16_t COMPRESSION_LZW = 5;
constexpr uint16_t COMPRESSION_ADOBE_DEFLATE = 8;
constexpr uint16_t COMPRESSION_PACKBITS = 32773;

// PhotometricInterpretation.
constexpr uint16_t PHOTOMETRIC_WHITE_IS_ZERO = 0;
constexpr uint16_t PHOTOMETRIC_BLACK_IS_ZERO = 1;
constexpr uint16_t PHOTOMETRIC_RGB = 2;
constexpr uint16_t PHOTOMETRIC_PALETTE = 3;
constexpr uint16_t PHOTOMETRIC_SEPARATED = 5; // inks: CMYK with InkSet 1
constexpr uint16_t PHOTOMETRIC_YCBCR = 6;

// SampleFormat.
constexpr uint16_t SAMPLE_FORMAT_UINT = 1;
constexpr uint16_t SAMPLE_FORMAT_INT = 2;
constexpr uint16_t SAMPLE_FORMAT_FLOAT = 3;

// ExtraSamples.
constexpr uint16_t EXTRA_SAMPLE_UNSPECIFIED = 0;
constexpr uint16_t EXTRA_SAMPLE_ASSOCIATED_ALPHA = 1;
constexpr uint16_t EXTRA_SAMPLE_UNASSOCIATED_ALPHA = 2;

// InkSet.
constexpr uint16_t INK_SET_CMYK = 1;

// Predictor.
constexpr uint16_t PREDICTOR_NONE = 1;
constexpr uint16_t PREDICTOR_HORIZONTAL = 2;

// FillOrder: which end of a byte holds the first bit.
constexpr uint16_t FILL_ORDER_MSB_FIRST = 1;
constexpr uint16_t FILL_ORDER_LSB_FIRST = 2;

// T4Options: 2-D coding (bit 0), uncompressed mode (bit 1, which the reader refuses) and fill
// bits before each EOL so that every EOL ends on a byte boundary (bit 2). The reader takes 1-D
// coding with fill bits, and 2-D coding with or without them.
constexpr uint16_t T4_OPTIONS_TWO_DIMENSIONAL = 1;
constexpr uint16_t T4_OPTIONS_UNCOMPRESSED = 2;
constexpr uint16_t T4_OPTIONS_FILL_BITS = 4;

// PlanarConfiguration.
constexpr uint16_t PLANAR_CONTIGUOUS = 1;
constexpr uint16_t PLANAR_SEPARATE = 2;

// The values the writer gives every file: a full-resolution image, measured in inches.
constexpr uint32_t NEW_SUBFILE_TYPE_NONE = 0;
constexpr uint16_t SUBFILE_TYPE_FULL_RESOLUTION = 1;
constexpr uint16_t RESOLUTION_UNIT_INCH = 2;

// ResolutionUnit beside inches, and the Orientation of a file that gives none: row 0 at the
// top, column 0 at the left.
constexpr uint16_t RESOLUTION_UNIT_NONE = 1;
constexpr uint16_t RESOLUTION_UNIT_CENTIMETRE = 3;
constexpr uint16_t ORIENTATION_TOP_LEFT = 1;

} // namespace tb
