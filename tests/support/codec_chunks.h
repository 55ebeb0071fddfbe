// Test support for the library codecs: chunk files made from compressed pieces, a row sink
// that collects what a codec delivers, one run of a codec over a file, encoders of each
// library's streams, and the chunk layout and decoded chunks of a TIFF file as libtiff reads
// them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "codecs/library_codecs.h"
#include "codecs/row_sink.h"
#include "interface/host_records.h"

namespace tbtest {

using Bytes = std::vector<uint8_t>;

// Collects the rows a codec hands on; wants `wanted` rows, answers cancel at the
// `cancelAt`th Announce (0: never).
class CollectingSink final : public tb::RowSink {
  public:
    explicit CollectingSink(uint32_t wanted, uint32_t cancelAt = 0)
        : wanted_(wanted), cancelAt_(cancelAt) {}
    uint32_t RowsLeft() const override { return wanted_ - delivered; }
    bool Announce() override { return ++announced != cancelAt_; }
    void Deliver(const uint8_t* row, uint32_t length) override;
    tb::DirectRow Direct() const override { return {}; }
    void DeliveredDirect() override;

    Bytes rows;
    uint32_t delivered = 0;
    uint32_t announced = 0;
    uint32_t rowLength = 0; // of the first row delivered; every row must have it

  private:
    uint32_t wanted_;
    uint32_t cancelAt_;
};

// A file of 16 filler bytes followed by the chunks, with their offsets and byte counts.
struct ChunkFile {
    std::vector<uint32_t> offsets;
    std::vector<uint32_t> byteCounts;
};
ChunkFile WriteChunkFile(const std::string& path, const std::vector<Bytes>& chunks);

struct CodecRun {
    int16_t result = 0;
    Bytes rows; // the rows delivered, one after another
    uint32_t delivered = 0;
    uint32_t announced = 0;
};

// Opens the file and runs the decode over the given chunk table, wanting `wanted` rows.
CodecRun RunCodec(tb::CodecDecode decode, const std::string& path,
                  const std::vector<uint32_t>& offsets, const std::vector<uint32_t>& byteCounts,
                  const tb::CodecRows& rows, uint32_t wanted, uint32_t cancelAt = 0);
// The same over a file already open in a host file block.
CodecRun RunCodecOn(tb::CodecDecode decode, HostFileBlock block,
                    const std::vector<uint32_t>& offsets, const std::vector<uint32_t>& byteCounts,
                    const tb::CodecRows& rows, uint32_t wanted, uint32_t cancelAt = 0);

// Each library's stream of `data` (empty when the build lacks the library); zstd frames with
// their checksum.
Bytes ZlibStream(const Bytes& data, int level = 6);
Bytes ZstdStream(const Bytes& data, int level = 3);
Bytes XzStream(const Bytes& data, uint32_t preset = 6);
// Lossless WebP of width x height pixels of `samples` (3 or 4) bytes.
Bytes WebpLossless(const Bytes& pixels, uint32_t width, uint32_t height, uint32_t samples);
// A baseline JPEG of grey (1) or RGB (3, stored as YCbCr) samples at the quality.
Bytes JpegStream(const Bytes& samples, uint32_t width, uint32_t height, uint32_t components,
                 int quality);
// A baseline JPEG of CMYK samples, stored as CMYK or as Adobe's YCCK.
Bytes JpegCmykStream(const Bytes& samples, uint32_t width, uint32_t height, bool ycck, int quality);

// The chunks of a TIFF file's first image as libtiff reads them, in the shape a codec takes.
struct LibtiffChunks {
    bool ok = false;
    bool tiled = false;
    uint16_t compression = 0, photometric = 0, samplesPerPixel = 0, predictor = 1;
    std::vector<uint32_t> offsets, byteCounts;
    Bytes jpegTables;
    tb::CodecRows rows; // the rows the chunks hold (jpegTables pointing into jpegTables above)
    // libtiff's decode of every chunk (TIFFReadEncodedStrip or TIFFReadEncodedTile, JPEG
    // YCbCr as RGB) cut to the rows the chunk holds, one chunk after another.
    Bytes decoded;
    std::string error;
};
LibtiffChunks ReadChunksWithLibtiff(const std::string& path);

// Undoes horizontal differencing of 8-bit samples row by row, in place.
void UndoPredictor(Bytes& rows, uint32_t rowLength, uint32_t samples);

} // namespace tbtest
