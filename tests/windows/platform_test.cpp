// The file block and sized block operations on the real Windows API: the edge cases of their
// results and LastError values, exclusive opens, delete classification, and every failure
// path driven by the platform layer's fault plan. Linked with the filter's objects directly,
// since the fault plan is not among the DLL's exports.
//
// usage: tb_win_platform_test.exe SCRATCH-FOLDER
#include "hostio/file_blocks.h"
#include "hostio/platform.h"
#include "tests/windows/win_test.h"

using namespace tbwin;
namespace pf = tb::platform;

namespace {

// Byte i is seed + 7 * i, cut to 8 bits: seed 3 gives 3, 10, 17 and so on. As 7 is odd, the values
// repeat only after 256 bytes, so in these small buffers data read from a wrong offset cannot
// match by chance.
std::vector<uint8_t> Bytes(size_t n, uint8_t seed) {
    std::vector<uint8_t> bytes(n);
    for (size_t i = 0; i < n; ++i)
        bytes[i] = static_cast<uint8_t>(seed + i * 7);
    return bytes;
}

// Checks memory blocks that carry their length as a 32-bit integer in the 4 bytes before the
// payload, then plain fixed memory. The counter snapshots make this a leak check too, so each
// allocation made after the first snapshot has to be freed before the last one.
void SizedBlocks() {
    tb::SizedBlock empty = tb::SizedBlockAlloc(0);
    Check(empty != nullptr, "SizedBlockAlloc(0) gives a block");
    if (empty != nullptr) {
        auto* payload = static_cast<uint8_t*>(tb::SizedBlockLock(empty));
        // Starts at a value no length can have, so the 0 checked below must have come from the
        // block itself.
        int32_t prefix = -7;
        std::memcpy(&prefix, payload - 4, 4);
        CheckEq(prefix, 0, "LengthPrefix of a block of length 0");
        tb::SizedBlockUnlock(empty);
        tb::SizedBlockFree(empty);
    }
    Check(tb::SizedBlockAlloc(-1) == nullptr, "SizedBlockAlloc(-1) is null");

    // A movable block is named by a handle, not by its address, and locking counts.
    const pf::MemoryCounters before = pf::GetMemoryCounters();
    // Allocated after the snapshot, so this block shows in the counter differences below; the
    // empty block above was already freed and does not.
    tb::SizedBlock block = tb::SizedBlockAlloc(1000);
    auto* payload = static_cast<uint8_t*>(tb::SizedBlockLock(block));
    Check(payload != nullptr, "a sized block locks");
    Check(payload != static_cast<uint8_t*>(block) + 4, "the block's handle is not its address");
    CheckEq(::GlobalFlags(static_cast<HGLOBAL>(block)) & GMEM_LOCKCOUNT, 1,
            "lock count while locked");
    // This second lock raises the count to 2. The GlobalUnlock that follows takes it back to 1, so
    // that the single SizedBlockUnlock below brings it to 0; without the pair the later count
    // check would fail.
    Check(static_cast<uint8_t*>(::GlobalLock(static_cast<HGLOBAL>(block))) + 4 == payload,
          "the payload lies 4 bytes past the block's start");
    ::GlobalUnlock(static_cast<HGLOBAL>(block));
    int32_t prefix = 0;
    std::memcpy(&prefix, payload - 4, 4);
    CheckEq(prefix, 1000, "LengthPrefix of a block of length 1000");
    // Fills the payload to its last byte while the block is still locked; a movable block's
    // pointer holds good only until the unlock.
    std::memset(payload, 0xA5, 1000);
    tb::SizedBlockUnlock(block);
    CheckEq(::GlobalFlags(static_cast<HGLOBAL>(block)) & GMEM_LOCKCOUNT, 0,
            "lock count after unlock");
    const pf::MemoryCounters held = pf::GetMemoryCounters();
    // 1000 payload bytes plus the 4-byte prefix make 1004. It is a lower bound because Windows may
    // hand out a block larger than the one requested.
    Check(held.liveBytes >= before.liveBytes + 1004, "live bytes count the block");
    CheckEq(static_cast<long long>(held.liveBlocks - before.liveBlocks), 1, "live blocks");
    tb::SizedBlockFree(block);

    void* fixed = tb::LocalAllocFixed(300);
    // LocalSize may also report more than was requested, hence the lower bound.
    Check(fixed != nullptr && ::LocalSize(fixed) >= 300, "LocalAllocFixed gives 300 bytes");
    Check((::LocalFlags(fixed) & LMEM_DISCARDABLE) == 0, "fixed memory is not discardable");
    std::memset(fixed, 0x5A, 300);
    tb::LocalFreeFixed(fixed);
    // Taken once both the sized block and the fixed memory are freed. The live totals must be back
    // at the first snapshot.
    const pf::MemoryCounters after = pf::GetMemoryCounters();
    CheckEq(static_cast<long long>(after.liveBytes), static_cast<long long>(before.liveBytes),
            "every byte allocated is freed");
    CheckEq(static_cast<long long>(after.liveBlocks), static_cast<long long>(before.liveBlocks),
            "every block allocated is freed");
    // Unlike the live totals, this counter does not drop on a free: the 1000-byte block and the
    // 300-byte fixed memory remain counted.
    Check(after.allocations == before.allocations + 2, "two allocations counted");
}

// Takes one block through its whole life on a real file. The steps build on one another, since
// each read, write and seek starts from the position the previous one left.
void ReadsAndWrites(const std::string& folder) {
    const std::string path = Join(folder, "plain.bin");
    HostBlock b(path);
    CheckEq(tb::FileBlockClose(b), 0, "closing a closed block");
    CheckEq(b.LastError(), 0, "LastError after closing a closed block");
    // Needs a scratch folder without plain.bin. This function leaves that file behind, so a second
    // run in the same folder would find it here and fail the check.
    CheckEq(tb::FileBlockOpen(b, tb::OPEN_READ), ERR_FILE_NOT_FOUND, "opening a missing file");
    CheckEq(b.FileHandle(), -1, "FileHandle after a failed open");

    CheckEq(tb::FileBlockCreate(b, tb::FourCharCode("TIFF"), tb::FourCharCode("Anon")), 0,
            "creating a file");
    // Creating and opening are separate steps: the handle stays at -1 until FileBlockOpen
    // succeeds.
    CheckEq(b.FileHandle(), -1, "create leaves the block closed");
    CheckEq(tb::FileBlockOpen(b, tb::OPEN_READ_WRITE), 0, "opening for reading and writing");
    Check(b.FileHandle() != -1, "an open block holds a handle");
    const std::vector<uint8_t> data = Bytes(100, 3);
    CheckEq(tb::FileBlockWrite(b, data.data(), 100), 100, "writing 100 bytes");
    CheckEq(tb::FileBlockWrite(b, data.data(), 0), 0, "writing nothing");
    CheckEq(tb::FileBlockSize(b), 100, "a write of nothing keeps the file's length");
    // The last argument is the origin: 0 is the start of the file, 1 the current position and 2
    // the end.
    CheckEq(tb::FileBlockSeek(b, 0, 0), 0, "seeking to the start");

    // Larger than the 100-byte file, so even a read that took the full count 0x10000 + 60 would
    // fit, and would show as 100 instead of 60.
    uint8_t buffer[200] = {};
    CheckEq(tb::FileBlockRead(b, buffer, 0), 0, "reading nothing");
    CheckEq(b.LastError(), 0, "LastError after reading nothing");
    // Only the low 16 bits of a count are used: 0x10000 + 60 reads 60 bytes.
    CheckEq(tb::FileBlockRead(b, buffer, 0x10000 + 60), 60, "reading 60 bytes");
    Check(std::memcmp(buffer, data.data(), 60) == 0, "the 60 bytes read are those written");
    CheckEq(tb::FileBlockTell(b), 60, "position after reading 60 bytes");
    CheckEq(tb::FileBlockSize(b), 100, "FileBlockSize of an open file");
    CheckEq(tb::FileBlockTell(b), 60, "FileBlockSize keeps the position");
    // The position is 60 of 100, so 40 bytes come back. A read that gets at least one byte
    // succeeds with the smaller count.
    CheckEq(tb::FileBlockRead(b, buffer, 100), 40, "reading 100 bytes when 40 remain");
    CheckEq(b.LastError(), 0, "a short read is no failure");
    Check(std::memcmp(buffer, data.data() + 60, 40) == 0, "the last 40 bytes");
    // Only now, with the position at 100 and no byte left, does a read of a nonzero count report
    // the end of the file.
    CheckEq(tb::FileBlockRead(b, buffer, 1), ERR_END_OF_FILE, "reading at the end of the file");
    CheckEq(b.LastError(), ERR_END_OF_FILE, "LastError at the end of the file");
    CheckEq(tb::FileBlockRead(b, buffer, 0), 0, "reading nothing at the end of the file");
    CheckEq(tb::FileBlockSeek(b, 10, 0), 0, "seeking from the start");
    // Relative to the current position: 10 + 5 = 15, checked next. The seek from the end then
    // gives 100 - 10 = 90.
    CheckEq(tb::FileBlockSeek(b, 5, 1), 0, "seeking from the current position");
    CheckEq(tb::FileBlockTell(b), 15, "position after two seeks");
    CheckEq(tb::FileBlockSeek(b, -10, 2), 0, "seeking from the end");
    CheckEq(tb::FileBlockTell(b), 90, "position after seeking from the end");
    // Would land at -1000. The origin 3 below is refused as well, and the position stays at 90
    // through both.
    CheckEq(tb::FileBlockSeek(b, -1000, 0), ERR_IO, "seeking before the start");
    CheckEq(tb::FileBlockSeek(b, 0, 3), ERR_IO, "seeking from an unknown origin");
    CheckEq(tb::FileBlockTell(b), 90, "a refused seek keeps the position");
    CheckEq(b.LastError(), ERR_IO, "LastError after a refused seek");
    CheckEq(tb::FileBlockClose(b), 0, "closing an open block");
    CheckEq(b.FileHandle(), -1, "FileHandle after a close");
    Check(b.Unlocked(), "the block is unlocked after every operation");

    // A file opened for reading refuses writes.
    CheckEq(tb::FileBlockOpen(b, tb::OPEN_READ), 0, "reopening for reading");
    CheckEq(tb::FileBlockWrite(b, data.data(), 10), ERR_PERMISSION, "writing to a read-only open");
    CheckEq(b.LastError(), ERR_PERMISSION, "LastError after a refused write");
    CheckEq(tb::FileBlockClose(b), 0, "closing the read-only open");

    CheckEq(tb::FileBlockCreate(b, 0, 0), 0, "creating an existing file");
    CheckEq(tb::FileBlockOpen(b, tb::OPEN_READ_WRITE), 0, "opening the re-created file");
    // The file held 100 bytes before, so a length of 0 shows that creating truncates.
    CheckEq(tb::FileBlockSize(b), 0, "creating empties an existing file");
    CheckEq(tb::FileBlockClose(b), 0, "closing the re-created file");

    // A handle the system does not know: every operation reports the system's refusal.
    b.SetFileHandle(0x3FFC);
    CheckEq(tb::FileBlockRead(b, buffer, 10), ERR_IO, "reading through a dead handle");
    CheckEq(tb::FileBlockSeek(b, 0, 0), ERR_IO, "seeking through a dead handle");
    // Tell and size signal failure with -1, where the read and the seek return an error code.
    CheckEq(tb::FileBlockTell(b), -1, "telling through a dead handle");
    CheckEq(tb::FileBlockSize(b), -1, "sizing through a dead handle");
    // A failed write reports ERR_PERMISSION here just as on the read-only open, so the code alone
    // does not tell the two causes apart.
    CheckEq(tb::FileBlockWrite(b, data.data(), 10), ERR_PERMISSION,
            "writing through a dead handle");
    CheckEq(tb::FileBlockClose(b), ERR_IO, "closing a dead handle");
    CheckEq(b.FileHandle(), 0x3FFC, "a failed close keeps the handle");
    // The failed close kept the made-up number, so the block is set back to the closed state by
    // hand.
    b.SetFileHandle(-1);
}

void ExclusiveAccess(const std::string& folder) {
    const std::string path = Join(folder, "shared.bin");
    tbwin::WriteWholeFile(path, Bytes(50, 1));
    HostBlock first(path), second(path);
    // Reads share the file with other reads and keep writers, deletes and creates out.
    CheckEq(tb::FileBlockOpen(first, tb::OPEN_READ), 0, "first shared read");
    CheckEq(tb::FileBlockOpen(second, tb::OPEN_READ), 0, "a second read is admitted");
    CheckEq(tb::FileBlockClose(second), 0, "closing the second read");
    for (int16_t mode : {tb::OPEN_WRITE, tb::OPEN_READ_WRITE}) {
        CheckEq(tb::FileBlockOpen(second, mode), ERR_FILE_NOT_FOUND,
                "a write while a read holds the file is refused");
        CheckEq(second.FileHandle(), -1, "FileHandle after the refused write open");
    }
    CheckEq(tb::FileBlockDelete(second), ERR_PERMISSION, "deleting a file a read holds");
    CheckEq(tb::FileBlockCreate(second, 0, 0), ERR_FILE_NOT_FOUND,
            "re-creating a file a read holds");
    CheckEq(tb::FileBlockClose(first), 0, "closing the shared read");
    CheckEq(tb::FileBlockOpen(first, tb::OPEN_READ_WRITE), 0, "first exclusive open");
    for (int16_t mode : {tb::OPEN_READ, tb::OPEN_WRITE, tb::OPEN_READ_WRITE}) {
        second.SetFileHandle(1234);
        CheckEq(tb::FileBlockOpen(second, mode), ERR_FILE_NOT_FOUND,
                "a second exclusive open is refused");
        CheckEq(second.FileHandle(), -1, "FileHandle after the refused second open");
    }
    // Nothing else in this process gets at the file either.
    HANDLE other = ::CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                 nullptr, OPEN_EXISTING, 0, nullptr);
    Check(other == INVALID_HANDLE_VALUE, "an exclusive open denies a shared open");
    if (other != INVALID_HANDLE_VALUE) ::CloseHandle(other);
    CheckEq(tb::FileBlockDelete(second), ERR_PERMISSION, "deleting a file held open");
    CheckEq(second.LastError(), ERR_PERMISSION, "LastError after the refused delete");
    CheckEq(tb::FileBlockCreate(second, 0, 0), ERR_FILE_NOT_FOUND, "re-creating a file held open");
    Check(FileExists(path), "the file held open survives");
    CheckEq(tb::FileBlockClose(first), 0, "closing the first open");
    CheckEq(tb::FileBlockOpen(second, tb::OPEN_WRITE), 0, "the file opens once it is closed");
    CheckEq(tb::FileBlockClose(second), 0, "closing the second open");

