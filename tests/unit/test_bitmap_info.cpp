// GetBitmapInfo end to end through host file blocks: the record filled on every path, a file
// the host left open closed for the parse and reopened afterwards, and failures injected into
// every allocation, lock and read on the way.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hostio/file_blocks.h"
#include "hostio/platform.h"
#include "tests/support/test_support.h"
#include "tests/support/tiff_bytes.h"

namespace {

using tbtest::TiffBytes;

std::vector<uint8_t> GoodFile(bool big = false) {
    TiffBytes t(big);
    t.Short(256, 123).Long(257, 45).Short(258, 8).Short(259, 1).Short(262, 1);
    t.Add(273, 4, {200}).Add(279, 4, {123 * 45});
    std::vector<uint8_t> bytes = t.Build();
    bytes.resize(200 + 123 * 45, 0x55);
    return bytes;
}

struct Outcome {
    int32_t result;
    InfoRecord record;
};

Outcome Probe(HostFileBlock block, bool twin = false) {
    Outcome o{0, {111, 222, 333}}; // replaced on every path
    o.result = twin ? GETBITMAPINFO(block, &o.record) : GetBitmapInfo(block, &o.record);
    return o;
}

void ExpectRecord(const InfoRecord& r, uint16_t width, uint16_t height, uint16_t depth) {
    EXPECT_EQ(r.Width, width);
    EXPECT_EQ(r.Height, height);
    EXPECT_EQ(r.Depth, depth);
}

TEST(GetBitmapInfo, FillsTheRecordOnEveryPath) {
    const std::vector<uint8_t> good = GoodFile();
    std::vector<uint8_t> version43 = good;
    version43[2] = 43;
    std::vector<uint8_t> manyEntries = TiffBytes().Short(256, 5).Build();
    manyEntries[8] = uint8_t(2731 & 0xFF);
    manyEntries[9] = uint8_t(2731 >> 8);
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes; // empty name of a file not written: missing
        bool missing;
        int32_t result;
        uint16_t width, height, depth;
    };
    const Case cases[] = {
        {"missing", {}, true, ERR_OPEN_READ, 0, 0, 0},
        {"five_bytes", std::vector<uint8_t>(good.begin(), good.begin() + 5), false, ERR_BAD_FILE, 0,
         0, 0},
        {"version_43", version43, false, ERR_BAD_FILE, 0, 0, 0},
        {"too_many_entries", manyEntries, false, ERR_NO_MEMORY, 0, 0, 0},
        {"good", good, false, 0, 123, 45, 8},
        {"big_endian_twin", GoodFile(true), false, 0, 123, 45, 8},
        {"empty_directory", TiffBytes().Build(), false, ERR_BAD_FILE, 0, 0, 1},
        // The parse stops at the bad entry: what came before it stays, the depth is set.
        {"bad_entry_mid_way", TiffBytes().Short(256, 30).Short(258, 4).Add(257, 3, {1, 2}).Build(),
         false, ERR_BAD_FILE, 30, 0, 8},
        // Four samples give four values, all read: without strips the file is refused.
        {"four_bits_per_sample_values",
         TiffBytes().Short(256, 30).Short(257, 20).Add(258, 3, {8, 8, 8, 8}).Short(277, 4).Build(),
         false, ERR_BAD_FILE, 30, 20, 8},
        {"four_bits_per_sample_values_of_one_sample",
         TiffBytes()
             .Short(256, 30)
             .Short(257, 20)
             .Add(258, 3, {8, 8, 8, 8})
             .Add(273, 4, {8})
             .Build(),
         false, ERR_BAD_FILE, 30, 20, 8},
        {"refused_bilevel_jpeg",
         TiffBytes().Short(256, 7).Short(257, 3).Short(259, 7).Add(273, 4, {8}).Build(), false,
         ERR_UNSUPPORTED_BILEVEL, 7, 3, 1},
        {"refused_rgb_fax",
         TiffBytes()
             .Short(256, 7)
             .Short(257, 3)
             .Add(258, 3, {8, 8, 8})
             .Short(259, 2)
             .Short(262, 2)
             .Add(273, 4, {8})
             .Short(277, 3)
             .Short(284, 2)
             .Build(),
         false, ERR_UNSUPPORTED_RGB, 7, 3, 24},
    };
    tbtest::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.File(std::string(c.name) + ".tif");
        if (!c.missing) tbtest::WriteFile(path, c.bytes);
        tbtest::FileBlock block(path);
        for (bool twin : {false, true}) {
            const Outcome o = Probe(block, twin);
            EXPECT_EQ(o.result, c.result) << (twin ? "GETBITMAPINFO" : "GetBitmapInfo");
            ExpectRecord(o.record, c.width, c.height, c.depth);
            EXPECT_EQ(block.FileHandle(), -1) << "a closed file stays closed";
        }
        EXPECT_EQ(GetBitmapInfo(block, nullptr), c.result) << "no record to fill";
    }
}

