// Host file blocks and sized memory blocks: every file the filter touches is named by a host
// file block, and every file operation goes through one of these, which lock the block only
// for their own length and leave their outcome in its LastError.
#pragma once

#include <cstddef>
#include <cstdint>

#include "hostio/platform.h"
#include "interface/host_records.h"

namespace tb {

// Modes of FileBlockOpen.
constexpr int16_t OPEN_READ = 1;
constexpr int16_t OPEN_WRITE = 2;
constexpr int16_t OPEN_READ_WRITE = 3;

// The largest transfer callers ask of FileBlockRead and FileBlockWrite in one call, so that a
// non-negative result is always a byte count.
constexpr int32_t MAX_TRANSFER = 32767;

int16_t FileBlockOpen(HostFileBlock block, int16_t mode);
// Closes the block's file; a close the system refuses leaves the handle in the block (-50).
int16_t FileBlockClose(HostFileBlock block);
// Closes a file the filter opened itself: a close the system refuses still takes the handle out
// of the block and lets go of it, so that no block keeps a handle its host never opened (a
// later operation would take it for the host's) and a written file can be deleted. 0, -50
// after a refused close, or ERR_NO_MEMORY when the block cannot be locked (and then nothing is
// touched).
int16_t CloseOwnFile(HostFileBlock block);
// Byte count, or the negative LastError. Only the low 16 bits of count are used.
int16_t FileBlockRead(HostFileBlock block, void* destination, int32_t count);
int16_t FileBlockWrite(HostFileBlock block, const void* source, int32_t count);
int16_t FileBlockSeek(HostFileBlock block, int32_t offset, int16_t origin);
int32_t FileBlockTell(HostFileBlock block);
int32_t FileBlockSize(HostFileBlock block);
int16_t FileBlockCreate(HostFileBlock block, uint32_t fileType, uint32_t creator);
int16_t FileBlockDelete(HostFileBlock block);

// Reads count bytes in pieces of at most MAX_TRANSFER; returns the bytes that arrived
// (fewer when the file ends first), or the negative code of a piece that failed: -39 when the
// file ended before any byte arrived, -50 when the system refused any piece.
int32_t FileBlockReadFully(HostFileBlock block, void* destination, size_t count);

// Reads the file's bytes from `offset` on into the spans one after another (at most
// platform::MAX_FILE_SPANS of them, INT32_MAX bytes in all), locking the block once: the bytes
// that arrived (fewer when the file ends first), -39 when the file ended before any byte
// arrived, -50 when the system refused the read. The file position afterwards is not defined.
int32_t FileBlockReadSpans(HostFileBlock block, uint64_t offset, const platform::FileSpan* spans,
                           uint32_t count);

// Writes the spans one after another at the file's position (at most platform::MAX_FILE_SPANS
// of them, INT32_MAX bytes in all), locking the block once: the bytes stored, or the negative
// LastError as FileBlockWrite leaves it (-54 refused, -34 stored short).
int32_t FileBlockWriteSpans(HostFileBlock block, const platform::FileWriteSpan* spans,
                            uint32_t count);

// The FileHandle of a block (-1 when closed, or when the block cannot be locked).
int32_t FileBlockHandle(HostFileBlock block);
// The same, telling a closed block from one that cannot be locked: 0, or ERR_NO_MEMORY with
// handle untouched.
int16_t FileBlockGetHandle(HostFileBlock block, int32_t& handle);

// The identity of the block's open file (volume, file number, length, last write), so that a
// later open by the same name can tell whether it reached the same file: 0, ERR_IO when the
// system cannot tell it, or ERR_NO_MEMORY when the block cannot be locked.
using FileIdentity = platform::FileIdentity;
int16_t FileBlockIdentity(HostFileBlock block, FileIdentity& identity);
// True when the block's open file is the one with that identity.
bool FileBlockIsFile(HostFileBlock block, const FileIdentity& expected);

// Opens the block for reading again, for a host that had left its file open, unless the block
// still holds an open handle: a close that failed leaves it there, and a new open would
// overwrite it and lose the file. 0 (also when the handle is kept), or the open's code.
int16_t FileBlockReopen(HostFileBlock block);

// For an operation that opens the file itself: closes the file the host left open in the block,
// if any, and says so in wasOpen. A block that cannot be locked gives ERR_NO_MEMORY and nothing
// is touched; a close that fails gives its code and leaves the handle in the block, wasOpen
// false, so that it is never opened over.
int16_t CloseHostFile(HostFileBlock block, bool& wasOpen);
// After the operation: reopens what CloseHostFile closed. The operation's result stands unless
// it was 0 and the reopen failed.
int16_t ReopenHostFile(HostFileBlock block, bool wasOpen, int16_t result);

// Sized blocks: movable memory with a 4-byte length prefix. Locking yields the payload, which
// is 4-byte aligned.
using SizedBlock = void*;
SizedBlock SizedBlockAlloc(int32_t length); // null when length < 0 or memory is short
void* SizedBlockLock(SizedBlock block);     // null when the block cannot be locked
void SizedBlockUnlock(SizedBlock block);
void SizedBlockFree(SizedBlock block);

// A sized block locked for the length of one operation: data() is null when the block could not
// be allocated or locked; it is unlocked and freed on the way out.
class LockedSizedBlock {
  public:
    explicit LockedSizedBlock(int32_t length) : block_(SizedBlockAlloc(length)) {
        if (block_ != nullptr) base_ = static_cast<uint8_t*>(SizedBlockLock(block_));
    }
    ~LockedSizedBlock() {
        if (base_ != nullptr) SizedBlockUnlock(block_);
        if (block_ != nullptr) SizedBlockFree(block_);
    }
    LockedSizedBlock(const LockedSizedBlock&) = delete;
    LockedSizedBlock& operator=(const LockedSizedBlock&) = delete;
    uint8_t* data() const { return base_; }

  private:
    SizedBlock block_;
    uint8_t* base_ = nullptr;
};

// Fixed local memory for working buffers (LocalAlloc with LMEM_FIXED).
void* LocalAllocFixed(size_t bytes);
void LocalFreeFixed(void* memory);

// A file-type or creator code from four characters, the first in the most significant byte.
constexpr uint32_t FourCharCode(const char (&text)[5]) {
    return (uint32_t(uint8_t(text[0])) << 24) | (uint32_t(uint8_t(text[1])) << 16) |
           (uint32_t(uint8_t(text[2])) << 8) | uint32_t(uint8_t(text[3]));
}

} // namespace tb
