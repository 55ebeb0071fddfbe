// The host's own look at a TIFF file's header and directories.
#include "host/filter/tiff_probe.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <set>
#include <vector>

#include "host/os/system.h"
#include "interface/host_records.h"

namespace tbhost {
namespace {

constexpr uint16_t CLASSIC_MAGIC = 42;
constexpr uint16_t BIG_MAGIC = 43;

constexpr uint16_t TAG_NEW_SUBFILE_TYPE = 254;
constexpr uint16_t TAG_IMAGE_WIDTH = 256;
constexpr uint16_t TAG_IMAGE_LENGTH = 257;
constexpr uint16_t TAG_BITS_PER_SAMPLE = 258;
constexpr uint16_t TAG_COMPRESSION = 259;
constexpr uint16_t TAG_PHOTOMETRIC = 262;
constexpr uint16_t TAG_STRIP_OFFSETS = 273;
constexpr uint16_t TAG_SAMPLES_PER_PIXEL = 277;
constexpr uint16_t TAG_STRIP_BYTE_COUNTS = 279;
constexpr uint16_t TAG_X_RESOLUTION = 282;
constexpr uint16_t TAG_Y_RESOLUTION = 283;
constexpr uint16_t TAG_PLANAR_CONFIG = 284;
constexpr uint16_t TAG_RESOLUTION_UNIT = 296;
constexpr uint16_t TAG_T4_OPTIONS = 292;
constexpr uint16_t TAG_PREDICTOR = 317;
constexpr uint16_t TAG_TILE_WIDTH = 322;
constexpr uint16_t TAG_TILE_OFFSETS = 324;
constexpr uint16_t TAG_EXTRA_SAMPLES = 338;
constexpr uint16_t TAG_SAMPLE_FORMAT = 339;

constexpr uint16_t TYPE_SHORT = 3;
constexpr uint16_t TYPE_LONG = 4;
constexpr uint16_t TYPE_RATIONAL = 5;

constexpr uint16_t RESOLUTION_UNIT_INCH = 2;
constexpr uint16_t RESOLUTION_UNIT_CENTIMETRE = 3;

constexpr uint16_t COMPRESSION_NONE = 1;
constexpr uint16_t COMPRESSION_CCITT_RLE = 2;
constexpr uint16_t COMPRESSION_CCITT_T4 = 3;
constexpr uint16_t COMPRESSION_CCITT_T6 = 4;
constexpr uint16_t COMPRESSION_LZW = 5;
constexpr uint16_t COMPRESSION_PACKBITS = 32773;
constexpr uint32_t T4_TWO_DIMENSIONAL = 1;
constexpr uint32_t T4_FILL_BITS = 4; // every EOL ends on a byte boundary

constexpr uint16_t PHOTOMETRIC_RGB = 2;
constexpr uint16_t PHOTOMETRIC_PALETTE = 3;
constexpr uint16_t EXTRA_SAMPLE_ASSOCIATED_ALPHA = 1;
constexpr uint16_t EXTRA_SAMPLE_UNASSOCIATED_ALPHA = 2;
constexpr uint16_t SAMPLE_FORMAT_SIGNED = 2;
constexpr uint16_t SAMPLE_FORMAT_FLOAT = 3;
constexpr uint16_t PLANAR_SEPARATE = 2;

// Directory chains longer than this are not followed further (a pyramid has a few dozen).
constexpr uint32_t MAX_PAGES = 100000;
// Strip tables larger than this are not checked against the file's end.
constexpr uint32_t MAX_CHECKED_STRIPS = 1u << 20;

struct FileCloser {
    void operator()(FILE* f) const { std::fclose(f); }
};

class File {
  public:
    explicit File(FILE* f, bool bigEndian) : f_(f), big_(bigEndian) {}
    bool At(uint64_t offset, void* to, size_t count) {
        if (offset > uint64_t(INT32_MAX) * 2 || std::fseek(f_, long(offset), SEEK_SET) != 0)
            return false;
        return std::fread(to, 1, count, f_) == count;
    }
    uint16_t U16(const uint8_t* p) const {
        return big_ ? uint16_t(p[0] << 8 | p[1]) : uint16_t(p[1] << 8 | p[0]);
    }
    uint32_t U32(const uint8_t* p) const {
        return big_ ? uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]
                    : uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
    }