// A file the host left open is closed (the filter's own open asks for exclusive access, so
// it could not parse otherwise), and is open again afterwards, at its start, whatever the
// parse gave.
TEST(GetBitmapInfo, ReopensAFileTheHostLeftOpen) {
    tbtest::TempDir dir;
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        int32_t result;
    } cases[] = {
        {"good", GoodFile(), 0},
        {"not_tiff", std::vector<uint8_t>(64, 'x'), ERR_BAD_FILE},
        {"refused", TiffBytes().Short(256, 7).Short(259, 7).Add(273, 4, {8}).Build(),
         ERR_UNSUPPORTED_BILEVEL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.File(std::string(c.name) + ".tif");
        tbtest::WriteFile(path, c.bytes);
        tbtest::FileBlock block(path);
        ASSERT_EQ(tb::FileBlockOpen(block, tb::OPEN_READ), 0);
        ASSERT_EQ(tb::FileBlockSeek(block, 5, 0), 0);
        const int32_t hostHandle = block.FileHandle();
        ASSERT_NE(hostHandle, -1);
        const Outcome o = Probe(block);
        EXPECT_EQ(o.result, c.result);
        if (c.result == 0) ExpectRecord(o.record, 123, 45, 8);
        ASSERT_NE(block.FileHandle(), -1);
        EXPECT_EQ(tb::FileBlockTell(block), 0);
        uint8_t first[2] = {};
        EXPECT_EQ(tb::FileBlockRead(block, first, 2), 2);
        EXPECT_EQ(first[0], c.bytes[0]);
        EXPECT_EQ(tb::FileBlockClose(block), 0);
    }
}

// A host handle that cannot be closed stops the probe with the close's code; the record
// keeps the defaults, and the handle, still the host's, is not replaced by a new one.
TEST(GetBitmapInfo, CloseFailureIsReported) {
    tbtest::TempDir dir;
    const std::string path = dir.File("t.tif");
    tbtest::WriteFile(path, GoodFile());
    tbtest::FileBlock block(path);
    block.SetFileHandle(987654);
    const Outcome o = Probe(block);
    EXPECT_EQ(o.result, ERR_IO);
    ExpectRecord(o.record, 0, 0, 0);
    EXPECT_EQ(block.FileHandle(), 987654);
    block.SetFileHandle(-1);
}

// Each allocation and file read on the way fails in turn. The probe never reports a failure
// as success, never leaks memory or a handle, fills the record, and leaves the host's file as
// it found it whenever it answers 0. A failed lock of the block is only required not to
// crash, leak memory or report success with a wrong record: a block that cannot be locked to
// be closed keeps its handle, and nothing is opened over it.
TEST(GetBitmapInfo, InjectedFailuresOnEveryStep) {
    tbtest::TempDir dir;
    enum Kind { ALLOCATION, LOCK, READ };
    for (Kind kind : {ALLOCATION, LOCK, READ}) {
        for (bool hostOpen : {false, true}) {
            // The probe makes fewer than 40 calls of each kind.
            for (uint32_t n = 1; n <= 40; ++n) {
                SCOPED_TRACE(::testing::Message()
                             << "kind " << kind << " open " << hostOpen << " n " << n);
                // A fresh file each time, so a handle lost under a failed lock holds no other.
                const std::string path = dir.File(tbtest::Concat(
                    "t", std::to_string(kind), std::to_string(hostOpen), std::to_string(n)));
                tbtest::WriteFile(path, GoodFile(true));
                tbtest::FileBlock block(path);
                if (hostOpen) {
                    ASSERT_EQ(tb::FileBlockOpen(block, tb::OPEN_READ), 0);
                }
                const size_t live = tb::platform::GetMemoryCounters().liveBytes;
                tb::platform::FaultPlan plan;
                (kind == ALLOCATION ? plan.failAllocation
                 : kind == LOCK     ? plan.failLock
                                    : plan.failRead) = n;
                tb::platform::SetFaultPlan(plan);
                const Outcome o = Probe(block);
                tb::platform::ClearFaultPlan();
                EXPECT_EQ(tb::platform::GetMemoryCounters().liveBytes, live);
                EXPECT_NE(o.record.Width, 111) << "record not filled";
                if (n == 40) {
                    EXPECT_EQ(o.result, 0) << "the sweep must pass the probe's last call";
                }
                if (o.result == 0) {
                    ExpectRecord(o.record, 123, 45, 8);
                } else {
                    EXPECT_LT(o.result, 0);
                }
                if (kind == LOCK) {
                    if (block.FileHandle() != -1) tb::FileBlockClose(block);
                    continue;
                }
                if (o.result == 0) {
                    EXPECT_EQ(block.FileHandle() != -1, hostOpen);
                }
                if (block.FileHandle() != -1) {
                    EXPECT_EQ(tb::FileBlockClose(block), 0);
                }
                // No handle was lost on the way: the file opens exclusively again.
                tbtest::FileBlock other(path);
                ASSERT_EQ(tb::FileBlockOpen(other, tb::OPEN_READ), 0) << "a handle leaked";
                tb::FileBlockClose(other);
            }
        }
    }
}

} // namespace
