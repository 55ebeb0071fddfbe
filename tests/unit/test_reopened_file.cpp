// The file of a read is opened by its name more than once: by the parse, for the decode, and
// again for the colour map; and a file the host left open is closed first and opened again at
// the end. The colour map must come from the file whose pixels were placed, no open may take
// the place of the host's handle that a failed close left in the block, and a failed close of
// the filter's own opens leaves no handle in the block.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <atomic>
#include <unistd.h>

#include "hostio/file_blocks.h"
#include "hostio/platform.h"
#include "interface/host_records.h"
#include "tests/oracle/read_check.h"
#include "tests/support/tiff_oracle.h"
#include "tests/support/test_support.h"

namespace {

using tbtest::FileBlock;
using tbtest::TempDir;
using tbtest::TestBitmap;

size_t OpenDescriptors() {
    size_t n = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        (void)entry;
        ++n;
    }
    return n;
}

bool IsOpen(int32_t handle) {
    return handle >= 0 && ::fcntl(handle, F_GETFD) != -1;
}

// A 4-bit palette image or an 8-bit grey one, each colour map seeded apart.
void MakeImage(const std::string& path, bool palette, uint32_t seed) {
    tbtest::TiffRecipe recipe = tbtest::MakeRecipe(21, 13, palette ? 4 : 8, 1, palette ? 3 : 1, 1);
    recipe.rowsPerStrip = 4;
    if (palette) recipe.colorMap = tbtest::MakeColorMap(4, seed);
    tbtest::WriteTiff(
        path, recipe,
        tbtest::MakeRows(tbtest::Pattern::Photo, 21, 13, recipe.bitsPerSample, 1, seed));
}

// What the host's progress function does during the decode, once, at its first call: the
// decode has the file open by then, and the colour map step opens it by name afterwards.
std::function<void()>& DuringDecode() {
    static std::function<void()> action;
    return action;
}

int16_t TB_CALL ActOnce(int32_t, int32_t) {
    if (DuringDecode()) {
        DuringDecode()();
        DuringDecode() = nullptr;
    }
    return 0;
}

struct ReadOutcome {
    int32_t result;
    std::vector<uint8_t> before;
};

ReadOutcome ReadWithAction(const std::string& path, TestBitmap& bitmap,
                           std::function<void()> action) {
    for (RgbQuad& q : bitmap.palette)
        q = RgbQuad{1, 2, 3, 4};
    bitmap.desc.Colors = 77;
    bitmap.desc.TypeFlags = 0x40;
    ReadOutcome o{0, bitmap.pixels};
    DuringDecode() = std::move(action);
    ProgressRecord record{&ActOnce, 0};
    FileBlock block(path);
    o.result = ReadBitmap(block, &bitmap.desc, &record);
    EXPECT_EQ(DuringDecode(), nullptr) << "the progress function was never called";
    DuringDecode() = nullptr;
    EXPECT_EQ(block.FileHandle(), -1);
    return o;
}