  private:
    FILE* f_;
    bool big_;
};

struct Entry {
    uint16_t tag, type;
    uint32_t count;
    uint8_t value[4];
};

// Every value of a SHORT or LONG entry, at most `limit` of them.
std::vector<uint32_t> Values(File& file, const Entry& e, uint32_t limit) {
    std::vector<uint32_t> out;
    const uint32_t size = e.type == TYPE_SHORT ? 2 : e.type == TYPE_LONG ? 4 : 0;
    if (size == 0 || e.count == 0 || e.count > limit) return out;
    std::vector<uint8_t> bytes(size_t(e.count) * size);
    if (bytes.size() <= 4) {
        std::memcpy(bytes.data(), e.value, bytes.size());
    } else if (!file.At(file.U32(e.value), bytes.data(), bytes.size())) {
        return out;
    }
    for (uint32_t i = 0; i < e.count; ++i)
        out.push_back(size == 2 ? file.U16(&bytes[2 * i]) : file.U32(&bytes[4 * i]));
    return out;
}

// A RATIONAL entry's first value; negative when it has none or divides by zero.
double Rational(File& file, const Entry& e) {
    uint8_t bytes[8];
    if (e.type != TYPE_RATIONAL || e.count == 0 || !file.At(file.U32(e.value), bytes, 8)) return -1;
    const uint32_t denominator = file.U32(bytes + 4);
    return denominator == 0 ? -1 : double(file.U32(bytes)) / denominator;
}

// A resolution in `unit` as whole pixels per metre, 0 when it is none a bitmap header holds.
int32_t PelsPerMeter(double resolution, uint16_t unit) {
    const double perMetre = unit == RESOLUTION_UNIT_INCH         ? resolution / 0.0254
                            : unit == RESOLUTION_UNIT_CENTIMETRE ? resolution * 100
                                                                 : -1;
    return perMetre >= 0.5 && perMetre < double(INT32_MAX) ? int32_t(perMetre + 0.5) : 0;
}

uint32_t First(File& file, const Entry& e) {
    const std::vector<uint32_t> v = Values(file, e, 65535);
    return v.empty() ? 0 : v[0];
}

// What a few other kinds of file begin with.
std::string OtherKind(const uint8_t* head, size_t got) {
    struct Magic {
        const char* bytes;
        size_t size;
        const char* kind;
    };
    static const Magic MAGICS[] = {
        {"\x89PNG", 4, "a PNG file"}, {"BM", 2, "a BMP file"},   {"\xFF\xD8\xFF", 3, "a JPEG file"},
        {"GIF8", 4, "a GIF file"},    {"%PDF", 4, "a PDF file"}, {"PK\x03\x04", 4, "a ZIP file"},
    };
    for (const Magic& m : MAGICS)
        if (got >= m.size && std::memcmp(head, m.bytes, m.size) == 0) return m.kind;
    return "";
}

std::string CompressionName(uint16_t c) {
    switch (c) {
    case COMPRESSION_CCITT_RLE:
        return "CCITT modified Huffman compression";
    case COMPRESSION_CCITT_T4:
        return "CCITT T.4 compression";
    case COMPRESSION_CCITT_T6:
        return "CCITT T.6 compression";
    case COMPRESSION_LZW:
        return "LZW compression";
    case 6:
    case 7:
        return "JPEG compression";
    case 8:
    case 32946:
        return "Deflate compression";
    case COMPRESSION_PACKBITS:
        return "PackBits compression";
    case 34712:
        return "JPEG 2000 compression";
    case 34925:
        return "LZMA compression";
    case 50000:
        return "Zstandard compression";
    case 50001:
        return "WebP compression";
    default:
        return "compression " + std::to_string(c);
    }
}

std::string PhotometricName(const TiffFacts& f) {
    if (!f.photometricGiven) return "an image without a photometric interpretation";
    switch (f.photometric) {
    case 0:
    case 1:
        return f.bitsPerSample == 1 && f.samplesPerPixel == 1 ? "a bilevel image"
                                                              : "a greyscale image";
    case PHOTOMETRIC_RGB:
        return "an RGB image";
    case PHOTOMETRIC_PALETTE:
        return "a palette image";
    case 4:
        return "a transparency mask";
    case 5:
        return "a CMYK image";
    case 6:
        return "a YCbCr image";
    case 8:
    case 9:
    case 10:
        return "a CIE L*a*b* image";
    case 32844:
    case 32845:
        return "a LogLuv image";
    default:
        return "an image of photometric interpretation " + std::to_string(f.photometric);
    }
}

// What the first image is, as its directory says: its kind, samples, layout and compression
// ("a YCbCr image, 8-bit samples, JPEG compression"). Only the filter knows which of these
// it reads, so this names them without judging them.
std::string DescribeImage(const TiffFacts& f) {
    std::string what = PhotometricName(f);
    if (f.alpha) what += " with alpha";
    what += ", " + std::to_string(f.bitsPerSample) + "-bit " +
            (f.sampleFormat == SAMPLE_FORMAT_FLOAT    ? "floating-point "
             : f.sampleFormat == SAMPLE_FORMAT_SIGNED ? "signed "
                                                      : "") +
            (f.samplesPerPixel == 1 ? "samples"
                                    : "samples, " + std::to_string(f.samplesPerPixel) + " a pixel");
    if (f.samplesPerPixel > 1 && f.planar == PLANAR_SEPARATE) what += ", in separate planes";
    if (f.tiled) what += ", in tiles";
    what += f.compression == COMPRESSION_NONE ? ", uncompressed"
                                              : ", " + CompressionName(f.compression);
    if (f.compression == COMPRESSION_CCITT_T4) {
        if (f.t4Options & T4_TWO_DIMENSIONAL) what += ", two-dimensional coding";
        if (!(f.t4Options & T4_FILL_BITS)) what += ", EOL codes not byte-aligned";
    }
    if (f.predictor != 1) what += ", predictor " + std::to_string(f.predictor);
    return what;
}

} // namespace

