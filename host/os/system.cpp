// The host's operating-system services that POSIX systems and Windows share: system
// messages, temporary files and their folders, inputs held open, standard input and output
// copied. The system calls themselves are in system_posix.cpp and system_windows.cpp.
#include "host/os/system.h"

#include <cerrno>
#include <chrono>
#include <random>
#include <system_error>
#include <thread>

#include "host/os/progress.h"
#include "host/os/system_parts.h"

namespace tbhost {

namespace os_parts {

std::string FolderOf(const std::string& path) {
    const size_t slash = path.find_last_of("/\\");
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string RandomLetters() {
    static const char LETTERS[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    thread_local std::mt19937_64 generator([] {
        std::random_device device;
        const uint64_t time = uint64_t(std::chrono::steady_clock::now().time_since_epoch().count());
        return (uint64_t(device()) << 32) ^ device() ^ time ^
               uint64_t(std::hash<std::thread::id>()(std::this_thread::get_id()));
    }());
    std::string text(8, 'a');
    for (char& c : text)
        c = LETTERS[generator() % (sizeof LETTERS - 1)];
    return text;
}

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

} // namespace os_parts

using namespace os_parts;

std::string SystemMessage(int error) {
    // strerror's text, without strerror's shared buffer (batch threads fail at once).
    return std::generic_category().message(error);
}

int LastError() {
    return errno;
}

void SleepMilliseconds(int milliseconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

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

bool CopyStreamToFile(FILE* in, const std::string& path, std::string* error) {
    FILE* out = std::fopen(path.c_str(), "wb");
    if (out == nullptr) {
        *error = SystemMessage(errno);
        return false;
    }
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
