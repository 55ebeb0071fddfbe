// Host file blocks and sized blocks: every operation's result, LastError and FileHandle,
// including each failure path, driven by a real condition or by the platform's fault plan.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <memory>
#include <numeric>
#include <string>
#include <unistd.h>

#include "hostio/file_blocks.h"
#include "hostio/platform.h"
#include "tests/support/test_support.h"

namespace {

namespace pf = tb::platform;
using tbtest::FileBlock;
using tbtest::FileExists;
using tbtest::ReadFile;
using tbtest::TempDir;
using tbtest::WriteFile;

// Holds a fault plan for one C++ scope. The plan is set through platform-wide calls, not through a
// block, so it acts on whatever platform call comes next. The destructor clears it even when an
// ASSERT leaves the test early, so a fault cannot leak into the next test.
struct FaultScope {
    explicit FaultScope(const pf::FaultPlan& plan) { pf::SetFaultPlan(plan); }
    ~FaultScope() { pf::ClearFaultPlan(); }
};

// The field is reached through a locked pointer that is not checked for null, so use this on
// blocks long enough for their fields and not while a lock fault is armed. Tests seed a value with
// it that the operation under test would not produce.
void SetLastError(HostFileBlock block, int16_t value) {
    TbLockFileBlock(block)->LastError = value;
    TbUnlockFileBlock(block);
}

int16_t LastErrorOf(HostFileBlock block) {
    // The value is copied out while the block is locked; the pointer must not be used once the
    // block is unlocked.
    const int16_t value = TbLockFileBlock(block)->LastError;
    TbUnlockFileBlock(block);
    return value;
}

// Byte i holds i % 256, because the uint8_t counter wraps: byte 300 is 44. Data read from the
// wrong position therefore shows up as different values, unless the shift is a multiple of 256.
std::vector<uint8_t> Counting(size_t n) {
    std::vector<uint8_t> bytes(n);
    std::iota(bytes.begin(), bytes.end(), uint8_t(0));
    return bytes;
}

bool IsOpenDescriptor(int32_t fd) {
    // F_GETFD asks for the descriptor's flags and changes nothing; it fails with -1 when the
    // number does not name an open descriptor.
    return fcntl(fd, F_GETFD) != -1;
}

TEST(FileBlockOpen, ModesGrantTheirAccessAndCloseLeavesTheBlockClosed) {
    TempDir dir;
    const std::string path = dir.File("modes");
    struct Case {
        int16_t mode;
        // A refused read and a refused write differ: reading a block opened for writing gives
        // ERR_IO, writing one opened for reading gives ERR_PERMISSION.
        int16_t readResult, writeResult;
    };
    // Mode 3 and every value other than 1 and 2 open for reading and writing.
    const Case cases[] = {
        {1, 1, ERR_PERMISSION}, {2, ERR_IO, 1}, {3, 1, 1}, {0, 1, 1}, {7, 1, 1}, {-1, 1, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        // The file is rewritten for each mode, since the previous case may have replaced its first
        // byte with 0x11.
        WriteFile(path, {0xAB, 0xCD});
        FileBlock block(path);
        ASSERT_EQ(tb::FileBlockOpen(block, c.mode), 0);
        EXPECT_EQ(block.LastError(), 0);
        // Kept in a local because closing sets the block's own field to -1, and the descriptor
        // must still be tested afterwards.
        const int32_t handle = block.FileHandle();
        ASSERT_GE(handle, 0);
        uint8_t byte = 0;
        EXPECT_EQ(tb::FileBlockRead(block, &byte, 1), c.readResult);
        // A read that succeeded has moved the position to 1. Going back to 0 makes the write land
        // on the first byte, which is the one compared at the end.
        EXPECT_EQ(tb::FileBlockSeek(block, 0, 0), 0);
        const uint8_t one = 0x11;
        EXPECT_EQ(tb::FileBlockWrite(block, &one, 1), c.writeResult);
        EXPECT_EQ(tb::FileBlockClose(block), 0);
        EXPECT_EQ(block.FileHandle(), -1);
        EXPECT_FALSE(IsOpenDescriptor(handle));
        // Proves the write result against the disk: mode 1 must leave 0xAB, while the other modes
        // must have stored 0x11.
        EXPECT_EQ(ReadFile(path)[0], c.writeResult == 1 ? 0x11 : 0xAB);
    }
}

TEST(FileBlockOpen, FailureStoresMinusOneAndMinus43) {
    TempDir dir;
    const std::string present = dir.File("present");
    WriteFile(present, {1});
    FileBlock holder(present);
    // This open stays in force through the loop below and is what makes the first path there fail.
    ASSERT_EQ(tb::FileBlockOpen(holder, tb::OPEN_READ), 0);
    // The file already open through another block, a missing file, a folder.
    for (const std::string& path : {present, dir.File("missing"), dir.path()}) {
        SCOPED_TRACE(path);
        FileBlock block(path);
        block.SetFileHandle(4242); // a stale handle is dropped, not kept
        EXPECT_EQ(tb::FileBlockOpen(block, tb::OPEN_READ_WRITE), ERR_FILE_NOT_FOUND);
        EXPECT_EQ(block.LastError(), ERR_FILE_NOT_FOUND);
        EXPECT_EQ(block.FileHandle(), -1);
    }
    EXPECT_EQ(tb::FileBlockClose(holder), 0);
    // The same path opens once the holder has closed, so the earlier refusal came from the holder
    // and closing lifts it.
    FileBlock again(present);
    EXPECT_EQ(tb::FileBlockOpen(again, tb::OPEN_READ), 0);
}

TEST(FileBlockClose, ClosedBlockSucceedsWithoutASystemCall) {
    TempDir dir;
    FileBlock block(dir.File("never-opened"));
    // Seeded with an error so that the 0 expected below has to be written by the close itself.
    SetLastError(block, ERR_IO);
    errno = EXDEV; // a close attempted on -1 would leave EBADF here
    EXPECT_EQ(tb::FileBlockClose(block), 0);
    EXPECT_EQ(errno, EXDEV);
    EXPECT_EQ(block.LastError(), 0);
    EXPECT_EQ(block.FileHandle(), -1);
}

TEST(FileBlockClose, RefusedCloseKeepsTheHandleAndGivesMinus50) {
    TempDir dir;
    FileBlock block(dir.File("x"));
    block.SetFileHandle(987654); // no such descriptor
    EXPECT_EQ(tb::FileBlockClose(block), ERR_IO);
    EXPECT_EQ(block.LastError(), ERR_IO);
    EXPECT_EQ(block.FileHandle(), 987654);
    // Puts the block back in its closed state, so the invented number does not stay behind as its
    // handle.
    block.SetFileHandle(-1);
}

TEST(FileBlockRead, CountsPositionsAndEndOfFile) {
    TempDir dir;
    const std::string path = dir.File("sixty");
    const std::vector<uint8_t> content = Counting(60);
    WriteFile(path, content);
    FileBlock block(path);
    ASSERT_EQ(tb::FileBlockOpen(block, tb::OPEN_READ), 0);
    // One read: where it starts, how much is asked, the returned count or error, and the position
    // afterwards. The position moves by the bytes delivered: from 20, asking 100 of a 60-byte file
    // returns 40 and ends at 60.
    struct Case {
        int32_t position, count;
        int16_t result;
        int32_t after;
    };
    const Case cases[] = {
        {0, 0, 0, 0},                   // nothing asked, nothing read
        {60, 0, 0, 60},                 // also at the end of the file
        {60, 1, ERR_END_OF_FILE, 60},   // at the end
        {75, 5, ERR_END_OF_FILE, 75},   // past the end
        {20, 100, 40, 60},              // fewer left than asked is no failure
        {59, 1, 1, 60},                 // the last byte
        {0, 0x10005, 5, 5},             // only the low 16 bits of the count
        {0, 0x10000, 0, 0},             // whose low 16 bits are 0
        {10, tb::MAX_TRANSFER, 50, 60}, // the largest transfer a caller asks for
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.position << " +" << c.count);
        ASSERT_EQ(tb::FileBlockSeek(block, c.position, 0), 0);
        SetLastError(block, ERR_DISK_FULL); // every read sets LastError afresh
        // One byte longer than the largest transfer, so buffer[got] is a valid index in every
        // case. The filler 0xEE does not occur in the content, whose bytes run from 0 to 59.
        std::vector<uint8_t> buffer(tb::MAX_TRANSFER + 1, 0xEE);
        EXPECT_EQ(tb::FileBlockRead(block, buffer.data(), c.count), c.result);
        // A successful read stores 0 here, not its count; only the return value carries the count.
        EXPECT_EQ(block.LastError(), c.result < 0 ? c.result : 0);
        EXPECT_EQ(tb::FileBlockTell(block), c.after);
        // An error counts as zero bytes delivered, which makes the last check below look at
        // buffer[0] and prove the buffer was left alone.
        const size_t got = c.result > 0 ? size_t(c.result) : 0;
        EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + got, content.begin() + c.position));
        // The first byte after the delivered data must still be filler. For the count 0x10005 this
        // shows that exactly 5 bytes were stored.
        EXPECT_EQ(buffer[got], 0xEE);
    }
}

