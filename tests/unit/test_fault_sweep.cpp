// Fault injection over whole operations: the Nth allocation, file read, file write (failed or
// shortened), block lock, open, seek, close and delete is made to fail, for N = 1, 2, ... until
// the operation runs past every such call and succeeds. Each failing run must answer a code the
// operation is allowed for that fault, free every block it allocated, close every file it
// opened (a close the system refuses still lets go of the handle; only one whose block cannot
// be locked leaves it under the handle the block records, for the host to close), and leave no
// file behind a failed write; the run that succeeds must give the same result as a run without
// faults.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <unistd.h>

#include "hostio/file_blocks.h"
#include "hostio/platform.h"
#include "interface/host_records.h"
#include "codecs/library_codecs.h"
#include "tests/oracle/read_check.h"
#include "tests/support/codec_chunks.h"
#include "tests/support/tiff_oracle.h"
#include "tests/support/test_support.h"

namespace {

namespace platform = tb::platform;
using tbtest::FileBlock;
using tbtest::TempDir;
using tbtest::TestBitmap;

enum class Fault { Allocation, Read, Write, ShortWrite, Lock, Open, Seek, Close, Delete };

const char* Name(Fault f) {
    switch (f) {
    case Fault::Allocation:
        return "allocation";
    case Fault::Read:
        return "read";
    case Fault::Write:
        return "write";
    case Fault::ShortWrite:
        return "short write";
    case Fault::Lock:
        return "lock";
    case Fault::Open:
        return "open";
    case Fault::Seek:
        return "seek";
    case Fault::Close:
        return "close";
    default:
        return "delete";
    }
}

platform::FaultPlan PlanFor(Fault f, uint32_t n) {
    platform::FaultPlan plan{};
    switch (f) {
    case Fault::Allocation:
        plan.failAllocation = n;
        break;
    case Fault::Read:
        plan.failRead = n;
        break;
    case Fault::Write:
        plan.failWrite = n;
        break;
    case Fault::ShortWrite:
        plan.shortWrite = n;
        break;
    case Fault::Lock:
        plan.failLock = n;
        break;
    case Fault::Open:
        plan.failOpen = n;
        break;
    case Fault::Seek:
        plan.failSeek = n;
        break;
    case Fault::Close:
        plan.failClose = n;
        break;
    case Fault::Delete:
        plan.failDelete = n;
        break;
    }
    return plan;
}

size_t OpenDescriptors() {
    size_t n = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        (void)entry;
        ++n;
    }
    return n;
}

// One operation under test: run it, check what a successful run produced, and check what a
// failed run left behind (told whether a failed close had left a file open in the block).
struct Operation {
    std::function<int32_t()> run;
    std::function<void()> checkSuccess;
    std::function<void(int32_t, bool)> checkFailure;
    // A close that cannot lock its block leaves the file open under the handle the block
    // records; the host closes it. True when there was one.
    std::function<bool()> closeHeldFile = nullptr;
};

uint64_t CallsOf(Fault f, const platform::FaultCalls& calls) {
    switch (f) {
    case Fault::Allocation:
        return calls.allocations;
    case Fault::Read:
        return calls.reads;
    case Fault::Write:
    case Fault::ShortWrite:
        return calls.writes;
    case Fault::Lock:
        return calls.locks;
    case Fault::Open:
        return calls.opens;
    case Fault::Seek:
        return calls.seeks;
    case Fault::Close:
        return calls.closes;
    default:
        return calls.deletes;
    }
}

