// corpus_check [-j N] [-t SECONDS] [-host TIFFBRIDGE] MANIFEST: reads every file a corpus manifest
// lists through the filter's exports, as a host does (GetBitmapInfo, then ReadBitmap of the whole
// image into a bitmap of the probed depth), and compares what it placed with libtiff's RGBA reading
// of the same file. Each file is checked in a child process under a time limit, so a crash or a
// hang is one row of the answer and not the end of the run.
//
// MANIFEST holds one file a line: PATH <tab> PRODUCER <tab> RECIPE (PATH relative to the
// manifest's folder unless it starts with /). The answer, on standard output, one line per file:
//   PRODUCER <tab> PATH <tab> KIND <tab> CLASS <tab> DETAIL <tab> RECIPE
// CLASS is one of: equal; differs (the read answered 0 with other pixels than libtiff's: a
// false success); size-differs (the read answered 0 for another size: a false success too);
// refused (GetBitmapInfo or ReadBitmap answered a code; with -host, followed by what the
// command-line host's `info` says of the file); libtiff-cannot-read; crashed; timeout.
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/rgba_reference.h"
#include "tests/support/test_support.h"

namespace {

struct Entry {
    std::string path, producer, recipe;
};

// Tabs and line ends would break the answer's columns.
std::string Clean(std::string text) {
    for (char& c : text)
        if (c == '\t' || c == '\n' || c == '\r') c = ' ';
    return text;
}

// The command-line host, whose `info` says in words why a file is refused; empty for none.
std::string hostTool;

// What `tiffbridge info FILE` says of the file, without the file's name and the code.
std::string HostWords(const std::string& path) {
    if (hostTool.empty() || path.find('\'') != std::string::npos) return "";
    const std::string command = "'" + hostTool + "' info '" + path + "' 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return "";
    std::string text;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr)
        text += buffer;
    ::pclose(pipe);
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.pop_back();
    if (text.compare(0, path.size() + 2, path + ": ") == 0) text.erase(0, path.size() + 2);
    // A file that is probed but cannot be read whole: its size first, then why.
    const size_t why = text.find("; ");
    if (text.compare(0, 6, "width ") == 0) {
        // Probed and readable whole, as far as the host can tell.
        if (why == std::string::npos) return "";
        text.erase(0, why + 2);
    }
    const size_t code = text.rfind(" (-");
    if (code != std::string::npos && text.back() == ')') text.erase(code);
    return text;
}

// The whole check of one file: "KIND <tab> CLASS <tab> DETAIL".
std::string CheckFile(const std::string& path) {
    const tbtest::FileCheck check = tbtest::CheckAgainstLibtiff(path);
    std::string detail = check.detail;
    if (check.verdict == tbtest::Verdict::Refused) {
        const std::string words = HostWords(path);
        if (!words.empty()) detail += ": " + words;
    }
    return Clean(check.kind) + "\t" + tbtest::VerdictName(check.verdict) + "\t" + Clean(detail);
}

struct Running {
    pid_t pid = -1;
    int pipe = -1;
    size_t index = 0;
    std::string answer;
    std::chrono::steady_clock::time_point started;
    bool timedOut = false;
};

void Start(Running& run, const Entry& entry, size_t index, const std::string& base) {
    int fds[2];
    if (::pipe(fds) != 0) {
        std::perror("pipe");
        std::exit(2);
    }
    std::fflush(stdout);
    const pid_t pid = ::fork();
    if (pid < 0) {
        std::perror("fork");
        std::exit(2);
    }
    if (pid == 0) {
        ::close(fds[0]);
        const std::string path =
            entry.path.compare(0, 1, "/") == 0 ? entry.path : base + entry.path;
        const std::string answer = CheckFile(path) + "\n";
        size_t done = 0;
        while (done < answer.size()) {
            const ssize_t n = ::write(fds[1], answer.data() + done, answer.size() - done);
            if (n <= 0) break;
            done += size_t(n);
        }
        ::_exit(0);
    }
    ::close(fds[1]);
    run = Running{};
    run.pid = pid;
    run.pipe = fds[0];
    run.index = index;
    run.started = std::chrono::steady_clock::now();
}

