// Progress and cancel for the command-line host.
//
// The filter calls a plain function with a percentage; the host's answer -128 cancels. The
// bar of the operation running on a thread is found through a thread-local pointer, so batch
// conversions on several threads each have their own. A signal sets a flag that every progress
// call answers with the cancel value, so the filter stops cleanly (and removes a partial
// output file) instead of the process dying mid-write.
#pragma once

#include <cstdio>
#include <string>

#include "interface/host_records.h"

namespace tbhost {

// Installs the handlers of Ctrl-C (SIGINT), SIGTERM and SIGHUP: the first signal asks for a
// cancel that every stage honours (the filter through its progress calls, the picture writers
// and loaders row by row), a second one removes every registered temporary file and ends the
// process by that signal at once.
void InstallInterruptHandler();
bool Interrupted();
// The exit status of a command stopped by a signal: 128 + the signal's number (130 for
// Ctrl-C).
int InterruptedStatus();

// Temporary files that a second signal removes, with the folder of their own that holds each
// (CreateTemporaryFile), before the process dies: once the folder is gone no other thread can
// make the file again. A slot is held from Register to Forget; Register answers -1 when every
// slot is taken (the file is then only removed on an orderly stop).
int RegisterTemporary(const std::string& path);
void ForgetTemporary(int slot);

// While it lives, this thread is registering and making a temporary file: signals go to
// other threads, and a second signal waits for it to end before it removes the files, so that
// none is made after their removal.
class MakingTemporary {
  public:
    MakingTemporary();
    ~MakingTemporary();
    MakingTemporary(const MakingTemporary&) = delete;
    MakingTemporary& operator=(const MakingTemporary&) = delete;

  private:
    alignas(16) unsigned char savedMask_[128]; // this thread's signal mask before (a sigset_t)
};

// While it lives, progress reports on this thread draw a bar on `out` (when `show`):
// "  42% [##########               ] scan.tif", redrawn only when the percentage changes.
class ProgressBar {
  public:
    ProgressBar(const std::string& label, bool show, FILE* out = stderr);
    ~ProgressBar(); // clears the bar's line
    ProgressBar(const ProgressBar&) = delete;
    ProgressBar& operator=(const ProgressBar&) = delete;

    // The record to hand to ReadBitmap or WriteBitmap.
    ProgressRecord Record(bool compress = false) const;

  private:
    static int16_t TB_CALL OnProgress(int32_t unused, int32_t percent);
    void Draw(int percent);

    std::string label_;
    bool show_;
    FILE* out_;
    int last_ = -1;
    ProgressBar* outer_;
};

// "  42% [############                  ] label", without a line end.
std::string FormatBar(int percent, const std::string& label);

// Whether the bar should be shown by default: standard error is a terminal.
bool StderrIsTerminal();

} // namespace tbhost