// Sweeps one kind of fault over an operation, until a run makes fewer calls of that kind than
// the planned fault needs; that run must succeed. A run that reached its fault may fail with
// an allowed code or succeed (a fault whose call's result does not matter), and then its
// result must be right. Returns how many runs failed.
uint32_t Sweep(Fault fault, const Operation& op, const std::set<int32_t>& allowed) {
    constexpr uint32_t LIMIT = 20000;
    uint32_t failures = 0;
    for (uint32_t n = 1; n < LIMIT; ++n) {
        SCOPED_TRACE(std::string(Name(fault)) + " fault at call " + std::to_string(n));
        const platform::MemoryCounters before = platform::GetMemoryCounters();
        const size_t descriptors = OpenDescriptors();
        platform::SetFaultPlan(PlanFor(fault, n));
        const int32_t result = op.run();
        const bool reached = CallsOf(fault, platform::GetFaultCalls()) >= n;
        platform::ClearFaultPlan();
        const platform::MemoryCounters after = platform::GetMemoryCounters();
        EXPECT_EQ(after.liveBlocks, before.liveBlocks);
        EXPECT_EQ(after.liveBytes, before.liveBytes);
        const bool held = op.closeHeldFile && op.closeHeldFile();
        EXPECT_TRUE(!held || result != 0) << "a file left open by a run that succeeded";
        // A close the system refuses lets go of the filter's own handle all the same.
        EXPECT_TRUE(!held || fault != Fault::Close) << "a failed close left its handle";
        if (result != 0) {
            ++failures;
            EXPECT_TRUE(reached) << "failed without a fault: " << result;
            EXPECT_TRUE(allowed.count(result)) << "result " << result;
            if (op.checkFailure) op.checkFailure(result, held);
        }
        EXPECT_EQ(OpenDescriptors(), descriptors) << "a file was left open";
        if (result == 0) op.checkSuccess();
        if (::testing::Test::HasFailure() || !reached) return failures;
    }
    ADD_FAILURE() << "the operation never ran past its last call";
    return failures;
}

bool CloseRecordedFile(FileBlock& block) {
    const int32_t handle = block.FileHandle();
    if (handle == -1) return false;
    ::close(handle);
    block.SetFileHandle(-1);
    return true;
}

// Every kind of fault, swept one after another over an operation, each with its allowed codes.
struct FaultCodes {
    Fault fault;
    std::set<int32_t> allowed;
};

// Sweeps each kind; each that the operation reaches must fail some run, except a delete (whose
// failure a write may survive) and a seek or close that the operation never makes.
void SweepAll(const Operation& op, const std::vector<FaultCodes>& kinds) {
    for (const FaultCodes& k : kinds) {
        const uint32_t failures = Sweep(k.fault, op, k.allowed);
        if (k.fault != Fault::Delete) {
            EXPECT_GT(failures, 0u) << Name(k.fault);
        }
    }
}

// A small image written by libtiff, probed.
class ProbeSweep : public ::testing::Test {
  protected:
    void SetUp() override {
        tbtest::TiffRecipe recipe;
        recipe.width = 37;
        recipe.height = 21;
        recipe.rowsPerStrip = 5;
        recipe.photometric = 3;
        recipe.colorMap = tbtest::MakeColorMap(8, 4);
        tbtest::WriteTiff(path, recipe, tbtest::MakeRows(tbtest::Pattern::Photo, 37, 21, 8, 1, 9));
    }
    TempDir dir;
    std::string path = dir.File("probe.tif");
};

TEST_F(ProbeSweep, EveryFaultIsRefusedCleanly) {
    FileBlock block(path);
    InfoRecord info{};
    const Operation probe{
        [&] {
            info = InfoRecord{};
            return GetBitmapInfo(block, &info);
        },
        [&] {
            EXPECT_EQ(info.Width, 37);
            EXPECT_EQ(info.Height, 21);
            EXPECT_EQ(info.Depth, 8);
            EXPECT_EQ(block.FileHandle(), -1);
        },
        nullptr,
        [&] { return CloseRecordedFile(block); },
    };
    SweepAll(probe, {{Fault::Allocation, {ERR_NO_MEMORY}},
                     {Fault::Read, {ERR_BAD_FILE}},
                     {Fault::Lock, {ERR_OPEN_READ, ERR_NO_MEMORY, ERR_BAD_FILE}},
                     {Fault::Open, {ERR_OPEN_READ}},
                     {Fault::Seek, {ERR_BAD_FILE}},
                     {Fault::Close, {ERR_IO}}});
}

