// The one door to the operating system: movable and fixed memory, files by handle in the
// manner of the Windows _lopen family, and delete with a system error number. The Windows
// build calls the real API; elsewhere platform_posix.cpp stands in for it. Nothing else in
// the filter touches the system.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tb::platform {

using MemHandle = void*;

// Movable global memory (GlobalAlloc with GMEM_MOVEABLE). Contents are not cleared.
MemHandle GlobalAllocMovable(size_t bytes); // null on failure
void* GlobalLockBlock(MemHandle handle);    // null when it cannot be locked
void GlobalUnlockBlock(MemHandle handle);
void GlobalFreeBlock(MemHandle handle);
size_t GlobalBlockSize(MemHandle handle); // bytes the block holds, 0 for an invalid handle

// Fixed local memory (LocalAlloc with LMEM_FIXED). Contents are not cleared.
void* LocalAllocFixed(size_t bytes); // null on failure
void LocalFreeFixed(void* memory);

// Access values of FileOpen, as _lopen takes them.
constexpr uint32_t OF_READ = 0x0000;
constexpr uint32_t OF_WRITE = 0x0001;
constexpr uint32_t OF_READWRITE = 0x0002;
constexpr uint32_t OF_SHARE_EXCLUSIVE = 0x0010;
constexpr uint32_t OF_SHARE_DENY_WRITE = 0x0020;

constexpr int32_t FILE_ERROR = -1; // HFILE_ERROR

// Files by handle. An open with OF_SHARE_EXCLUSIVE denies any other shared open of the file,
// in this process or another, while it lasts; one with OF_SHARE_DENY_WRITE admits other
// such opens (readers) and denies exclusive ones (writers). Create and delete are refused
// while either kind holds the file.
int32_t FileOpen(const char* path, uint32_t access); // handle, or FILE_ERROR
int32_t FileCreate(const char* path);                // _lcreat with attribute 0: truncates
int32_t FileRead(int32_t handle, void* buffer, uint32_t count);        // bytes, or FILE_ERROR
int32_t FileWrite(int32_t handle, const void* buffer, uint32_t count); // bytes, or FILE_ERROR
// One piece of a vectored read: `bytes` bytes land at `buffer`.
struct FileSpan {
    void* buffer;
    uint32_t bytes;
};
// The most spans one FileReadSpans takes.
constexpr uint32_t MAX_FILE_SPANS = 256;
// Reads the file's bytes from `offset` on into the spans, one after another (a scatter read at
// an offset: POSIX preadv, on Windows a read per span). The spans' bytes together must not
// exceed INT32_MAX. Answers the bytes that arrived, fewer than asked only where the file ends,
// or FILE_ERROR; a planned failure (it counts as a FileRead) fails before any byte is stored,
// a failure of the system may leave the spans partly written. The file position afterwards is
// not defined: the next FileRead must follow a FileSeek.
int32_t FileReadSpans(int32_t handle, uint64_t offset, const FileSpan* spans, uint32_t count);
// One piece of a vectored write: the `bytes` bytes at `buffer` are stored.
struct FileWriteSpan {
    const void* buffer;
    uint32_t bytes;
};
// Writes the spans one after another at the file's position, which moves past them (a gather
// write: POSIX writev, on Windows a write per span); at most MAX_FILE_SPANS spans, their bytes
// together not above INT32_MAX. A write the system stores short is asked for again with the
// rest. Answers the bytes stored (fewer than asked when the system stopped storing after some)
// or FILE_ERROR when none was. It counts as a FileWrite: a planned failure stores nothing, a
// planned short write stores half of the spans' bytes together.
int32_t FileWriteSpans(int32_t handle, const FileWriteSpan* spans, uint32_t count);
// origin 0 start, 1 current position, 2 end; any other origin fails as it does for _llseek.
int32_t FileSeek(int32_t handle, int32_t offset, int origin); // new position, or FILE_ERROR
int32_t FileClose(int32_t handle);                            // 0, or FILE_ERROR
// Lets go of a handle whose close failed, so that nothing holds the file any more (it can
// then be deleted): the system has done so already after a refused close of its own, and only
// a handle that a planned failure kept open is closed here.
void FileRelease(int32_t handle);
// DeleteFileA: true on success; on failure *systemError holds the Windows error number
// (2 not found, 3 path not found, 5 access denied, 32 sharing violation, 206 name too long).
bool FileDelete(const char* path, uint32_t* systemError);

// What tells one file from another that later takes its name: the volume and the file's number
// on it (device and inode; volume serial and file index), its length and its last write time.
struct FileIdentity {
    uint64_t volume = 0;
    uint64_t file = 0;
    uint64_t size = 0;
    int64_t modified = 0; // nanoseconds (POSIX) or 100-nanosecond units (Windows)
    bool operator==(const FileIdentity&) const = default;
};
// The identity of an open file: true, or false when the system cannot tell it.
bool FileGetIdentity(int32_t handle, FileIdentity* identity);

// Test-only fault injection and accounting. The countdowns are per thread; 0 switches a
// fault off, N makes the Nth following call of that kind fail.
struct FaultPlan {
    uint32_t failAllocation = 0; // Nth GlobalAllocMovable or LocalAllocFixed returns null
    uint32_t failWrite = 0;      // Nth FileWrite or FileWriteSpans fails
    uint32_t shortWrite = 0;     // Nth FileWrite or FileWriteSpans stores half of what was asked
    uint32_t failRead = 0;       // Nth FileRead or FileReadSpans fails
    uint32_t failLock = 0;       // Nth GlobalLockBlock returns null
    uint32_t failOpen = 0;       // Nth FileOpen or FileCreate fails; nothing is opened
    uint32_t failSeek = 0;       // Nth FileSeek fails; the position is unchanged
    // Nth FileClose fails and the handle stays open and valid, the worst a system can do: the
    // caller must not forget it.
    uint32_t failClose = 0;
    uint32_t failDelete = 0; // Nth FileDelete fails with access denied; the file stays
    // Called before every FileOpen and FileCreate with the call's number (1 for the first),
    // so that a test can change the file system at an exact point of an operation.
    void (*beforeOpen)(void* context, uint64_t call) = nullptr;
    void* beforeOpenContext = nullptr;
};
void SetFaultPlan(const FaultPlan& plan);
void ClearFaultPlan();

// Calls of each kind counted since the last SetFaultPlan or ClearFaultPlan (this thread), so
// that a sweep knows whether its planned fault was reached.
struct FaultCalls {
    uint64_t allocations = 0;
    uint64_t writes = 0;
    uint64_t reads = 0;
    uint64_t locks = 0;
    uint64_t opens = 0;
    uint64_t seeks = 0;
    uint64_t closes = 0;
    uint64_t deletes = 0;
};
FaultCalls GetFaultCalls();

struct MemoryCounters {
    size_t liveBytes = 0; // bytes allocated and not yet freed
    size_t peakBytes = 0; // the most liveBytes reached since the last reset
    uint64_t allocations = 0;
    uint64_t liveBlocks = 0; // allocations not yet freed
};
MemoryCounters GetMemoryCounters(); // every allocation of the process, all threads together
void ResetPeakMemory();

} // namespace tb::platform
