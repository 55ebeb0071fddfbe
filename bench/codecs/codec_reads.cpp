// The library codecs against libtiff decoding the same chunks into the same picture: each file
// (made by tiffcp from a photo-like picture and a document page, Deflate with and without the
// predictor, JPEG in strips and in tiles) is decoded whole by the codec, its rows copied into
// a picture buffer (the predictor undone on the way), and by libtiff's TIFFReadEncodedStrip or
// TIFFReadEncodedTile into a buffer of the same size. Best of the repeats, alternating.
//
// usage: tb_codec_reads [REPEATS]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <tiffio.h>

#include "codecs/library_codecs.h"
#include "hostio/file_blocks.h"
#include "tests/support/codec_chunks.h"
#include "tests/support/test_support.h"
#include "tests/support/tiff_oracle.h"

namespace {

using tbtest::Bytes;

// Copies each row into the picture, undoing horizontal differencing when asked.
class PictureSink final : public tb::RowSink {
  public:
    PictureSink(uint8_t* picture, uint32_t rows, uint32_t samples, bool predictor)
        : picture_(picture), rows_(rows), samples_(samples), predictor_(predictor) {}
    uint32_t RowsLeft() const override { return rows_ - placed_; }
    bool Announce() override { return true; }
    void Deliver(const uint8_t* row, uint32_t length) override {
        uint8_t* to = picture_ + size_t(placed_) * length;
        std::memcpy(to, row, length);
        if (predictor_)
            for (uint32_t i = samples_; i < length; ++i)
                to[i] = uint8_t(to[i] + to[i - samples_]);
        ++placed_;
    }
    tb::DirectRow Direct() const override { return {}; }
    void DeliveredDirect() override {}

  private:
    uint8_t* picture_;
    uint32_t rows_, samples_;
    bool predictor_;
    uint32_t placed_ = 0;
};

double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

double LibtiffRead(const std::string& path, Bytes& picture) {
    const auto start = std::chrono::steady_clock::now();
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    const bool tiled = TIFFIsTiled(tif);
    uint16_t compression = 0, photometric = 0;
    TIFFGetField(tif, TIFFTAG_COMPRESSION, &compression);
    TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
    if (compression == COMPRESSION_JPEG && photometric == PHOTOMETRIC_YCBCR)
        TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
    const uint32_t chunks = tiled ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
    const tmsize_t size = tiled ? TIFFTileSize(tif) : TIFFStripSize(tif);
    size_t at = 0;
    for (uint32_t i = 0; i < chunks; ++i) {
        const tmsize_t got = tiled ? TIFFReadEncodedTile(tif, i, picture.data() + at, size)
                                   : TIFFReadEncodedStrip(tif, i, picture.data() + at, size);
        if (got > 0) at += size_t(got);
    }
    TIFFClose(tif);
    return Seconds(start);
}

} // namespace

int main(int argc, char** argv) {
    const int repeats = argc > 1 ? std::atoi(argv[1]) : 15;
    constexpr uint32_t WIDTH = 2400, HEIGHT = 1600;
    struct Case {
        const char* name;
        tbtest::Pattern pattern;
        uint16_t samples;
        const char* options;
    };
    const Case cases[] = {
        {"deflate photo", tbtest::Pattern::Photo, 3, "-c zip"},
        {"deflate photo predictor", tbtest::Pattern::Photo, 3, "-c zip:2"},
        {"deflate document", tbtest::Pattern::Text, 1, "-c zip"},
        {"deflate document predictor", tbtest::Pattern::Text, 1, "-c zip:2"},
        {"deflate photo 64 KiB strips", tbtest::Pattern::Photo, 3, "-c zip -r 9"},
        {"deflate photo tiles", tbtest::Pattern::Photo, 3, "-c zip -t -w 256 -l 256"},
        {"jpeg photo strips", tbtest::Pattern::Photo, 3, "-c jpeg -r 16"},
        {"jpeg photo tiles", tbtest::Pattern::Photo, 3, "-c jpeg -t -w 256 -l 256"},
        {"zstd photo", tbtest::Pattern::Photo, 3, "-c zstd"},
        {"lzma photo", tbtest::Pattern::Photo, 3, "-c lzma"},
        {"webp photo", tbtest::Pattern::Photo, 3, "-c webp"},
    };
    tbtest::TempDir dir;
    std::printf("%-30s %10s %10s %7s\n", "file", "filter ms", "libtiff ms", "ratio");
    for (const Case& c : cases) {
        const std::string source = dir.File("source.tif");
        const std::string made = dir.File("made.tif");
        // A document page is grey here: 8-bit samples of the bilevel pattern.
        Bytes samples = tbtest::MakeRows(c.pattern == tbtest::Pattern::Text ? tbtest::Pattern::Photo
                                                                            : c.pattern,
                                         WIDTH, HEIGHT, 8, c.samples, 3);
        if (c.pattern == tbtest::Pattern::Text) {
            const Bytes page = tbtest::MakeRows(tbtest::Pattern::Text, WIDTH, HEIGHT, 1, 1, 3);
            for (size_t i = 0; i < samples.size(); ++i)
                samples[i] = (page[i / 8] >> (7 - i % 8)) & 1 ? 255 : 0;
        }
        tbtest::WriteTiff(
            source, tbtest::MakeRecipe(WIDTH, HEIGHT, 8, c.samples, c.samples == 3 ? 2 : 1, 1),
            samples);
        const std::string command =
            std::string("tiffcp ") + c.options + " " + source + " " + made + " 2>/dev/null";
        if (std::system(command.c_str()) != 0) {
            std::printf("%-30s tiffcp failed\n", c.name);
            continue;
        }
        const tbtest::LibtiffChunks chunks = tbtest::ReadChunksWithLibtiff(made);
        const tb::LibraryCodec* codec = tb::FindLibraryCodec(chunks.compression);
        if (!chunks.ok || codec == nullptr || !codec->present) continue;
        Bytes picture(size_t(chunks.rows.rowLength) * chunks.rows.imageRows + 65536);
        double ours = 1e9, theirs = 1e9;
        for (int r = 0; r < repeats; ++r) {
            tbtest::FileBlock block(made);
            const auto start = std::chrono::steady_clock::now();
            tb::FileBlockOpen(block, tb::OPEN_READ);
            tb::StripInputState in;
            in.block = block;
            in.stripOffsets = chunks.offsets.data();
            in.stripByteCounts = chunks.byteCounts.data();
            in.stripCount = int32_t(chunks.offsets.size());
            PictureSink sink(picture.data(), chunks.rows.imageRows, chunks.samplesPerPixel,
                             chunks.predictor == 2);
            const int16_t result = codec->decode(in, chunks.rows, sink);
            tb::FileBlockClose(block);
            ours = std::min(ours, Seconds(start));
            if (result != 0) std::printf("%s: the codec answered %d\n", c.name, result);
            theirs = std::min(theirs, LibtiffRead(made, picture));
        }
        std::printf("%-30s %10.2f %10.2f %6.2fx\n", c.name, ours * 1e3, theirs * 1e3,
                    theirs / ours);
    }
}