// The description reads more of the file after the parse (the chain of directories, the
// resolution, the strip table): a fault there leaves what it would have read out, never the
// result, a file open or a block behind.
TEST_F(ProbeSweep, TheDescriptionRefusesEveryFaultCleanly) {
    FileBlock block(path);
    FileDescription d{};
    const Operation describe{
        [&] {
            d = FileDescription{};
            d.Size = sizeof d;
            return TbDescribeFile(block, &d);
        },
        [&] {
            EXPECT_EQ(d.Result, 0);
            EXPECT_EQ(d.Width, 37u);
            EXPECT_EQ(d.Height, 21u);
            EXPECT_EQ(d.Depth, 8);
            EXPECT_EQ(d.Kind, TB_KIND_PALETTE);
            EXPECT_EQ(block.FileHandle(), -1);
        },
        [&](int32_t result, bool) { EXPECT_EQ(d.Result, result); },
        [&] { return CloseRecordedFile(block); },
    };
    SweepAll(describe, {{Fault::Allocation, {ERR_NO_MEMORY}},
                        {Fault::Read, {ERR_BAD_FILE}},
                        {Fault::Lock, {ERR_OPEN_READ, ERR_NO_MEMORY, ERR_BAD_FILE}},
                        {Fault::Open, {ERR_OPEN_READ}},
                        {Fault::Seek, {ERR_BAD_FILE}},
                        {Fault::Close, {ERR_IO}}});
}

TEST_F(ProbeSweep, AFileTheHostLeftOpenIsOpenAgainAfterEveryFault) {
    FileBlock block(path);
    InfoRecord info{};
    Fault fault = Fault::Allocation;
    const auto stillOpen = [&] { return ::fcntl(block.FileHandle(), F_GETFD) != -1; };
    const Operation probe{
        [&] { return GetBitmapInfo(block, &info); },
        [&] { EXPECT_TRUE(stillOpen()); },
        [&](int32_t result, bool) {
            // Only a failed reopen, or a block that could not be locked to record the new
            // handle, leaves the host without its file; the host then opens it again. After a
            // failed close the block holds an open handle of the file: the host's own, kept, or
            // a new one after the parse's close let go of its own.
            if (result != ERR_FILE_NOT_FOUND && fault != Fault::Lock) {
                EXPECT_TRUE(stillOpen());
            }
            if (!stillOpen()) block.SetFileHandle(::open(path.c_str(), O_RDONLY));
        },
    };
    block.SetFileHandle(::open(path.c_str(), O_RDONLY));
    ASSERT_TRUE(stillOpen());
    const std::set<int32_t> allowed{ERR_NO_MEMORY, ERR_BAD_FILE, ERR_OPEN_READ, ERR_FILE_NOT_FOUND,
                                    ERR_IO};
    for (Fault f :
         {Fault::Allocation, Fault::Read, Fault::Lock, Fault::Open, Fault::Seek, Fault::Close}) {
        fault = f;
        EXPECT_GT(Sweep(f, probe, allowed), 0u) << Name(f);
    }
    ::close(block.FileHandle());
    block.SetFileHandle(-1);
}

// Writes of each kind of bitmap, checked against libtiff's reading of the file.
struct WriteCase {
    const char* name;
    uint16_t bits;
    int32_t width, height;
    bool compress;
    bool palette;
    uint16_t compression = TB_COMPRESSION_AS_RECORD; // else written through the options call
};

void PrintTo(const WriteCase& c, std::ostream* os) {
    *os << c.name;
}

class WriteSweep : public ::testing::TestWithParam<WriteCase> {};

