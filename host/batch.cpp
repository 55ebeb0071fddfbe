// Batch conversion on worker threads. The filter keeps its working state per thread, so each
// worker converts its files as a single-threaded host would.
#include "host/batch.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <set>
#include <thread>

#include "host/progress.h"

namespace tbhost {

bool PlanOutputs(const std::vector<std::string>& inputs, const std::string& outDir,
                 const std::string& extension, std::vector<BatchJob>* jobs, std::string* error) {
    namespace fs = std::filesystem;
    std::set<std::string> seen;
    jobs->clear();
    for (const std::string& input : inputs) {
        const std::string output = (fs::path(outDir) / fs::path(input).stem()).string() + extension;
        if (!seen.insert(output).second) {
            *error = "two inputs would both be written to " + output;
            return false;
        }
        jobs->push_back({input, output});
    }
    return true;
}

bool ParseJobs(const std::string& text, unsigned* jobs) {
    // Digits only, because strtoul would also take signs and leading spaces; four at most, so the
    // value cannot overflow. "0008" gives 8, while "01024" is refused for its length.
    if (text.empty() || text.size() > 4 ||
        text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    const unsigned long n = std::strtoul(text.c_str(), nullptr, 10);
    if (n < 1 || n > 1024) return false;
    *jobs = unsigned(n);
    return true;
}

int RunBatch(const std::vector<BatchJob>& jobs, unsigned threads, const Convert& convert,
             bool showProgress) {
    if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
    threads = std::min<unsigned>(threads, unsigned(std::max<size_t>(jobs.size(), 1)));
    const auto start = std::chrono::steady_clock::now();
    std::atomic<size_t> next{0};
    std::mutex report;
    size_t finished = 0, failed = 0, cancelled = 0;

    auto worker = [&] {
        for (size_t i; !Interrupted() && (i = next.fetch_add(1)) < jobs.size();) {
            std::string message;
            const int status = convert(jobs[i], &message);
            std::lock_guard<std::mutex> lock(report);
            ++finished;
            if (status == EXIT_INTERRUPTED)
                ++cancelled;
            else if (status != 0) {
                ++failed;
                if (showProgress) std::fprintf(stderr, "\r\033[K");
                std::fprintf(stderr, "%s\n", message.c_str());
            }
            if (showProgress) {
                std::fprintf(stderr, "\r%zu/%zu files", finished, jobs.size());
                std::fflush(stderr);
            }
        }
    };
    std::vector<std::thread> pool;
    for (unsigned t = 1; t < threads; ++t)
        pool.emplace_back(worker);
    worker();
    for (auto& t : pool)
        t.join();

    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (showProgress) std::fprintf(stderr, "\r\033[K");
    const size_t done = finished - failed - cancelled;
    std::printf("%zu files: %zu done, %zu failed", jobs.size(), done, failed);
    if (Interrupted())
        std::printf(", %zu not converted (interrupted)", jobs.size() - done - failed);
    std::printf(", %.2f s with %u threads\n", seconds, threads);
    if (Interrupted()) return EXIT_INTERRUPTED;
    return failed == 0 ? 0 : 1;
}

} // namespace tbhost
