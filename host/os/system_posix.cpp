// The host's operating-system services on POSIX systems.
#if !defined(_WIN32)
#include "host/os/system.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <sys/file.h>
#if defined(__linux__)
#include <sys/mman.h>
#endif
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include "host/os/progress.h"
#include "host/os/system_parts.h"

namespace tbhost {

using namespace os_parts;

std::string ReadProblem(const std::string& path, bool* inUse) {
    *inUse = false;
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return SystemMessage(errno);
    std::string problem;
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        problem = SystemMessage(errno);
    } else if (S_ISDIR(st.st_mode)) {
        problem = SystemMessage(EISDIR);
    } else if (!S_ISREG(st.st_mode)) {
        problem = "not a regular file";
    } else if (::flock(fd, LOCK_SH | LOCK_NB) != 0) {
        // The filter opens every file for itself alone, as Windows does: another run that is
        // reading or writing this file holds it.
        if (errno == EWOULDBLOCK) {
            *inUse = true;
            problem = "in use by another program";
        } else {
            problem = SystemMessage(errno);
        }
    } else {
        ::flock(fd, LOCK_UN);
    }
    ::close(fd);
    return problem;
}

FILE* OpenInput(const std::string& path, std::string* error, bool* notAFile) {
    if (notAFile != nullptr) *notAFile = false;
    // Without O_NONBLOCK the open itself of a FIFO waits for a writer.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        *error = "cannot be opened: " + SystemMessage(errno);
        return nullptr;
    }
    struct stat st;
    std::string problem;
    if (::fstat(fd, &st) != 0) {
        problem = "cannot be read: " + SystemMessage(errno);
    } else if (S_ISDIR(st.st_mode)) {
        problem = "cannot be read: " + SystemMessage(EISDIR);
    } else if (!S_ISREG(st.st_mode)) {
        problem = NotAFileProblem(S_ISFIFO(st.st_mode)                         ? PathKind::Fifo
                                  : S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode) ? PathKind::Device
                                  : S_ISSOCK(st.st_mode)                       ? PathKind::Socket
                                                                               : PathKind::Other);
        if (notAFile != nullptr) *notAFile = true;
    } else {
        // A regular file never blocks; its reads go on as usual.
        const int flags = ::fcntl(fd, F_GETFL);
        if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0)
            problem = "cannot be read: " + SystemMessage(errno);
    }
    FILE* file = problem.empty() ? ::fdopen(fd, "rb") : nullptr;
    if (file == nullptr) {
        if (problem.empty()) problem = "cannot be opened: " + SystemMessage(errno);
        ::close(fd);
        *error = problem;
    }
    return file;
}

bool InputFile::StampOf(FILE* file, const std::string* path, Stamp* stamp) {
    struct stat st;
    if (file != nullptr ? ::fstat(::fileno(file), &st) != 0 : ::stat(path->c_str(), &st) != 0)
        return false;
    stamp->device = uint64_t(st.st_dev);
    stamp->inode = uint64_t(st.st_ino);
    stamp->size = uint64_t(st.st_size);
    stamp->seconds = int64_t(st.st_mtim.tv_sec);
    stamp->nanoseconds = int64_t(st.st_mtim.tv_nsec);
    return true;
}

std::string CreateProblem(const std::string& path) {
    const std::string folder = FolderOf(path);
    struct stat st;
    if (::stat(folder.c_str(), &st) != 0) return SystemMessage(errno);
    if (!S_ISDIR(st.st_mode)) return SystemMessage(ENOTDIR);
    if (::access(folder.c_str(), W_OK | X_OK) != 0) return SystemMessage(errno);
    if (FreeSpaceFor(path) == 0) return SystemMessage(ENOSPC);
    return "";
}

uint64_t FreeSpaceFor(const std::string& path) {
    struct statvfs fs;
    if (::statvfs(FolderOf(path).c_str(), &fs) != 0) return UINT64_MAX;
    return uint64_t(fs.f_bavail) * fs.f_frsize;
}

