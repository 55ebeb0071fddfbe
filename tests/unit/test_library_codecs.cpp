// The library codecs on chunk files made here with the libraries' own encoders: rows of every
// chunk in order, chunk bounds and short last chunks, chunks larger than the input buffer,
// damaged, truncated, missing and oversized chunks, decompression bombs, cancel, the memory a
// decode holds, and the list of codecs the build has.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#ifdef TB_HAVE_ZLIB
#include <zlib.h>
#endif
#ifdef TB_HAVE_ZSTD
#include <zstd.h>
#endif
#ifdef TB_HAVE_LZMA
#include <lzma.h>
#endif

#include "codecs/library_codecs.h"
#include "hostio/platform.h"
#include "tests/support/codec_chunks.h"
#include "tests/support/test_support.h"

namespace tbtest {
namespace {

enum class Codec { Deflate, Zstd, Lzma };

const char* Name(Codec c) {
    switch (c) {
    case Codec::Deflate:
        return "Deflate";
    case Codec::Zstd:
        return "Zstd";
    default:
        return "Lzma";
    }
}

tb::CodecDecode DecodeOf(Codec c) {
    switch (c) {
    case Codec::Deflate:
        return tb::DeflateDecodeChunks;
    case Codec::Zstd:
        return tb::ZstdDecodeChunks;
    default:
        return tb::LzmaDecodeChunks;
    }
}

Bytes Compress(Codec c, const Bytes& data) {
    switch (c) {
    case Codec::Deflate:
        return ZlibStream(data);
    case Codec::Zstd:
        return ZstdStream(data);
    default:
        return XzStream(data);
    }
}

bool Have(Codec c) {
    switch (c) {
    case Codec::Deflate:
        return tb::FindLibraryCodec(uint16_t(tb::LibraryCompression::Deflate))->present;
    case Codec::Zstd:
        return tb::FindLibraryCodec(uint16_t(tb::LibraryCompression::Zstd))->present;
    default:
        return tb::FindLibraryCodec(uint16_t(tb::LibraryCompression::Lzma))->present;
    }
}

#define TB_NEEDS_CODEC(c)                                                                          \
    if (Have(c)) {                                                                                 \
    } else                                                                                         \
        GTEST_SKIP() << Name(c) << ": this build lacks its library"

// Samples that compress (smooth) or do not (noise).
Bytes Samples(size_t n, bool noise, uint32_t seed) {
    Bytes out(n);
    for (size_t i = 0; i < n; ++i) {
        seed = seed * 1103515245u + 12345u;
        out[i] = noise ? uint8_t(seed >> 16) : uint8_t((i / 7 + (i % 97)) ^ ((seed >> 28) & 1));
    }
    return out;
}

// Cuts `rows` rows of `rowLength` bytes into chunks of `perChunk` rows, each compressed.
std::vector<Bytes> Chunks(Codec c, const Bytes& data, uint32_t rowLength, uint32_t perChunk) {
    std::vector<Bytes> chunks;
    const size_t step = size_t(rowLength) * perChunk;
    for (size_t at = 0; at < data.size(); at += step) {
        const Bytes piece(data.begin() + ptrdiff_t(at),
                          data.begin() + ptrdiff_t(std::min(data.size(), at + step)));
        chunks.push_back(Compress(c, piece));
    }
    return chunks;
}

struct StreamCase {
    const char* name;
    uint32_t rowLength, rows, perChunk, wanted;
    bool noise;
};

// Small strips (Deflate: decoded whole), chunks far beyond the input buffer, rows longer than
// the whole-chunk area, a short last chunk, and a sink that wants fewer rows than there are.
const StreamCase STREAM_CASES[] = {
    {"SmallStrips", 300, 41, 8, 41, false},
    {"OneRowStrips", 97, 9, 1, 9, true},
    {"LargeNoiseChunk", 3000, 70, 35, 70, true},
    {"RowsLongerThanTheWholeArea", 30011, 7, 3, 7, true},
    {"SinkWantsFewerRows", 500, 60, 16, 23, false},
    {"OneChunkForAll", 640, 50, 0, 50, false},
};

class StreamCodecs : public ::testing::TestWithParam<std::tuple<Codec, StreamCase>> {};

TEST_P(StreamCodecs, DeliverEveryRowOfEveryChunkInOrder) {
    const auto [codec, c] = GetParam();
    TB_NEEDS_CODEC(codec);
    const Bytes data = Samples(size_t(c.rowLength) * c.rows, c.noise, c.rowLength);
    TempDir dir;
    const std::string path = dir.File("chunks");
    const ChunkFile file =
        WriteChunkFile(path, Chunks(codec, data, c.rowLength, c.perChunk ? c.perChunk : c.rows));
    const CodecRun run = RunCodec(DecodeOf(codec), path, file.offsets, file.byteCounts,
                                  {c.rowLength, c.perChunk, c.rows}, c.wanted);
    ASSERT_EQ(run.result, 0);
    EXPECT_EQ(run.delivered, c.wanted);
    EXPECT_EQ(run.announced, c.wanted);
    EXPECT_TRUE(run.rows == Bytes(data.begin(), data.begin() + ptrdiff_t(c.wanted) * c.rowLength));
}

INSTANTIATE_TEST_SUITE_P(Shapes, StreamCodecs,
                         ::testing::Combine(::testing::Values(Codec::Deflate, Codec::Zstd,
                                                              Codec::Lzma),
                                            ::testing::ValuesIn(STREAM_CASES)),
                         [](const auto& info) {
                             return std::string(Name(std::get<0>(info.param))) + "_" +
                                    std::get<1>(info.param).name;
                         });

// Damage done to the second of three chunks of 8 rows (each row 211 bytes); the first chunk's
// rows stay delivered.
enum class Damage {
    CutShort,       // the byte count keeps half the stream
    FewerRows,      // the stream holds 5 of its 8 rows
    BadHeader,      // the stream's first byte changed
    NoBytes,        // byte count 0
    PastTheFile,    // byte count beyond the file's end
    OffsetPastFile, // offset beyond the file's end
    GarbageTail,    // the stream's last half replaced by noise
    MissingChunk,   // the table has only the first chunk
    BadCheck,       // the stream's last byte (its checksum, or the .xz footer) changed
};

struct DamageCase {
    const char* name;
    Damage damage;
};

const DamageCase DAMAGE_CASES[] = {
    {"CutShort", Damage::CutShort},       {"FewerRows", Damage::FewerRows},
    {"BadHeader", Damage::BadHeader},     {"NoBytes", Damage::NoBytes},
    {"PastTheFile", Damage::PastTheFile}, {"OffsetPastFile", Damage::OffsetPastFile},
    {"GarbageTail", Damage::GarbageTail}, {"MissingChunk", Damage::MissingChunk},
    {"BadCheck", Damage::BadCheck},
};

class DamagedStreams : public ::testing::TestWithParam<std::tuple<Codec, DamageCase>> {};

TEST_P(DamagedStreams, FailTheDecodeAfterTheRowsBefore) {
    const auto [codec, c] = GetParam();
    TB_NEEDS_CODEC(codec);
    constexpr uint32_t ROW = 211, PER = 8, ROWS = 24;
    const Bytes data = Samples(ROW * ROWS, false, 5);
    std::vector<Bytes> chunks = Chunks(codec, data, ROW, PER);
    Bytes& second = chunks[1];
    switch (c.damage) {
    case Damage::FewerRows:
        second = Compress(codec, Bytes(data.begin() + ROW * PER, data.begin() + ROW * (PER + 5)));
        break;
    case Damage::BadHeader:
        second[0] ^= 0x5A;
        break;
    case Damage::BadCheck:
        second.back() ^= 0x01;
        break;
    case Damage::GarbageTail: {
        const Bytes noise = Samples(second.size(), true, 77);
        std::copy(noise.begin() + ptrdiff_t(second.size() / 2), noise.end(),
                  second.begin() + ptrdiff_t(second.size() / 2));
        break;
    }
    default:
        break;
    }
    TempDir dir;
    const std::string path = dir.File("chunks");
    ChunkFile file = WriteChunkFile(path, chunks);
    switch (c.damage) {
    case Damage::CutShort:
        file.byteCounts[1] /= 2;
        break;
    case Damage::NoBytes:
        file.byteCounts[1] = 0;
        break;
    case Damage::PastTheFile:
        file.byteCounts[1] += uint32_t(chunks[2].size()) + 10;
        break;
    case Damage::OffsetPastFile:
        file.offsets[1] = file.offsets[2] + 100000;
        break;
    case Damage::MissingChunk:
        file.offsets.resize(1);
        file.byteCounts.resize(1);
        break;
    default:
        break;
    }
    const CodecRun run =
        RunCodec(DecodeOf(codec), path, file.offsets, file.byteCounts, {ROW, PER, ROWS}, ROWS);
    EXPECT_EQ(run.result, ERR_BAD_FILE);
    ASSERT_GE(run.delivered, PER);
    // A damaged check is found once the chunk's rows are out.
    EXPECT_LE(run.delivered, c.damage == Damage::BadCheck ? 2 * PER : 2 * PER - 1);
    // The first chunk's rows stay delivered (rows a damaged stream made before its damage was
    // found may follow them).
    EXPECT_TRUE(Bytes(run.rows.begin(), run.rows.begin() + PER * ROW) ==
                Bytes(data.begin(), data.begin() + PER * ROW));
}

INSTANTIATE_TEST_SUITE_P(Damage, DamagedStreams,
                         ::testing::Combine(::testing::Values(Codec::Deflate, Codec::Zstd,
                                                              Codec::Lzma),
                                            ::testing::ValuesIn(DAMAGE_CASES)),
                         [](const auto& info) {
                             return std::string(Name(std::get<0>(info.param))) + "_" +
                                    std::get<1>(info.param).name;
                         });

class StreamCodecRuns : public ::testing::TestWithParam<Codec> {};

// A table that takes the chunks out of file order, one of them twice: each chunk is read from
// its own offset, wherever the last one ended.
TEST_P(StreamCodecRuns, ChunksAreReadFromTheirOffsetsInTableOrder) {
    const Codec codec = GetParam();
    TB_NEEDS_CODEC(codec);
    constexpr uint32_t ROW = 150, PER = 4;
    const Bytes data = Samples(ROW * PER * 3, false, 6);
    TempDir dir;
    const std::string path = dir.File("order");
    const ChunkFile file = WriteChunkFile(path, Chunks(codec, data, ROW, PER));
    const std::vector<int> order = {2, 0, 1, 1, 0};
    std::vector<uint32_t> offsets, counts;
    Bytes expected;
    for (const int k : order) {
        offsets.push_back(file.offsets[size_t(k)]);
        counts.push_back(file.byteCounts[size_t(k)]);
        expected.insert(expected.end(), data.begin() + ptrdiff_t(k) * ROW * PER,
                        data.begin() + ptrdiff_t(k + 1) * ROW * PER);
    }
    const uint32_t rows = uint32_t(order.size()) * PER;
    const CodecRun run = RunCodec(DecodeOf(codec), path, offsets, counts, {ROW, PER, rows}, rows);
    ASSERT_EQ(run.result, 0);
    EXPECT_TRUE(run.rows == expected);
}

// A chunk whose stream makes a hundred times its rows: the decode stops at the rows, and its
// memory stays the same as for a chunk that holds only them.
TEST_P(StreamCodecRuns, ABombDecodesNoFurtherThanItsRows) {
    const Codec codec = GetParam();
    TB_NEEDS_CODEC(codec);
    constexpr uint32_t ROW = 1000, ROWS = 20;
    const Bytes data = Samples(ROW * ROWS * 100, false, 9);
    TempDir dir;
    const std::string path = dir.File("bomb");
    const ChunkFile file = WriteChunkFile(path, {Compress(codec, data)});
    tb::platform::ResetPeakMemory();
    const size_t live = tb::platform::GetMemoryCounters().liveBytes;
    const CodecRun run =
        RunCodec(DecodeOf(codec), path, file.offsets, file.byteCounts, {ROW, ROWS, ROWS}, ROWS);
    const size_t peak = tb::platform::GetMemoryCounters().peakBytes - live;
    ASSERT_EQ(run.result, 0);
    EXPECT_EQ(run.delivered, ROWS);
    EXPECT_TRUE(run.rows == Bytes(data.begin(), data.begin() + ROW * ROWS));
    // Deflate: the input buffer, the row area and zlib's state (its window and about 7 KiB),
    // never the chunk's output. zstd and liblzma hold the window or dictionary the stream
    // declares, as large as the whole bomb here.
    if (codec == Codec::Deflate) {
        EXPECT_LE(peak, 64 * 1024 + 3 * ROW + 48 * 1024);
    }
}

// Deflate chunks too large to be decoded whole stream through zlib in the same memory
// whatever their size: a strip of 2 MB takes no more than one of 200 KB.
TEST(DeflateChunks, StreamedChunksTakeTheSameMemoryWhateverTheirSize) {
    TB_NEEDS_CODEC(Codec::Deflate);
    constexpr uint32_t ROW = 4000;
    size_t peaks[2] = {};
    for (int i = 0; i < 2; ++i) {
        const uint32_t rows = i == 0 ? 50 : 500;
        const Bytes data = Samples(size_t(ROW) * rows, true, 3);
        TempDir dir;
        const std::string path = dir.File("big");
        const ChunkFile file = WriteChunkFile(path, {ZlibStream(data)});
        tb::platform::ResetPeakMemory();
        const size_t live = tb::platform::GetMemoryCounters().liveBytes;
        const CodecRun run = RunCodec(tb::DeflateDecodeChunks, path, file.offsets, file.byteCounts,
                                      {ROW, rows, rows}, rows);
        peaks[i] = tb::platform::GetMemoryCounters().peakBytes - live;
        ASSERT_EQ(run.result, 0);
        ASSERT_TRUE(run.rows == data);
    }
    EXPECT_EQ(peaks[0], peaks[1]);
}

// A Deflate strip whose compressed bytes and rows fit 64 KiB and three rows together is
// decoded whole by libdeflate in the work block (zlib never allocates its state); a larger one
// streams through zlib. Both give their rows exactly.
TEST(DeflateChunks, StripsWithinTheReadsMemoryAreDecodedWhole) {
    TB_NEEDS_CODEC(Codec::Deflate);
#ifndef TB_HAVE_LIBDEFLATE
    GTEST_SKIP() << "built without libdeflate";
#endif
    const struct {
        uint32_t row, rows;
        bool noise; // incompressible samples: the stream is as long as its rows
        bool whole;
    } cases[] = {{6000, 8, false, true},
                 {1000, 30, true, true},
                 {4000, 50, true, false},
                 {30000, 3, true, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rows << " rows of " << c.row);
        const Bytes data = Samples(size_t(c.row) * c.rows, c.noise, 5);
        TempDir dir;
        const std::string path = dir.File("strip");
        const ChunkFile file = WriteChunkFile(path, {ZlibStream(data)});
        tb::platform::ResetPeakMemory();
        const size_t live = tb::platform::GetMemoryCounters().liveBytes;
        const CodecRun run = RunCodec(tb::DeflateDecodeChunks, path, file.offsets, file.byteCounts,
                                      {c.row, c.rows, c.rows}, c.rows);
        const size_t peak = tb::platform::GetMemoryCounters().peakBytes - live;
        ASSERT_EQ(run.result, 0);
        EXPECT_TRUE(run.rows == data);
        // The work block alone (the input piece and a row area, or the chunk with its rows),
        // or with zlib's state and its 32 KiB window.
        const size_t least = tb::CODEC_INPUT_BYTES + std::max<size_t>(c.row, 24576);
        const size_t chunk = file.byteCounts[0] + data.size();
        if (c.whole) {
            EXPECT_LE(chunk, 65536 + 3 * size_t(c.row));
            EXPECT_LT(peak, std::max(least, chunk) + 1024);
        } else {
            EXPECT_GT(peak, least + 32768);
        }
    }
}

// A chunk whose rows end where its first input piece does, its Adler-32 in the next piece:
// the check is still read once the rows are out, and a damaged one fails the chunk.
TEST(DeflateChunks, TheCheckAfterTheRowsIsRead) {
    TB_NEEDS_CODEC(Codec::Deflate);
    // Stored blocks: 2 bytes of header, 5 of block header, the rows, 4 of Adler-32.
    constexpr uint32_t ROW = 4095, ROWS = 8;
    static_assert(2 + 5 + ROW * ROWS == tb::CODEC_INPUT_BYTES);
    const Bytes data = Samples(ROW * ROWS, true, 12);
    Bytes stream = ZlibStream(data, 0);
    ASSERT_EQ(stream.size(), tb::CODEC_INPUT_BYTES + 4u);
    for (const bool damaged : {false, true}) {
        SCOPED_TRACE(damaged ? "damaged check" : "intact");
        Bytes chunk = stream;
        if (damaged) chunk.back() ^= 0x10;
        TempDir dir;
        const std::string path = dir.File("check");
        const ChunkFile file = WriteChunkFile(path, {chunk});
        const CodecRun run = RunCodec(tb::DeflateDecodeChunks, path, file.offsets, file.byteCounts,
                                      {ROW, ROWS, ROWS}, ROWS);
        EXPECT_EQ(run.result, damaged ? ERR_BAD_FILE : 0);
        EXPECT_EQ(run.delivered, ROWS);
        EXPECT_TRUE(run.rows == data);
    }
}

TEST_P(StreamCodecRuns, ACancelStopsAtTheRowItAnswered) {
    const Codec codec = GetParam();
    TB_NEEDS_CODEC(codec);
    constexpr uint32_t ROW = 123, ROWS = 30;
    const Bytes data = Samples(ROW * ROWS, false, 2);
    TempDir dir;
    const std::string path = dir.File("c");
    const ChunkFile file = WriteChunkFile(path, Chunks(codec, data, ROW, 7));
    const CodecRun run =
        RunCodec(DecodeOf(codec), path, file.offsets, file.byteCounts, {ROW, 7, ROWS}, ROWS, 12);
    EXPECT_EQ(run.result, ERR_CANCELLED);
    EXPECT_EQ(run.delivered, 11u);
    EXPECT_EQ(run.announced, 12u);
}

// The library's own allocations come from the platform layer: more than the decode's input
// buffer and row, and a failure among them reads as out of memory.
TEST_P(StreamCodecRuns, TheLibraryAllocatesThroughThePlatformLayer) {
    const Codec codec = GetParam();
    TB_NEEDS_CODEC(codec);
    TempDir dir;
    const std::string path = dir.File("a");
    // A chunk whose rows alone are more than the work block's 64 KiB and three rows, so that
    // Deflate streams through zlib.
    const ChunkFile file = WriteChunkFile(path, {Compress(codec, Bytes(200000, 7))});
    tb::platform::ClearFaultPlan();
    CodecRun run =
        RunCodec(DecodeOf(codec), path, file.offsets, file.byteCounts, {10000, 20, 20}, 20);
    ASSERT_EQ(run.result, 0);
    EXPECT_GT(tb::platform::GetFaultCalls().allocations, 2u);
    tb::platform::FaultPlan plan{};
    plan.failAllocation = 3;
    tb::platform::SetFaultPlan(plan);
    run = RunCodec(DecodeOf(codec), path, file.offsets, file.byteCounts, {10000, 20, 20}, 20);
    tb::platform::ClearFaultPlan();
    EXPECT_EQ(run.result, ERR_NO_MEMORY);
    EXPECT_EQ(run.delivered, 0u);
}

INSTANTIATE_TEST_SUITE_P(Codecs, StreamCodecRuns,
                         ::testing::Values(Codec::Deflate, Codec::Zstd, Codec::Lzma),
                         [](const auto& info) { return std::string(Name(info.param)); });

bool HaveJpeg() {
    return tb::FindLibraryCodec(7)->present;
}
bool HaveWebp() {
    return tb::FindLibraryCodec(50001)->present;
}

// JPEG: a flat grey picture comes back exactly at quality 100, a colour one within the
// rounding of its YCbCr conversion; damaged streams and
// pictures of the wrong shape fail.
struct JpegCase {
    const char* name;
    uint32_t components;
    uint16_t photometric; // what the rows say the chunks hold
    uint32_t width, streamRows, chunkRows;
    int cut; // bytes left of each stream; 0: all
    bool endScan;
    int16_t result;
};

const JpegCase JPEG_CASES[] = {
    {"Grey", 1, 1, 45, 16, 16, 0, false, 0},
    {"GreyTallerThanItsRows", 1, 1, 45, 24, 16, 0, false, 0},
    {"ColourAsYCbCr", 3, 6, 33, 16, 16, 0, false, 0},
    {"CutShort", 1, 1, 45, 16, 16, 120, false, ERR_BAD_FILE},
    {"ShorterThanItsRows", 1, 1, 45, 8, 16, 0, false, ERR_BAD_FILE},
    {"GreyStreamForColourRows", 1, 6, 45, 16, 16, 0, false, ERR_BAD_FILE},
    {"ColourStreamForGreyRows", 3, 1, 33, 16, 16, 0, false, ERR_BAD_FILE},
    {"DamagedScan", 1, 1, 45, 16, 16, 0, true, ERR_BAD_FILE},
};

class JpegChunks : public ::testing::TestWithParam<JpegCase> {};

TEST_P(JpegChunks, DecodeFlatPicturesExactlyAndRefuseDamage) {
    if (!HaveJpeg()) GTEST_SKIP() << "this build lacks libjpeg-turbo";
    const JpegCase& c = GetParam();
    Bytes samples(size_t(c.width) * c.streamRows * c.components);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = c.components == 1 ? 77 : uint8_t(i % 3 == 0 ? 200 : i % 3 == 1 ? 40 : 90);
    Bytes stream = JpegStream(samples, c.width, c.streamRows, c.components, 100);
    if (c.cut) stream.resize(size_t(c.cut));
    if (c.endScan) {
        // An end-of-image marker where the scan's coded data begins.
        for (size_t i = 0; i + 4 < stream.size(); ++i) {
            if (stream[i] != 0xFF || stream[i + 1] != 0xDA) continue;
            const size_t data = i + 2 + (size_t(stream[i + 2]) << 8 | stream[i + 3]);
            stream[data] = 0xFF;
            stream[data + 1] = 0xD9;
            break;
        }
    }
    TempDir dir;
    const std::string path = dir.File("j");
    const ChunkFile file = WriteChunkFile(path, {stream, stream});
    const uint32_t samplesPerPixel = c.photometric == 6 ? 3 : 1;
    tb::CodecRows rows{c.width * samplesPerPixel, c.chunkRows, 2 * c.chunkRows};
    rows.photometric = c.photometric;
    rows.samplesPerPixel = uint16_t(samplesPerPixel);
    const CodecRun run =
        RunCodec(tb::JpegDecodeChunks, path, file.offsets, file.byteCounts, rows, 2 * c.chunkRows);
    EXPECT_EQ(run.result, c.result);
    if (c.result == 0) {
        EXPECT_EQ(run.delivered, 2 * c.chunkRows);
        const Bytes one(samples.begin(),
                        samples.begin() + ptrdiff_t(c.chunkRows) * c.width * c.components);
        Bytes both = one;
        both.insert(both.end(), one.begin(), one.end());
        // Grey comes back exactly; colour through YCbCr within rounding.
        ASSERT_EQ(run.rows.size(), both.size());
        for (size_t i = 0; i < both.size(); ++i)
            ASSERT_LE(std::abs(int(run.rows[i]) - int(both[i])), c.components == 1 ? 0 : 2) << i;
    } else {
        EXPECT_LT(run.delivered, 2 * c.chunkRows);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, JpegChunks, ::testing::ValuesIn(JPEG_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

// CMYK chunks (Photometric Separated), stored as CMYK or as Adobe's YCCK, which the library
// turns back into CMYK: the rows are the four samples within JPEG's rounding.
TEST(JpegChunks, CmykAndYcckStreamsGiveCmykRows) {
    if (!HaveJpeg()) GTEST_SKIP() << "this build lacks libjpeg-turbo";
    constexpr uint32_t WIDTH = 24, ROWS = 16;
    Bytes samples(WIDTH * ROWS * 4);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = uint8_t(i % 4 == 0 ? 30 : i % 4 == 1 ? 220 : i % 4 == 2 ? 128 : 60);
    for (const bool ycck : {false, true}) {
        SCOPED_TRACE(ycck ? "YCCK" : "CMYK");
        TempDir dir;
        const std::string path = dir.File("j");
        const ChunkFile file =
            WriteChunkFile(path, {JpegCmykStream(samples, WIDTH, ROWS, ycck, 100)});
        tb::CodecRows rows{WIDTH * 4, ROWS, ROWS};
        rows.photometric = 5;
        rows.samplesPerPixel = 4;
        const CodecRun run =
            RunCodec(tb::JpegDecodeChunks, path, file.offsets, file.byteCounts, rows, ROWS);
        ASSERT_EQ(run.result, 0);
        ASSERT_EQ(run.rows.size(), samples.size());
        for (size_t i = 0; i < samples.size(); ++i)
            ASSERT_LE(std::abs(int(run.rows[i]) - int(samples[i])), 2) << i;
        // The same stream read as grey or colour rows has the wrong components.
        rows.photometric = 2;
        rows.samplesPerPixel = 3;
        rows.rowLength = WIDTH * 3;
        EXPECT_EQ(
            RunCodec(tb::JpegDecodeChunks, path, file.offsets, file.byteCounts, rows, ROWS).result,
            ERR_BAD_FILE);
    }
}

// A JPEGTables stream that is no table stream fails before any row.
TEST(JpegChunks, TablesThatAreNoTablesFail) {
    if (!HaveJpeg()) GTEST_SKIP() << "this build lacks libjpeg-turbo";
    const Bytes samples(16 * 16, 9);
    const Bytes stream = JpegStream(samples, 16, 16, 1, 90);
    TempDir dir;
    const std::string path = dir.File("j");
    const ChunkFile file = WriteChunkFile(path, {stream});
    const Bytes tables = {0xFF, 0xD8, 0x00, 0x11, 0x22};
    tb::CodecRows rows{16, 16, 16};
    rows.photometric = 1;
    rows.samplesPerPixel = 1;
    rows.jpegTables = tables.data();
    rows.jpegTablesLength = uint32_t(tables.size());
    const CodecRun run =
        RunCodec(tb::JpegDecodeChunks, path, file.offsets, file.byteCounts, rows, 16);
    EXPECT_EQ(run.result, ERR_BAD_FILE);
    EXPECT_EQ(run.delivered, 0u);
}

// WebP: lossless chunks come back exactly, RGB and RGBA; chunks of the wrong shape or cut
// short fail.
struct WebpCase {
    const char* name;
    uint32_t samples, width, streamRows, chunkRows;
    bool cut;
    int16_t result;
};

const WebpCase WEBP_CASES[] = {
    {"Rgb", 3, 37, 12, 12, false, 0},
    {"Rgba", 4, 20, 9, 9, false, 0},
    {"TallerThanItsRows", 3, 37, 13, 12, false, ERR_BAD_FILE},
    {"CutShort", 3, 37, 12, 12, true, ERR_BAD_FILE},
};

class WebpChunks : public ::testing::TestWithParam<WebpCase> {};

TEST_P(WebpChunks, DecodeLosslessChunksExactly) {
    if (!HaveWebp()) GTEST_SKIP() << "this build lacks libwebp";
    const WebpCase& c = GetParam();
    const Bytes pixels = Samples(size_t(c.width) * c.streamRows * c.samples, false, 8);
    Bytes stream = WebpLossless(pixels, c.width, c.streamRows, c.samples);
    if (c.cut) stream.resize(stream.size() * 2 / 3);
    TempDir dir;
    const std::string path = dir.File("w");
    const ChunkFile file = WriteChunkFile(path, {stream, stream});
    tb::CodecRows rows{c.width * c.samples, c.chunkRows, 2 * c.chunkRows};
    rows.samplesPerPixel = uint16_t(c.samples);
    const CodecRun run =
        RunCodec(tb::WebpDecodeChunks, path, file.offsets, file.byteCounts, rows, 2 * c.chunkRows);
    EXPECT_EQ(run.result, c.result);
    if (c.result == 0) {
        Bytes both = pixels;
        both.insert(both.end(), pixels.begin(), pixels.end());
        EXPECT_TRUE(run.rows == both);
    } else {
        EXPECT_EQ(run.delivered, 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, WebpChunks, ::testing::ValuesIn(WEBP_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

// The list names each codec the build has with its library's own version, once for both
// Deflate values; a short buffer gets a prefix and the whole length.
TEST(LibraryCodecList, NamesEachPresentCodecWithItsLibraryVersion) {
    char line[256];
    const size_t length = tb::DescribeLibraryCodecs(line, sizeof line);
    ASSERT_LT(length, sizeof line);
    EXPECT_EQ(std::strlen(line), length);
    const std::string text = line;
    size_t count = 0;
    const tb::LibraryCodec* table = tb::LibraryCodecTable(count);
    size_t present = 0;
    for (size_t i = 0; i < count; ++i) {
        const tb::LibraryCodec& codec = table[i];
        EXPECT_EQ(tb::FindLibraryCodec(uint16_t(codec.compression)), &codec);
        const std::string named = std::string(codec.name) + " (";
        EXPECT_EQ(text.find(named) != std::string::npos, codec.present) << codec.name;
        const char* missing = tb::MissingCodecMessage(uint16_t(codec.compression));
        if (codec.present) {
            EXPECT_EQ(missing, nullptr);
            ++present;
        } else {
            ASSERT_NE(missing, nullptr);
            EXPECT_NE(std::string(missing).find(codec.library), std::string::npos);
        }
    }
    if (present == 0) {
        EXPECT_EQ(text, "none");
    }
    EXPECT_EQ(text.find("Deflate", text.find("Deflate") + 1), std::string::npos);
#ifdef TB_HAVE_ZLIB
    EXPECT_NE(text.find(std::string("zlib ") + zlibVersion()), std::string::npos) << text;
#endif
#ifdef TB_HAVE_ZSTD
    EXPECT_NE(text.find(std::string("libzstd ") + ZSTD_versionString()), std::string::npos);
#endif
#ifdef TB_HAVE_LZMA
    EXPECT_NE(text.find(std::string("liblzma ") + lzma_version_string()), std::string::npos);
#endif
    char shortLine[9];
    EXPECT_EQ(tb::DescribeLibraryCodecs(shortLine, sizeof shortLine), length);
    EXPECT_EQ(std::string(shortLine), text.substr(0, 8));
    // Compressions these codecs do not read.
    for (uint16_t other : {1, 5, 6, 32773, 34712}) {
        EXPECT_EQ(tb::FindLibraryCodec(other), nullptr) << other;
    }
}

} // namespace
} // namespace tbtest
