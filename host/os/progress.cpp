// The host's progress bar, and the signals that cancel it.
#include "host/os/progress.h"

#include <cerrno>
#include <csignal>
#include <cstring>

#include <atomic>

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#endif
#include <unistd.h>

namespace tbhost {
namespace {

// Set by the signal handler and read by every converting thread: a lock-free atomic is both
// safe to store from a handler and free of data races between threads. It holds the number of
// the first signal, 0 while none has come.
std::atomic<int> interrupted{0};
static_assert(std::atomic<int>::is_always_lock_free);
thread_local ProgressBar* current = nullptr;
// Threads between registering a temporary file and having made it.
std::atomic<int> making{0};
static_assert(std::atomic<int>::is_always_lock_free);
// How long a second signal waits for them, in spins of an atomic load: far longer than a
// folder and a file take to be made.
constexpr long MAKING_SPINS = 1L << 30;

// The registered temporary files. A slot's path is written only while its state is CLAIMED
// and read by the handler only while it is READY, so the handler never sees half a path.
constexpr int SLOT_FREE = 0, SLOT_CLAIMED = 1, SLOT_READY = 2;
// One per converting thread (at most 1024) and a few for standard input and output.
constexpr int TEMPORARY_SLOTS = 1040;
constexpr size_t SLOT_PATH_BYTES = 4096;
// The states apart from the paths: zero-filled static memory, so that the paths' 4 MB cost
// nothing until used (a struct of both was initialised page by page at every start).
std::atomic<int> slotStates[TEMPORARY_SLOTS];
char slotPaths[TEMPORARY_SLOTS][SLOT_PATH_BYTES];

// Removes a temporary file and then its folder. Another thread may still be making the file
// (the filter starts a write by deleting and creating it): the folder is then not empty, and
// both go again until the folder is gone, after which nothing can make the file.
void RemoveWithFolder(const char* path) {
    char folder[SLOT_PATH_BYTES];
    size_t slash = 0;
    for (size_t i = 0; path[i] != '\0' && i + 1 < SLOT_PATH_BYTES; ++i) {
        folder[i] = path[i];
        if (path[i] == '/' || path[i] == '\\') slash = i;
    }
    folder[slash] = '\0';
    if (slash == 0) return; // every temporary file lies in a folder of its own
    for (int tries = 0; tries < 100000; ++tries) {
#if defined(_WIN32)
        DeleteFileA(path);
        if (RemoveDirectoryA(folder) || GetLastError() != ERROR_DIR_NOT_EMPTY) return;
#else
        unlink(path);
        if (rmdir(folder) == 0 || (errno != ENOTEMPTY && errno != EEXIST)) return;
#endif
    }
}

extern "C" void OnSignal(int signal) {
    int none = 0;
    if (interrupted.compare_exchange_strong(none, signal)) {
#if defined(_WIN32)
        std::signal(signal, OnSignal); // Windows resets the handler before calling it
#endif
        return;
    }
    // A second signal: the user wants out now. Only async-signal-safe calls from here on.
    for (long spin = 0; making.load() != 0 && spin < MAKING_SPINS; ++spin) {
    }
    for (int i = 0; i < TEMPORARY_SLOTS; ++i)
        if (slotStates[i].load() == SLOT_READY) RemoveWithFolder(slotPaths[i]);
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

constexpr int BAR_WIDTH = 30;

} // namespace

void InstallInterruptHandler() {
#if defined(_WIN32)
    // The C run-time delivers Ctrl-C as SIGINT and Ctrl-Break as SIGBREAK; Windows has no
    // sigaction and no SIGHUP.
    for (int s : {SIGINT, SIGTERM, SIGBREAK})
        std::signal(s, OnSignal);
#else
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    for (int s : {SIGINT, SIGTERM, SIGHUP})
        sigaction(s, &action, nullptr);
    // A file size limit (ulimit -f) then fails the write with EFBIG, reported as such, instead
    // of killing the process with a temporary file left; a closed pipe fails it with EPIPE.
    std::signal(SIGXFSZ, SIG_IGN);
    std::signal(SIGPIPE, SIG_IGN);
#endif
}

bool Interrupted() {
    return interrupted.load() != 0;
}

int InterruptedStatus() {
    const int signal = interrupted.load();
    return 128 + (signal != 0 ? signal : SIGINT);
}

int RegisterTemporary(const std::string& path) {
    if (path.size() >= SLOT_PATH_BYTES) return -1;
    for (int i = 0; i < TEMPORARY_SLOTS; ++i) {
        int expected = SLOT_FREE;
        if (slotStates[i].compare_exchange_strong(expected, SLOT_CLAIMED)) {
            std::memcpy(slotPaths[i], path.c_str(), path.size() + 1);
            slotStates[i].store(SLOT_READY);
            return i;
        }
    }
    return -1;
}

void ForgetTemporary(int slot) {
    if (slot < 0 || slot >= TEMPORARY_SLOTS) return;
    slotStates[slot].store(SLOT_CLAIMED);
    slotStates[slot].store(SLOT_FREE);
}

MakingTemporary::MakingTemporary() {
#if !defined(_WIN32)
    static_assert(sizeof(sigset_t) <= sizeof savedMask_);
    sigset_t blocked;
    sigemptyset(&blocked);
    for (int s : {SIGINT, SIGTERM, SIGHUP})
        sigaddset(&blocked, s);
    pthread_sigmask(SIG_BLOCK, &blocked, reinterpret_cast<sigset_t*>(savedMask_));
#endif
    making.fetch_add(1);
}

MakingTemporary::~MakingTemporary() {
    making.fetch_sub(1);
#if !defined(_WIN32)
    pthread_sigmask(SIG_SETMASK, reinterpret_cast<sigset_t*>(savedMask_), nullptr);
#endif
}

bool StderrIsTerminal() {
    return isatty(STDERR_FILENO) == 1;
}

ProgressBar::ProgressBar(const std::string& label, bool show, FILE* out)
    : label_(label), show_(show), out_(out), outer_(current) {
    current = this;
}

ProgressBar::~ProgressBar() {
    current = outer_;
    if (show_ && last_ >= 0) {
        std::fprintf(out_, "\r\033[K");
        std::fflush(out_);
    }
}

ProgressRecord ProgressBar::Record(bool compress) const {
    return ProgressRecord{&ProgressBar::OnProgress, compress ? 1 : 0};
}

int16_t TB_CALL ProgressBar::OnProgress(int32_t, int32_t percent) {
    if (Interrupted()) return ERR_CANCELLED;
    ProgressBar* bar = current;
    if (bar != nullptr) {
        if (percent != bar->last_) bar->Draw(percent);
    }
    return 0;
}

std::string FormatBar(int percent, const std::string& label) {
    const int clamped = percent < 0 ? 0 : percent > 100 ? 100 : percent;
    const int filled = clamped * BAR_WIDTH / 100;
    char head[16];
    std::snprintf(head, sizeof head, "%4d%% [", clamped);
    return head + std::string(size_t(filled), '#') + std::string(size_t(BAR_WIDTH - filled), ' ') +
           "] " + label;
}

void ProgressBar::Draw(int percent) {
    last_ = percent;
    if (!show_) return;
    std::fprintf(out_, "\r%s", FormatBar(percent, label_).c_str());
    std::fflush(out_);
}

} // namespace tbhost
