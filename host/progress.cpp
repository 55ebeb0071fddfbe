// The host's progress bar and Ctrl-C cancel.
#include "host/progress.h"

#include <csignal>
#include <unistd.h>

#include <atomic>

namespace tbhost {
namespace {

// Set by the signal handler and read by every converting thread: a lock-free atomic is both
// safe to store from a handler and free of data races between threads.
std::atomic<bool> interrupted{false};
static_assert(std::atomic<bool>::is_always_lock_free);
thread_local ProgressBar* current = nullptr;

extern "C" void OnInterrupt(int) {
    interrupted.store(true);
#if defined(_WIN32)
    std::signal(SIGINT, SIG_DFL); // a second Ctrl-C ends the process
#endif
}

constexpr int BAR_WIDTH = 30;

} // namespace

void InstallInterruptHandler() {
#if defined(_WIN32)
    // The C run-time delivers Ctrl-C as SIGINT; Windows has no sigaction.
    std::signal(SIGINT, OnInterrupt);
#else
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    action.sa_flags = SA_RESETHAND; // a second Ctrl-C ends the process
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
#endif
}

bool Interrupted() {
    return interrupted.load();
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
    if (interrupted.load()) return ERR_CANCELLED;
    ProgressBar* bar = current;
    if (bar != nullptr) {
        ++bar->calls_;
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
