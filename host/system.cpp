// The host's operating-system services, for POSIX systems and for Windows.
#include "host/system.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <random>
#include <system_error>
#include <thread>
#include <vector>

#include "host/progress.h"

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <fcntl.h>
#include <direct.h>
#include <io.h>
#include <sys/stat.h>
#else
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#endif

namespace tbhost {
namespace {

// Copies go through pieces of this size, with a cancel check between pieces.
constexpr size_t COPY_PIECE = size_t(1) << 20;

// "scans/a.tif" gives "scans", "/a.tif" gives "/" and a bare "a.tif" gives ".", so the result can
// be handed to a system call as it is.
std::string FolderOf(const std::string& path) {
    const size_t slash = path.find_last_of("/\\");
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// Eight letters and digits that no other run is likely to pick.
std::string RandomLetters() {
    static const char LETTERS[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    // One generator per thread needs no lock. The time and the thread's id are mixed into the seed
    // so that threads differ even where random_device repeats itself.
    thread_local std::mt19937_64 generator([] {
        std::random_device device;
        const uint64_t time = uint64_t(std::chrono::steady_clock::now().time_since_epoch().count());
        return (uint64_t(device()) << 32) ^ device() ^ time ^
               uint64_t(std::hash<std::thread::id>()(std::this_thread::get_id()));
    }());
    std::string text(8, 'a');
    // The size less the terminating zero is 36, so there are 36 to the power 8, about 2.8 million
    // million, names. A clash is still possible, and CreateUniqueFile handles it.
    for (char& c : text)
        c = LETTERS[generator() % (sizeof LETTERS - 1)];
    return text;
}

// Folders and new files of temporary outputs: false with errno set.
bool MakeFolder(const std::string& path);
bool MakeNewFile(const std::string& path);
bool RemoveFolder(const std::string& path);

// What an input that is no file is, and what to give instead.
std::string NotAFileProblem(PathKind kind) {
    const char* instead = " (name a file, or - for standard input)";
    switch (kind) {
    case PathKind::Fifo:
        return std::string("is a FIFO, not a file") + instead;
    case PathKind::Device:
        return std::string("is a device, not a file") + instead;
    case PathKind::Socket:
        return std::string("is a socket, not a file") + instead;
    default:
        return "is not a regular file";
    }
}

} // namespace

// Takes an errno value, not a Windows error code: the Windows functions below translate the codes
// they know before calling this.
std::string SystemMessage(int error) {
    // strerror's text, without strerror's shared buffer (batch threads fail at once).
    return std::generic_category().message(error);
}

// To be called straight after the failure, before another library call can change errno.
int LastError() {
    return errno;
}

void SleepMilliseconds(int milliseconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

#if defined(_WIN32)

// Opens the file as a trial and closes it again; an empty answer means it could be read at that
// moment. inUse is set only when another program's hold on the file is the cause.
std::string ReadProblem(const std::string& path, bool* inUse) {
    *inUse = false;
    // Asked first because CreateFileA refuses a folder with "access denied", which would hide the
    // real reason.
    const DWORD attributes = GetFileAttributesA(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
        return SystemMessage(EISDIR);
    HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        if (error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION) {
            *inUse = true;
            return "in use by another program";
        }
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
            return SystemMessage(ENOENT);
        if (error == ERROR_ACCESS_DENIED) return SystemMessage(EACCES);
        // Codes without an errno counterpart here are given by number.
        return "system error " + std::to_string(error);
    }
    CloseHandle(h);
    return "";
}

FILE* OpenInput(const std::string& path, std::string* error, bool* notAFile) {
    if (notAFile != nullptr) *notAFile = false;
    const PathKind kind = KindOf(path);
    if (kind == PathKind::Directory) {
        *error = "cannot be read: " + SystemMessage(EISDIR);
        return nullptr;
    }
    if (kind != PathKind::Regular && kind != PathKind::Missing) {
        *error = NotAFileProblem(kind);
        if (notAFile != nullptr) *notAFile = true;
        return nullptr;
    }
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) *error = "cannot be opened: " + SystemMessage(errno);
    return file;
}

bool InputFile::StampOf(FILE* file, const std::string* path, Stamp* stamp) {
    struct _stat64 st;
    if (file != nullptr ? _fstat64(_fileno(file), &st) != 0 : _stat64(path->c_str(), &st) != 0)
        return false;
    // Windows gives no file number here: size and time tell a changed file.
    stamp->size = uint64_t(st.st_size);
    stamp->seconds = int64_t(st.st_mtime);
    return true;
}

// Looks at the folder alone and creates nothing, so an empty answer does not promise that the file
// can be created.
std::string CreateProblem(const std::string& path) {
    const std::string folder = FolderOf(path);
    const DWORD attributes = GetFileAttributesA(folder.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return SystemMessage(ENOENT);
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) return SystemMessage(ENOTDIR);
    return "";
}

// Asks about the folder, as the file itself may not exist yet. A failed query answers UINT64_MAX,
// so that an unknown amount is not taken for a full disk.
uint64_t FreeSpaceFor(const std::string& path) {
    ULARGE_INTEGER available;
    if (!GetDiskFreeSpaceExA(FolderOf(path).c_str(), &available, nullptr, nullptr))
        return UINT64_MAX;
    return available.QuadPart;
}

// UINT64_MAX stands for no limit, as in the POSIX version.
uint64_t FileSizeLimit() {
    return UINT64_MAX;
}

PathKind KindOf(const std::string& path) {
    struct _stat64 st;
    if (_stat64(path.c_str(), &st) != 0) return PathKind::Missing;
    // Each of these type constants has a bit of its own in the Windows headers, so a plain mask is
    // enough.
    if (st.st_mode & _S_IFDIR) return PathKind::Directory;
    if (st.st_mode & _S_IFCHR) return PathKind::Device;
    if (st.st_mode & _S_IFIFO) return PathKind::Fifo;
    if (st.st_mode & _S_IFREG) return PathKind::Regular;
    return PathKind::Other;
}

std::string FollowLinks(const std::string& path, std::string*) {
    return path;
}

// Mode 2 asks for write permission. The file must exist, otherwise the answer is the message for
// ENOENT.
std::string ReplaceProblem(const std::string& path) {
    return _access(path.c_str(), 2) == 0 ? "" : SystemMessage(errno);
}

namespace {

// Makes a folder only this run uses: false with errno set.
bool MakeFolder(const std::string& path) {
    return _mkdir(path.c_str()) == 0;
}
// Creates a file that must not exist yet: false with errno set.
bool MakeNewFile(const std::string& path) {
    const int fd =
        _open(path.c_str(), _O_CREAT | _O_EXCL | _O_WRONLY | _O_BINARY, _S_IREAD | _S_IWRITE);
    if (fd < 0) return false;
    _close(fd);
    return true;
}
bool RemoveFolder(const std::string& path) {
    return _rmdir(path.c_str()) == 0;
}

} // namespace

std::string TemporaryFolder() {
    char folder[MAX_PATH + 1];
    const DWORD n = GetTempPathA(sizeof folder, folder);
    // A result above MAX_PATH is the size the buffer would have needed, not the length of a path
    // in it.
    if (n == 0 || n > MAX_PATH) return ".";
    std::string text(folder, n);
    while (text.size() > 3 && (text.back() == '\\' || text.back() == '/'))
        text.pop_back();
    return text;
}

void CopyMode(const std::string&, const std::string&) {}

bool MoveOver(const std::string& from, const std::string& to, std::string* error) {
    // Without the flag an existing target would make the move fail. Moving to another volume is
    // not asked for and fails, so both paths should be on the same one.
    if (MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING)) return true;
    const DWORD code = GetLastError();
    *error = code == ERROR_ACCESS_DENIED || code == ERROR_SHARING_VIOLATION
                 ? SystemMessage(EACCES)
                 : "system error " + std::to_string(code);
    return false;
}

bool RemoveFile(const std::string& path) {
    return DeleteFileA(path.c_str()) != 0;
}

int FileNumber(FILE* file) {
    return _fileno(file);
}

bool StdinIsTerminal() {
    return _isatty(_fileno(stdin)) != 0;
}
bool StdoutIsTerminal() {
    return _isatty(_fileno(stdout)) != 0;
}
// In text mode the C run-time writes each line feed as carriage return and line feed, which would
// damage binary output.
void SetStdoutBinary() {
    _setmode(_fileno(stdout), _O_BINARY);
}

#else

std::string ReadProblem(const std::string& path, bool* inUse) {
    *inUse = false;
    // O_NONBLOCK keeps the open from waiting for a writer when the path is a FIFO; the type check
    // below then refuses it.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return SystemMessage(errno);
    std::string problem;
    struct stat st;
    // Asks the open descriptor rather than the path, so the answer concerns the very file that is
    // locked next.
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
    // Adding a file to a folder takes both permissions: write to change its entries and search to
    // reach them.
    if (::access(folder.c_str(), W_OK | X_OK) != 0) return SystemMessage(errno);
    // An unknown amount comes back as UINT64_MAX and so passes.
    if (FreeSpaceFor(path) == 0) return SystemMessage(ENOSPC);
    return "";
}

uint64_t FreeSpaceFor(const std::string& path) {
    struct statvfs fs;
    if (::statvfs(FolderOf(path).c_str(), &fs) != 0) return UINT64_MAX;
    // f_bavail counts the blocks open to ordinary users, in units of f_frsize: 1000 blocks of 4096
    // give 4096000 bytes. The cast comes first so that the product is formed in 64 bits.
    return uint64_t(fs.f_bavail) * fs.f_frsize;
}

uint64_t FileSizeLimit() {
    struct rlimit limit;
    // The soft limit is the one in force. InstallInterruptHandler ignores SIGXFSZ, so going past
    // it fails the write with EFBIG.
    if (::getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return UINT64_MAX;
    return uint64_t(limit.rlim_cur);
}

PathKind KindOf(const std::string& path) {
    struct stat st;
    // stat follows links: a link to a file is Regular and one that points nowhere is Missing, as
    // is a path that cannot be examined.
    if (::stat(path.c_str(), &st) != 0) return PathKind::Missing;
    if (S_ISREG(st.st_mode)) return PathKind::Regular;
    if (S_ISDIR(st.st_mode)) return PathKind::Directory;
    if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) return PathKind::Device;
    if (S_ISFIFO(st.st_mode)) return PathKind::Fifo;
    if (S_ISSOCK(st.st_mode)) return PathKind::Socket;
    return PathKind::Other;
}

// rename asks for write permission on the folder, not on the file it replaces, so it would not by
// itself spare a read-only target.
std::string ReplaceProblem(const std::string& path) {
    return ::access(path.c_str(), W_OK) == 0 ? "" : SystemMessage(errno);
}

std::string FollowLinks(const std::string& path, std::string* error) {
    std::string current = path;
    // As many links as the system itself follows before it gives up (ELOOP).
    for (int depth = 0; depth < 40; ++depth) {
        struct stat st;
        // Ends at the first path that is not a link. One that does not exist ends it too, so a
        // dangling link yields the file it would create.
        if (::lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return current;
        // Some file systems report a link's size as 0, hence the 255. The extra byte makes a cut
        // visible: readlink shortens silently, and a completely filled buffer is treated as too
        // long below.
        std::vector<char> target(size_t(st.st_size > 0 ? st.st_size : 255) + 1);
        const ssize_t n = ::readlink(current.c_str(), target.data(), target.size());
        if (n < 0 || size_t(n) >= target.size()) {
            *error = SystemMessage(n < 0 ? errno : ENAMETOOLONG);
            return "";
        }
        const std::string link(target.data(), size_t(n));
        // A relative link counts from the folder it lies in: /a/b/link pointing to ../c.tif
        // becomes /a/b/../c.tif.
        current = link[0] == '/' ? link : FolderOf(current) + "/" + link;
    }
    *error = SystemMessage(ELOOP);
    return "";
}

namespace {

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

} // namespace

std::string TemporaryFolder() {
    const char* folder = std::getenv("TMPDIR");
    // A TMPDIR that is set but empty counts as not set.
    return folder != nullptr && *folder != '\0' ? folder : "/tmp";
}

void CopyMode(const std::string& like, const std::string& to) {
    struct stat st;
    // A file renamed over another keeps its own mode, so the old one has to be copied for it to
    // last. If like does not exist, to keeps the mode it has.
    if (::stat(like.c_str(), &st) == 0) ::chmod(to.c_str(), st.st_mode & 07777);
}

bool MoveOver(const std::string& from, const std::string& to, std::string* error) {
    // rename swaps the file in one step, so a reader finds the old content or the new, not a
    // mixture. It fails between file systems, which is why the source belongs beside the target.
    if (::rename(from.c_str(), to.c_str()) == 0) return true;
    *error = SystemMessage(errno);
    return false;
}

bool RemoveFile(const std::string& path) {
    return ::unlink(path.c_str()) == 0;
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

#endif

std::string CreateTemporaryFile(const std::string& prefix, const std::string& suffix,
                                const std::string& leaf, std::string* error, int* slot) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string folder = prefix + RandomLetters() + suffix;
        const std::string path = folder + "/" + leaf;
        // Registered first: a second signal from here on removes the file and its folder,
        // whichever thread takes it (once they are made); a first one stops them from being
        // made.
        const MakingTemporary making;
        const int registered = RegisterTemporary(path);
        if (Interrupted()) {
            ForgetTemporary(registered);
            *error = "cancelled";
            return "";
        }
        if (!MakeFolder(folder)) {
            const int why = errno;
            ForgetTemporary(registered);
            if (why == EEXIST) continue;
            *error = SystemMessage(why);
            return "";
        }
        if (!MakeNewFile(path)) {
            *error = SystemMessage(errno);
            RemoveFolder(folder);
            ForgetTemporary(registered);
            return "";
        }
        *slot = registered;
        return path;
    }
    *error = SystemMessage(EEXIST);
    return "";
}

void RemoveTemporaryFile(const std::string& path) {
    RemoveFile(path);
    RemoveTemporaryFolder(path);
}

void RemoveTemporaryFolder(const std::string& path) {
    RemoveFolder(FolderOf(path));
}

InputFile::~InputFile() {
    if (file_ != nullptr) std::fclose(file_);
}

bool InputFile::Open(const std::string& path, std::string* error, bool* notAFile) {
    file_ = OpenInput(path, error, notAFile);
    if (file_ == nullptr) return false;
    path_ = name_ = path;
    stamped_ = StampOf(file_, nullptr, &stamp_);
    if (!stamped_) return true; // nothing to compare later
#if defined(__linux__)
    const std::string own = "/proc/self/fd/" + std::to_string(FileNumber(file_));
    Stamp there;
    if (StampOf(nullptr, &own, &there) && there.SameFile(stamp_)) {
        name_ = own;
        pinned_ = true;
    }
#endif
    return true;
}

const std::string& InputFile::FilterName() {
    if (!pinned_ && file_ != nullptr) {
        std::fclose(file_);
        file_ = nullptr;
    }
    return name_;
}

bool InputFile::Changed() const {
    if (!stamped_) return false;
    if (file_ != nullptr) {
        Stamp now;
        if (!StampOf(file_, nullptr, &now)) return false;
        if (!now.SameContent(stamp_)) return true;
        if (pinned_) return false;
    }
    Stamp named;
    return !StampOf(nullptr, &path_, &named) || !named.SameFile(stamp_) ||
           !named.SameContent(stamp_);
}

namespace {

// Copies `in` to `out` a piece at a time until the end of `in`, a signal or a failure (of a
// read when `readFailed` is set).
#if defined(_WIN32)
bool CopyPieces(FILE* in, FILE* out, std::string* error, bool* readFailed) {
    *readFailed = false;
    std::vector<char> piece(COPY_PIECE);
    size_t got;
    while ((got = std::fread(piece.data(), 1, piece.size(), in)) > 0) {
        if (Interrupted()) {
            *error = "cancelled";
            return false;
        }
        if (std::fwrite(piece.data(), 1, got, out) != got) {
            *error = Interrupted() ? "cancelled" : SystemMessage(errno);
            return false;
        }
    }
    if (std::ferror(in)) {
        *readFailed = true;
        *error = SystemMessage(errno);
        return false;
    }
    return true;
}
#else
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
#endif

} // namespace

bool CopyStreamToFile(FILE* in, const std::string& path, std::string* error) {
    FILE* out = std::fopen(path.c_str(), "wb");
    if (out == nullptr) {
        *error = SystemMessage(errno);
        return false;
    }
#if defined(_WIN32)
    if (in == stdin) _setmode(_fileno(stdin), _O_BINARY);
#endif
    bool readFailed = false;
    bool ok = CopyPieces(in, out, error, &readFailed);
    if (readFailed) *error = "standard input cannot be read: " + *error;
    // A signal also ends a read from a pipe that waits for input.
    if (ok && Interrupted()) {
        *error = "cancelled";
        ok = false;
    }
    if (std::fclose(out) != 0 && ok) {
        *error = SystemMessage(errno);
        ok = false;
    }
    return ok;
}

bool CopyFileToStdout(const std::string& path, std::string* error) {
    FILE* in = std::fopen(path.c_str(), "rb");
    if (in == nullptr) {
        *error = SystemMessage(errno);
        return false;
    }
    SetStdoutBinary();
    bool readFailed = false;
    bool ok = CopyPieces(in, stdout, error, &readFailed);
    std::fclose(in);
    if (ok && std::fflush(stdout) != 0) {
        *error = Interrupted() ? "cancelled" : SystemMessage(errno);
        ok = false;
    }
    if (ok && Interrupted()) {
        *error = "cancelled";
        ok = false;
    }
    return ok;
}

} // namespace tbhost
