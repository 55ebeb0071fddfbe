// What the command-line host asks of the operating system beyond the filter: the reason a
// path cannot be used, inputs opened without waiting, temporary files created exclusively,
// renames, standard input and output. What both systems share is in system.cpp, their own
// forms in system_posix.cpp and system_windows.cpp; beside host/os/ only the bitmap's memory
// (pictures/host_bitmap.cpp) asks the system for anything.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace tbhost {

// The system's text for an errno value ("No such file or directory").
std::string SystemMessage(int error);

// Why `path` cannot be opened for reading, in the system's words, or "" when it can.
// `inUse` is set when another program holds the file open for itself (the filter's exclusive
// opens), which is worth a short wait and another try.
std::string ReadProblem(const std::string& path, bool* inUse);

// Opens the file `path` for reading without ever waiting on it: only a regular file is opened
// (a FIFO without a writer, a terminal or a device would block or never end). Null when it
// cannot be, with `error` set to what the path is instead ("is a FIFO, not a file (...)"), or
// to "cannot be opened: " / "cannot be read: " and the system's reason; `notAFile` (when given)
// is set when the path exists but is no regular file or folder. Every input the host reads
// itself is opened here.
FILE* OpenInput(const std::string& path, std::string* error, bool* notAFile = nullptr);

// An input held open for as long as the host works on it. The filter and the host's own
// looks at the file reach it through FilterName(): where the system has one (Linux's /proc),
// a name of the open file itself that no file renamed over the input's path can redirect, so
// that a probe, a read and a page count all see one file.
class InputFile {
  public:
    InputFile() = default;
    ~InputFile();
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    // Opens `path` as OpenInput does; false with its reason.
    bool Open(const std::string& path, std::string* error, bool* notAFile = nullptr);
    FILE* Stream() const { return file_; }
    // The name for the filter: the open file's own, or `path` where the system gives none. There
    // (Windows) the host's handle is closed first, since the filter opens each file for itself
    // alone; Changed() then still compares what `path` names.
    const std::string& FilterName();
    // Whether the file was written since it was opened (its size or modification time moved)
    // or, where it has no name of its own, whether its path names another file now.
    bool Changed() const;

  private:
    struct Stamp {
        uint64_t device = 0, inode = 0, size = 0;
        int64_t seconds = 0, nanoseconds = 0;
        bool SameFile(const Stamp& o) const { return device == o.device && inode == o.inode; }
        bool SameContent(const Stamp& o) const {
            return size == o.size && seconds == o.seconds && nanoseconds == o.nanoseconds;
        }
    };
    FILE* file_ = nullptr;
    std::string path_, name_;
    bool pinned_ = false;
    bool stamped_ = false;
    Stamp stamp_;
    static bool StampOf(FILE* file, const std::string* path, Stamp* stamp);
};

// What a command says of an input that changed while it was read.
constexpr const char* CHANGED_WHILE_READ = "changed while being read";

// Why a new file cannot be made in the folder of `path`, or "" when nothing is seen wrong.
std::string CreateProblem(const std::string& path);

// Free bytes for an unprivileged writer in the folder of `path`; UINT64_MAX when unknown.
uint64_t FreeSpaceFor(const std::string& path);
// The largest file this process may write (a ulimit -f); UINT64_MAX when there is no limit.
uint64_t FileSizeLimit();

// What an existing path is, for refusing outputs that are no regular files.
enum class PathKind { Missing, Regular, Directory, Device, Fifo, Socket, Other };
PathKind KindOf(const std::string& path);

// Why the existing file `path` may not be replaced (it is write-protected), or "".
std::string ReplaceProblem(const std::string& path);

// The file a path names after following every symbolic link: an output that is a link is
// written through to the file it points at. The path itself when it is no link.
std::string FollowLinks(const std::string& path, std::string* error);

// Creates a temporary file `leaf` in a new folder of its own, "PREFIX<random>SUFFIX", both
// exclusively (as mkdtemp and mkstemp do; the file with the mode a new file gets from the
// umask), and closes it. The file is registered (RegisterTemporary; its slot in `slot`) before
// either exists, so that a second signal at any moment removes it with its folder, after
// which no thread can make it again; nothing is created once a signal has come. The file's
// path, or "" with `error` set to the system's reason or "cancelled".
std::string CreateTemporaryFile(const std::string& prefix, const std::string& suffix,
                                const std::string& leaf, std::string* error, int* slot);
// Removes a file made by CreateTemporaryFile and its folder.
void RemoveTemporaryFile(const std::string& path);
// The folder of a temporary file, once the file has been moved out of it.
void RemoveTemporaryFolder(const std::string& path);
// The folder for temporary files ($TMPDIR, else /tmp).
std::string TemporaryFolder();

// A new file's bytes as memory for writing in place: an output made where it lies, with no
// buffer beside it and no copy into the file afterwards.
class MappedFile {
  public:
    // Mapped: the bytes are at Data(). Unavailable: this system or file system maps no file
    // this way, and the caller writes the file as usual. Failed: the file cannot have the
    // size (a full file system, a file size limit), which writing it would meet as well.
    enum class Outcome { Mapped, Unavailable, Failed };

    MappedFile() = default;
    ~MappedFile();
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;

    // Gives the existing empty file `path` `bytes` zero bytes with their room on the disk
    // taken at once, so that a full file system or a file size limit is an error here and
    // never a fault on a later access, and maps them shared. `reason` is the system's reason
    // of a failure.
    Outcome Map(const std::string& path, uint64_t bytes, std::string* reason);
    uint8_t* Data() const { return data_; }
    uint64_t Size() const { return size_; }
    // Unmaps the bytes and cuts the file to its first `bytes` (at most Size()); false with the
    // system's reason.
    bool Close(uint64_t bytes, std::string* reason);

  private:
    void Release();
    uint8_t* data_ = nullptr;
    uint64_t size_ = 0;
    intptr_t handle_ = -1; // the open file while mapped
};

// Gives `to` the permission bits of the existing file `like` (best effort).
void CopyMode(const std::string& like, const std::string& to);
// Moves `from` over `to`, replacing an existing file. False with the system's reason.
bool MoveOver(const std::string& from, const std::string& to, std::string* error);
// Removes a file; false when it was not there or could not be removed.
bool RemoveFile(const std::string& path);

// Copies all of `in` (a stream open for reading) into a new file `path`; a copy that meets a
// cancel (checked between chunks) or a read or write failure answers false with the reason.
bool CopyStreamToFile(FILE* in, const std::string& path, std::string* error);
// Copies the file `path` to standard output.
bool CopyFileToStdout(const std::string& path, std::string* error);

// The descriptor of an open stream.
int FileNumber(FILE* file);

bool StdinIsTerminal();
bool StdoutIsTerminal();
// Standard output in binary mode (Windows translates line ends otherwise).
void SetStdoutBinary();

// Sleeps for a number of milliseconds.
void SleepMilliseconds(int milliseconds);

// Number of the last system error of a C library call (errno).
int LastError();

} // namespace tbhost