TEST_P(WriteSweep, EveryFaultIsRefusedAndLeavesNoFile) {
    const WriteCase& c = GetParam();
    TempDir dir;
    const std::string path = dir.File("out.tif");
    TestBitmap bitmap(c.width, c.height, c.bits);
    for (size_t i = 0; i < bitmap.pixels.size(); ++i)
        bitmap.pixels[i] = uint8_t((i * 131) ^ (i >> 7));
    for (size_t i = 0; i < bitmap.palette.size(); ++i)
        bitmap.palette[i] = RgbQuad{uint8_t(i), uint8_t(255 - i), uint8_t(i * 7), 0};
    if (!c.palette) bitmap.desc.Palette = nullptr;
    // An area that starts inside the first byte and the first row, so placement matters.
    bitmap.SetArea(3, 2, uint16_t(c.width - 2), uint16_t(c.height - 1));
    const uint32_t areaWidth = uint32_t(c.width - 4), areaHeight = uint32_t(c.height - 2);
    FileBlock block(path);
    ProgressRecord record{nullptr, c.compress ? 1 : 0};

    const Operation write{
        [&] {
            ImageDescriptor d = bitmap.desc;
            if (c.compression == TB_COMPRESSION_AS_RECORD) return WriteBitmap(&d, block, &record);
            const WriteOptions options{c.compression, 0};
            return TbWriteBitmapWithOptions(&d, block, &record, &options);
        },
        [&] {
            const tbtest::LibtiffImage image = tbtest::ReadWithLibtiff(path);
            ASSERT_TRUE(image.ok);
            ASSERT_EQ(image.width, areaWidth);
            ASSERT_EQ(image.height, areaHeight);
            const tbtest::ExpectedBitmap expected = tbtest::ExpectedPixels(image);
            for (uint32_t y = 0; y < areaHeight; ++y) {
                for (uint32_t x = 0; x < areaWidth; ++x) {
                    const uint32_t bx = x + 3, by = y + 2;
                    if (c.bits == 1) {
                        const bool bit = (expected.Row(y)[x / 8] >> (7 - x % 8)) & 1;
                        ASSERT_EQ(bit, bitmap.Bit(bx, by)) << x << "," << y;
                    } else {
                        const size_t n = c.bits / 8;
                        ASSERT_EQ(std::memcmp(expected.Row(y) + x * n, bitmap.Pixel(bx, by), n), 0)
                            << x << "," << y;
                    }
                }
            }
        },
        [&](int32_t result, bool held) {
            // Only a file that could not be opened for writing is left, and then empty; or one
            // whose close could not lock its block, which still holds the handle.
            if (result == ERR_OPEN_WRITE && tbtest::FileExists(path)) {
                EXPECT_TRUE(tbtest::ReadFile(path).empty());
            } else if (!held) {
                EXPECT_FALSE(tbtest::FileExists(path)) << "result " << result;
            }
            std::filesystem::remove(path);
        },
        [&] { return CloseRecordedFile(block); },
    };
    SweepAll(write, {{Fault::Allocation, {ERR_NO_MEMORY}},
                     {Fault::Write, {ERR_WRITE_FAILED}},
                     {Fault::ShortWrite, {ERR_WRITE_FAILED}},
                     {Fault::Lock, {ERR_OPEN_WRITE, ERR_NO_MEMORY, ERR_WRITE_FAILED}},
                     {Fault::Open, {ERR_OPEN_WRITE}},
                     {Fault::Seek, {ERR_WRITE_FAILED}},
                     {Fault::Close, {ERR_OPEN_WRITE, ERR_WRITE_FAILED}},
                     {Fault::Delete, {}}});
}

INSTANTIATE_TEST_SUITE_P(
    Bitmaps, WriteSweep,
    ::testing::Values(
        WriteCase{"bilevel", 1, 70, 9, false, false},
        WriteCase{"palette_strips", 8, 300, 90, false, true},
        WriteCase{"grey_lzw", 8, 60, 30, true, false},
        WriteCase{"rgb_strips", 24, 200, 40, false, false},
        WriteCase{"rgb_lzw", 24, 50, 20, true, false},
        WriteCase{"bilevel_g4_strips", 1, 2000, 120, false, false, TB_COMPRESSION_CCITT_T6},
        WriteCase{"bilevel_packbits_strips", 1, 2000, 120, false, false, TB_COMPRESSION_PACKBITS},
        WriteCase{"palette_packbits", 8, 300, 90, false, true, TB_COMPRESSION_PACKBITS},
        WriteCase{"rgb_deflate_strips", 24, 200, 40, false, false, TB_COMPRESSION_DEFLATE}),
    [](const ::testing::TestParamInfo<WriteCase>& info) { return std::string(info.param.name); });

// Reads of every decoder's kind of file, checked against libtiff's decoding of the file.
struct ReadCase {
    const char* name;
    uint16_t bits, samples, photometric, compression, predictor;
    uint32_t t4Options;
    bool colorMap;
    // tiffcp's options that store the file otherwise (tiles, a codec), or null.
    const char* reshape = nullptr;
    // Wide enough for uncompressed rows to be read straight into the bitmap, or 45 pixels.
    uint32_t width = 45;
    uint16_t areaX = 5; // the area's first column
};

void PrintTo(const ReadCase& c, std::ostream* os) {
    *os << c.name;
}