    CheckEq(tb::FileBlockDelete(second), 0, "deleting a closed file");
    Check(!FileExists(path), "the deleted file is gone");
    CheckEq(tb::FileBlockDelete(second), ERR_FILE_NOT_FOUND, "deleting a missing file");
    HostBlock nowhere(Join(folder, "no-such-folder\\file.bin"));
    CheckEq(tb::FileBlockDelete(nowhere), ERR_FILE_NOT_FOUND, "deleting in a missing folder");
    CheckEq(tb::FileBlockCreate(nowhere, 0, 0), ERR_FILE_NOT_FOUND, "creating in a missing folder");

    // Delete classifies the system's own error codes: read-only files refuse with 5.
    const std::string readOnly = Join(folder, "read-only.bin");
    tbwin::WriteWholeFile(readOnly, Bytes(5, 9));
    ::SetFileAttributesA(readOnly.c_str(), FILE_ATTRIBUTE_READONLY);
    HostBlock locked(readOnly);
    CheckEq(tb::FileBlockDelete(locked), ERR_PERMISSION, "deleting a read-only file");
    ::SetFileAttributesA(readOnly.c_str(), FILE_ATTRIBUTE_NORMAL);
    CheckEq(tb::FileBlockDelete(locked), 0, "deleting it once it is writable");
}

