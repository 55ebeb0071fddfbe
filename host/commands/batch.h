// Batch conversion for the command-line host: many files, N threads, one summary.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace tbhost {

struct BatchJob {
    std::string input;     // as the user named it ("-": standard input)
    std::string output;    // as the user named it ("-": standard output)
    std::string inputFile; // the file to read: `input`, or standard input's temporary copy

    // The names messages use.
    std::string InputName() const { return input == "-" ? "standard input" : input; }
    std::string OutputName() const { return output == "-" ? "standard output" : output; }
};

// One file's conversion: an exit status (0 done, 1 failed, 128 + N stopped by signal N) and,
// when it failed,
// a one-line message naming the file.
using Convert = std::function<int(const BatchJob& job, std::string* message)>;

// The output of each input in `outDir`: the input's name with `extension` in place of its own.
// An input whose output another input before it already takes, or whose output would be one
// of the inputs, is skipped: `skipped` receives a line for it that names it, the other input
// and the output ("b/scan.tif: skipped: a/scan.tif is written to out/scan.bmp as well").
void PlanOutputs(const std::vector<std::string>& inputs, const std::string& outDir,
                 const std::string& extension, std::vector<BatchJob>* jobs,
                 std::vector<std::string>* skipped);

// Runs every job on `threads` threads (0: one per core), drawing an overall bar when
// `showProgress`, prints each failure on standard error and a summary on standard output
// ("200 files: 197 done, 2 failed, 1 skipped, 1.42 s with 4 threads", counting `skipped`
// inputs that have no job). Answers 0 when every file was done, 128 + N when signal N
// stopped the batch, else 1. After a signal no new file is started. When the system refuses a
// thread, the batch goes on with the threads it has (at worst the calling one).
int RunBatch(const std::vector<BatchJob>& jobs, unsigned threads, const Convert& convert,
             bool showProgress, size_t skipped = 0);

struct ConvertOptions;

// One conversion as a command runs it: `showBar` when its own progress bar is to be drawn. A
// message left on success is a note about the conversion, shown unless --quiet.
using ConvertFile = std::function<int(const BatchJob& job, bool showBar, std::string* message)>;

// The frame that `read` and `write` share: with --out-dir, every operand converted into
// DIR/NAME`batchExtension` by RunBatch; otherwise exactly IN and OUT, one file with its own
// progress bar; an IN of "-" is standard input, copied first into a temporary file whose name
// ends in `spoolSuffix`. Messages go to standard error prefixed with "tiffbridge COMMAND: ".
// Answers the exit status.
int RunConversions(const char* command, const ConvertOptions& options,
                   const std::string& batchExtension, const std::string& spoolSuffix,
                   const ConvertFile& convert);

// "-j N": a thread count 1..1024.
bool ParseJobs(const std::string& text, unsigned* jobs);

} // namespace tbhost