class ReadSweep : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ReadSweep, EveryFaultIsRefusedAndLeavesTheColourTableAlone) {
    const ReadCase& c = GetParam();
    TempDir dir;
    const std::string path = dir.File("in.tif");
    tbtest::TiffRecipe recipe =
        tbtest::MakeRecipe(c.width, 23, c.bits, c.samples, c.photometric, c.compression);
    recipe.predictor = c.predictor;
    recipe.t4Options = c.t4Options;
    recipe.rowsPerStrip = 6;
    if (c.colorMap) recipe.colorMap = tbtest::MakeColorMap(c.bits, 2);
    const tbtest::Pattern pattern = c.bits == 1 ? tbtest::Pattern::Text : tbtest::Pattern::Photo;
    tbtest::WriteTiff(path, recipe, tbtest::MakeRows(pattern, c.width, 23, c.bits, c.samples, 5));
    // The pixels are those of the file as libtiff wrote it, however tiffcp stores them.
    const tbtest::ExpectedBitmap expected = tbtest::ExpectedFor(path);
    if (c.reshape != nullptr) {
        const std::string source = dir.File("source.tif");
        std::filesystem::rename(path, source);
        const std::string command =
            std::string("tiffcp ") + c.reshape + " '" + source + "' '" + path + "' >/dev/null 2>&1";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
    }
    const uint16_t depth = c.samples == 3 ? 24 : c.bits == 1 ? 1 : 8;

    // An area larger than the image and off the bitmap's corner, so cropping is exercised.
    const auto bitmapWidth = int32_t(c.width + 15);
    TestBitmap bitmap(bitmapWidth, 30, depth, 0x3C);
    bitmap.SetArea(c.areaX, 2, uint16_t(bitmapWidth - 2), 28);
    for (RgbQuad& q : bitmap.palette)
        q = RgbQuad{9, 8, 7, 6};
    const std::vector<uint8_t> original = bitmap.pixels;
    const std::vector<RgbQuad> palette = bitmap.palette;
    FileBlock block(path);
    ProgressRecord record{nullptr, 0};
    const Operation read{
        [&] {
            bitmap.pixels = original;
            bitmap.palette = palette;
            bitmap.desc.Colors = 0;
            bitmap.desc.TypeFlags = 0;
            bitmap.desc.Buffer = bitmap.pixels.data();
            bitmap.desc.Palette = bitmap.palette.data();
            return ReadBitmap(block, &bitmap.desc, &record);
        },
        [&] {
            EXPECT_EQ(tbtest::CheckPlacement(expected, bitmap, original), "");
            EXPECT_EQ(block.FileHandle(), -1);
            // The file's colours, or the default table; never the host's old one.
            if (depth == 24) {
                EXPECT_EQ(bitmap.desc.Colors, 0);
            } else if (c.colorMap) {
                const size_t n = size_t(1) << c.bits;
                ASSERT_EQ(bitmap.desc.Colors, int16_t(n));
                for (size_t i = 0; i < n; ++i) {
                    EXPECT_EQ(bitmap.palette[i].rgbRed, recipe.colorMap[i] >> 8) << i;
                    EXPECT_EQ(bitmap.palette[i].rgbGreen, recipe.colorMap[n + i] >> 8) << i;
                    EXPECT_EQ(bitmap.palette[i].rgbBlue, recipe.colorMap[2 * n + i] >> 8) << i;
                }
            } else {
                EXPECT_GT(bitmap.desc.Colors, 0);
                EXPECT_NE(std::memcmp(bitmap.palette.data(), palette.data(), 8), 0);
            }
        },
        [&](int32_t, bool) {
            EXPECT_EQ(bitmap.desc.Colors, 0);
            EXPECT_EQ(bitmap.desc.TypeFlags, 0);
            EXPECT_EQ(std::memcmp(bitmap.palette.data(), palette.data(), palette.size() * 4), 0);
        },
        [&] { return CloseRecordedFile(block); },
    };
    // The decoders not yet linked into the filter refuse their files; their sweeps start
    // with them.
    if (read.run() == ERR_UNSUPPORTED) GTEST_SKIP() << "the filter does not decode " << c.name;
    // A BitsPerSample value that cannot be read leaves the depth at 0: classification refuses
    // the file, except a T.4 one (whose class ignores the depth), which then fails the bitmap's
    // depth test.
    const std::set<int32_t> readFaults = c.compression == 3
                                             ? std::set<int32_t>{ERR_BAD_FILE, ERR_BAD_DEPTH}
                                             : std::set<int32_t>{ERR_BAD_FILE};
    std::set<int32_t> lockFaults{ERR_OPEN_READ, ERR_NO_MEMORY, ERR_BAD_FILE};
    lockFaults.insert(readFaults.begin(), readFaults.end());
    SweepAll(read, {{Fault::Allocation, {ERR_NO_MEMORY}},
                    {Fault::Read, readFaults},
                    {Fault::Lock, lockFaults},
                    {Fault::Open, {ERR_OPEN_READ}},
                    {Fault::Seek, readFaults},
                    {Fault::Close, {ERR_IO}}});
}

