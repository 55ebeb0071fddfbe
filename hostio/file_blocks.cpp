// Host file block and sized block operations on top of the platform layer.
#include "hostio/file_blocks.h"

#include <cstring>

#include "hostio/platform.h"

namespace tb {
namespace {

// Carries out file operations on a host's memory block that holds a path, an open handle and the
// last error behind a 4-byte prefix. Each basic operation locks the block through LockedBlock,
// calls the platform layer with the stored handle or path, and unlocks on return; most also leave
// their outcome in LastError. A FileHandle of -1 means closed, and opening, closing and reopening
// all turn on it. The larger operations are built from the basic ones and lock the block anew for
// each step. The sized blocks at the end use the same prefix to hold their length.
constexpr size_t PREFIX = 4;
// Where the path starts within the payload; a block must hold at least the prefix and this much to
// be usable.
constexpr size_t PATH_OFFSET = offsetof(HostFileBlockPayload, PathName);

// Keeps a host block locked for the length of one file operation.
class LockedBlock {
  public:
    // A block too small for the fixed fields is unlocked at once and stays invalid, since the
    // destructor unlocks only when `payload_` is set. `pathRoom_` is what remains for the path,
    // its terminating zero included.
    explicit LockedBlock(HostFileBlock block) : block_(block) {
        auto* base = static_cast<uint8_t*>(platform::GlobalLockBlock(block));
        size_t size = platform::GlobalBlockSize(block);
        if (base != nullptr && size >= PREFIX + PATH_OFFSET) {
            payload_ = reinterpret_cast<HostFileBlockPayload*>(base + PREFIX);
            pathRoom_ = size - PREFIX - PATH_OFFSET;
        } else if (base != nullptr) {
            platform::GlobalUnlockBlock(block);
        }
    }
    ~LockedBlock() {
        if (payload_ != nullptr) platform::GlobalUnlockBlock(block_);
    }
    // A copy would unlock the same block a second time.
    LockedBlock(const LockedBlock&) = delete;
    LockedBlock& operator=(const LockedBlock&) = delete;

    // Callers must check valid() first: the pointer is null when the lock failed or the block was
    // too small.
    HostFileBlockPayload* operator->() const { return payload_; }
    bool valid() const { return payload_ != nullptr; }

    // The path, or null when it is not zero-terminated inside the block.
    const char* path() const {
        // The search for the zero stops at the end of the block, so an unterminated path is not
        // read beyond it.
        if (pathRoom_ == 0 || std::memchr(payload_->PathName, 0, pathRoom_) == nullptr)
            return nullptr;
        return payload_->PathName;
    }

