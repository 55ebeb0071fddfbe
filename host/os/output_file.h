// Output files that are never lost: every output is written to a temporary file in a folder of
// a unique name beside it (TARGET.<random>.partial/) and moved over it only once complete, so
// a failure, cancel or signal leaves an existing output as it was and no partial file behind.
#pragma once

#include <string>

namespace tbhost {

// "-" names standard input or output.
bool IsStandardStream(const std::string& path);

class OutputFile {
  public:
    OutputFile() = default;
    ~OutputFile(); // removes the temporary file unless it was committed
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Makes the temporary file for `target` ("-": standard output, through a temporary file in
    // the temporary folder). A target that is a symbolic link is written through to the file
    // it points at; a folder, device, FIFO or socket is refused. False with a message that
    // says why (in the system's words where the system refused).
    bool Begin(const std::string& target, std::string* error);
    // Where to write the content.
    const std::string& Path() const { return temporary_; }
    // Moves the finished file over the target (keeping an existing target's permissions), or
    // copies it to standard output. False with the system's reason.
    bool Commit(std::string* error);
    // Removes the temporary file.
    void Discard();

  private:
    std::string final_;     // the file that is replaced, links followed; "" for standard output
    std::string temporary_; // "" when none is held
    int slot_ = -1;         // the temporary file's slot for removal by a second signal
};

// Standard input spooled into a temporary file, for commands that read a file by name; the
// file is removed when this ends.
class InputSpool {
  public:
    InputSpool() = default;
    ~InputSpool();
    InputSpool(const InputSpool&) = delete;
    InputSpool& operator=(const InputSpool&) = delete;

    // Copies all of standard input into a new temporary file whose name ends in `suffix`.
    bool Begin(const std::string& suffix, std::string* error);
    const std::string& Path() const { return path_; }

  private:
    std::string path_;
    int slot_ = -1;
};

} // namespace tbhost