INSTANTIATE_TEST_SUITE_P(
    Files, ReadSweep,
    ::testing::Values(
        ReadCase{"bilevel", 1, 1, 0, 1, 1, 0, false},
        ReadCase{"bilevel_packbits", 1, 1, 1, 32773, 1, 0, false},
        ReadCase{"fax_mh", 1, 1, 0, 2, 1, 0, false}, ReadCase{"fax_t4", 1, 1, 0, 3, 1, 4, false},
        ReadCase{"fax_t6", 1, 1, 0, 4, 1, 0, false},
        ReadCase{"palette4_packbits", 4, 1, 3, 32773, 1, 0, true},
        ReadCase{"grey6", 6, 1, 1, 1, 1, 0, false},
        ReadCase{"palette8_lzw", 8, 1, 3, 5, 1, 0, true},
        ReadCase{"grey8_lzw_differenced", 8, 1, 1, 5, 2, 0, false},
        ReadCase{"rgb", 8, 3, 2, 1, 1, 0, false},
        ReadCase{"rgb_lzw_differenced", 8, 3, 2, 5, 2, 0, false},
        ReadCase{"grey8_tiles", 8, 1, 1, 1, 1, 0, false, "-t -w 16 -l 16"},
        ReadCase{"rgb_lzw_differenced_tiles", 8, 3, 2, 1, 1, 0, false, "-t -w 32 -l 16 -c lzw:2"},
        ReadCase{"bilevel_packbits_tiles", 1, 1, 0, 1, 1, 0, false, "-t -w 16 -l 16 -c packbits"},
        // A library codec's tiles, their bytes stored with the bits reversed.
        ReadCase{"rgb_deflate_tiles_lsb2msb", 8, 3, 2, 1, 1, 0, false,
                 "-t -w 32 -l 16 -c zip:2 -f lsb2msb"},
        ReadCase{"rgb_packbits", 8, 3, 2, 32773, 1, 0, false},
        ReadCase{"bilevel_lzw", 1, 1, 1, 5, 1, 0, false},
        // Rows read straight into the bitmap, several in one vectored read.
        ReadCase{"grey8_wide", 8, 1, 0, 1, 1, 0, false, nullptr, 1700},
        ReadCase{"rgb_wide", 8, 3, 2, 1, 1, 0, false, nullptr, 600},
        ReadCase{"bilevel_wide", 1, 1, 0, 1, 1, 0, false, nullptr, 12400, 8},
        ReadCase{"grey4_wide", 4, 1, 1, 1, 1, 0, false, nullptr, 3200}),
    [](const ::testing::TestParamInfo<ReadCase>& info) { return std::string(info.param.name); });

