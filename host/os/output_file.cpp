// Temporary output files, moved over their targets once complete.
#include "host/os/output_file.h"

#include <cstdio>

#include "host/os/progress.h"
#include "host/os/system.h"

namespace tbhost {
namespace {

// The longest file name most file systems take; the temporary name keeps below it.
constexpr size_t NAME_LIMIT = 255;
// What the temporary name adds to the target's: ".", eight random letters, ".partial".
constexpr size_t NAME_EXTRA = 1 + 8 + 8;

// The file name of a path, without its folder.
std::string LeafOf(const std::string& path) {
    const size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The temporary folder's name beside the target: the target's name, kept short enough.
std::string TemporaryPrefix(const std::string& target) {
    const size_t slash = target.find_last_of("/\\");
    const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    std::string prefix = target;
    if (target.size() - nameStart + NAME_EXTRA > NAME_LIMIT)
        prefix.resize(nameStart + NAME_LIMIT - NAME_EXTRA);
    return prefix + ".";
}

} // namespace

bool IsStandardStream(const std::string& path) {
    return path == "-";
}

OutputFile::~OutputFile() {
    Discard();
}

bool OutputFile::Begin(const std::string& target, std::string* error) {
    Discard();
    std::string reason;
    if (IsStandardStream(target)) {
        final_.clear();
        temporary_ = CreateTemporaryFile(TemporaryFolder() + "/tiffbridge-", ".partial", "output",
                                         &reason, &slot_);
        if (temporary_.empty()) {
            *error = Interrupted() ? reason
                                   : "no temporary file for standard output can be created in " +
                                         TemporaryFolder() + ": " + reason;
            return false;
        }
        return true;
    }
    final_ = FollowLinks(target, &reason);
    if (final_.empty()) {
        *error = "cannot be written: " + reason;
        return false;
    }
    switch (KindOf(final_)) {
    case PathKind::Missing:
        break;
    case PathKind::Regular:
        // A write-protected file is kept, as a program that writes it in place would find it.
        reason = ReplaceProblem(final_);
        if (!reason.empty()) {
            *error = "cannot be replaced: " + reason;
            return false;
        }
        break;
    case PathKind::Directory:
        *error = "is a folder";
        return false;
    case PathKind::Device:
        *error = "is a device, not a file (name a file, or - for standard output)";
        return false;
    case PathKind::Fifo:
        *error = "is a FIFO, not a file (name a file, or - for standard output)";
        return false;
    case PathKind::Socket:
    case PathKind::Other:
        *error = "is not a regular file";
        return false;
    }
    temporary_ =
        CreateTemporaryFile(TemporaryPrefix(final_), ".partial", LeafOf(final_), &reason, &slot_);
    if (temporary_.empty()) {
        *error = Interrupted() ? reason : "cannot be created: " + reason;
        return false;
    }
    return true;
}

bool OutputFile::Commit(std::string* error) {
    if (temporary_.empty()) {
        *error = "nothing was written";
        return false;
    }
    bool ok;
    std::string reason;
    if (final_.empty()) {
        ok = CopyFileToStdout(temporary_, &reason);
        if (!ok) *error = Interrupted() ? reason : "cannot be written: " + reason;
        Discard();
        return ok;
    }
    if (KindOf(final_) == PathKind::Regular) CopyMode(final_, temporary_);
    ok = MoveOver(temporary_, final_, &reason);
    if (!ok) {
        *error = "cannot be replaced: " + reason;
        Discard();
        return false;
    }
    RemoveTemporaryFolder(temporary_);
    ForgetTemporary(slot_);
    slot_ = -1;
    temporary_.clear();
    return true;
}

void OutputFile::Discard() {
    if (temporary_.empty()) return;
    RemoveTemporaryFile(temporary_);
    ForgetTemporary(slot_);
    slot_ = -1;
    temporary_.clear();
}

InputSpool::~InputSpool() {
    if (path_.empty()) return;
    RemoveTemporaryFile(path_);
    ForgetTemporary(slot_);
}

bool InputSpool::Begin(const std::string& suffix, std::string* error) {
    std::string reason;
    path_ = CreateTemporaryFile(TemporaryFolder() + "/tiffbridge-stdin-", "", "stdin" + suffix,
                                &reason, &slot_);
    if (path_.empty()) {
        *error = Interrupted() ? "standard input: " + reason
                               : "standard input: no temporary file can be created in " +
                                     TemporaryFolder() + ": " + reason;
        return false;
    }
    if (!CopyStreamToFile(stdin, path_, &reason)) {
        *error = "standard input: " + reason;
        return false;
    }
    return true;
}

} // namespace tbhost