uint64_t FileSizeLimit() {
    struct rlimit limit;
    if (::getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return UINT64_MAX;
    return uint64_t(limit.rlim_cur);
}

PathKind KindOf(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return PathKind::Missing;
    if (S_ISREG(st.st_mode)) return PathKind::Regular;
    if (S_ISDIR(st.st_mode)) return PathKind::Directory;
    if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) return PathKind::Device;
    if (S_ISFIFO(st.st_mode)) return PathKind::Fifo;
    if (S_ISSOCK(st.st_mode)) return PathKind::Socket;
    return PathKind::Other;
}

std::string ReplaceProblem(const std::string& path) {
    return ::access(path.c_str(), W_OK) == 0 ? "" : SystemMessage(errno);
}

std::string FollowLinks(const std::string& path, std::string* error) {
    std::string current = path;
    // As many links as the system itself follows before it gives up (ELOOP).
    for (int depth = 0; depth < 40; ++depth) {
        struct stat st;
        if (::lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return current;
        std::vector<char> target(size_t(st.st_size > 0 ? st.st_size : 255) + 1);
        const ssize_t n = ::readlink(current.c_str(), target.data(), target.size());
        if (n < 0 || size_t(n) >= target.size()) {
            *error = SystemMessage(n < 0 ? errno : ENAMETOOLONG);
            return "";
        }
        const std::string link(target.data(), size_t(n));
        current = link[0] == '/' ? link : FolderOf(current) + "/" + link;
    }
    *error = SystemMessage(ELOOP);
    return "";
}

namespace os_parts {

bool MakeFolder(const std::string& path) {
    return ::mkdir(path.c_str(), 0700) == 0;
}
bool MakeNewFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}
bool RemoveFolder(const std::string& path) {
    return ::rmdir(path.c_str()) == 0;
}

} // namespace os_parts

std::string TemporaryFolder() {
    const char* folder = std::getenv("TMPDIR");
    return folder != nullptr && *folder != '\0' ? folder : "/tmp";
}

void CopyMode(const std::string& like, const std::string& to) {
    struct stat st;
    if (::stat(like.c_str(), &st) == 0) ::chmod(to.c_str(), st.st_mode & 07777);
}

bool MoveOver(const std::string& from, const std::string& to, std::string* error) {
    if (::rename(from.c_str(), to.c_str()) == 0) return true;
    *error = SystemMessage(errno);
    return false;
}

bool RemoveFile(const std::string& path) {
    return ::unlink(path.c_str()) == 0;
}

MappedFile::~MappedFile() {
    Release();
}

void MappedFile::Release() {
#if defined(__linux__)
    if (data_ != nullptr) ::munmap(data_, size_t(size_));
#endif
    if (handle_ >= 0) ::close(int(handle_));
    data_ = nullptr;
    size_ = 0;
    handle_ = -1;
}

MappedFile::Outcome MappedFile::Map(const std::string& path, uint64_t bytes, std::string* reason) {
    Release();
#if defined(__linux__)
    if (bytes == 0 || bytes > uint64_t(SIZE_MAX) || bytes > uint64_t(INT64_MAX))
        return Outcome::Unavailable;
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        *reason = SystemMessage(errno);
        return Outcome::Failed;
    }
    handle_ = fd;
    // The blocks are taken now, not as the pages are first written: with a full file system
    // a write into the mapping would end the process by SIGBUS.
    if (::fallocate(fd, 0, 0, off_t(bytes)) != 0) {
        const int error = errno;
        if (error == EOPNOTSUPP || error == ENOSYS || error == EINVAL) {
            // A file system without reserved blocks (or a size it takes only as a hole): the
            // file is written the usual way instead.
            if (::ftruncate(fd, 0) == 0) {
                Release();
                return Outcome::Unavailable;
            }
        }
        *reason = SystemMessage(error);
        Release();
        return Outcome::Failed;
    }
    void* p = ::mmap(nullptr, size_t(bytes), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (p == MAP_FAILED) {
        // No address space for it: the usual way needs as much memory and says so itself.
        if (::ftruncate(fd, 0) == 0) {
            Release();
            return Outcome::Unavailable;
        }
        *reason = SystemMessage(errno);
        Release();
        return Outcome::Failed;
    }
    // The pages made writable in one pass, front to back: faulted one at a time, from the last
    // row of a bottom-up picture to its first, each would cost a read of zeros and a second
    // fault to mark it written (measured: three times as long as the read into them).
#if defined(MADV_POPULATE_WRITE)
    ::madvise(p, size_t(bytes), MADV_POPULATE_WRITE);
#endif
    data_ = static_cast<uint8_t*>(p);
    size_ = bytes;
    return Outcome::Mapped;
#else
    (void)path;
    (void)bytes;
    (void)reason;
    return Outcome::Unavailable;
#endif
}