TEST(FileBlockRead, RefusedReadsGiveMinus50) {
    TempDir dir;
    const std::string path = dir.File("data");
    WriteFile(path, Counting(10));
    uint8_t buffer[4];
    FileBlock closed(path);
    EXPECT_EQ(tb::FileBlockRead(closed, buffer, 4), ERR_IO);
    EXPECT_EQ(closed.LastError(), ERR_IO);

    FileBlock block(path);
    ASSERT_EQ(tb::FileBlockOpen(block, tb::OPEN_READ), 0);
    // The number picks which read fails, counted from the moment the plan is set. With 1, the
    // first read below is refused and the second goes through, showing that a refusal does not
    // disable the block.
    FaultScope faults({.failRead = 1});
    EXPECT_EQ(tb::FileBlockRead(block, buffer, 4), ERR_IO);
    EXPECT_EQ(block.LastError(), ERR_IO);
    EXPECT_EQ(tb::FileBlockRead(block, buffer, 4), 4);
    EXPECT_EQ(block.LastError(), 0);
}

// A vectored read through a block: the bytes that arrived, -39 when none did because the file
// ends, -50 when the system or the fault plan refuses it (nothing stored), each left in
// LastError; nothing asked reads nothing.
TEST(FileBlockReadSpans, CountsTheEndOfFileAndRefusals) {
    TempDir dir;
    const std::string path = dir.File("sixty");
    const std::vector<uint8_t> content = Counting(60);
    WriteFile(path, content);
    FileBlock block(path);
    ASSERT_EQ(tb::FileBlockOpen(block, tb::OPEN_READ), 0);
    struct Case {
        uint64_t offset;
        uint32_t first, second;
        int32_t result;
    };
    const Case cases[] = {
        {0, 10, 20, 30}, {50, 5, 20, 10}, {60, 1, 1, ERR_END_OF_FILE}, {90, 4, 0, ERR_END_OF_FILE},
        {10, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.offset << " +" << c.first << " +" << c.second);
        SetLastError(block, ERR_DISK_FULL);
        std::vector<uint8_t> one(c.first + 1, 0xEE), two(c.second + 1, 0xEE);
        const tb::platform::FileSpan spans[] = {{one.data(), c.first}, {two.data(), c.second}};
        EXPECT_EQ(tb::FileBlockReadSpans(block, c.offset, spans, 2), c.result);
        EXPECT_EQ(block.LastError(), c.result < 0 ? c.result : 0);
        const size_t got = c.result > 0 ? size_t(c.result) : 0;
        for (size_t i = 0; i < c.first + c.second; ++i) {
            const uint8_t v = i < c.first ? one[i] : two[i - c.first];
            EXPECT_EQ(v, i < got ? content[c.offset + i] : 0xEE) << i;
        }
    }
    {
        FaultScope faults({.failRead = 1});
        std::vector<uint8_t> buffer(8, 0xEE);
        const tb::platform::FileSpan span{buffer.data(), 8};
        EXPECT_EQ(tb::FileBlockReadSpans(block, 0, &span, 1), ERR_IO);
        EXPECT_EQ(block.LastError(), ERR_IO);
        EXPECT_EQ(buffer, std::vector<uint8_t>(8, 0xEE));
    }
    FileBlock closed(path);
    uint8_t byte = 0;
    const tb::platform::FileSpan span{&byte, 1};
    EXPECT_EQ(tb::FileBlockReadSpans(closed, 0, &span, 1), ERR_IO);
    EXPECT_EQ(closed.LastError(), ERR_IO);
}