// The line for a child that has ended.
std::string Finish(Running& run, const std::string& kindGuess) {
    int status = 0;
    ::waitpid(run.pid, &status, 0);
    ::close(run.pipe);
    if (run.timedOut) return kindGuess + "\ttimeout\tno answer in time";
    if (WIFSIGNALED(status))
        return kindGuess + "\tcrashed\tsignal " + std::to_string(WTERMSIG(status)) + " (" +
               Clean(strsignal(WTERMSIG(status))) + ")";
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || run.answer.empty() ||
        run.answer.back() != '\n')
        return kindGuess + "\tcrashed\texit status " + std::to_string(WEXITSTATUS(status));
    return run.answer.substr(0, run.answer.size() - 1);
}

std::vector<Entry> ReadManifest(const std::string& manifest) {
    std::vector<Entry> entries;
    std::ifstream in(manifest);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        Entry e;
        std::istringstream fields(line);
        std::getline(fields, e.path, '\t');
        std::getline(fields, e.producer, '\t');
        std::getline(fields, e.recipe);
        entries.push_back(e);
    }
    return entries;
}

} // namespace

int main(int argc, char** argv) {
    unsigned jobs = 1;
    double limit = 60;
    int i = 1;
    for (; i + 1 < argc && argv[i][0] == '-'; i += 2) {
        if (std::strcmp(argv[i], "-j") == 0)
            jobs = unsigned(std::max(1, std::atoi(argv[i + 1])));
        else if (std::strcmp(argv[i], "-t") == 0)
            limit = std::atof(argv[i + 1]);
        else if (std::strcmp(argv[i], "-host") == 0)
            hostTool = argv[i + 1];
        else
            break;
    }
    if (i + 1 != argc) {
        std::fprintf(stderr,
                     "usage: corpus_check [-j N] [-t SECONDS] [-host TIFFBRIDGE] MANIFEST\n");
        return 2;
    }
    const std::string manifest = argv[i];
    const size_t slash = manifest.rfind('/');
    const std::string base = slash == std::string::npos ? "" : manifest.substr(0, slash + 1);
    const std::vector<Entry> entries = ReadManifest(manifest);
    if (entries.empty()) {
        std::fprintf(stderr, "corpus_check: no files in %s\n", manifest.c_str());
        return 2;
    }

    std::vector<Running> running;
    size_t next = 0;
    while (next < entries.size() || !running.empty()) {
        while (next < entries.size() && running.size() < jobs) {
            running.emplace_back();
            Start(running.back(), entries[next], next, base);
            ++next;
        }
        std::vector<pollfd> fds;
        for (const Running& r : running)
            fds.push_back(pollfd{r.pipe, POLLIN, 0});
        ::poll(fds.data(), fds.size(), 200);
        for (size_t k = 0; k < running.size();) {
            Running& r = running[k];
            bool ended = false;
            if (fds[k].revents & (POLLIN | POLLHUP | POLLERR)) {
                char buffer[4096];
                const ssize_t n = ::read(r.pipe, buffer, sizeof buffer);
                if (n > 0)
                    r.answer.append(buffer, size_t(n));
                else if (n == 0 || errno != EINTR)
                    ended = true;
            }
            const double seconds =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - r.started).count();
            if (!ended && seconds > limit) {
                ::kill(r.pid, SIGKILL);
                r.timedOut = true;
                ended = true;
            }
            if (!ended) {
                ++k;
                continue;
            }
            const Entry& e = entries[r.index];
            std::printf("%s\t%s\t%s\t%s\n", Clean(e.producer).c_str(), Clean(e.path).c_str(),
                        Finish(r, "unknown").c_str(), Clean(e.recipe).c_str());
            std::fflush(stdout);
            running.erase(running.begin() + long(k));
            fds.erase(fds.begin() + long(k));
        }
    }
    return 0;
}