// Each number in a plan picks which call of that kind fails, counted from SetFaultPlan. The plan
// is shared state that outlives the calls, so it has to be cleared before the function ends, or
// the later tests could meet its faults.
void InjectedFaults(const std::string& folder) {
    pf::FaultPlan plan;
    // The second allocation fails: the first and third go through, which shows that the fault
    // strikes once and does not stay on.
    plan.failAllocation = 2;
    pf::SetFaultPlan(plan);
    tb::SizedBlock first = tb::SizedBlockAlloc(10);
    Check(first != nullptr, "the first allocation of the plan succeeds");
    Check(tb::SizedBlockAlloc(10) == nullptr, "the planned allocation fails");
    void* third = tb::LocalAllocFixed(10);
    Check(third != nullptr, "allocations after the planned one succeed");
    tb::SizedBlockFree(first);
    tb::LocalFreeFixed(third);
    // Resets every field, so that only the fault set next is armed.
    plan = {};
    plan.failAllocation = 1;
    pf::SetFaultPlan(plan);
    Check(tb::LocalAllocFixed(10) == nullptr, "a planned LocalAlloc failure");

    plan = {};
    plan.failLock = 2; // SizedBlockAlloc locks once to store the prefix
    pf::SetFaultPlan(plan);
    tb::SizedBlock block = tb::SizedBlockAlloc(4);
    Check(block != nullptr && tb::SizedBlockLock(block) == nullptr, "a planned lock failure");
    // The planned failure hit the second lock, so no lock is held and no unlock is due before the
    // free.
    tb::SizedBlockFree(block);

    const std::string path = Join(folder, "faults.bin");
    HostBlock b(path);
    pf::ClearFaultPlan();
    tb::FileBlockCreate(b, 0, 0);
    CheckEq(tb::FileBlockOpen(b, tb::OPEN_READ_WRITE), 0, "opening the fault file");
    const std::vector<uint8_t> data = Bytes(64, 5);
    plan = {};
    plan.failWrite = 2;
    pf::SetFaultPlan(plan);
    // Stores 64 bytes. The failing write after it adds nothing, so the position is still 64 when
    // the short write begins.
    CheckEq(tb::FileBlockWrite(b, data.data(), 64), 64, "the write before the planned failure");
    CheckEq(tb::FileBlockWrite(b, data.data(), 64), ERR_PERMISSION, "a planned write failure");
    plan = {};
    plan.shortWrite = 1;
    pf::SetFaultPlan(plan);
    CheckEq(tb::FileBlockWrite(b, data.data(), 64), ERR_DISK_FULL, "a planned short write");
    // Half of 64 is 32, so the length is 64 + 32 = 96.
    CheckEq(tb::FileBlockSize(b), 96, "the short write stored half");
    // A short write of one byte stores nothing, and must not cut the file at its position.
    tb::FileBlockSeek(b, 10, 0);
    // Setting the same plan again restarts its count; the earlier short write had already used up
    // the first one.
    pf::SetFaultPlan(plan);
    CheckEq(tb::FileBlockWrite(b, data.data(), 1), ERR_DISK_FULL, "a short write of one byte");
    // The position was 10, so a file cut there would now be 10 bytes long instead of 96.
    CheckEq(tb::FileBlockSize(b), 96, "a short write of one byte keeps the file's length");

    tb::FileBlockSeek(b, 0, 0);
    uint8_t buffer[64];
    plan = {};
    plan.failRead = 1;
    pf::SetFaultPlan(plan);
    CheckEq(tb::FileBlockRead(b, buffer, 10), ERR_IO, "a planned read failure");
    CheckEq(b.LastError(), ERR_IO, "LastError after the planned read failure");
    // The fault struck once, and the handle remains usable afterwards.
    CheckEq(tb::FileBlockRead(b, buffer, 10), 10, "the read after it succeeds");
    pf::ClearFaultPlan();
    CheckEq(tb::FileBlockClose(b), 0, "closing the fault file");
    CheckEq(tb::FileBlockDelete(b), 0, "deleting the fault file");
}