  private:
    HostFileBlock block_;
    HostFileBlockPayload* payload_ = nullptr;
    size_t pathRoom_ = 0;
};

uint32_t AccessForMode(int16_t mode) {
    switch (mode) {
    case OPEN_READ:
        // Reads admit other readers and keep writers out.
        return platform::OF_READ | platform::OF_SHARE_DENY_WRITE;
    case OPEN_WRITE:
        return platform::OF_WRITE | platform::OF_SHARE_EXCLUSIVE;
    default:
        return platform::OF_READWRITE | platform::OF_SHARE_EXCLUSIVE;
    }
}

} // namespace

// Overwrites the stored handle without closing it, so a block that may already be open should go
// through FileBlockReopen. An unterminated path is reported like a file that cannot be opened, as
// ERR_FILE_NOT_FOUND.
int16_t FileBlockOpen(HostFileBlock block, int16_t mode) {
    LockedBlock b(block);
    if (!b.valid()) return ERR_NO_MEMORY;
    b->FileHandle = -1;
    const char* path = b.path();
    int32_t handle = path ? platform::FileOpen(path, AccessForMode(mode)) : platform::FILE_ERROR;
    b->FileHandle = handle;
    b->LastError = handle == platform::FILE_ERROR ? ERR_FILE_NOT_FOUND : 0;
    return b->LastError;
}

namespace {

int16_t CloseBlockFile(HostFileBlock block, bool letGo) {
    LockedBlock b(block);
    if (!b.valid()) return ERR_NO_MEMORY;
    b->LastError = 0;
    if (b->FileHandle == -1) return 0;
    if (platform::FileClose(b->FileHandle) != 0) {
        b->LastError = ERR_IO;
        if (!letGo) return b->LastError;
        platform::FileRelease(b->FileHandle);
    }
    b->FileHandle = -1;
    return b->LastError;
}

} // namespace

int16_t FileBlockClose(HostFileBlock block) {
    return CloseBlockFile(block, false);
}

int16_t CloseOwnFile(HostFileBlock block) {
    return CloseBlockFile(block, true);
}

// Answers the number of bytes read or a negative error. Fewer bytes than asked is a success; no
// bytes at all is ERR_END_OF_FILE, unless none were asked for.
int16_t FileBlockRead(HostFileBlock block, void* destination, int32_t count) {
    LockedBlock b(block);
    if (!b.valid()) return ERR_NO_MEMORY;
    b->LastError = 0;
    uint16_t wanted = static_cast<uint16_t>(count);
    int32_t got = wanted ? platform::FileRead(b->FileHandle, destination, wanted) : 0;
    if (got < 0) {
        b->LastError = ERR_IO;
    } else if (got == 0 && wanted != 0) {
        b->LastError = ERR_END_OF_FILE;
    }
    return b->LastError ? b->LastError : static_cast<int16_t>(got);
}

int32_t FileBlockReadSpans(HostFileBlock block, uint64_t offset, const platform::FileSpan* spans,
                           uint32_t count) {
    LockedBlock b(block);
    if (!b.valid()) return ERR_NO_MEMORY;
    b->LastError = 0;
    uint64_t wanted = 0;
    for (uint32_t i = 0; i < count; ++i)
        wanted += spans[i].bytes;
    const int32_t got = wanted ? platform::FileReadSpans(b->FileHandle, offset, spans, count) : 0;
    if (got < 0) {
        b->LastError = ERR_IO;
    } else if (got == 0 && wanted != 0) {
        b->LastError = ERR_END_OF_FILE;
    }
    return b->LastError ? int32_t(b->LastError) : got;
}

// Unlike a read, a short transfer is an error: 300 of 512 bytes written gives ERR_DISK_FULL, and
// the 300 are not reported.
int16_t FileBlockWrite(HostFileBlock block, const void* source, int32_t count) {
    LockedBlock b(block);
    if (!b.valid()) return ERR_NO_MEMORY;
    uint16_t wanted = static_cast<uint16_t>(count);
    int32_t put = wanted ? platform::FileWrite(b->FileHandle, source, wanted) : 0;
    if (put < 0) {
        b->LastError = ERR_PERMISSION;
    } else if (put < wanted) {
        b->LastError = ERR_DISK_FULL;
    } else {
        b->LastError = 0;
    }
    return b->LastError ? b->LastError : static_cast<int16_t>(put);
}

int32_t FileBlockWriteSpans(HostFileBlock block, const platform::FileWriteSpan* spans,
                            uint32_t count) {
    LockedBlock b(block);
    if (!b.valid()) return ERR_NO_MEMORY;
    uint64_t wanted = 0;
    for (uint32_t i = 0; i < count; ++i)
        wanted += spans[i].bytes;
    const int32_t put = wanted ? platform::FileWriteSpans(b->FileHandle, spans, count) : 0;
    if (put < 0) {
        b->LastError = ERR_PERMISSION;
    } else if (uint64_t(put) < wanted) {
        b->LastError = ERR_DISK_FULL;
    } else {
        b->LastError = 0;
    }
    return b->LastError ? int32_t(b->LastError) : put;
}

int16_t FileBlockSeek(HostFileBlock block, int32_t offset, int16_t origin) {
    LockedBlock b(block);
    if (!b.valid()) return ERR_NO_MEMORY;
    b->LastError = 0;
    if (platform::FileSeek(b->FileHandle, offset, origin) == platform::FILE_ERROR)
        b->LastError = ERR_IO;
    return b->LastError;
}

// A move of 0 from the current position (origin 1) reports the position without changing it.
// LastError is left alone.
int32_t FileBlockTell(HostFileBlock block) {
    LockedBlock b(block);
    if (!b.valid()) return -1;
    return platform::FileSeek(b->FileHandle, 0, 1);
}

// Measures by seeking to the end and back: from position 100 in a file of 5000 bytes the seeks
// answer 100, 5000 and 100, and the result is 5000.
int32_t FileBlockSize(HostFileBlock block) {
    LockedBlock b(block);
    if (!b.valid()) return -1;
    int32_t here = platform::FileSeek(b->FileHandle, 0, 1);
    if (here < 0) return -1;
    int32_t end = platform::FileSeek(b->FileHandle, 0, 2);
    // A length whose file was left at its end would have the next read start there.
    if (platform::FileSeek(b->FileHandle, here, 0) != here) return -1;
    return end;
}

int16_t FileBlockCreate(HostFileBlock block, uint32_t /*fileType*/, uint32_t /*creator*/) {
    // This platform has nowhere to record the file type and creator codes.
    LockedBlock b(block);
    if (!b.valid()) return ERR_NO_MEMORY;
    b->LastError = 0;
    const char* path = b.path();
    int32_t handle = path ? platform::FileCreate(path) : platform::FILE_ERROR;
    if (handle == platform::FILE_ERROR) {
        b->LastError = ERR_FILE_NOT_FOUND;
    } else if (platform::FileClose(handle) != 0) {
        // The new file's handle is let go of rather than left to the block, which never held it.
        platform::FileRelease(handle);
        b->LastError = ERR_IO;
    }
    return b->LastError;
}

int16_t FileBlockDelete(HostFileBlock block) {
    LockedBlock b(block);
    if (!b.valid()) return ERR_NO_MEMORY;
    const char* path = b.path();
    if (path == nullptr) {
        b->LastError = ERR_FILE_NOT_FOUND;
        return b->LastError;
    }
    // Starts at 0 so that a failure which sets no code falls into the default case.
    uint32_t error = 0;
    if (platform::FileDelete(path, &error)) {
        b->LastError = 0;
        return 0;
    }
    switch (error) {
    case 2:
    case 3:
    case 15:
    case 18:
    case 53:
    case 67:
    case 161:
    case 206:
        b->LastError = ERR_FILE_NOT_FOUND;
        break;
    default:
        // Access refused, sharing and lock violations, write protection and every error
        // that names neither a missing file nor a refusal: the file could not be removed.
        b->LastError = ERR_PERMISSION;
        break;
    }
    return b->LastError;
}

// Reads in pieces of at most MAX_TRANSFER until `count` is reached or the file ends. Asked for
// 1000 bytes in one piece with 600 left, it answers 600; with none left it answers
// ERR_END_OF_FILE. LastError is that of the last piece, so it can hold ERR_END_OF_FILE after a
// shortened success.
int32_t FileBlockReadFully(HostFileBlock block, void* destination, size_t count) {
    auto* out = static_cast<uint8_t*>(destination);
    size_t done = 0;
    while (done < count) {
        size_t piece = count - done < size_t(MAX_TRANSFER) ? count - done : size_t(MAX_TRANSFER);
        int16_t got = FileBlockRead(block, out + done, static_cast<int32_t>(piece));
        // The end of the file after some bytes only shortens the transfer; a refused read is a
        // failure however much arrived before it.
        if (got < 0) return done && got == ERR_END_OF_FILE ? static_cast<int32_t>(done) : got;
        done += static_cast<size_t>(got);
        if (static_cast<size_t>(got) < piece) break;
    }
    return static_cast<int32_t>(done);
}

// Asks by the open handle, not by the path, and leaves LastError as it was.
int16_t FileBlockIdentity(HostFileBlock block, FileIdentity& identity) {
    LockedBlock b(block);
    if (!b.valid()) return ERR_NO_MEMORY;
    return platform::FileGetIdentity(b->FileHandle, &identity) ? 0 : ERR_IO;
}

// False also when the identity cannot be read, so it does not prove that the block names another
// file.
bool FileBlockIsFile(HostFileBlock block, const FileIdentity& expected) {
    FileIdentity identity;
    return FileBlockIdentity(block, identity) == 0 && identity == expected;
}

// Does nothing to a block that is still open; a closed one is opened for reading, whatever mode it
// had before.
int16_t FileBlockReopen(HostFileBlock block) {
    int32_t handle = -1;
    const int16_t held = FileBlockGetHandle(block, handle);
    if (held != 0) return held;
    return handle == -1 ? FileBlockOpen(block, OPEN_READ) : 0;
}

// Pairs with ReopenHostFile, which takes `wasOpen` back. A failed close clears `wasOpen`, since
// the block still keeps its handle and there is nothing to reopen.
int16_t CloseHostFile(HostFileBlock block, bool& wasOpen) {
    int32_t handle = -1;
    int16_t result = FileBlockGetHandle(block, handle);
    wasOpen = result == 0 && handle != -1;
    if (wasOpen) {
        result = FileBlockClose(block);
        if (result != 0) wasOpen = false;
    }
    return result;
}

// An earlier failure in `result` wins over one from the reopening, which is reported only when all
// went well until then.
int16_t ReopenHostFile(HostFileBlock block, bool wasOpen, int16_t result) {
    if (!wasOpen) return result;
    const int16_t reopened = FileBlockReopen(block);
    return result == 0 && reopened != 0 ? reopened : result;
}

// Answers -1 both for a closed file and for a block that cannot be locked; FileBlockGetHandle
// tells the two apart.
int32_t FileBlockHandle(HostFileBlock block) {
    int32_t handle = -1;
    FileBlockGetHandle(block, handle);
    return handle;
}

// Leaves `handle` unchanged on failure, which is why the callers here set it to -1 first.
int16_t FileBlockGetHandle(HostFileBlock block, int32_t& handle) {
    LockedBlock b(block);
    if (!b.valid()) return ERR_NO_MEMORY;
    handle = b->FileHandle;
    return 0;
}

SizedBlock SizedBlockAlloc(int32_t length) {
    if (length < 0) return nullptr;
    // The length is widened before the prefix is added, so the largest int32_t does not overflow.
    // A length of 100 allocates 104 bytes and stores 100.
    SizedBlock block = platform::GlobalAllocMovable(size_t(length) + PREFIX);
    if (block == nullptr) return nullptr;
    void* base = platform::GlobalLockBlock(block);
    if (base == nullptr) {
        platform::GlobalFreeBlock(block);
        return nullptr;
    }
    std::memcpy(base, &length, sizeof length);
    platform::GlobalUnlockBlock(block);
    return block;
}

// The pointer is 4 bytes into the block, so unlocking and freeing take the block itself, not this
// address.
void* SizedBlockLock(SizedBlock block) {
    auto* base = static_cast<uint8_t*>(platform::GlobalLockBlock(block));
    return base ? base + PREFIX : nullptr;
}

void SizedBlockUnlock(SizedBlock block) {
    platform::GlobalUnlockBlock(block);
}
void SizedBlockFree(SizedBlock block) {
    platform::GlobalFreeBlock(block);
}

void* LocalAllocFixed(size_t bytes) {
    return platform::LocalAllocFixed(bytes);
}
void LocalFreeFixed(void* memory) {
    platform::LocalFreeFixed(memory);
}

} // namespace tb