TEST(FileBlockWrite, CountsShortWritesAndRefusals) {
    TempDir dir;
    const std::string path = dir.File("out");
    const std::vector<uint8_t> source = Counting(16);
    struct Case {
        const char* name;
        int32_t count;
        pf::FaultPlan faults;
        int16_t result;
        // Bytes found in the file afterwards, which the result does not always tell: a short write
        // of 8 reports ERR_DISK_FULL, yet 4 bytes stay on disk. The fault halves the count and
        // rounds down, so a write of 1 stores 0.
        size_t stored;
    };
    const Case cases[] = {
        {"whole", 8, {}, 8, 8},
        {"low 16 bits of the count", 0x10003, {}, 3, 3},
        {"nothing", 0, {}, 0, 0},
        {"refused", 8, {.failWrite = 1}, ERR_PERMISSION, 0},
        {"short", 8, {.shortWrite = 1}, ERR_DISK_FULL, 4},
        {"one byte short", 1, {.shortWrite = 1}, ERR_DISK_FULL, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starting from an empty file makes the final comparison cover the exact length as well as
        // the bytes.
        WriteFile(path, {});
        FileBlock block(path);
        ASSERT_EQ(tb::FileBlockOpen(block, tb::OPEN_READ_WRITE), 0);
        SetLastError(block, ERR_END_OF_FILE);
        {
            // The inner braces end the plan right after the write, so the close and the check of
            // the file run without faults.
            FaultScope faults(c.faults);
            EXPECT_EQ(tb::FileBlockWrite(block, source.data(), c.count), c.result);
        }
        EXPECT_EQ(block.LastError(), c.result < 0 ? c.result : 0);
        ASSERT_EQ(tb::FileBlockClose(block), 0);
        EXPECT_EQ(ReadFile(path), std::vector<uint8_t>(source.begin(), source.begin() + c.stored));
    }
    FileBlock closed(path);
    // On a block that was not opened a write is refused as ERR_PERMISSION, where a read gives
    // ERR_IO.
    EXPECT_EQ(tb::FileBlockWrite(closed, source.data(), 1), ERR_PERMISSION);
}

// A vectored write answers and records as a plain write does: the bytes stored, -54 refused,
// -34 short, and LastError 0 after a whole one (also of nothing).
TEST(FileBlockWriteSpans, CountsShortWritesAndRefusals) {
    TempDir dir;
    const std::string path = dir.File("out");
    const std::vector<uint8_t> source = Counting(16);
    struct Case {
        const char* name;
        std::vector<uint32_t> spans; // consecutive pieces of source
        pf::FaultPlan faults;
        int32_t result;
        size_t stored;
    };
    const Case cases[] = {
        {"whole", {3, 0, 9}, {}, 12, 12},
        {"nothing", {0, 0}, {}, 0, 0},
        {"refused", {4, 4}, {.failWrite = 1}, ERR_PERMISSION, 0},
        {"short", {5, 5}, {.shortWrite = 1}, ERR_DISK_FULL, 5},
        {"one byte short", {1}, {.shortWrite = 1}, ERR_DISK_FULL, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(path, {});
        FileBlock block(path);
        ASSERT_EQ(tb::FileBlockOpen(block, tb::OPEN_READ_WRITE), 0);
        SetLastError(block, ERR_END_OF_FILE);
        std::vector<pf::FileWriteSpan> spans;
        size_t at = 0;
        for (uint32_t bytes : c.spans) {
            spans.push_back({source.data() + at, bytes});
            at += bytes;
        }
        {
            FaultScope faults(c.faults);
            EXPECT_EQ(tb::FileBlockWriteSpans(block, spans.data(), uint32_t(spans.size())),
                      c.result);
        }
        EXPECT_EQ(block.LastError(), c.result < 0 ? c.result : 0);
        ASSERT_EQ(tb::FileBlockClose(block), 0);
        EXPECT_EQ(ReadFile(path), std::vector<uint8_t>(source.begin(), source.begin() + c.stored));
    }
    FileBlock closed(path);
    const pf::FileWriteSpan one[] = {{source.data(), 1}};
    EXPECT_EQ(tb::FileBlockWriteSpans(closed, one, 1), ERR_PERMISSION);
}

TEST(FileBlockSeek, MovesFromEachOriginAndRefusesWithMinus50) {
    TempDir dir;
    const std::string path = dir.File("sixty");
    WriteFile(path, Counting(60));
    FileBlock block(path);
    ASSERT_EQ(tb::FileBlockOpen(block, tb::OPEN_READ), 0);
    // The rows run in order on one open block, and each starts where the last one ended. After 10
    // and then 15, moving -16 from the current position would reach -1 and is refused, leaving 15;
    // -3 from the end of 60 gives 57. Origin 9 is refused, while 100, past the end, is accepted.
    // Reordering rows changes the expected positions.
    struct Case {
        int32_t offset;
        int16_t origin, result;
        int32_t after;
    };
    const Case cases[] = {{10, 0, 0, 10},       {-1, 0, ERR_IO, 10}, {5, 1, 0, 15},
                          {-16, 1, ERR_IO, 15}, {-3, 2, 0, 57},      {0, 9, ERR_IO, 57},
                          {100, 0, 0, 100},     {0, 0, 0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.offset << " from " << c.origin);
        EXPECT_EQ(tb::FileBlockSeek(block, c.offset, c.origin), c.result);
        EXPECT_EQ(block.LastError(), c.result);
        // A refused seek must leave the position untouched, so this check matters as much for the
        // error rows as for the others.
        EXPECT_EQ(tb::FileBlockTell(block), c.after);
    }
    FileBlock closed(path);
    EXPECT_EQ(tb::FileBlockSeek(closed, 0, 0), ERR_IO);
}

TEST(FileBlockSize, GivesTheLengthAndKeepsThePositionAndLastError) {
    TempDir dir;
    // 0 is the empty file, and 40000 does not fit a signed 16-bit number, so a length cut to 16
    // bits would fail here.
    for (size_t length : {0, 1, 60, 40000}) {
        SCOPED_TRACE(length);
        const std::string path = dir.File("sized");
        WriteFile(path, std::vector<uint8_t>(length, 3));
        FileBlock block(path);
        ASSERT_EQ(tb::FileBlockOpen(block, tb::OPEN_READ), 0);
        // A position inside the file, such as 20 of 60 or 13333 of 40000, so that a size query
        // that forgot to move back would be noticed.
        const int32_t here = int32_t(length / 3);
        ASSERT_EQ(tb::FileBlockSeek(block, here, 0), 0);
        // Unlike read, write and seek, the size query must leave LastError alone; this seeded
        // value has to survive it.
        SetLastError(block, ERR_DISK_FULL);
        EXPECT_EQ(tb::FileBlockSize(block), int32_t(length));
        EXPECT_EQ(tb::FileBlockTell(block), here);
        EXPECT_EQ(block.LastError(), ERR_DISK_FULL);
    }
    FileBlock closed(dir.File("sized"));
    EXPECT_EQ(tb::FileBlockTell(closed), -1);
    EXPECT_EQ(tb::FileBlockSize(closed), -1);
}

// Each of the three seeks failing in turn: the one that asks the position or the end gives -1
// with the position unchanged; so does the one that moves back, since a length reported while
// the file stands at its end would have the next read start there.
TEST(FileBlockSize, AFailedSeekGivesMinusOne) {
    TempDir dir;
    const std::string path = dir.File("sized");
    WriteFile(path, Counting(50));
    FileBlock block(path);
    ASSERT_EQ(tb::FileBlockOpen(block, tb::OPEN_READ), 0);
    ASSERT_EQ(tb::FileBlockSeek(block, 7, 0), 0);
    for (uint32_t n = 1; n <= 3; ++n) {
        SCOPED_TRACE(n);
        {
            // n selects the seek inside FileBlockSize that fails. The plan is dropped before the
            // position is checked and restored, so those calls are not affected.
            FaultScope faults({.failSeek = n});
            EXPECT_EQ(tb::FileBlockSize(block), -1);
        }
        // With n = 3 the move back is the seek that failed, so the file may be left at its end and
        // position 7 cannot be expected.
        if (n < 3) {
            EXPECT_EQ(tb::FileBlockTell(block), 7);
        }
        // Restores the starting position after the third case and confirms that the block can
        // still seek after a fault.
        ASSERT_EQ(tb::FileBlockSeek(block, 7, 0), 0);
    }
    EXPECT_EQ(tb::FileBlockSize(block), 50);
    EXPECT_EQ(tb::FileBlockClose(block), 0);
}

TEST(FileBlockCreate, EmptiesTheFileAndLeavesTheBlockClosed) {
    TempDir dir;
    const std::string path = dir.File("made");
    WriteFile(path, Counting(30));
    FileBlock block(path);
    SetLastError(block, ERR_IO);
    EXPECT_EQ(tb::FileBlockCreate(block, tb::FourCharCode("TIFF"), tb::FourCharCode("Anon")), 0);
    EXPECT_EQ(block.LastError(), 0);
    EXPECT_EQ(block.FileHandle(), -1);
    EXPECT_TRUE(ReadFile(path).empty());
    // Create leaves no open handle behind, so the block has to be opened before it can be written.
    ASSERT_EQ(tb::FileBlockOpen(block, tb::OPEN_READ_WRITE), 0);
    const uint8_t byte = 5;
    EXPECT_EQ(tb::FileBlockWrite(block, &byte, 1), 1);
    EXPECT_EQ(tb::FileBlockClose(block), 0);

    FileBlock fresh(dir.File("fresh"));
    // Zero is accepted for both codes, and a file that did not exist is made.
    EXPECT_EQ(tb::FileBlockCreate(fresh, 0, 0), 0);
    EXPECT_TRUE(FileExists(dir.File("fresh")));
}

TEST(FileBlockCreate, FailsWithMinus43AndKeepsAFileHeldElsewhere) {
    TempDir dir;
    const std::string path = dir.File("held");
    WriteFile(path, {1, 2, 3});
    FileBlock holder(path);
    ASSERT_EQ(tb::FileBlockOpen(holder, tb::OPEN_READ), 0);
    // The second target lies below folders that do not exist; create does not make them, and
    // reports the same code as for the held file.
    for (const std::string& target : {path, dir.File("no/folder/file")}) {
        SCOPED_TRACE(target);
        FileBlock block(target);
        EXPECT_EQ(tb::FileBlockCreate(block, 0, 0), ERR_FILE_NOT_FOUND);
        EXPECT_EQ(block.LastError(), ERR_FILE_NOT_FOUND);
        EXPECT_EQ(block.FileHandle(), -1);
    }
    // The refusal must come before the file is emptied, otherwise the holder's three bytes would
    // be gone.
    EXPECT_EQ(ReadFile(path), (std::vector<uint8_t>{1, 2, 3}));
}

// A new file whose handle cannot be closed: the handle, which the block never held, is let go
// of (nothing holds the file: it can be deleted), and the create answers -50 as a refused
// close does.
TEST(FileBlockCreate, AHandleThatCannotBeClosedIsLetGo) {
    TempDir dir;
    const std::string path = dir.File("made");
    WriteFile(path, Counting(30));
    FileBlock block(path);
    const int32_t next = ::dup(0); // the number the create's handle will take
    ASSERT_GE(next, 0);
    ::close(next);
    {
        FaultScope faults({.failClose = 1});
        EXPECT_EQ(tb::FileBlockCreate(block, 0, 0), ERR_IO);
    }
    EXPECT_EQ(block.LastError(), ERR_IO);
    EXPECT_EQ(block.FileHandle(), -1);
    EXPECT_FALSE(IsOpenDescriptor(next));
    EXPECT_TRUE(ReadFile(path).empty());
    EXPECT_EQ(tb::FileBlockDelete(block), 0);
}

// The filter's own opens: a refused close takes the handle out of the block and lets go of the
// file all the same, where FileBlockClose keeps it for the host.
TEST(CloseOwnFile, ARefusedCloseLeavesNoHandleAndNothingHoldingTheFile) {
    TempDir dir;
    const std::string path = dir.File("own");
    WriteFile(path, Counting(10));
    FileBlock block(path);
    ASSERT_EQ(tb::FileBlockOpen(block, tb::OPEN_READ_WRITE), 0);
    const int32_t handle = block.FileHandle();
    {
        FaultScope faults({.failClose = 1});
        EXPECT_EQ(tb::CloseOwnFile(block), ERR_IO);
    }
    EXPECT_EQ(block.LastError(), ERR_IO);
    EXPECT_EQ(block.FileHandle(), -1);
    EXPECT_FALSE(IsOpenDescriptor(handle));
    // Nothing holds the file: it opens exclusively again and can be deleted.
    ASSERT_EQ(tb::FileBlockOpen(block, tb::OPEN_READ_WRITE), 0);
    EXPECT_EQ(tb::CloseOwnFile(block), 0);
    EXPECT_EQ(block.FileHandle(), -1);
    EXPECT_EQ(tb::FileBlockDelete(block), 0);
    EXPECT_FALSE(FileExists(path));
    // A closed block closes without a system call.
    EXPECT_EQ(tb::CloseOwnFile(block), 0);
}

// Each condition is built afresh in its own folder; the holder keeps a file open elsewhere.
struct DeleteCase {
    const char* name;
    // Builds the condition and returns the path to delete. A block that must stay open during the
    // delete goes into the holder, which outlives the call.
    std::function<std::string(const TempDir&, std::unique_ptr<FileBlock>&)> setup;
    // What the platform layer reports for the delete, with 0 for success. FileBlockDelete then
    // reduces it to the code below: in this table 2, 3 and 206 become ERR_FILE_NOT_FOUND, while 5,
    // 32 and 1117 become ERR_PERMISSION.
    uint32_t systemError;
    int16_t code;
};

TEST(FileBlockDelete, ClassifiesTheSystemError) {
    const DeleteCase cases[] = {
        {"present",
         [](const TempDir& d, auto&) {
             WriteFile(d.File("f"), {1});
             return d.File("f");
         },
         0, 0},
        {"missing", [](const TempDir& d, auto&) { return d.File("missing"); }, 2,
         ERR_FILE_NOT_FOUND},
        {"missing folder", [](const TempDir& d, auto&) { return d.File("none/f"); }, 2,
         ERR_FILE_NOT_FOUND},
        {"below a file",
         [](const TempDir& d, auto&) {
             // An ordinary file stands where the path needs a folder, which the platform reports
             // as 3 and not as the 2 of a missing name.
             WriteFile(d.File("plain"), {1});
             return d.File("plain/f");
         },
         3, ERR_FILE_NOT_FOUND},
        {"name too long", [](const TempDir& d, auto&) { return d.File(std::string(300, 'n')); },
         206, ERR_FILE_NOT_FOUND},
        {"a folder",
         [](const TempDir& d, auto&) {
             std::filesystem::create_directory(d.File("sub"));
             return d.File("sub");
         },
         5, ERR_PERMISSION},
        {"open elsewhere",
         [](const TempDir& d, std::unique_ptr<FileBlock>& holder) {
             WriteFile(d.File("f"), {1});
             holder = std::make_unique<FileBlock>(d.File("f"));
             // EXPECT is needed here: a failing ASSERT returns without a value, which does not
             // compile in a lambda that returns a string.
             EXPECT_EQ(tb::FileBlockOpen(*holder, tb::OPEN_READ), 0);
             return d.File("f");
         },
         32, ERR_PERMISSION},
        // A symbolic link to itself: the system's answer is neither "not found" nor "refused",
        // and the file could not be removed.
        {"neither list",
         [](const TempDir& d, auto&) {
             // The relative target is resolved from the link's own folder, so the link leads back
             // to itself and looking up loop/f cannot finish.
             std::filesystem::create_directory_symlink("loop", d.File("loop"));
             return d.File("loop/f");
         },
         1117, ERR_PERMISSION},
    };
    for (const DeleteCase& c : cases) {
        SCOPED_TRACE(c.name);
        {
            // The condition is built twice, first for the platform call and then for the block
            // operation, because a delete that succeeds uses up the file.
            TempDir dir;
            std::unique_ptr<FileBlock> holder;
            const std::string path = c.setup(dir, holder);
            // A value no case expects, so the success case proves that 0 is written and not merely
            // left in place.
            uint32_t systemError = 99;
            EXPECT_EQ(pf::FileDelete(path.c_str(), &systemError), c.systemError == 0);
            EXPECT_EQ(systemError, c.systemError);
        }
        TempDir dir;
        // Declared after the folder, so it is destroyed before the folder is.
        std::unique_ptr<FileBlock> holder;
        const std::string path = c.setup(dir, holder);
        FileBlock block(path);
        SetLastError(block, ERR_DISK_FULL);
        EXPECT_EQ(tb::FileBlockDelete(block), c.code);
        EXPECT_EQ(block.LastError(), c.code);
        if (c.code == 0) {
            EXPECT_FALSE(FileExists(path));
        }
        if (holder) {
            // A refused delete must leave the held file in place.
            EXPECT_TRUE(FileExists(path));
        }
    }
}

// Runs a test body with the working folder moved into a fresh folder, so that a path read from
// beyond a block would name a file that the test can look for.
struct WorkingFolder {
    TempDir dir;
    // Initialised before the constructor body runs, so it records the folder in use before the
    // switch. The destructor body switches back before the members are destroyed, so the temporary
    // folder is no longer the current one when its turn comes. The working folder belongs to the
    // whole process.
    std::filesystem::path previous = std::filesystem::current_path();
    WorkingFolder() { std::filesystem::current_path(dir.path()); }
    ~WorkingFolder() { std::filesystem::current_path(previous); }
};

// A block built by hand: the payload header, then pathBytes bytes of 'a' and nothing more.
tb::SizedBlock UnterminatedBlock(int32_t pathBytes) {
    // The path starts at payload offset 26: 4 bytes of handle and 22 bytes of other fields come
    // first. With pathBytes 5 the payload is 31 bytes, and with 0 it ends exactly where the path
    // would begin.
    tb::SizedBlock block = tb::SizedBlockAlloc(26 + pathBytes);
    auto* payload = static_cast<uint8_t*>(tb::SizedBlockLock(block));
    // A handle of -1 marks the block as closed.
    const int32_t closed = -1;
    std::memcpy(payload, &closed, 4);
    std::memset(payload + 4, 0, 22);
    std::memset(payload + 26, 'a', size_t(pathBytes));
    tb::SizedBlockUnlock(block);
    return block;
}

TEST(FileBlockPath, APathNotEndedInsideTheBlockIsNeverRead) {
    WorkingFolder folder;
    WriteFile("aaaaa", {1}); // would be opened or deleted by a read one byte too far
    for (int32_t pathBytes : {0, 1, 5}) {
        SCOPED_TRACE(pathBytes);
        tb::SizedBlock block = UnterminatedBlock(pathBytes);
        EXPECT_EQ(tb::FileBlockOpen(block, tb::OPEN_READ), ERR_FILE_NOT_FOUND);
        EXPECT_EQ(tb::FileBlockHandle(block), -1);
        EXPECT_EQ(LastErrorOf(block), ERR_FILE_NOT_FOUND);
        // Cleared between operations, so that each has to store the error itself and cannot pass
        // on the one before it.
        SetLastError(block, 0);
        EXPECT_EQ(tb::FileBlockCreate(block, 0, 0), ERR_FILE_NOT_FOUND);
        EXPECT_EQ(LastErrorOf(block), ERR_FILE_NOT_FOUND);
        SetLastError(block, 0);
        EXPECT_EQ(tb::FileBlockDelete(block), ERR_FILE_NOT_FOUND);
        EXPECT_EQ(LastErrorOf(block), ERR_FILE_NOT_FOUND);
        tb::SizedBlockFree(block);
    }
    // The five-letter file must be neither emptied by create nor removed by delete, and the next
    // check shows that the one-letter case made no file.
    EXPECT_EQ(ReadFile("aaaaa"), std::vector<uint8_t>{1});
    EXPECT_FALSE(FileExists("a"));
}

TEST(FileBlockPath, APathEndingInTheLastByteIsUsed) {
    WorkingFolder folder;
    WriteFile("aaaa", {1});
    tb::SizedBlock block = UnterminatedBlock(5);
    // Offset 30 is the last byte of the 31-byte payload. Ending the string there leaves the
    // four-letter path aaaa, the longest that fits, and guards against a bounds check that is one
    // byte too strict.
    static_cast<char*>(tb::SizedBlockLock(block))[26 + 4] = '\0';
    tb::SizedBlockUnlock(block);
    EXPECT_EQ(tb::FileBlockOpen(block, tb::OPEN_READ), 0);
    EXPECT_EQ(tb::FileBlockClose(block), 0);
    EXPECT_EQ(tb::FileBlockDelete(block), 0);
    EXPECT_FALSE(FileExists("aaaa"));
    tb::SizedBlockFree(block);
}

// Every operation on a block it cannot use: -514 for those that return a code, -1 for the
// position queries. before() runs ahead of each operation.
void ExpectEveryOperationRefused(HostFileBlock block, const std::function<void()>& before) {
    uint8_t byte = 0;
    const std::pair<const char*, std::function<int32_t()>> operations[] = {
        {"open", [&] { return tb::FileBlockOpen(block, tb::OPEN_READ); }},
        {"close", [&] { return tb::FileBlockClose(block); }},
        {"read", [&] { return tb::FileBlockRead(block, &byte, 1); }},
        {"write", [&] { return tb::FileBlockWrite(block, &byte, 1); }},
        {"seek", [&] { return tb::FileBlockSeek(block, 0, 0); }},
        {"create", [&] { return tb::FileBlockCreate(block, 0, 0); }},
        {"delete", [&] { return tb::FileBlockDelete(block); }},
        {"tell", [&] { return tb::FileBlockTell(block) == -1 ? ERR_NO_MEMORY : 0; }},
        {"size", [&] { return tb::FileBlockSize(block) == -1 ? ERR_NO_MEMORY : 0; }},
    };
    for (const auto& [name, operation] : operations) {
        before();
        EXPECT_EQ(operation(), ERR_NO_MEMORY) << name;
    }
}

TEST(FileBlockLock, ABlockThatCannotBeLockedGivesMinus514AndStaysAsItWas) {
    TempDir dir;
    const std::string path = dir.File("kept");
    WriteFile(path, {1, 2});
    FileBlock block(path);
    ASSERT_EQ(tb::FileBlockOpen(block, tb::OPEN_READ_WRITE), 0);
    const int32_t handle = block.FileHandle();
    SetLastError(block, ERR_DISK_FULL);
    // The plan is set again ahead of each operation because it refuses just the first lock after
    // it is set; set once, it would leave the later operations to run normally and change the
    // file.
    ExpectEveryOperationRefused(block, [] { pf::SetFaultPlan({.failLock = 1}); });
    // Must come before the checks, since reading the block's fields needs a lock that works.
    pf::ClearFaultPlan();
    EXPECT_EQ(block.FileHandle(), handle);
    EXPECT_TRUE(IsOpenDescriptor(handle));
    EXPECT_EQ(block.LastError(), ERR_DISK_FULL);
    // Shows that the refused write, create and delete did not reach the file.
    EXPECT_EQ(ReadFile(path), (std::vector<uint8_t>{1, 2}));
}

TEST(FileBlockLock, ABlockTooShortForItsFieldsIsNeverReadPast) {
    // 25 is one byte less than the 26 bytes before the path, 4 has room for the handle alone, and
    // 0 has no fields at all. No fault is armed, so the length itself causes the refusal.
    for (int32_t payload : {0, 4, 25}) {
        SCOPED_TRACE(payload);
        tb::SizedBlock block = tb::SizedBlockAlloc(payload);
        ASSERT_NE(block, nullptr);
        ExpectEveryOperationRefused(block, [] {});
        tb::SizedBlockFree(block);
    }
}

int32_t LengthPrefix(tb::SizedBlock block) {
    int32_t prefix = 0;
    // The platform lock gives the start of the whole block, where the length is stored;
    // SizedBlockLock would give the address 4 bytes further on.
    std::memcpy(&prefix, pf::GlobalLockBlock(block), 4);
    pf::GlobalUnlockBlock(block);
    return prefix;
}

TEST(SizedBlock, PrefixHoldsThePayloadLengthAndLockYieldsThePayload) {
    for (int32_t length : {0, 1, 3, 1000}) {
        SCOPED_TRACE(length);
        tb::SizedBlock block = tb::SizedBlockAlloc(length);
        ASSERT_NE(block, nullptr);
        EXPECT_EQ(LengthPrefix(block), length);
        // The block is exactly the payload plus the 4-byte prefix, without rounding: a length of 3
        // takes 7 bytes.
        EXPECT_EQ(pf::GlobalBlockSize(block), size_t(length) + 4);
        // The block is locked twice at once, through both layers, so the two addresses can be
        // compared; each lock is paired with its own unlock below.
        auto* base = static_cast<uint8_t*>(pf::GlobalLockBlock(block));
        auto* payload = static_cast<uint8_t*>(tb::SizedBlockLock(block));
        EXPECT_EQ(payload, base + 4);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(payload) % 4, 0u);
        std::memset(payload, 0x77, size_t(length)); // the whole payload is usable
        tb::SizedBlockUnlock(block);
        pf::GlobalUnlockBlock(block);
        tb::SizedBlockFree(block);
    }
}

TEST(SizedBlock, NegativeLengthsAndFailuresGiveNullWithoutALeak) {
    // The checks compare against this snapshot and not against zero, so blocks left alive
    // elsewhere do not disturb them.
    const pf::MemoryCounters before = pf::GetMemoryCounters();
    // The sign has to be tested before the prefix is added: -1 + 4 is 3, which would pass as a
    // valid size. The unchanged allocation count shows that no memory was requested.
    EXPECT_EQ(tb::SizedBlockAlloc(-1), nullptr);
    EXPECT_EQ(tb::SizedBlockAlloc(INT32_MIN), nullptr);
    EXPECT_EQ(pf::GetMemoryCounters().allocations, before.allocations);
    // The lock fault is the harder case: the memory has already been obtained when the lock fails,
    // so it must be given back. The live counts at the end would reveal a block left behind.
    for (const pf::FaultPlan& plan :
         {pf::FaultPlan{.failAllocation = 1}, pf::FaultPlan{.failLock = 1}}) {
        FaultScope faults(plan);
        EXPECT_EQ(tb::SizedBlockAlloc(16), nullptr);
    }
    EXPECT_EQ(pf::GetMemoryCounters().liveBlocks, before.liveBlocks);
    EXPECT_EQ(pf::GetMemoryCounters().liveBytes, before.liveBytes);
}

TEST(FileBlockReadFully, ReadsInPiecesAndReportsEveryRefusal) {
    TempDir dir;
    const std::vector<uint8_t> content = Counting(40000);
    // A request of 40000 is split into 32767 and 7233 bytes. If the file ends after some data the
    // count so far is returned, so a 33000-byte file gives 33000, but an end before the first byte
    // is ERR_END_OF_FILE. A refused second piece gives ERR_IO even though 32767 bytes have
    // arrived.
    struct Case {
        const char* name;
        size_t fileLength, asked;
        pf::FaultPlan faults;
        int32_t result;
    };
    const Case cases[] = {
        {"two pieces", 40000, 40000, {}, 40000},
        {"file ends at the end of the first piece", 32767, 40000, {}, 32767},
        {"file ends inside the second piece", 33000, 40000, {}, 33000},
        {"empty file", 0, 10, {}, ERR_END_OF_FILE},
        {"first piece refused", 40000, 40000, {.failRead = 1}, ERR_IO},
        {"second piece refused", 40000, 40000, {.failRead = 2}, ERR_IO},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.File("long");
        WriteFile(path, std::vector<uint8_t>(content.begin(), content.begin() + c.fileLength));
        FileBlock block(path);
        ASSERT_EQ(tb::FileBlockOpen(block, tb::OPEN_READ), 0);
        std::vector<uint8_t> buffer(c.asked);
        // Set after the open, so the counting of reads starts with the first piece.
        FaultScope faults(c.faults);
        EXPECT_EQ(tb::FileBlockReadFully(block, buffer.data(), c.asked), c.result);
        if (c.result > 0) {
            // Covers the seam between pieces: byte 32767 must be 255 and the one after it 0, so a
            // second piece stored one place off would not match.
            EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + c.result, content.begin()));
        }
    }
}

} // namespace