// Only files on a disk open: a device is refused at once, for reading and creating alike.
// Every file has an identity that another file taking its name does not share.
void DevicesAndIdentity(const std::string& folder) {
    // NUL is a device name that Windows itself would open, so the refusal has to come from the
    // platform layer. It is reported with the same code as a missing file.
    HostBlock device("NUL");
    CheckEq(tb::FileBlockOpen(device, tb::OPEN_READ), ERR_FILE_NOT_FOUND, "opening NUL");
    CheckEq(device.FileHandle(), -1, "FileHandle after the refused device");
    CheckEq(tb::FileBlockCreate(device, 0, 0), ERR_FILE_NOT_FOUND, "creating NUL");

    const std::string path = Join(folder, "identity.bin"), other = Join(folder, "other.bin");
    tbwin::WriteWholeFile(path, Bytes(70, 3));
    HostBlock b(path);
    // Opens, takes the identity and closes again in one go. The close matters: opens are
    // exclusive, and a handle left open would block the move over this file further down.
    const auto identityOf = [&](const char* what) {
        tb::FileIdentity identity;
        CheckEq(tb::FileBlockOpen(b, tb::OPEN_READ), 0, what);
        CheckEq(tb::FileBlockIdentity(b, identity), 0, what);
        CheckEq(tb::FileBlockClose(b), 0, what);
        return identity;
    };
    const tb::FileIdentity first = identityOf("the first identity");
    Check(first.size == 70, "the identity holds the length");
    Check(identityOf("the same file again") == first, "the same file keeps its identity");
    // Same length and same bytes as the first file, so neither size nor content can account for
    // the two identities differing.
    tbwin::WriteWholeFile(other, Bytes(70, 3));
    // The replace flag is needed because the target name exists. Afterwards other.bin is gone and
    // its file is reached through the name that b holds.
    Check(::MoveFileExA(other.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING) != 0,
          "another file moved over the name");
    const tb::FileIdentity second = identityOf("the other file");
    Check(!(second == first), "another file under the same name has another identity");
    CheckEq(tb::FileBlockDelete(b), 0, "deleting the identity file");
}

