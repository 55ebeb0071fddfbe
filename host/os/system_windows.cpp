// The host's operating-system services on Windows.
#if defined(_WIN32)
#include "host/os/system.h"

#include <cerrno>
#include <cstring>
#include <vector>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <fcntl.h>
#include <direct.h>
#include <io.h>
#include <sys/stat.h>

#include "host/os/progress.h"
#include "host/os/system_parts.h"

namespace tbhost {

using namespace os_parts;

std::string ReadProblem(const std::string& path, bool* inUse) {
    *inUse = false;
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

std::string CreateProblem(const std::string& path) {
    const std::string folder = FolderOf(path);
    const DWORD attributes = GetFileAttributesA(folder.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return SystemMessage(ENOENT);
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) return SystemMessage(ENOTDIR);
    return "";
}

uint64_t FreeSpaceFor(const std::string& path) {
    ULARGE_INTEGER available;
    if (!GetDiskFreeSpaceExA(FolderOf(path).c_str(), &available, nullptr, nullptr))
        return UINT64_MAX;
    return available.QuadPart;
}

uint64_t FileSizeLimit() {
    return UINT64_MAX;
}

PathKind KindOf(const std::string& path) {
    struct _stat64 st;
    if (_stat64(path.c_str(), &st) != 0) return PathKind::Missing;
    if (st.st_mode & _S_IFDIR) return PathKind::Directory;
    if (st.st_mode & _S_IFCHR) return PathKind::Device;
    if (st.st_mode & _S_IFIFO) return PathKind::Fifo;
    if (st.st_mode & _S_IFREG) return PathKind::Regular;
    return PathKind::Other;
}

std::string FollowLinks(const std::string& path, std::string*) {
    return path;
}

std::string ReplaceProblem(const std::string& path) {
    return _access(path.c_str(), 2) == 0 ? "" : SystemMessage(errno);
}

namespace os_parts {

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

} // namespace os_parts

std::string TemporaryFolder() {
    char folder[MAX_PATH + 1];
    const DWORD n = GetTempPathA(sizeof folder, folder);
    if (n == 0 || n > MAX_PATH) return ".";
    std::string text(folder, n);
    while (text.size() > 3 && (text.back() == '\\' || text.back() == '/'))
        text.pop_back();
    return text;
}

void CopyMode(const std::string&, const std::string&) {}

bool MoveOver(const std::string& from, const std::string& to, std::string* error) {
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

// Outputs are written through the C library here: a mapping would be a second path to test
// for no gain that has been measured.
MappedFile::~MappedFile() {
    Release();
}

void MappedFile::Release() {
    data_ = nullptr;
    size_ = 0;
    handle_ = -1;
}

MappedFile::Outcome MappedFile::Map(const std::string&, uint64_t, std::string*) {
    return Outcome::Unavailable;
}

bool MappedFile::Close(uint64_t, std::string* reason) {
    *reason = SystemMessage(EINVAL);
    return false;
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
void SetStdoutBinary() {
    _setmode(_fileno(stdout), _O_BINARY);
}

namespace os_parts {

bool CopyPieces(FILE* in, FILE* out, std::string* error, bool* readFailed) {
    *readFailed = false;
    if (in == stdin) _setmode(_fileno(stdin), _O_BINARY);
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

} // namespace os_parts

} // namespace tbhost
#endif