// A file replaced or changed between the decode and the colour map: the read fails with -576,
// the rows placed from the decoded file stay, and the palette, Colors and TypeFlags are the
// host's. A file left as it was, or only renamed and back, reads with its own colours.
TEST(ReopenedFile, TheColourMapComesOnlyFromTheDecodedFile) {
    TempDir dir;
    const std::string path = dir.File("image.tif"), other = dir.File("other.tif"),
                      aside = dir.File("aside.tif");
    struct Case {
        const char* name;
        bool palette;
        std::function<void()> action;
        int32_t result;
        bool samePixels = true; // false: the decode itself read some of the new bytes
    };
    const auto setTime = [](const std::string& name, time_t seconds) {
        const struct timespec times[2] = {{0, UTIME_OMIT}, {seconds, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, name.c_str(), times, 0), 0);
    };
    const Case cases[] = {
        {"left alone", true, [] {}, 0},
        {"renamed away and back", true,
         [&] {
             ASSERT_EQ(std::rename(path.c_str(), aside.c_str()), 0);
             ASSERT_EQ(std::rename(aside.c_str(), path.c_str()), 0);
         },
         0},
        {"another palette image renamed over it", true,
         [&] {
             MakeImage(other, true, 99);
             ASSERT_EQ(std::rename(other.c_str(), path.c_str()), 0);
         },
         ERR_BAD_FILE},
        {"a copy of itself renamed over it", true,
         [&] {
             std::filesystem::copy_file(path, other);
             ASSERT_EQ(std::rename(other.c_str(), path.c_str()), 0);
         },
         ERR_BAD_FILE},
        {"rewritten in place with other colours", true,
         [&] {
             MakeImage(other, true, 99);
             tbtest::WriteFile(path, tbtest::ReadFile(other)); // the same file, truncated
             setTime(path, 1000);
         },
         ERR_BAD_FILE, false},
        {"only its time changed", true, [&] { setTime(path, 2000); }, ERR_BAD_FILE},
        {"a grey image replaced by a palette image", false,
         [&] {
             MakeImage(other, true, 99);
             ASSERT_EQ(std::rename(other.c_str(), path.c_str()), 0);
         },
         ERR_BAD_FILE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MakeImage(path, c.palette, 5);
        const tbtest::ExpectedBitmap expected = tbtest::ExpectedFor(path);
        const tbtest::LibtiffImage original = tbtest::ReadWithLibtiff(path);
        TestBitmap bitmap(30, 20, 8, 0x3C);
        bitmap.SetArea(2, 1, 29, 19);
        const ReadOutcome o = ReadWithAction(path, bitmap, c.action);
        EXPECT_EQ(o.result, c.result);
        // The decoded file's rows are placed either way.
        if (c.samePixels) {
            EXPECT_EQ(tbtest::CheckPlacement(expected, bitmap, o.before), "");
        }
        if (c.result == 0) {
            ASSERT_EQ(bitmap.desc.Colors, 16);
            for (size_t i = 0; i < 16; ++i)
                EXPECT_EQ(bitmap.palette[i].rgbRed, original.colorMap[i] >> 8) << i;
            EXPECT_EQ(bitmap.desc.TypeFlags, 0x40);
        } else {
            EXPECT_EQ(bitmap.desc.Colors, 77);
            EXPECT_EQ(bitmap.desc.TypeFlags, 0x40);
            for (const RgbQuad& q : bitmap.palette) {
                ASSERT_EQ(std::memcmp(&q, "\x01\x02\x03\x04", 4), 0);
            }
        }
        std::filesystem::remove(path);
        std::filesystem::remove(other);
    }
}

// ReadBitmap on a file the host left open, with each close of the read failing in turn: the
// first is the host's own handle, the later ones the read's. A close that fails ends the read
// with -50; the handle it could not close stays in the block, open, and nothing is opened over
// it, so no descriptor is lost; the colour table stays the host's. When every close succeeds,
// the host has its file open again.
TEST(ReopenedFile, AHandleThatCouldNotBeClosedIsKeptNotOpenedOver) {
    TempDir dir;
    const std::string path = dir.File("image.tif");
    MakeImage(path, true, 7);
    const tbtest::ExpectedBitmap expected = tbtest::ExpectedFor(path);
    FileBlock block(path);
    uint32_t closes = 0;
    for (uint32_t n = 1;; ++n) {
        SCOPED_TRACE("close " + std::to_string(n) + " fails");
        ASSERT_LT(n, 20u);
        ASSERT_EQ(tb::FileBlockOpen(block, tb::OPEN_READ), 0);
        const int32_t hostHandle = block.FileHandle();
        const size_t descriptors = OpenDescriptors();
        TestBitmap bitmap(30, 20, 8, 0x3C);
        for (RgbQuad& q : bitmap.palette)
            q = RgbQuad{1, 2, 3, 4};
        bitmap.desc.Colors = 77;
        const std::vector<uint8_t> before = bitmap.pixels;
        ProgressRecord record{nullptr, 0};
        tb::platform::SetFaultPlan({.failClose = n});
        const int32_t result = ReadBitmap(block, &bitmap.desc, &record);
        closes = uint32_t(tb::platform::GetFaultCalls().closes);
        tb::platform::ClearFaultPlan();

        // The host's file is open in the block afterwards: under its own handle when closing
        // it failed, else opened again (a failed close of the read's own opens let go of them).
        const int32_t held = block.FileHandle();
        EXPECT_TRUE(IsOpen(held));
        EXPECT_EQ(OpenDescriptors(), descriptors) << "a descriptor was lost or left over";
        if (n == 1) {
            EXPECT_EQ(held, hostHandle) << "the host's handle is kept";
        }
        if (closes < n) {
            EXPECT_EQ(result, 0);
            EXPECT_EQ(tbtest::CheckPlacement(expected, bitmap, before), "");
            EXPECT_EQ(bitmap.desc.Colors, 16);
        } else {
            EXPECT_EQ(result, ERR_IO);
            EXPECT_EQ(bitmap.desc.Colors, 77);
            EXPECT_EQ(std::memcmp(&bitmap.palette[0], "\x01\x02\x03\x04", 4), 0);
        }
        ASSERT_EQ(tb::FileBlockClose(block), 0);
        if (closes < n) break;
    }
    // The host's close, the parse's, the decode's, and the colour map's parse and read.
    EXPECT_EQ(closes, 5u);
}

// A file the host did not leave open: whichever of the read's own closes fails, the read
// answers -50 and the block holds no handle afterwards, so the next read (and write) of the
// block does not take one for a file the host opened.
TEST(ReopenedFile, AFailedCloseOfTheReadsOwnOpenLeavesNoHandle) {
    TempDir dir;
    const std::string path = dir.File("image.tif");
    MakeImage(path, true, 9);
    const tbtest::ExpectedBitmap expected = tbtest::ExpectedFor(path);
    FileBlock block(path);
    for (uint32_t n = 1; n <= 4; ++n) {
        SCOPED_TRACE("close " + std::to_string(n) + " fails");
        const size_t descriptors = OpenDescriptors();
        TestBitmap bitmap(30, 20, 8, 0x3C);
        ProgressRecord record{nullptr, 0};
        tb::platform::SetFaultPlan({.failClose = n});
        EXPECT_EQ(ReadBitmap(block, &bitmap.desc, &record), ERR_IO);
        EXPECT_EQ(tb::platform::GetFaultCalls().closes, n);
        tb::platform::ClearFaultPlan();
        EXPECT_EQ(block.FileHandle(), -1);
        EXPECT_EQ(OpenDescriptors(), descriptors) << "a descriptor was left open";
        TestBitmap again(30, 20, 8, 0x3C);
        const std::vector<uint8_t> before = again.pixels;
        ASSERT_EQ(ReadBitmap(block, &again.desc, &record), 0);
        EXPECT_EQ(tbtest::CheckPlacement(expected, again, before), "");
        EXPECT_EQ(block.FileHandle(), -1);
    }
}

// A write whose final close fails answers -503, deletes the file it wrote and leaves no handle
// in the block; so does a write whose new file could not be closed after its creation (-510).
TEST(ReopenedFile, AFailedCloseOfAWriteLeavesNeitherFileNorHandle) {
    TempDir dir;
    const std::string path = dir.File("out.tif");
    TestBitmap bitmap(40, 12, 8, 0x55);
    FileBlock block(path);
    ProgressRecord record{nullptr, 0};
    tb::platform::SetFaultPlan({});
    ASSERT_EQ(WriteBitmap(&bitmap.desc, block, &record), 0);
    const uint64_t closes = tb::platform::GetFaultCalls().closes;
    tb::platform::ClearFaultPlan();
    ASSERT_EQ(closes, 2u); // the create's, then the write's own
    for (const auto& [n, code] :
         {std::pair{2u, int32_t(ERR_WRITE_FAILED)}, std::pair{1u, int32_t(ERR_OPEN_WRITE)}}) {
        SCOPED_TRACE(n);
        const size_t descriptors = OpenDescriptors();
        tb::platform::SetFaultPlan({.failClose = n});
        EXPECT_EQ(WriteBitmap(&bitmap.desc, block, &record), code);
        tb::platform::ClearFaultPlan();
        EXPECT_EQ(block.FileHandle(), -1);
        EXPECT_EQ(OpenDescriptors(), descriptors) << "a descriptor was left open";
        if (code == ERR_WRITE_FAILED) {
            EXPECT_FALSE(tbtest::FileExists(path));
        }
    }
    ASSERT_EQ(WriteBitmap(&bitmap.desc, block, &record), 0);
    EXPECT_TRUE(tbtest::FileExists(path));
}

// The name comes to name another file just before each of the read's opens by name in turn:
// the parse's (the other file is read whole), the decode's (its strips would be read with the
// first file's tags) and the colour map's. Only the first reads the other file, and rightly;
// the others fail with -576 and leave the colour table alone.
TEST(ReopenedFile, AFileReplacedBeforeAnyOpenOfTheReadIsNoticed) {
    TempDir dir;
    const std::string a = dir.File("a.tif"), b = dir.File("b.tif"), path = dir.File("image.tif");
    MakeImage(a, true, 4);
    // The other file's strips are PackBits: read with the first file's tags, their bytes would
    // make rows of other pixels.
    tbtest::TiffRecipe recipe = tbtest::MakeRecipe(21, 13, 4, 1, 3, 32773);
    recipe.rowsPerStrip = 1;
    recipe.colorMap = tbtest::MakeColorMap(4, 5);
    tbtest::WriteTiff(path + ".b", recipe,
                      tbtest::MakeRows(tbtest::Pattern::Noise, 21, 13, 4, 1, 6));
    std::filesystem::rename(path + ".b", b);
    const tbtest::ExpectedBitmap expectedB = tbtest::ExpectedFor(b);
    struct Swap {
        uint64_t atOpen;
        std::string from, to;
    };
    static thread_local Swap* swap = nullptr;
    for (uint64_t open = 1; open <= 3; ++open) {
        SCOPED_TRACE("replaced before open " + std::to_string(open));
        std::filesystem::copy_file(a, path, std::filesystem::copy_options::overwrite_existing);
        Swap s{open, b, path};
        swap = &s;
        tb::platform::FaultPlan plan;
        plan.beforeOpen = [](void*, uint64_t call) {
            if (swap != nullptr && call == swap->atOpen) {
                const std::string staged = swap->to + ".staged";
                std::filesystem::copy_file(swap->from, staged);
                ::rename(staged.c_str(), swap->to.c_str());
            }
        };
        TestBitmap bitmap(21, 13, 8, 0x3C);
        for (RgbQuad& q : bitmap.palette)
            q = RgbQuad{1, 2, 3, 4};
        bitmap.desc.Colors = 77;
        const std::vector<uint8_t> before = bitmap.pixels;
        ProgressRecord record{nullptr, 0};
        FileBlock block(path);
        tb::platform::SetFaultPlan(plan);
        const int32_t result = ReadBitmap(block, &bitmap.desc, &record);
        tb::platform::ClearFaultPlan();
        swap = nullptr;
        if (open == 1) {
            EXPECT_EQ(result, 0);
            EXPECT_EQ(tbtest::CheckPlacement(expectedB, bitmap, before), "");
            EXPECT_EQ(bitmap.desc.Colors, 16);
        } else {
            EXPECT_EQ(result, ERR_BAD_FILE);
            EXPECT_EQ(bitmap.desc.Colors, 77);
            EXPECT_EQ(std::memcmp(&bitmap.palette[0], "\x01\x02\x03\x04", 4), 0);
        }
        if (open == 2) {
            EXPECT_EQ(bitmap.pixels, before) << "rows of the other file's strips were placed";
        }
        EXPECT_EQ(block.FileHandle(), -1);
    }
}

// The name is swapped between two files again and again (by rename, as an editor saves) while
// reads go on: every read that answers 0 placed exactly one file's pixels; the others fail
// with -576, never with one file's tags read over the other's strips. The two files have the
// same size and different strip layouts, so that mixed reads would place other pixels.
TEST(ReopenedFile, AFileSwappedByRenameWhileItIsReadIsNeverMixedUp) {
    TempDir dir;
    const std::string a = dir.File("a.tif"), b = dir.File("b.tif"), path = dir.File("image.tif");
    for (const auto& [name, rowsPerStrip, seed] : {std::tuple{a, 4u, 3u}, std::tuple{b, 1u, 8u}}) {
        tbtest::TiffRecipe recipe = tbtest::MakeRecipe(64, 40, 8, 1, 1, 1);
        recipe.rowsPerStrip = rowsPerStrip;
        tbtest::WriteTiff(name, recipe,
                          tbtest::MakeRows(tbtest::Pattern::Noise, 64, 40, 8, 1, seed));
    }
    const tbtest::ExpectedBitmap expectedA = tbtest::ExpectedFor(a);
    const tbtest::ExpectedBitmap expectedB = tbtest::ExpectedFor(b);
    ASSERT_NE(expectedA.rows, expectedB.rows);
    ASSERT_EQ(::link(a.c_str(), path.c_str()), 0);

    std::atomic<bool> stop{false};
    std::thread swapper([&] {
        const std::string staged = dir.File("staged.tif");
        for (uint32_t i = 0; !stop.load(); ++i) {
            ::link((i % 2 ? a : b).c_str(), staged.c_str());
            ::rename(staged.c_str(), path.c_str());
        }
    });
    uint32_t placed = 0, refused = 0;
    for (int round = 0; round < 1000; ++round) {
        TestBitmap bitmap(64, 40, 8, 0x3C);
        const std::vector<uint8_t> before = bitmap.pixels;
        ProgressRecord record{nullptr, 0};
        FileBlock block(path);
        const int32_t result = ReadBitmap(block, &bitmap.desc, &record);
        if (result == ERR_BAD_FILE) {
            ++refused;
            continue;
        }
        ASSERT_EQ(result, 0) << "round " << round;
        ++placed;
        const bool isA = tbtest::CheckPlacement(expectedA, bitmap, before).empty();
        const bool isB = tbtest::CheckPlacement(expectedB, bitmap, before).empty();
        ASSERT_TRUE(isA || isB) << "round " << round << ": pixels of neither file";
    }
    stop = true;
    swapper.join();
    EXPECT_GT(placed + refused, 0u);
}

} // namespace