// A read of a palette LZW file that the host left open: after every fault the host has its
// file open again (unless the reopen itself failed, or the block could not be locked to record
// it), the handle being its own when its close failed, or the read's when a later close did;
// no descriptor is lost and the colour table stays the host's.
TEST(ReadSweepHostOpen, AFileTheHostLeftOpenIsOpenAgainAfterEveryFault) {
    TempDir dir;
    const std::string path = dir.File("in.tif");
    tbtest::TiffRecipe recipe = tbtest::MakeRecipe(33, 17, 8, 1, 3, 5);
    recipe.rowsPerStrip = 5;
    recipe.colorMap = tbtest::MakeColorMap(8, 6);
    tbtest::WriteTiff(path, recipe, tbtest::MakeRows(tbtest::Pattern::Photo, 33, 17, 8, 1, 2));
    const tbtest::ExpectedBitmap expected = tbtest::ExpectedFor(path);
    TestBitmap bitmap(40, 20, 8, 0x3C);
    const std::vector<uint8_t> original = bitmap.pixels;
    FileBlock block(path);
    ProgressRecord record{nullptr, 0};
    Fault fault = Fault::Allocation;
    const auto stillOpen = [&] { return ::fcntl(block.FileHandle(), F_GETFD) != -1; };
    const Operation read{
        [&] {
            bitmap.pixels = original;
            std::fill(bitmap.palette.begin(), bitmap.palette.end(), RgbQuad{9, 8, 7, 6});
            bitmap.desc.Colors = 0;
            bitmap.desc.Buffer = bitmap.pixels.data();
            return ReadBitmap(block, &bitmap.desc, &record);
        },
        [&] {
            EXPECT_TRUE(stillOpen());
            EXPECT_EQ(tbtest::CheckPlacement(expected, bitmap, original), "");
            EXPECT_EQ(bitmap.desc.Colors, 256);
        },
        [&](int32_t result, bool) {
            if (result != ERR_FILE_NOT_FOUND && fault != Fault::Lock) {
                EXPECT_TRUE(stillOpen());
            }
            // A read that failed keeps the host's colours; one that succeeded before its
            // reopen failed has installed the file's.
            if (stillOpen()) {
                EXPECT_EQ(bitmap.desc.Colors, 0);
                EXPECT_EQ(bitmap.palette[0].rgbRed, 7);
            }
            if (!stillOpen()) {
                ASSERT_EQ(tb::FileBlockOpen(block, tb::OPEN_READ), 0);
            }
        },
    };
    ASSERT_EQ(tb::FileBlockOpen(block, tb::OPEN_READ), 0);
    const std::set<int32_t> allowed{ERR_NO_MEMORY, ERR_BAD_FILE, ERR_OPEN_READ, ERR_FILE_NOT_FOUND,
                                    ERR_IO};
    for (Fault f :
         {Fault::Allocation, Fault::Read, Fault::Lock, Fault::Open, Fault::Seek, Fault::Close}) {
        fault = f;
        EXPECT_GT(Sweep(f, read, allowed), 0u) << Name(f);
    }
    EXPECT_EQ(tb::FileBlockClose(block), 0);
}

TEST(FillSweep, AFailedPatternBufferLeavesTheBitmapAlone) {
    TestBitmap bitmap(40, 6, 1, 0x5A);
    bitmap.SetArea(3, 1, 30, 4);
    const std::vector<uint8_t> original = bitmap.pixels;
    const Operation fill{
        [&] {
            ImageDescriptor d = bitmap.desc;
            return zeroimage(1, &d);
        },
        [&] {
            for (uint32_t y = 1; y <= 4; ++y)
                for (uint32_t x = 3; x <= 30; ++x)
                    ASSERT_TRUE(bitmap.Bit(x, y));
        },
        [&](int32_t, bool) { EXPECT_EQ(bitmap.pixels, original); },
    };
    EXPECT_GT(Sweep(Fault::Allocation, fill, {ERR_NO_MEMORY}), 0u);
}

// ---- Faults inside the library codecs: allocations (the decode's buffers and, where the
// library takes an allocator, the library's own), reads, block locks and seeks failed at
// every call of a decode over three chunks. A failed run answers the fault's code and hands on
// only rows of the file; the run past the last call gives every row.
struct CodecSweepCase {
    const char* name;
    uint16_t compression;
    uint32_t rowLength, rowsPerChunk, rows;
};

void PrintTo(const CodecSweepCase& c, std::ostream* os) {
    *os << c.name;
}

std::vector<uint8_t> CodecSamples(size_t n, uint32_t seed) {
    std::vector<uint8_t> out(n);
    for (size_t i = 0; i < n; ++i) {
        seed = seed * 1103515245u + 12345u;
        out[i] = uint8_t(i / 5 + ((seed >> 27) & 3));
    }
    return out;
}

class CodecSweep : public ::testing::TestWithParam<CodecSweepCase> {};

