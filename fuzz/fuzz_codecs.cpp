// The library codecs on arbitrary chunk data. The input's first bytes choose the codec and the
// rows (a header of 8 bytes: codec, row width, rows per chunk, chunk count, image rows, JPEG
// table length), the rest is the file the chunks are cut from: JPEGTables first for JPEG, then
// the chunks at even splits, the last one's byte count reaching a little past the file's end.
// Every row handed on must have the row's length and be one the sink wanted; a decode answers
// 0 only when it handed on every row wanted.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "codecs/library_codecs.h"
#include "fuzz/fuzz_target.h"
#include "hostio/file_blocks.h"

namespace {

class CheckingSink final : public tb::RowSink {
  public:
    CheckingSink(uint32_t wanted, uint32_t rowLength) : wanted_(wanted), rowLength_(rowLength) {}
    uint32_t RowsLeft() const override { return wanted_ - delivered; }
    bool Announce() override { return true; }
    void Deliver(const uint8_t* row, uint32_t length) override {
        Require(length == rowLength_);
        Require(delivered < wanted_);
        // Every byte of the row is read, so that a row the codec never wrote is caught.
        uint32_t sum = 0;
        for (uint32_t i = 0; i < length; ++i)
            sum += row[i];
        checksum += sum;
        ++delivered;
    }
    tb::DirectRow Direct() const override { return {}; }
    void DeliveredDirect() override { std::abort(); }

    uint32_t delivered = 0;
    uint32_t checksum = 0;

  private:
    uint32_t wanted_;
    uint32_t rowLength_;
};

struct Choice {
    uint16_t compression, photometric, samples;
};

// Deflate, JPEG grey, YCbCr, RGB and CMYK, Zstandard, LZMA, WebP RGB and RGBA.
constexpr Choice CHOICES[] = {{8, 1, 1},     {7, 1, 1},     {7, 6, 3},     {7, 2, 3},
                              {7, 5, 4},     {50000, 1, 1}, {34925, 1, 3}, {50001, 2, 3},
                              {50001, 2, 4}, {32946, 2, 3}};

} // namespace

TB_FUZZ_TARGET(codecs) {
    tbfuzz::InputReader in(data, size);
    const Choice choice = CHOICES[in.Byte() % (sizeof CHOICES / sizeof CHOICES[0])];
    const uint32_t width = in.Word() % 600 + 1;
    const uint32_t perChunk = in.Byte();
    const int32_t chunks = in.Byte() % 4 + 1;
    const uint32_t imageRows = in.Byte() + 1u;
    const uint32_t tablesLength = choice.compression == 7 ? in.Byte() : 0;
    const tb::LibraryCodec* codec = tb::FindLibraryCodec(choice.compression);
    Require(codec != nullptr);
    if (!codec->present) return 0;

    const std::vector<uint8_t> tables(in.rest(),
                                      in.rest() + std::min<size_t>(tablesLength, in.restSize()));
    const size_t fileStart = tables.size();
    const size_t fileSize = in.restSize() - fileStart;
    static const std::string path = tbfuzz::ScratchPath("codecs.bin");
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return 0;
    std::fwrite(in.rest() + fileStart, 1, fileSize, f);
    std::fclose(f);
    std::vector<uint32_t> offsets, counts;
    for (int32_t k = 0; k < chunks; ++k) {
        const size_t from = fileSize * size_t(k) / size_t(chunks);
        const size_t to = fileSize * size_t(k + 1) / size_t(chunks);
        offsets.push_back(uint32_t(from));
        counts.push_back(uint32_t(to - from));
    }
    counts.back() += uint32_t(fileSize % 3);

    tb::CodecRows rows{width * choice.samples, perChunk, imageRows};
    rows.photometric = choice.photometric;
    rows.samplesPerPixel = choice.samples;
    rows.jpegTables = tables.empty() ? nullptr : tables.data();
    rows.jpegTablesLength = uint32_t(tables.size());

    HostFileBlock block = TbCreateFileBlock(path.c_str());
    if (block == nullptr) return 0;
    if (tb::FileBlockOpen(block, tb::OPEN_READ) == 0) {
        tb::StripInputState input;
        input.block = block;
        input.stripOffsets = offsets.data();
        input.stripByteCounts = counts.data();
        input.stripCount = chunks;
        CheckingSink sink(imageRows, rows.rowLength);
        const int16_t result = codec->decode(input, rows, sink);
        Require(result == 0 || result == ERR_BAD_FILE || result == ERR_NO_MEMORY);
        Require(result != 0 || sink.delivered == imageRows);
        tb::FileBlockClose(block);
    }
    TbFreeFileBlock(block);
    return 0;
}