// Opens, seeks, closes and deletes fail as planned; a failed close leaves the handle open.
void InjectedFileFaults(const std::string& folder) {
    const std::string path = Join(folder, "file-faults.bin");
    tbwin::WriteWholeFile(path, Bytes(40, 2));
    HostBlock b(path);
    pf::FaultPlan plan;
    plan.failOpen = 1;
    pf::SetFaultPlan(plan);
    CheckEq(tb::FileBlockOpen(b, tb::OPEN_READ), ERR_FILE_NOT_FOUND, "a planned open failure");
    CheckEq(tb::FileBlockOpen(b, tb::OPEN_READ), 0, "the open after it");
    plan = {};
    // The three faults are armed together and wait for the first call of their own kind, so the
    // seek, the close and the delete below each meet one of them.
    plan.failSeek = 1;
    plan.failClose = 1;
    plan.failDelete = 1;
    pf::SetFaultPlan(plan);
    CheckEq(tb::FileBlockSeek(b, 5, 0), ERR_IO, "a planned seek failure");
    CheckEq(tb::FileBlockTell(b), 0, "the failed seek left the position");
    CheckEq(tb::FileBlockClose(b), ERR_IO, "a planned close failure");
    uint8_t byte = 0;
    // Reading one byte proves that the failed close really left the file open, and not just the
    // number in the block.
    CheckEq(tb::FileBlockRead(b, &byte, 1), 1, "the handle that failed to close still reads");
    // The close fault is used up, so this one takes effect. It must come before the final delete,
    // because an open file refuses deletion.
    CheckEq(tb::FileBlockClose(b), 0, "the close after it");
    CheckEq(tb::FileBlockDelete(b), ERR_PERMISSION, "a planned delete failure");
    // The planned failure returns the same code as a real refusal, so this checks that the file
    // was in fact left alone.
    Check(FileExists(path), "the file whose delete failed stays");
    pf::ClearFaultPlan();
    CheckEq(tb::FileBlockDelete(b), 0, "deleting the file-fault file");
}