TiffFacts ProbeTiff(const std::string& path) {
    TiffFacts f;
    std::string reason;
    std::unique_ptr<FILE, FileCloser> handle(OpenInput(path, &reason));
    if (!handle) return f;
    f.opened = true;
    uint8_t head[8] = {};
    const size_t got = std::fread(head, 1, sizeof head, handle.get());
    if (std::fseek(handle.get(), 0, SEEK_END) == 0) {
        const long end = std::ftell(handle.get());
        f.fileSize = end > 0 ? uint64_t(end) : 0;
    }
    const bool little = got >= 2 && head[0] == 'I' && head[1] == 'I';
    const bool big = got >= 2 && head[0] == 'M' && head[1] == 'M';
    File file(handle.get(), big);
    if (got < 8 || (!little && !big)) {
        f.otherKind = OtherKind(head, got);
        return f;
    }
    const uint16_t magic = file.U16(head + 2);
    f.bigTiff = magic == BIG_MAGIC;
    f.tiff = magic == CLASSIC_MAGIC;
    if (!f.tiff) return f;

    uint32_t offset = file.U32(head + 4);
    std::set<uint32_t> seen;
    while (offset != 0 && f.pages < MAX_PAGES && seen.insert(offset).second) {
        uint8_t countBytes[2];
        if (!file.At(offset, countBytes, 2)) break;
        const uint16_t count = file.U16(countBytes);
        std::vector<uint8_t> entries(size_t(count) * 12 + 4);
        if (!file.At(offset + 2, entries.data(), entries.size())) {
            // A first directory cut short still tells what its whole entries hold.
            if (f.pages > 0) break;
        }
        ++f.pages;
        if (f.pages == 1) {
            f.directory = true;
            std::vector<uint32_t> stripOffsets, stripCounts;
            double xResolution = -1, yResolution = -1;
            uint16_t unit = RESOLUTION_UNIT_INCH;
            for (uint16_t i = 0; i < count; ++i) {
                const uint8_t* p = &entries[size_t(i) * 12];
                Entry e{file.U16(p), file.U16(p + 2), file.U32(p + 4), {p[8], p[9], p[10], p[11]}};
                switch (e.tag) {
                case TAG_IMAGE_WIDTH:
                    f.width = First(file, e);
                    break;
                case TAG_IMAGE_LENGTH:
                    f.height = First(file, e);
                    break;
                case TAG_BITS_PER_SAMPLE:
                    f.bitsPerSample = uint16_t(First(file, e));
                    break;
                case TAG_COMPRESSION:
                    f.compression = uint16_t(First(file, e));
                    break;
                case TAG_PHOTOMETRIC:
                    f.photometric = uint16_t(First(file, e));
                    f.photometricGiven = true;
                    break;
                case TAG_SAMPLES_PER_PIXEL:
                    f.samplesPerPixel = uint16_t(First(file, e));
                    break;
                case TAG_PLANAR_CONFIG:
                    f.planar = uint16_t(First(file, e));
                    break;
                case TAG_SAMPLE_FORMAT:
                    f.sampleFormat = uint16_t(First(file, e));
                    break;
                case TAG_PREDICTOR:
                    f.predictor = uint16_t(First(file, e));
                    break;
                case TAG_T4_OPTIONS:
                    f.t4Options = First(file, e);
                    break;
                case TAG_TILE_WIDTH:
                case TAG_TILE_OFFSETS:
                    f.tiled = true;
                    break;
                case TAG_STRIP_OFFSETS:
                    f.strips = true;
                    stripOffsets = Values(file, e, MAX_CHECKED_STRIPS);
                    break;
                case TAG_STRIP_BYTE_COUNTS:
                    stripCounts = Values(file, e, MAX_CHECKED_STRIPS);
                    break;
                case TAG_EXTRA_SAMPLES:
                    for (const uint32_t kind : Values(file, e, 65535))
                        if (kind == EXTRA_SAMPLE_ASSOCIATED_ALPHA ||
                            kind == EXTRA_SAMPLE_UNASSOCIATED_ALPHA)
                            f.alpha = true;
                    break;
                case TAG_X_RESOLUTION:
                    xResolution = Rational(file, e);
                    break;
                case TAG_Y_RESOLUTION:
                    yResolution = Rational(file, e);
                    break;
                case TAG_RESOLUTION_UNIT:
                    unit = uint16_t(First(file, e));
                    break;
                case TAG_NEW_SUBFILE_TYPE:
                default:
                    break;
                }
            }
            f.xPelsPerMeter = PelsPerMeter(xResolution, unit);
            f.yPelsPerMeter = PelsPerMeter(yResolution, unit);
            for (size_t i = 0; i < stripOffsets.size() && i < stripCounts.size(); ++i)
                if (uint64_t(stripOffsets[i]) + stripCounts[i] > f.fileSize) f.stripsPastEnd = true;
            uint64_t stripBytes = 0;
            for (const uint32_t count : stripCounts)
                stripBytes += count;
            const uint64_t rowBytes =
                (uint64_t(f.width) * f.bitsPerSample * f.samplesPerPixel + 7) / 8;
            f.stripsTooShort = f.compression == COMPRESSION_NONE && !f.tiled &&
                               stripCounts.size() < MAX_CHECKED_STRIPS &&
                               stripBytes < rowBytes * f.height;
        }
        offset = file.U32(&entries[size_t(count) * 12]);
    }
    return f;
}

