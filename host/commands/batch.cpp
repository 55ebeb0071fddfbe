// Batch conversion on worker threads. The filter keeps its working state per thread, so each
// worker converts its files as a single-threaded host would.
#include "host/commands/batch.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <new>
#include <map>
#include <set>
#include <system_error>
#include <thread>

#include "host/commands/commands.h"
#include "host/commands/options.h"
#include "host/os/output_file.h"
#include "host/os/progress.h"
#include "host/os/system.h"

namespace tbhost {

namespace {

// One name for every way of writing a path (relative, through links, with ./ and ../), to find
// an output that would replace an input.
std::string Canonical(const std::string& path) {
    std::error_code ec;
    const std::filesystem::path canonical = std::filesystem::weakly_canonical(path, ec);
    return ec ? path : canonical.string();
}

bool SameFile(const std::string& a, const std::string& b) {
    return Canonical(a) == Canonical(b);
}

// A picture too large for the memory at hand fails its file, not the process.
int Guarded(const ConvertFile& convert, const BatchJob& job, bool showBar, std::string* message) {
    try {
        return convert(job, showBar, message);
    } catch (const std::bad_alloc&) {
        *message = job.InputName() + ": out of memory";
        return EXIT_FAILED;
    }
}

} // namespace

void PlanOutputs(const std::vector<std::string>& inputs, const std::string& outDir,
                 const std::string& extension, std::vector<BatchJob>* jobs,
                 std::vector<std::string>* skipped) {
    namespace fs = std::filesystem;
    std::map<std::string, std::string> takenBy; // output -> the input written to it
    std::set<std::string> canonicalInputs;
    for (const std::string& input : inputs)
        canonicalInputs.insert(Canonical(input));
    jobs->clear();
    skipped->clear();
    for (const std::string& input : inputs) {
        const std::string output = (fs::path(outDir) / fs::path(input).stem()).string() + extension;
        const auto taken = takenBy.find(output);
        if (taken != takenBy.end()) {
            skipped->push_back(input + ": skipped: " + taken->second + " is written to " + output +
                               " as well");
            continue;
        }
        if (canonicalInputs.count(Canonical(output)) != 0) {
            skipped->push_back(input + ": skipped: its output " + output +
                               " is an input and would be replaced");
            continue;
        }
        takenBy.emplace(output, input);
        jobs->push_back({input, output, input});
    }
}

namespace {

// `tiffbridge COMMAND IN... --out-dir DIR`: every input planned into DIR and converted.
int RunBatchOf(const char* command, const ConvertOptions& o, const std::string& batchExtension,
               const ConvertFile& convert, bool terminal) {
    for (const std::string& path : o.paths)
        if (IsStandardStream(path)) {
            std::fprintf(stderr, "tiffbridge %s: standard input (-) cannot be part of a batch\n",
                         command);
            return EXIT_USAGE;
        }
    if (o.paths.empty() || o.haveArea || o.haveCanvas) {
        std::fprintf(stderr, "tiffbridge %s: a batch takes inputs and no %s\n", command,
                     o.haveCanvas ? "--canvas" : "--area");
        return EXIT_USAGE;
    }
    std::vector<BatchJob> jobs;
    std::vector<std::string> skipped;
    PlanOutputs(o.paths, o.outDir, batchExtension, &jobs, &skipped);
    std::error_code ec;
    std::filesystem::create_directories(o.outDir, ec);
    if (!std::filesystem::is_directory(o.outDir)) {
        std::fprintf(stderr, "tiffbridge %s: %s: cannot create the folder%s%s\n", command,
                     o.outDir.c_str(), ec ? ": " : "", ec ? ec.message().c_str() : "");
        return EXIT_FAILED;
    }
    for (const std::string& line : skipped)
        std::fprintf(stderr, "%s\n", line.c_str());
    return RunBatch(
        jobs, o.jobs,
        [&](const BatchJob& job, std::string* message) {
            const int status = Guarded(convert, job, false, message);
            if (status == EXIT_OK && o.quiet) message->clear();
            return status;
        },
        terminal, skipped.size());
}

// Why IN and OUT cannot be converted as given, before anything is opened: "" when they can.
std::string SingleProblem(const BatchJob& job) {
    if (!IsStandardStream(job.input) && !IsStandardStream(job.output) &&
        (job.input == job.output || SameFile(job.input, job.output)))
        return job.output + ": the output would replace its own input";
    if (IsStandardStream(job.output) && StdoutIsTerminal())
        return "standard output is a terminal; redirect it to a file or a pipe";
    return "";
}

// `tiffbridge COMMAND IN OUT`: one conversion, standard input spooled to a file first.
int RunSingle(const char* command, const ConvertOptions& o, const std::string& spoolSuffix,
              const ConvertFile& convert, bool terminal) {
    BatchJob job{o.paths[0], o.paths[1], o.paths[0]};
    const std::string problem = SingleProblem(job);
    if (!problem.empty()) {
        std::fprintf(stderr, "tiffbridge %s: %s\n", command, problem.c_str());
        return EXIT_USAGE;
    }
    InputSpool spool;
    std::string error;
    if (IsStandardStream(job.input)) {
        if (!spool.Begin(spoolSuffix, &error)) {
            std::fprintf(stderr, "tiffbridge %s: %s\n", command, error.c_str());
            return Interrupted() ? InterruptedStatus() : EXIT_FAILED;
        }
        job.inputFile = spool.Path();
    }
    std::string message;
    const int status = Guarded(convert, job, terminal, &message);
    if (!message.empty() && !(status == EXIT_OK && o.quiet))
        std::fprintf(stderr, "tiffbridge %s: %s\n", command, message.c_str());
    return status;
}

} // namespace

int RunConversions(const char* command, const ConvertOptions& o, const std::string& batchExtension,
                   const std::string& spoolSuffix, const ConvertFile& convert) {
    const bool terminal = !o.quiet && StderrIsTerminal();
    if (!o.outDir.empty()) return RunBatchOf(command, o, batchExtension, convert, terminal);
    if (o.paths.size() != 2) {
        std::fprintf(stderr,
                     "tiffbridge %s: takes IN and OUT, or inputs and --out-dir (see `tiffbridge "
                     "help %s`)\n",
                     command, command);
        return EXIT_USAGE;
    }
    return RunSingle(command, o, spoolSuffix, convert, terminal);
}

bool ParseJobs(const std::string& text, unsigned* jobs) {
    if (text.empty() || text.size() > 4 ||
        text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    const unsigned long n = std::strtoul(text.c_str(), nullptr, 10);
    if (n < 1 || n > 1024) return false;
    *jobs = unsigned(n);
    return true;
}

namespace {

// What the threads of a batch share: the next job, and the counts and reporting under a lock.
struct BatchState {
    BatchState(const std::vector<BatchJob>& j, const Convert& c, bool progress)
        : jobs(j), convert(c), showProgress(progress) {}
    const std::vector<BatchJob>& jobs;
    const Convert& convert;
    bool showProgress;
    std::atomic<size_t> next{0};
    std::mutex report;
    size_t finished = 0, failed = 0, cancelled = 0;

    // One thread's part: jobs taken one at a time until none is left or a signal came.
    void Work() {
        for (size_t i; !Interrupted() && (i = next.fetch_add(1)) < jobs.size();) {
            std::string message;
            const int status = convert(jobs[i], &message);
            std::lock_guard<std::mutex> lock(report);
            ++finished;
            if (status > 128)
                ++cancelled;
            else if (status != 0)
                ++failed;
            if (!message.empty()) {
                if (showProgress) std::fprintf(stderr, "\r\033[K");
                std::fprintf(stderr, "%s\n", message.c_str());
            }
            if (showProgress) ShowBar();
        }
    }
    void ShowBar() const {
        const std::string label = std::to_string(finished) + "/" + std::to_string(jobs.size()) +
                                  (jobs.size() == 1 ? " file" : " files");
        std::fprintf(stderr, "\r%s", FormatBar(int(finished * 100 / jobs.size()), label).c_str());
        std::fflush(stderr);
    }
};

// Runs the batch on `threads` threads, this one among them: the threads that ran it (fewer
// when the system refuses to start some, which is said).
unsigned RunOnThreads(BatchState& state, unsigned threads) {
    std::vector<std::thread> pool;
    std::string refused;
    for (unsigned t = 1; t < threads; ++t) {
        try {
            pool.emplace_back([&state] { state.Work(); });
        } catch (const std::system_error& e) {
            refused = e.code().message();
            break;
        }
    }
    const unsigned started = unsigned(pool.size()) + 1;
    if (!refused.empty()) {
        std::lock_guard<std::mutex> lock(state.report);
        std::fprintf(stderr,
                     "tiffbridge: %u of %u threads could not be started (%s); going on with %u\n",
                     threads - started, threads, refused.c_str(), started);
    }
    state.Work();
    for (auto& t : pool)
        t.join();
    return started;
}

// The batch's summary line on standard output.
void PrintSummary(const BatchState& state, size_t skipped, double seconds, unsigned started) {
    const size_t done = state.finished - state.failed - state.cancelled;
    const size_t inputs = state.jobs.size() + skipped;
    std::printf("%zu %s: %zu done, %zu failed", inputs, inputs == 1 ? "file" : "files", done,
                state.failed);
    if (skipped != 0) std::printf(", %zu skipped", skipped);
    if (Interrupted())
        std::printf(", %zu not converted (interrupted)", state.jobs.size() - done - state.failed);
    std::printf(", %.2f s with %u %s\n", seconds, started, started == 1 ? "thread" : "threads");
    std::fflush(stdout);
}

} // namespace

int RunBatch(const std::vector<BatchJob>& jobs, unsigned threads, const Convert& convert,
             bool showProgress, size_t skipped) {
    if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
    threads = std::min<unsigned>(threads, unsigned(std::max<size_t>(jobs.size(), 1)));
    const auto start = std::chrono::steady_clock::now();
    BatchState state(jobs, convert, showProgress);
    const unsigned started = RunOnThreads(state, threads);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (showProgress) std::fprintf(stderr, "\r\033[K");
    PrintSummary(state, skipped, seconds, started);
    if (Interrupted()) return InterruptedStatus();
    return state.failed == 0 && skipped == 0 ? 0 : 1;
}

} // namespace tbhost