TEST_P(CodecSweep, EveryFaultInsideADecodeIsRefused) {
    const CodecSweepCase& c = GetParam();
    const tb::LibraryCodec* codec = tb::FindLibraryCodec(c.compression);
    ASSERT_NE(codec, nullptr);
    if (!codec->present) GTEST_SKIP() << "this build lacks " << codec->library;
    const std::vector<uint8_t> data = CodecSamples(size_t(c.rowLength) * c.rows, c.rowLength);
    const size_t chunkBytes = size_t(c.rowLength) * c.rowsPerChunk;
    std::vector<tbtest::Bytes> chunks;
    tb::CodecRows rows{c.rowLength, c.rowsPerChunk, c.rows};
    for (size_t at = 0; at < data.size(); at += chunkBytes) {
        const tbtest::Bytes piece(data.begin() + ptrdiff_t(at),
                                  data.begin() + ptrdiff_t(std::min(data.size(), at + chunkBytes)));
        const uint32_t pieceRows = uint32_t(piece.size() / c.rowLength);
        switch (static_cast<tb::LibraryCompression>(c.compression)) {
        case tb::LibraryCompression::Jpeg:
            chunks.push_back(tbtest::JpegStream(piece, c.rowLength, pieceRows, 1, 90));
            rows.photometric = 1;
            rows.samplesPerPixel = 1;
            break;
        case tb::LibraryCompression::Webp:
            chunks.push_back(tbtest::WebpLossless(piece, c.rowLength / 3, pieceRows, 3));
            rows.samplesPerPixel = 3;
            break;
        case tb::LibraryCompression::Zstd:
            chunks.push_back(tbtest::ZstdStream(piece));
            break;
        case tb::LibraryCompression::Lzma:
            chunks.push_back(tbtest::XzStream(piece));
            break;
        default:
            chunks.push_back(tbtest::ZlibStream(piece));
            break;
        }
    }
    TempDir dir;
    const std::string path = dir.File("chunks");
    const tbtest::ChunkFile file = tbtest::WriteChunkFile(path, chunks);
    FileBlock block(path);
    ASSERT_EQ(tb::FileBlockOpen(block, tb::OPEN_READ), 0);
    // What a run without faults decodes: the samples themselves, but for JPEG's losses.
    const tbtest::Bytes clean =
        tbtest::RunCodecOn(codec->decode, block, file.offsets, file.byteCounts, rows, c.rows).rows;
    if (c.compression != uint16_t(tb::LibraryCompression::Jpeg)) {
        ASSERT_TRUE(clean == data);
    }
    ASSERT_EQ(clean.size(), data.size());
    tbtest::Bytes delivered;
    const Operation decode{
        [&] {
            const tbtest::CodecRun run = tbtest::RunCodecOn(codec->decode, block, file.offsets,
                                                            file.byteCounts, rows, c.rows);
            delivered = run.rows;
            return int32_t(run.result);
        },
        [&] { EXPECT_TRUE(delivered == clean); },
        [&](int32_t, bool) {
            ASSERT_LT(delivered.size(), clean.size());
            EXPECT_TRUE(std::equal(delivered.begin(), delivered.end(), clean.begin()));
        },
    };
    SweepAll(decode, {{Fault::Allocation, {ERR_NO_MEMORY}},
                      {Fault::Read, {ERR_BAD_FILE}},
                      {Fault::Lock, {ERR_BAD_FILE}},
                      {Fault::Seek, {ERR_BAD_FILE}}});
    EXPECT_EQ(tb::FileBlockClose(block), 0);
}

// Deflate and Zstandard both ways (small chunks decoded whole, chunks that stream past the
// input buffer), and each other codec.
INSTANTIATE_TEST_SUITE_P(Codecs, CodecSweep,
                         ::testing::Values(CodecSweepCase{"deflate_small_chunks", 8, 120, 4, 12},
                                           CodecSweepCase{"deflate_streamed", 32946, 30000, 3, 7},
                                           CodecSweepCase{"zstd_small_chunks", 50000, 120, 4, 12},
                                           CodecSweepCase{"zstd_streamed", 50000, 9000, 5, 12},
                                           CodecSweepCase{"lzma", 34925, 9000, 5, 12},
                                           CodecSweepCase{"jpeg", 7, 48, 16, 40},
                                           CodecSweepCase{"webp", 50001, 96, 8, 20}),
                         [](const ::testing::TestParamInfo<CodecSweepCase>& info) {
                             return std::string(info.param.name);
                         });
// ---- end of the library codecs' faults

} // namespace