// Vectored writes on the real API: the spans stored one after another at the position, which
// moves past them, and a planned failure or short write as a plain write has them.
void GatherWrites(const std::string& folder) {
    const std::string path = Join(folder, "gather.bin");
    HostBlock b(path);
    CheckEq(tb::FileBlockCreate(b, 0, 0), 0, "creating the file for vectored writes");
    CheckEq(tb::FileBlockOpen(b, tb::OPEN_READ_WRITE), 0, "opening it");
    const std::vector<uint8_t> data = Bytes(300, 9);
    const pf::FileWriteSpan spans[] = {{data.data(), 10}, {data.data() + 10, 0},
                                       {data.data() + 10, 190}};
    CheckEq(tb::FileBlockWriteSpans(b, spans, 3), 200, "a vectored write of three spans");
    CheckEq(tb::FileBlockTell(b), 200, "the position after it");
    {
        pf::FaultPlan plan{};
        plan.failWrite = 1;
        plan.shortWrite = 2;
        pf::SetFaultPlan(plan);
        CheckEq(tb::FileBlockWriteSpans(b, spans, 3), ERR_PERMISSION, "a planned failure");
        CheckEq(tb::FileBlockWriteSpans(b, spans, 3), ERR_DISK_FULL, "a planned short write");
        pf::ClearFaultPlan();
    }
    CheckEq(tb::FileBlockClose(b), 0, "closing the file of vectored writes");
    std::vector<uint8_t> expected(data.begin(), data.begin() + 200);
    expected.insert(expected.end(), data.begin(), data.begin() + 100);
    Check(tbwin::ReadWholeFile(path) == expected, "the spans' bytes, then half of them");
    Check(b.Unlocked(), "the block is unlocked after vectored writes");
}

} // namespace