std::string DescribeRefusal(const TiffFacts& f, int result) {
    if (!f.opened) return "";
    if (!f.tiff && !f.bigTiff) {
        if (f.fileSize == 0) return "an empty file, not a TIFF file";
        if (!f.otherKind.empty()) return f.otherKind + ", not a TIFF file";
        if (f.fileSize < 8) return "too short for a TIFF file";
        return "not a TIFF file";
    }
    // The host looks no further into a BigTIFF file: the filter's code says what it found.
    if (f.bigTiff) return "";
    if (!f.directory) return "damaged: the first directory lies outside the file";
    if (!f.strips && !f.tiled) return "damaged: the image has neither strips nor tiles";
    if (f.stripsPastEnd) return "damaged: the strip data ends early";
    if (result == ERR_BAD_FILE) return "the image data cannot be decoded: " + DescribeImage(f);
    return DescribeImage(f) + ": a kind of image this filter does not read";
}

uint32_t FilterColumnLimit(uint16_t depth) {
    return depth == 1   ? FILTER_COLUMN_LIMIT_1BIT
           : depth == 8 ? FILTER_COLUMN_LIMIT_8BIT
                        : FILTER_COLUMN_LIMIT_24BIT;
}

std::string ReadLimitProblem(uint32_t width, uint32_t height, uint16_t depth) {
    const uint32_t columns = FilterColumnLimit(depth);
    const std::string bits = " at " + std::to_string(depth) + (depth == 1 ? " bit" : " bits");
    std::string problem;
    if (width > columns)
        problem = std::to_string(width) + " pixels wide; at most " + std::to_string(columns) + bits;
    if (height > FILTER_ROW_LIMIT)
        problem += (problem.empty() ? "" : ", and ") + std::to_string(height) +
                   " rows high; at most " + std::to_string(FILTER_ROW_LIMIT);
    return problem;
}

} // namespace tbhost
