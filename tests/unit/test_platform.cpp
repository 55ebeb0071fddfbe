// The platform layer: movable and fixed memory with its accounting, the fault plan, and the
// _lopen-style files whose exclusive opens hold against this process and others.
#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "hostio/platform.h"
#include "tests/support/test_support.h"

namespace {

namespace pf = tb::platform;
using tbtest::ReadFile;
using tbtest::TempDir;
using tbtest::WriteFile;

// Clears the fault plan however a test ends.
struct FaultScope {
    // Setting a plan restarts the call counts, so the ordinals in `plan` count from this point and
    // not from the start of the test.
    explicit FaultScope(const pf::FaultPlan& plan) { pf::SetFaultPlan(plan); }
    ~FaultScope() { pf::ClearFaultPlan(); }
};

// Each constant joins one access mode with the exclusive share mode, and the file tests below use
// them for nearly every open.
constexpr uint32_t EXCLUSIVE_READ = pf::OF_READ | pf::OF_SHARE_EXCLUSIVE;
constexpr uint32_t EXCLUSIVE_READ_WRITE = pf::OF_READWRITE | pf::OF_SHARE_EXCLUSIVE;

// The counters are compared with a snapshot taken first, so the test does not depend on what
// earlier tests allocated or freed.
TEST(PlatformMemory, MovableBlocksHoldTheirSizeAndAreCounted) {
    const pf::MemoryCounters before = pf::GetMemoryCounters();
    pf::MemHandle empty = pf::GlobalAllocMovable(0);
    pf::MemHandle block = pf::GlobalAllocMovable(100);
    ASSERT_NE(empty, nullptr);
    ASSERT_NE(block, nullptr);
    // A block of zero bytes still gets a real handle and a lockable address, so a null handle is
    // left to mean failure.
    EXPECT_EQ(pf::GlobalBlockSize(empty), 0u);
    EXPECT_EQ(pf::GlobalBlockSize(block), 100u);
    EXPECT_NE(pf::GlobalLockBlock(empty), nullptr);
    auto* bytes = static_cast<uint8_t*>(pf::GlobalLockBlock(block));
    ASSERT_NE(bytes, nullptr);
    std::memset(bytes, 0x5A, 100); // the whole block is usable
    // A second lock of the same block yields the same address (blocks never move here).
    EXPECT_EQ(pf::GlobalLockBlock(block), bytes);
    pf::MemoryCounters during = pf::GetMemoryCounters();
    // The empty block counts as a live block but adds no bytes: two blocks more, 100 bytes more.
    EXPECT_EQ(during.liveBlocks, before.liveBlocks + 2);
    EXPECT_EQ(during.liveBytes, before.liveBytes + 100);
    // The peak may stem from an earlier test, so it can only be bounded from below here.
    EXPECT_GE(during.peakBytes, during.liveBytes);
    // `block` was locked twice and `empty` once, and every lock is paired with an unlock before
    // the blocks are freed.
    pf::GlobalUnlockBlock(block);
    pf::GlobalUnlockBlock(block);
    pf::GlobalUnlockBlock(empty);
    pf::GlobalFreeBlock(block);
    pf::GlobalFreeBlock(empty);
    pf::MemoryCounters after = pf::GetMemoryCounters();
    EXPECT_EQ(after.liveBlocks, before.liveBlocks);
    EXPECT_EQ(after.liveBytes, before.liveBytes);
    // Unlike the live figures, `allocations` is a running total: freeing does not lower it, and
    // locking does not raise it.
    EXPECT_EQ(after.allocations, before.allocations + 2);
}

// Unlocking and freeing null give no result to compare; that part of the test passes by returning
// normally.
TEST(PlatformMemory, NullHandleCannotBeLockedOrSized) {
    EXPECT_EQ(pf::GlobalLockBlock(nullptr), nullptr);
    EXPECT_EQ(pf::GlobalBlockSize(nullptr), 0u);
    pf::GlobalUnlockBlock(nullptr);
    pf::GlobalFreeBlock(nullptr);
    pf::LocalFreeFixed(nullptr);
}

TEST(PlatformMemory, FixedBlocksAreCountedUntilFreed) {
    const pf::MemoryCounters before = pf::GetMemoryCounters();
    auto* memory = static_cast<uint8_t*>(pf::LocalAllocFixed(37));
    ASSERT_NE(memory, nullptr);
    std::memset(memory, 0, 37);
    // The count rises by exactly the 37 bytes asked for, so neither rounding nor bookkeeping may
    // show up in `liveBytes`.
    EXPECT_EQ(pf::GetMemoryCounters().liveBytes, before.liveBytes + 37);
    pf::LocalFreeFixed(memory);
    EXPECT_EQ(pf::GetMemoryCounters().liveBytes, before.liveBytes);
    EXPECT_EQ(pf::GetMemoryCounters().liveBlocks, before.liveBlocks);
}

TEST(PlatformFaults, OnlyTheNthAllocationOfEitherKindFails) {
    // Fixed and movable allocations share one count. Here the calls alternate: fixed 1, movable 2,
    // fixed 3 (refused), movable 4. With a count per kind, none of the four would be the third and
    // nothing would fail.
    FaultScope faults({.failAllocation = 3});
    void* first = pf::LocalAllocFixed(8);
    pf::MemHandle second = pf::GlobalAllocMovable(8);
    void* third = pf::LocalAllocFixed(8);
    pf::MemHandle fourth = pf::GlobalAllocMovable(8);
    EXPECT_NE(first, nullptr);
    EXPECT_NE(second, nullptr);
    EXPECT_EQ(third, nullptr);
    EXPECT_NE(fourth, nullptr);
    pf::LocalFreeFixed(first);
    pf::GlobalFreeBlock(second);
    pf::GlobalFreeBlock(fourth);
}

TEST(PlatformFaults, NthLockFailsAndANewPlanRestartsTheCount) {
    pf::MemHandle block = pf::GlobalAllocMovable(4);
    ASSERT_NE(block, nullptr);
    {
        FaultScope faults({.failLock = 2});
        EXPECT_NE(pf::GlobalLockBlock(block), nullptr);
        EXPECT_EQ(pf::GlobalLockBlock(block), nullptr);
        EXPECT_NE(pf::GlobalLockBlock(block), nullptr);
        // Three locks have been counted by now, so a plan to fail lock 1 can only strike the next
        // call if setting it starts the count again.
        pf::SetFaultPlan({.failLock = 1});
        EXPECT_EQ(pf::GlobalLockBlock(block), nullptr);
    }
    // The scope has ended and cleared the plan, so locks succeed again.
    EXPECT_NE(pf::GlobalLockBlock(block), nullptr);
    pf::GlobalFreeBlock(block);
}

// The other thread allocates first and is joined before its result is read. If its allocation were
// counted against this thread's plan, it would fail itself and use up the single planned failure;
// the last check shows that the failure is still waiting for this thread's own first allocation.
TEST(PlatformFaults, APlanBindsOnlyTheThreadThatSetItUp) {
    FaultScope faults({.failAllocation = 1});
    void* elsewhere = reinterpret_cast<void*>(1);
    std::thread other([&] { elsewhere = pf::LocalAllocFixed(16); });
    other.join();
    EXPECT_NE(elsewhere, nullptr);
    pf::LocalFreeFixed(elsewhere);
    EXPECT_EQ(pf::LocalAllocFixed(16), nullptr);
}

TEST(PlatformFaults, ReadsAndWritesFailOrShortenAsPlanned) {
    TempDir dir;
    const std::string path = dir.File("data");
    WriteFile(path, std::vector<uint8_t>(64, 0x11));
    const int32_t handle = pf::FileOpen(path.c_str(), EXCLUSIVE_READ_WRITE);
    ASSERT_GE(handle, 0);
    uint8_t buffer[16] = {};
    {
        // Only the second read fails. The third goes through, so a planned failure strikes once
        // and does not stay in force.
        FaultScope faults({.failRead = 2});
        EXPECT_EQ(pf::FileRead(handle, buffer, 4), 4);
        EXPECT_EQ(pf::FileRead(handle, buffer, 4), pf::FILE_ERROR);
        EXPECT_EQ(pf::FileRead(handle, buffer, 4), 4);
    }
    {
        // Both fields count the same sequence of writes: call 1 fails, call 2 is cut short and
        // call 3 is ordinary.
        FaultScope faults({.failWrite = 1, .shortWrite = 2});
        const uint8_t data[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
        // The reads above moved the position, so the writes have to be brought back to the start
        // for the expected bytes to line up.
        ASSERT_EQ(pf::FileSeek(handle, 0, 0), 0);
        EXPECT_EQ(pf::FileWrite(handle, data, 10), pf::FILE_ERROR);
        EXPECT_EQ(pf::FileSeek(handle, 0, 1), 0); // the failed write stored nothing
        // A short write stores half of what was asked, 5 of 10 bytes, and moves the position by
        // that much. The one-byte write after it therefore lands at offset 5.
        EXPECT_EQ(pf::FileWrite(handle, data, 10), 5);
        EXPECT_EQ(pf::FileWrite(handle, data, 1), 1);
    }
    EXPECT_EQ(pf::FileClose(handle), 0);
    // The result is 1, 2, 3, 4, 5 from the short write, 1 from the last write, then 58 untouched
    // bytes of 0x11.
    std::vector<uint8_t> expected(64, 0x11);
    for (int i = 0; i < 5; ++i)
        expected[i] = uint8_t(i + 1);
    expected[5] = 1;
    EXPECT_EQ(ReadFile(path), expected);
}

// A vectored read fills its spans one after another from the offset, fewer bytes only where
// the file ends; spans of no bytes are passed over. What did not arrive keeps its bytes.
TEST(PlatformFiles, ScatterReadsFillTheSpansFromTheOffset) {
    TempDir dir;
    const std::string path = dir.File("data");
    std::vector<uint8_t> file(1000);
    for (size_t i = 0; i < file.size(); ++i)
        file[i] = uint8_t(i * 13 + (i >> 8));
    WriteFile(path, file);
    const int32_t handle = pf::FileOpen(path.c_str(), EXCLUSIVE_READ);
    ASSERT_GE(handle, 0);
    const struct {
        uint64_t offset;
        std::vector<uint32_t> spans;
        int32_t arrived;
    } cases[] = {
        {0, {10}, 10},
        {7, {3, 0, 5, 100}, 108},
        {990, {4, 4, 4}, 10},
        {1000, {5}, 0},
        {5000, {5, 5}, 0},
        {1, std::vector<uint32_t>(pf::MAX_FILE_SPANS, 3), 3 * int32_t(pf::MAX_FILE_SPANS)},
        {0, {1000, 1}, 1000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.spans.size() << " spans at " << c.offset);
        std::vector<std::vector<uint8_t>> buffers;
        std::vector<pf::FileSpan> spans;
        for (uint32_t bytes : c.spans)
            buffers.emplace_back(bytes, 0xEE);
        for (auto& b : buffers)
            spans.push_back(pf::FileSpan{b.data(), uint32_t(b.size())});
        ASSERT_EQ(pf::FileReadSpans(handle, c.offset, spans.data(), uint32_t(spans.size())),
                  c.arrived);
        uint64_t at = c.offset;
        for (const auto& b : buffers)
            for (uint8_t v : b) {
                ASSERT_EQ(v, at < c.offset + uint64_t(c.arrived) ? file[at] : 0xEE) << at;
                ++at;
            }
    }
    uint8_t one[1];
    std::vector<pf::FileSpan> tooMany(pf::MAX_FILE_SPANS + 1, pf::FileSpan{one, 1});
    EXPECT_EQ(pf::FileReadSpans(handle, 0, tooMany.data(), uint32_t(tooMany.size())),
              pf::FILE_ERROR);
    EXPECT_EQ(pf::FileClose(handle), 0);
    EXPECT_EQ(pf::FileReadSpans(handle, 0, tooMany.data(), 1), pf::FILE_ERROR);
}

// A vectored read is a read to the fault plan: counted with FileRead, and a planned failure
// stores nothing.
TEST(PlatformFaults, ScatterReadsFailAsPlannedBeforeStoringAnything) {
    TempDir dir;
    const std::string path = dir.File("data");
    WriteFile(path, std::vector<uint8_t>(64, 0x11));
    const int32_t handle = pf::FileOpen(path.c_str(), EXCLUSIVE_READ);
    ASSERT_GE(handle, 0);
    uint8_t first[8], second[8];
    std::memset(first, 0xEE, 8);
    std::memset(second, 0xEE, 8);
    const pf::FileSpan spans[] = {{first, 8}, {second, 8}};
    {
        FaultScope faults({.failRead = 2});
        EXPECT_EQ(pf::FileRead(handle, first, 1), 1);
        first[0] = 0xEE;
        EXPECT_EQ(pf::FileReadSpans(handle, 0, spans, 2), pf::FILE_ERROR);
        EXPECT_EQ(pf::GetFaultCalls().reads, 2u);
        EXPECT_EQ(std::vector<uint8_t>(first, first + 8), std::vector<uint8_t>(8, 0xEE));
        EXPECT_EQ(std::vector<uint8_t>(second, second + 8), std::vector<uint8_t>(8, 0xEE));
        EXPECT_EQ(pf::FileReadSpans(handle, 0, spans, 2), 16);
        EXPECT_EQ(pf::GetFaultCalls().reads, 3u);
    }
    EXPECT_EQ(pf::FileClose(handle), 0);
}

// A vectored write stores its spans one after another at the file's position and moves the
// position past them; spans of no bytes are passed over. Too many spans, or a closed handle,
// store nothing.
TEST(PlatformFiles, GatherWritesStoreTheSpansAtThePosition) {
    const struct {
        const char* name;
        std::vector<uint32_t> spans;
    } cases[] = {
        {"one span", {10}},
        {"empty spans between", {3, 0, 5, 0, 100}},
        {"only empty spans", {0, 0}},
        {"no spans", {}},
        {"every span it takes", std::vector<uint32_t>(pf::MAX_FILE_SPANS, 3)},
        {"spans past a pipe's buffer", {70000, 1, 200000}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string path = dir.File("data");
        const int32_t handle = pf::FileCreate(path.c_str());
        ASSERT_GE(handle, 0);
        // The spans go where the file stands: after 7 bytes written, 2 of them seeked back.
        const std::vector<uint8_t> head = {1, 2, 3, 4, 5, 6, 7};
        ASSERT_EQ(pf::FileWrite(handle, head.data(), 7), 7);
        ASSERT_EQ(pf::FileSeek(handle, 5, 0), 5);
        std::vector<uint8_t> expected(head.begin(), head.begin() + 5);
        std::vector<std::vector<uint8_t>> buffers;
        for (size_t i = 0; i < c.spans.size(); ++i) {
            buffers.emplace_back(c.spans[i]);
            for (size_t k = 0; k < c.spans[i]; ++k)
                buffers.back()[k] = uint8_t(i * 31 + k * 7 + (k >> 9));
            expected.insert(expected.end(), buffers.back().begin(), buffers.back().end());
        }
        const auto stored = int32_t(expected.size() - 5);
        // What the spans do not reach of the earlier bytes stays.
        for (size_t k = expected.size(); k < head.size(); ++k)
            expected.push_back(head[k]);
        std::vector<pf::FileWriteSpan> spans;
        for (const auto& b : buffers)
            spans.push_back(pf::FileWriteSpan{b.data(), uint32_t(b.size())});
        ASSERT_EQ(pf::FileWriteSpans(handle, spans.data(), uint32_t(spans.size())), stored);
        EXPECT_EQ(pf::FileSeek(handle, 0, 1), 5 + stored);
        EXPECT_EQ(pf::FileClose(handle), 0);
        EXPECT_EQ(ReadFile(path), expected);
    }
    TempDir dir;
    const std::string path = dir.File("refused");
    const int32_t handle = pf::FileCreate(path.c_str());
    ASSERT_GE(handle, 0);
    const uint8_t one[1] = {9};
    std::vector<pf::FileWriteSpan> tooMany(pf::MAX_FILE_SPANS + 1, pf::FileWriteSpan{one, 1});
    EXPECT_EQ(pf::FileWriteSpans(handle, tooMany.data(), uint32_t(tooMany.size())), pf::FILE_ERROR);
    EXPECT_EQ(pf::FileClose(handle), 0);
    EXPECT_EQ(pf::FileWriteSpans(handle, tooMany.data(), 1), pf::FILE_ERROR);
    EXPECT_TRUE(ReadFile(path).empty());
}

// A vectored write is a write to the fault plan: counted with FileWrite; a planned failure
// stores nothing, a planned short write stores the first half of the spans' bytes together.
TEST(PlatformFaults, GatherWritesFailAndStopShortAsPlanned) {
    const std::vector<uint8_t> first = {1, 2, 3, 4, 5}, second = {6, 7, 8, 9, 10},
                               third = {11, 12, 13, 14, 15, 16};
    const pf::FileWriteSpan spans[] = {{first.data(), 5}, {second.data(), 5}, {third.data(), 6}};
    const struct {
        const char* name;
        pf::FaultPlan plan;
        int32_t result;
        std::vector<uint8_t> file; // after the FileWrite of {0} that comes first
    } cases[] = {
        {"failed", {.failWrite = 2}, pf::FILE_ERROR, {0}},
        {"short", {.shortWrite = 2}, 8, {0, 1, 2, 3, 4, 5, 6, 7, 8}},
        {"planned for the write before",
         {.failWrite = 1},
         16,
         {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string path = dir.File("data");
        const int32_t handle = pf::FileCreate(path.c_str());
        ASSERT_GE(handle, 0);
        {
            FaultScope faults(c.plan);
            const uint8_t zero = 0;
            EXPECT_EQ(pf::FileWrite(handle, &zero, 1), c.plan.failWrite == 1 ? pf::FILE_ERROR : 1);
            EXPECT_EQ(pf::FileWriteSpans(handle, spans, 3), c.result);
            EXPECT_EQ(pf::GetFaultCalls().writes, 2u);
        }
        EXPECT_EQ(pf::FileClose(handle), 0);
        EXPECT_EQ(ReadFile(path), c.file);
    }
}
// Opens (and creates), seeks, closes and deletes fail as planned, each counted by its kind: a
// failed open opens nothing, a failed seek leaves the position, a failed close leaves the
// handle open and usable, and a failed delete leaves the file.
TEST(PlatformFaults, OpensSeeksClosesAndDeletesFailAsPlanned) {
    TempDir dir;
    const std::string path = dir.File("data");
    WriteFile(path, std::vector<uint8_t>(32, 0x22));
    FaultScope faults({.failOpen = 2, .failSeek = 2, .failClose = 1, .failDelete = 1});
    const int32_t handle = pf::FileOpen(path.c_str(), EXCLUSIVE_READ_WRITE);
    ASSERT_GE(handle, 0);
    EXPECT_EQ(pf::FileCreate(dir.File("other").c_str()), pf::FILE_ERROR); // the second open
    EXPECT_FALSE(tbtest::FileExists(dir.File("other")));
    EXPECT_EQ(pf::FileSeek(handle, 10, 0), 10);
    EXPECT_EQ(pf::FileSeek(handle, 20, 0), pf::FILE_ERROR);
    EXPECT_EQ(pf::FileSeek(handle, 0, 1), 10);
    EXPECT_EQ(pf::FileClose(handle), pf::FILE_ERROR);
    uint8_t byte = 0;
    EXPECT_EQ(pf::FileRead(handle, &byte, 1), 1); // still open
    EXPECT_EQ(byte, 0x22);
    EXPECT_EQ(pf::FileClose(handle), 0);
    uint32_t error = 0;
    EXPECT_FALSE(pf::FileDelete(path.c_str(), &error));
    EXPECT_EQ(error, 5u);
    EXPECT_TRUE(tbtest::FileExists(path));
    const pf::FaultCalls calls = pf::GetFaultCalls();
    EXPECT_EQ(calls.opens, 2u);
    EXPECT_EQ(calls.seeks, 3u);
    EXPECT_EQ(calls.closes, 2u);
    EXPECT_EQ(calls.deletes, 1u);
    EXPECT_TRUE(pf::FileDelete(path.c_str(), &error));
    EXPECT_EQ(error, 0u);
}

// A file keeps its identity while it is renamed and reopened; another file that takes its name,
// or the same file rewritten, does not have it.
TEST(PlatformFiles, IdentityTellsTheFileBehindAName) {
    TempDir dir;
    const std::string path = dir.File("image"), moved = dir.File("moved");
    WriteFile(path, std::vector<uint8_t>(100, 1));
    // The handle is closed before returning, since an exclusive handle left open would make the
    // next open of the same file fail. The checks are EXPECT because ASSERT can't be used in a
    // function that returns a value.
    const auto identityOf = [](const std::string& name) {
        pf::FileIdentity identity;
        const int32_t handle = pf::FileOpen(name.c_str(), EXCLUSIVE_READ);
        EXPECT_GE(handle, 0) << name;
        EXPECT_TRUE(pf::FileGetIdentity(handle, &identity));
        EXPECT_EQ(pf::FileClose(handle), 0);
        return identity;
    };
    const pf::FileIdentity first = identityOf(path);
    EXPECT_EQ(first.size, 100u);
    EXPECT_EQ(identityOf(path), first);
    ASSERT_EQ(::rename(path.c_str(), moved.c_str()), 0);
    EXPECT_EQ(identityOf(moved), first);

    // The same bytes in a new file under the old name.
    WriteFile(path, std::vector<uint8_t>(100, 1));
    // The first file still exists under `moved`, so the file system can't give its number to the
    // new one. Name, size and content are equal, and `file` has to tell the two apart.
    const pf::FileIdentity other = identityOf(path);
    EXPECT_NE(other, first);
    EXPECT_NE(other.file, first.file);

    // The same file grown, or given another modification time.
    WriteFile(moved, std::vector<uint8_t>(101, 1));
    EXPECT_NE(identityOf(moved).size, first.size);
    // The first entry leaves the access time alone; the second sets the modification time to 12345
    // seconds after the epoch, far from the time of the write. Size and `file` stay equal, yet the
    // identity as a whole must differ.
    const struct timespec times[2] = {{0, UTIME_OMIT}, {12345, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    const pf::FileIdentity touched = identityOf(path);
    EXPECT_NE(touched, other);
    EXPECT_EQ(touched.file, other.file);
    EXPECT_EQ(touched.size, other.size);

    // An unknown handle is refused even with a null result pointer.
    EXPECT_FALSE(pf::FileGetIdentity(987654, nullptr));
    pf::FileIdentity unknown;
    EXPECT_FALSE(pf::FileGetIdentity(987654, &unknown));
}

TEST(PlatformFiles, ExclusiveOpenDeniesASecondOpenUntilClosed) {
    TempDir dir;
    const std::string path = dir.File("locked");
    WriteFile(path, {1, 2, 3});
    // Even two readers exclude each other. Opening again with the same access after the close
    // shows that the refusal came from the held handle and not from the access asked for.
    for (uint32_t second :
         {EXCLUSIVE_READ, EXCLUSIVE_READ_WRITE, uint32_t(pf::OF_WRITE | pf::OF_SHARE_EXCLUSIVE)}) {
        const int32_t first = pf::FileOpen(path.c_str(), EXCLUSIVE_READ);
        ASSERT_GE(first, 0);
        // Both opens are in one process, where plain POSIX record locks don't conflict, so
        // exclusion built on those alone would fail here.
        EXPECT_EQ(pf::FileOpen(path.c_str(), second), pf::FILE_ERROR) << second;
        EXPECT_EQ(pf::FileClose(first), 0);
        const int32_t again = pf::FileOpen(path.c_str(), second);
        EXPECT_GE(again, 0) << second;
        EXPECT_EQ(pf::FileClose(again), 0);
    }
}

// Shared reads admit each other, in this process and another, and keep writers, creates and
// deletes out until the last of them closes; an exclusive open keeps shared reads out.
TEST(PlatformFiles, SharedReadsAdmitEachOtherAndKeepWritersOut) {
    TempDir dir;
    const std::string path = dir.File("read");
    WriteFile(path, {1, 2, 3});
    constexpr uint32_t SHARED_READ = pf::OF_READ | pf::OF_SHARE_DENY_WRITE;
    const int32_t first = pf::FileOpen(path.c_str(), SHARED_READ);
    ASSERT_GE(first, 0);
    const int32_t second = pf::FileOpen(path.c_str(), SHARED_READ);
    ASSERT_GE(second, 0);
    const auto childOpens = [&](uint32_t access) {
        const pid_t child = fork();
        if (child == 0) _exit(pf::FileOpen(path.c_str(), access) == pf::FILE_ERROR ? 10 : 20);
        int status = 0;
        waitpid(child, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    EXPECT_EQ(childOpens(SHARED_READ), 20);
    for (uint32_t writer :
         {EXCLUSIVE_READ, EXCLUSIVE_READ_WRITE, uint32_t(pf::OF_WRITE | pf::OF_SHARE_EXCLUSIVE)}) {
        EXPECT_EQ(pf::FileOpen(path.c_str(), writer), pf::FILE_ERROR) << writer;
        EXPECT_EQ(childOpens(writer), 10) << writer;
    }
    EXPECT_EQ(pf::FileCreate(path.c_str()), pf::FILE_ERROR);
    uint32_t error = 0;
    EXPECT_FALSE(pf::FileDelete(path.c_str(), &error));
    EXPECT_EQ(error, 32u);
    EXPECT_EQ(ReadFile(path), (std::vector<uint8_t>{1, 2, 3}));
    // One reader gone, the other still keeps writers out.
    EXPECT_EQ(pf::FileClose(first), 0);
    EXPECT_EQ(pf::FileOpen(path.c_str(), EXCLUSIVE_READ_WRITE), pf::FILE_ERROR);
    EXPECT_EQ(pf::FileClose(second), 0);
    const int32_t writer = pf::FileOpen(path.c_str(), EXCLUSIVE_READ_WRITE);
    ASSERT_GE(writer, 0);
    EXPECT_EQ(pf::FileOpen(path.c_str(), SHARED_READ), pf::FILE_ERROR);
    EXPECT_EQ(childOpens(SHARED_READ), 10);
    EXPECT_EQ(pf::FileClose(writer), 0);
}

TEST(PlatformFiles, ExclusiveOpenDeniesAnotherProcess) {
    TempDir dir;
    const std::string path = dir.File("shared");
    WriteFile(path, {1});
    const int32_t held = pf::FileOpen(path.c_str(), EXCLUSIVE_READ);
    ASSERT_GE(held, 0);
    // The child answers through its exit status: 10 if refused, 20 if opened. It leaves by
    // `_exit`, so it runs no destructors or exit handlers of the test program and doesn't flush
    // output buffers copied from the parent. A child killed by a signal gives -1, which matches
    // neither answer.
    auto childOpens = [&]() {
        pid_t child = fork();
        if (child == 0) {
            int32_t handle = pf::FileOpen(path.c_str(), EXCLUSIVE_READ);
            _exit(handle == pf::FILE_ERROR ? 10 : 20);
        }
        int status = 0;
        waitpid(child, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    EXPECT_EQ(childOpens(), 10);
    EXPECT_EQ(pf::FileClose(held), 0);
    // This child is forked after the close, so it inherits no copy of the held handle.
    EXPECT_EQ(childOpens(), 20);
}

TEST(PlatformFiles, OpenRefusesMissingFilesAndFolders) {
    TempDir dir;
    EXPECT_EQ(pf::FileOpen(dir.File("missing").c_str(), EXCLUSIVE_READ), pf::FILE_ERROR);
    EXPECT_EQ(pf::FileOpen(dir.path().c_str(), EXCLUSIVE_READ), pf::FILE_ERROR);
}

// Runs `attempt` in a child process under an alarm: a call that blocks kills the child, so a
// regression fails the test instead of hanging it. The child's exit status is the answer.
int AnswerWithin10Seconds(const std::function<int()>& attempt) {
    // The alarm is set in the child alone, and its default action ends that process. An exit
    // status carries only eight bits, so `attempt` should answer with 0 to 255.
    const pid_t child = ::fork();
    if (child == 0) {
        ::alarm(10);
        ::_exit(attempt());
    }
    int status = 0;
    // Negative results lie outside the range of exit statuses: -1 when the fork or the wait
    // failed, -2 when a signal such as the alarm ended the child. Neither can be mistaken for an
    // answer.
    if (child < 0 || ::waitpid(child, &status, 0) != child) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -2;
}

// Only regular files open: a FIFO without a writer (which a blocking open would wait on for
// ever), devices and folders are refused at once, for reading, writing and creating alike.
TEST(PlatformFiles, OnlyRegularFilesOpenAndNothingBlocks) {
    TempDir dir;
    const std::string fifo = dir.File("pipe");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string paths[] = {fifo, "/dev/null", "/dev/zero", dir.path()};
    constexpr int REFUSED = 7, OPENED = 9;
    for (const std::string& path : paths) {
        // Plain `OF_READ` is included so that the refusal is shown not to depend on the exclusive
        // share mode.
        for (const uint32_t access : {EXCLUSIVE_READ, EXCLUSIVE_READ_WRITE, pf::OF_READ}) {
            EXPECT_EQ(AnswerWithin10Seconds([&] {
                          return pf::FileOpen(path.c_str(), access) == pf::FILE_ERROR ? REFUSED
                                                                                      : OPENED;
                      }),
                      REFUSED)
                << path << " access " << access;
        }
        EXPECT_EQ(AnswerWithin10Seconds([&] {
                      return pf::FileCreate(path.c_str()) == pf::FILE_ERROR ? REFUSED : OPENED;
                  }),
                  REFUSED)
            << path << " create";
    }
    // `stat` looks at the FIFO without opening it, so it can't block, and it shows that the create
    // attempts did not put a regular file in its place.
    struct stat st;
    ASSERT_EQ(::stat(fifo.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode)) << "the FIFO is left as it was";
}

// A regular file is opened without blocking but read and written with ordinary blocking calls.
TEST(PlatformFiles, RegularFilesKeepBlockingTransfers) {
    TempDir dir;
    const std::string path = dir.File("plain");
    WriteFile(path, {1, 2, 3});
    for (const uint32_t access : {EXCLUSIVE_READ, EXCLUSIVE_READ_WRITE}) {
        const int32_t handle = pf::FileOpen(path.c_str(), access);
        ASSERT_GE(handle, 0);
        // The handle is itself a POSIX file descriptor, so `fcntl` can read its flags directly.
        const int flags = ::fcntl(handle, F_GETFL);
        EXPECT_EQ(flags & O_NONBLOCK, 0);
        // The access mode is a value under a mask and not a set of bits: `O_RDONLY` is 0 and can't
        // be tested with a plain AND.
        EXPECT_EQ(flags & O_ACCMODE, access == EXCLUSIVE_READ ? O_RDONLY : O_RDWR);
        EXPECT_EQ(pf::FileClose(handle), 0);
    }
    const int32_t created = pf::FileCreate(path.c_str());
    ASSERT_GE(created, 0);
    EXPECT_EQ(::fcntl(created, F_GETFL) & O_NONBLOCK, 0);
    EXPECT_EQ(pf::FileClose(created), 0);
}

TEST(PlatformFiles, CreateTruncatesButNotAFileHeldExclusively) {
    TempDir dir;
    const std::string path = dir.File("made");
    WriteFile(path, {9, 9, 9});
    const int32_t created = pf::FileCreate(path.c_str());
    ASSERT_GE(created, 0);
    EXPECT_EQ(pf::FileClose(created), 0);
    EXPECT_TRUE(ReadFile(path).empty());

    WriteFile(path, {7, 7});
    const int32_t held = pf::FileOpen(path.c_str(), EXCLUSIVE_READ);
    ASSERT_GE(held, 0);
    // Exclusion has to be settled before the file is truncated. Opening with `O_TRUNC` and locking
    // afterwards would return the same error but lose the two bytes checked next.
    EXPECT_EQ(pf::FileCreate(path.c_str()), pf::FILE_ERROR);
    EXPECT_EQ(ReadFile(path), (std::vector<uint8_t>{7, 7}));
    EXPECT_EQ(pf::FileClose(held), 0);

    // Missing parent folders are not made on the way.
    EXPECT_EQ(pf::FileCreate(dir.File("no/such/folder").c_str()), pf::FILE_ERROR);
}

TEST(PlatformFiles, SeekTakesThreeOriginsAndRefusesTheRest) {
    TempDir dir;
    const std::string path = dir.File("seek");
    WriteFile(path, std::vector<uint8_t>(50, 0));
    const int32_t handle = pf::FileOpen(path.c_str(), EXCLUSIVE_READ);
    ASSERT_GE(handle, 0);
    struct Case {
        int32_t offset;
        int origin;
        int32_t result;
    };
    // The cases share one handle, so their order matters. In the 50-byte file: 10 from the start,
    // 5 further to 15, then 5 before the end at 45. The next four are refused, two for a target
    // below 0 (-1, and 45 - 100 = -55) and two for an unknown origin. The last case finds the
    // position still at 45.
    const Case cases[] = {{10, 0, 10},
                          {5, 1, 15},
                          {-5, 2, 45},
                          {0, 1, 45},
                          {-1, 0, pf::FILE_ERROR},
                          {-100, 1, pf::FILE_ERROR},
                          {3, 3, pf::FILE_ERROR},
                          {3, -1, pf::FILE_ERROR},
                          {0, 1, 45}};
    for (const Case& c : cases)
        EXPECT_EQ(pf::FileSeek(handle, c.offset, c.origin), c.result)
            << c.offset << " from " << c.origin;
    EXPECT_EQ(pf::FileClose(handle), 0);
    // Nothing was opened since the close, so the number can't have been handed to another file.
    EXPECT_EQ(pf::FileSeek(handle, 0, 0), pf::FILE_ERROR); // closed handle
}

TEST(PlatformFiles, CloseOfAnUnknownHandleFails) {
    // A number that no open returned and a negative one both give an error result.
    EXPECT_EQ(pf::FileClose(987654), pf::FILE_ERROR);
    EXPECT_EQ(pf::FileClose(-1), pf::FILE_ERROR);
}

} // namespace