// Vectored reads on the real API: the spans filled one after another from the offset, fewer
// bytes where the file ends, -39 past its end, and a planned failure that stores nothing.
void ScatterReads(const std::string& folder) {
    const std::string path = Join(folder, "spans.bin");
    HostBlock b(path);
    CheckEq(tb::FileBlockCreate(b, 0, 0), 0, "creating the file for vectored reads");
    CheckEq(tb::FileBlockOpen(b, tb::OPEN_READ_WRITE), 0, "opening it");
    const std::vector<uint8_t> data = Bytes(300, 5);
    CheckEq(tb::FileBlockWrite(b, data.data(), 300), 300, "writing 300 bytes");
    uint8_t first[10], second[200];
    std::memset(first, 0xEE, sizeof first);
    std::memset(second, 0xEE, sizeof second);
    const pf::FileSpan spans[] = {{first, 10}, {second, 200}};
    CheckEq(tb::FileBlockReadSpans(b, 7, spans, 2), 210, "a vectored read of two spans");
    Check(std::memcmp(first, data.data() + 7, 10) == 0, "the first span's bytes");
    Check(std::memcmp(second, data.data() + 17, 200) == 0, "the second span's bytes");
    std::memset(second, 0xEE, sizeof second);
    CheckEq(tb::FileBlockReadSpans(b, 250, spans, 2), 50, "a vectored read that the end cuts");
    Check(std::memcmp(second, data.data() + 260, 40) == 0 && second[40] == 0xEE,
          "the bytes up to the end, and nothing after");
    CheckEq(tb::FileBlockReadSpans(b, 300, spans, 2), ERR_END_OF_FILE, "a read at the end");
    {
        pf::FaultPlan plan{};
        plan.failRead = 1;
        pf::SetFaultPlan(plan);
        std::memset(first, 0xEE, sizeof first);
        CheckEq(tb::FileBlockReadSpans(b, 0, spans, 2), ERR_IO, "a planned vectored read failure");
        Check(first[0] == 0xEE && first[9] == 0xEE, "a planned failure stores nothing");
        pf::ClearFaultPlan();
    }
    CheckEq(tb::FileBlockClose(b), 0, "closing the file of vectored reads");
    Check(b.Unlocked(), "the block is unlocked after vectored reads");
}

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: tb_win_platform_test SCRATCH-FOLDER\n");
        return 2;
    }
    const std::string folder = argv[1];
    SizedBlocks();
    ReadsAndWrites(folder);
    ExclusiveAccess(folder);
    InjectedFaults(folder);
    DevicesAndIdentity(folder);
    InjectedFileFaults(folder);
    ScatterReads(folder);
    GatherWrites(folder);
    return Finish();
}