bool MappedFile::Close(uint64_t bytes, std::string* reason) {
#if defined(__linux__)
    if (data_ == nullptr || bytes > size_) {
        *reason = SystemMessage(EINVAL);
        return false;
    }
    const int fd = int(handle_);
    const bool unmapped = ::munmap(data_, size_t(size_)) == 0;
    int error = unmapped ? 0 : errno;
    data_ = nullptr;
    if (error == 0 && bytes < size_ && ::ftruncate(fd, off_t(bytes)) != 0) error = errno;
    if (::close(fd) != 0 && error == 0) error = errno;
    handle_ = -1;
    size_ = 0;
    if (error == 0) return true;
    *reason = SystemMessage(error);
    return false;
#else
    (void)bytes;
    *reason = SystemMessage(EINVAL);
    return false;
#endif
}

int FileNumber(FILE* file) {
    return ::fileno(file);
}

bool StdinIsTerminal() {
    return ::isatty(STDIN_FILENO) == 1;
}
bool StdoutIsTerminal() {
    return ::isatty(STDOUT_FILENO) == 1;
}
void SetStdoutBinary() {}

namespace os_parts {

namespace {

// Waits until `fd` can be read or written without blocking, or a signal has come (false): a
// pipe that gives or takes nothing never holds the host past a signal, whenever it comes.
bool WaitReady(int fd, short events) {
    for (;;) {
        if (Interrupted()) return false;
        struct pollfd p = {fd, events, 0};
        const int n = ::poll(&p, 1, 100);
        if (n > 0 || (n < 0 && errno != EINTR)) return true; // the next call says what it is
    }
}

} // namespace

bool CopyPieces(FILE* in, FILE* out, std::string* error, bool* readFailed) {
    *readFailed = false;
    if (std::fflush(out) != 0) {
        *error = SystemMessage(errno);
        return false;
    }
    const int from = ::fileno(in), to = ::fileno(out);
    // Into a pipe or socket no more than it takes at once after a wait: never a blocked write.
    struct stat st;
    const bool stream = ::fstat(to, &st) == 0 && (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode));
    const size_t most = stream ? size_t(PIPE_BUF) : COPY_PIECE;
    std::vector<char> piece(COPY_PIECE);
    for (;;) {
        if (!WaitReady(from, POLLIN)) break;
        const ssize_t got = ::read(from, piece.data(), piece.size());
        if (got == 0) return true;
        if (got < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            *readFailed = true;
            *error = SystemMessage(errno);
            return false;
        }
        for (size_t done = 0; done < size_t(got);) {
            if (!WaitReady(to, POLLOUT)) break;
            const ssize_t put =
                ::write(to, piece.data() + done, std::min(most, size_t(got) - done));
            if (put < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            if (put < 0) {
                *error = SystemMessage(errno);
                return false;
            }
            done += size_t(put);
        }
        if (Interrupted()) break;
    }
    *error = "cancelled";
    return false;
}

} // namespace os_parts

} // namespace tbhost
#endif
