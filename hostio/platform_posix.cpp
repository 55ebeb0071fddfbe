// The platform layer on POSIX systems: it stands in for the Windows memory and file services
// the filter is written against. Movable blocks never move here; exclusive opens take an
// advisory flock so that a second exclusive open, in this process or another, fails as it does
// on Windows; errno values are mapped to the Windows error numbers that delete classifies.
#include "hostio/platform.h"
#include "hostio/platform_accounting.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <sys/file.h>
#include <climits>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

namespace tb::platform {
namespace {

constexpr uint64_t BLOCK_MAGIC = 0x544242'4C4F434BULL; // "TBBLOCK"

// A movable block: this header, then the block's bytes at a 16-byte boundary.
struct alignas(16) BlockHeader {
    uint64_t magic;
    size_t size;
    int32_t lockCount;
};

struct FixedHeader {
    alignas(16) size_t size;
};

BlockHeader* HeaderOf(MemHandle handle) {
    auto* header = static_cast<BlockHeader*>(handle);
    if (header == nullptr || header->magic != BLOCK_MAGIC) return nullptr;
    return header;
}

uint32_t SystemErrorFromErrno(int error) {
    switch (error) {
    case ENOENT:
        return 2;
    case ENOTDIR:
        return 3;
    case EACCES:
    case EPERM:
    case EISDIR:
        return 5;
    case EROFS:
        return 19;
    case EBUSY:
    case EWOULDBLOCK:
        return 32;
    case ENAMETOOLONG:
        return 206;
    default:
        return 1117; // ERROR_IO_DEVICE: neither "not found" nor "access refused"
    }
}

} // namespace

MemHandle GlobalAllocMovable(size_t bytes) {
    if (accounting::AllocationFails()) return nullptr;
    if (bytes > (SIZE_MAX >> 2)) return nullptr;
    void* memory = std::malloc(sizeof(BlockHeader) + (bytes ? bytes : 1));
    if (memory == nullptr) return nullptr;
    auto* header = new (memory) BlockHeader{BLOCK_MAGIC, bytes, 0};
    accounting::CountAllocation(bytes);
    return header;
}

void* GlobalLockBlock(MemHandle handle) {
    BlockHeader* header = HeaderOf(handle);
    if (header == nullptr) return nullptr;
    if (accounting::LockFails()) return nullptr;
    ++header->lockCount;
    return header + 1;
}

void GlobalUnlockBlock(MemHandle handle) {
    BlockHeader* header = HeaderOf(handle);
    if (header != nullptr && header->lockCount > 0) --header->lockCount;
}

void GlobalFreeBlock(MemHandle handle) {
    BlockHeader* header = HeaderOf(handle);
    if (header == nullptr) return;
    accounting::CountFree(header->size);
    header->magic = 0;
    std::free(header);
}

size_t GlobalBlockSize(MemHandle handle) {
    BlockHeader* header = HeaderOf(handle);
    return header ? header->size : 0;
}

void* LocalAllocFixed(size_t bytes) {
    if (accounting::AllocationFails()) return nullptr;
    if (bytes > (SIZE_MAX >> 2)) return nullptr;
    void* memory = std::malloc(sizeof(FixedHeader) + (bytes ? bytes : 1));
    if (memory == nullptr) return nullptr;
    auto* header = new (memory) FixedHeader{bytes};
    accounting::CountAllocation(bytes);
    return header + 1;
}

void LocalFreeFixed(void* memory) {
    if (memory == nullptr) return;
    auto* header = static_cast<FixedHeader*>(memory) - 1;
    accounting::CountFree(header->size);
    std::free(header);
}

namespace {

// Opens without blocking (a FIFO without a writer, a terminal or a device would otherwise
// hold the caller for ever), refuses whatever is not a regular file, and only then gives the
// descriptor back its ordinary blocking reads and writes.
int OpenRegularFile(const char* path, int flags, mode_t mode = 0) {
    int fd = ::open(path, flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, mode);
    if (fd < 0) return -1;
    struct stat st;
    const int status = ::fcntl(fd, F_GETFL);
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || status < 0 ||
        ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// The most pieces one vectored call is given.
#if defined(IOV_MAX)
constexpr uint32_t PIECES_A_CALL = IOV_MAX < int(MAX_FILE_SPANS) ? IOV_MAX : MAX_FILE_SPANS;
#else
constexpr uint32_t PIECES_A_CALL = 16; // the least any POSIX system takes
#endif

// Moves past the `done` bytes a vectored call took: the pieces from `first` on are what is
// left.
void PassPieces(iovec* pieces, uint32_t& first, size_t done) {
    while (done > 0) {
        const size_t take = done < pieces[first].iov_len ? done : pieces[first].iov_len;
        pieces[first].iov_base = static_cast<uint8_t*>(pieces[first].iov_base) + take;
        pieces[first].iov_len -= take;
        done -= take;
        if (pieces[first].iov_len == 0) ++first;
    }
}

} // namespace

int32_t FileOpen(const char* path, uint32_t access) {
    if (accounting::OpenFails()) return FILE_ERROR;
    int flags = 0;
    switch (access & 3) {
    case OF_WRITE:
        flags = O_WRONLY;
        break;
    case OF_READWRITE:
        flags = O_RDWR;
        break;
    default:
        flags = O_RDONLY;
        break;
    }
    int fd = OpenRegularFile(path, flags);
    if (fd < 0) return FILE_ERROR;
    // Advisory locks stand for the Windows sharing modes: readers share, a writer excludes.
    const int lock = (access & OF_SHARE_EXCLUSIVE)    ? LOCK_EX
                     : (access & OF_SHARE_DENY_WRITE) ? LOCK_SH
                                                      : 0;
    if (lock != 0 && ::flock(fd, lock | LOCK_NB) != 0) {
        ::close(fd);
        return FILE_ERROR;
    }
    return fd;
}

int32_t FileCreate(const char* path) {
    if (accounting::OpenFails()) return FILE_ERROR;
    int fd = OpenRegularFile(path, O_RDWR | O_CREAT, 0666);
    if (fd < 0) return FILE_ERROR;
    // A file held open elsewhere, by readers or a writer, cannot be created anew (a sharing
    // violation).
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::ftruncate(fd, 0) != 0) {
        ::close(fd);
        return FILE_ERROR;
    }
    return fd;
}

int32_t FileRead(int32_t handle, void* buffer, uint32_t count) {
    if (accounting::ReadFails()) return FILE_ERROR;
    auto* out = static_cast<uint8_t*>(buffer);
    uint32_t done = 0;
    while (done < count) {
        ssize_t got = ::read(handle, out + done, count - done);
        if (got < 0) {
            if (errno == EINTR) continue;
            return FILE_ERROR;
        }
        if (got == 0) break;
        done += static_cast<uint32_t>(got);
    }
    return static_cast<int32_t>(done);
}

int32_t FileReadSpans(int32_t handle, uint64_t offset, const FileSpan* spans, uint32_t count) {
    if (accounting::ReadFails()) return FILE_ERROR;
    if (count > MAX_FILE_SPANS || offset > uint64_t(INT64_MAX)) return FILE_ERROR;
    iovec pieces[MAX_FILE_SPANS];
    uint64_t asked = 0;
    for (uint32_t i = 0; i < count; ++i) {
        pieces[i].iov_base = spans[i].buffer;
        pieces[i].iov_len = spans[i].bytes;
        asked += spans[i].bytes;
    }
    if (asked > uint64_t(INT32_MAX) || offset + asked > uint64_t(INT64_MAX)) return FILE_ERROR;
    // A read may stop short (a signal, a pipe-like file system): the rest is asked for again,
    // until the file ends.
    uint64_t done = 0;
    uint32_t first = 0;
    while (first < count) {
        if (pieces[first].iov_len == 0) {
            ++first;
            continue;
        }
        const uint32_t n = count - first < PIECES_A_CALL ? count - first : PIECES_A_CALL;
        const ssize_t got = ::preadv(handle, pieces + first, int(n), off_t(offset + done));
        if (got < 0) {
            if (errno == EINTR) continue;
            return FILE_ERROR;
        }
        if (got == 0) break;
        done += uint64_t(got);
        PassPieces(pieces, first, size_t(got));
    }
    return static_cast<int32_t>(done);
}

int32_t FileWrite(int32_t handle, const void* buffer, uint32_t count) {
    if (accounting::PlanWrite(count) == accounting::WriteFate::Fail) return FILE_ERROR;
    auto* in = static_cast<const uint8_t*>(buffer);
    uint32_t done = 0;
    while (done < count) {
        ssize_t put = ::write(handle, in + done, count - done);
        if (put < 0) {
            if (errno == EINTR) continue;
            return done ? static_cast<int32_t>(done) : FILE_ERROR;
        }
        if (put == 0) break;
        done += static_cast<uint32_t>(put);
    }
    return static_cast<int32_t>(done);
}

int32_t FileWriteSpans(int32_t handle, const FileWriteSpan* spans, uint32_t count) {
    if (count > MAX_FILE_SPANS) return FILE_ERROR;
    uint64_t asked = 0;
    for (uint32_t i = 0; i < count; ++i)
        asked += spans[i].bytes;
    if (asked > uint64_t(INT32_MAX)) return FILE_ERROR;
    uint32_t allowed = uint32_t(asked);
    if (accounting::PlanWrite(allowed) == accounting::WriteFate::Fail) return FILE_ERROR;
    // The pieces hold at most `allowed` bytes: a planned short write cuts them there.
    iovec pieces[MAX_FILE_SPANS];
    uint32_t used = 0;
    for (uint32_t i = 0, left = allowed; i < count && left > 0; ++i) {
        const uint32_t take = spans[i].bytes < left ? spans[i].bytes : left;
        if (take == 0) continue;
        pieces[used].iov_base = const_cast<void*>(spans[i].buffer);
        pieces[used].iov_len = take;
        ++used;
        left -= take;
    }
    uint32_t done = 0;
    uint32_t first = 0;
    while (first < used) {
        const uint32_t n = used - first < PIECES_A_CALL ? used - first : PIECES_A_CALL;
        const ssize_t put = ::writev(handle, pieces + first, int(n));
        if (put < 0) {
            if (errno == EINTR) continue;
            return done ? static_cast<int32_t>(done) : FILE_ERROR;
        }
        if (put == 0) break;
        done += static_cast<uint32_t>(put);
        PassPieces(pieces, first, size_t(put));
    }
    return static_cast<int32_t>(done);
}

int32_t FileSeek(int32_t handle, int32_t offset, int origin) {
    if (accounting::SeekFails()) return FILE_ERROR;
    if (origin < 0 || origin > 2) return FILE_ERROR;
    int whence = origin == 1 ? SEEK_CUR : origin == 2 ? SEEK_END : SEEK_SET;
    off_t position = ::lseek(handle, static_cast<off_t>(offset), whence);
    if (position < 0 || position > INT32_MAX) return FILE_ERROR;
    return static_cast<int32_t>(position);
}

int32_t FileClose(int32_t handle) {
    // A planned failure keeps the descriptor open: the handle stays valid, as the callers
    // must assume after any close the system refuses.
    if (accounting::CloseFails()) {
        accounting::NoteKeptHandle(handle);
        return FILE_ERROR;
    }
    // The descriptor is gone even when close reports an error; it is never closed twice.
    return ::close(handle) == 0 ? 0 : FILE_ERROR;
}

void FileRelease(int32_t handle) {
    if (accounting::TakeKeptHandle(handle)) ::close(handle);
}

bool FileDelete(const char* path, uint32_t* systemError) {
    uint32_t ignored;
    if (systemError == nullptr) systemError = &ignored;
    if (accounting::DeleteFails()) {
        *systemError = 5; // ERROR_ACCESS_DENIED
        return false;
    }
    // Windows refuses to delete a file that another handle holds without sharing.
    int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd >= 0) {
        bool locked = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
        ::close(fd);
        if (locked) {
            *systemError = 32;
            return false;
        }
    }
    if (::unlink(path) != 0) {
        *systemError = SystemErrorFromErrno(errno);
        return false;
    }
    *systemError = 0;
    return true;
}

bool FileGetIdentity(int32_t handle, FileIdentity* identity) {
    struct stat st;
    if (identity == nullptr || ::fstat(handle, &st) != 0) return false;
    identity->volume = uint64_t(st.st_dev);
    identity->file = uint64_t(st.st_ino);
    identity->size = uint64_t(st.st_size);
    identity->modified = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    return true;
}

} // namespace tb::platform
