// Turning the filter's result codes into messages that name their cause: the system's reason
// for files that cannot be opened, read or written, and what a refused TIFF file is.
#include <cerrno>
#include <string>

#include "host/filter/explain.h"
#include "host/os/progress.h"
#include "host/os/system.h"
#include "host/filter/description.h"
#include "host/filter/filter_file.h"
#include "interface/host_records.h"

namespace tbhost {

namespace {

// What each result code means to a user, keyed by the filter's names for them.
struct ResultMeaning {
    int code;
    const char* meaning;
};

constexpr ResultMeaning RESULT_MEANINGS[] = {
    {0, "success"},
    {ERR_DISK_FULL, "the disk is full"},
    {ERR_END_OF_FILE, "unexpected end of file"},
    {ERR_FILE_NOT_FOUND, "file not found or cannot be opened"},
    {ERR_IO, "input/output error"},
    {ERR_PERMISSION, "permission denied"},
    {ERR_CANCELLED, "cancelled"},
    {ERR_BAD_DESCRIPTOR, "unusable image descriptor or bitmap header"},
    {ERR_WRITE_FAILED, "the output file cannot be written in full"},
    {ERR_OPEN_READ, "the file cannot be opened for reading"},
    {ERR_BAD_LEVEL, "fill level outside 0..255"},
    {ERR_UNSUPPORTED, "a kind of TIFF image this filter does not support"},
    {ERR_OPEN_WRITE, "the output file cannot be opened for writing"},
    {ERR_COMPRESSED_BITMAP, "compressed bitmaps are not supported"},
    {ERR_NO_MEMORY, "out of memory"},
    {ERR_BAD_DEPTH, "the bitmap depth does not fit the image"},
    {ERR_UNSUPPORTED_4BIT, "a kind of 4-bit TIFF image this filter does not support"},
    {ERR_UNSUPPORTED_8BIT, "a kind of 8-bit TIFF image this filter does not support"},
    {ERR_UNSUPPORTED_RGB, "a kind of RGB TIFF image this filter does not support"},
    {ERR_BAD_FILE, "not a TIFF file this filter can read"},
    {ERR_UNSUPPORTED_BILEVEL, "a kind of bilevel TIFF image this filter does not support"},
};

} // namespace

std::string DescribeResult(int code) {
    const char* meaning = "unknown result code";
    for (const ResultMeaning& entry : RESULT_MEANINGS)
        if (entry.code == code) meaning = entry.meaning;
    return std::string(meaning) + " (" + std::to_string(code) + ")";
}

namespace {

// Waits between tries at a file another program holds: about three seconds in all.
constexpr int RETRY_WAITS_MS[] = {20, 40, 80, 160, 300, 400, 500, 500, 500, 500};

std::string WithCode(const std::string& text, int code) {
    return text + " (" + std::to_string(code) + ")";
}

bool IsRefusal(int result) {
    return result == ERR_UNSUPPORTED || result == ERR_UNSUPPORTED_4BIT ||
           result == ERR_UNSUPPORTED_8BIT || result == ERR_UNSUPPORTED_RGB ||
           result == ERR_BAD_FILE || result == ERR_UNSUPPORTED_BILEVEL;
}

// Room left after a failed write that shows the file could not have fitted.
constexpr uint64_t SPACE_MARGIN = uint64_t(1) << 20;

} // namespace

std::string ExplainReadResult(const std::string& path, int result,
                              const FileDescription* described) {
    if (result == ERR_OPEN_READ || result == ERR_FILE_NOT_FOUND || result == ERR_PERMISSION ||
        result == ERR_IO || result == ERR_END_OF_FILE) {
        bool inUse = false;
        const std::string reason = ReadProblem(path, &inUse);
        if (inUse) return WithCode("in use by another program", result);
        if (!reason.empty())
            return WithCode((result == ERR_OPEN_READ ? "cannot be opened: " : "cannot be read: ") +
                                reason,
                            result);
        return DescribeResult(result);
    }
    if (IsRefusal(result)) {
        FileDescription own{};
        bool offered = described != nullptr;
        if (described == nullptr) {
            FilterFile filter(path);
            if (filter.Made()) filter.Describe(&own, &offered);
        }
        const std::string what =
            offered ? DescribedRefusal(described != nullptr ? *described : own, result) : "";
        if (!what.empty()) return WithCode(what, result);
    }
    return DescribeResult(result);
}

std::string ExplainWriteResult(const std::string& path, int result, uint64_t freeBefore,
                               uint64_t bytes) {
    if (result == ERR_OPEN_WRITE || result == ERR_FILE_NOT_FOUND) {
        const std::string reason = CreateProblem(path);
        if (!reason.empty()) return WithCode("cannot be created: " + reason, result);
        return DescribeResult(result);
    }
    if (result == ERR_WRITE_FAILED || result == ERR_DISK_FULL || result == ERR_PERMISSION ||
        result == ERR_IO) {
        // The filter removes the file it could not finish, so the room it took is free again
        // by now: what the folder had before tells whether the file fitted.
        std::string reason;
        if (bytes > FileSizeLimit())
            reason = SystemMessage(EFBIG);
        else if (freeBefore != UINT64_MAX && freeBefore < bytes + bytes / 2 + SPACE_MARGIN)
            reason = SystemMessage(ENOSPC);
        else
            reason = CreateProblem(path);
        if (!reason.empty()) return WithCode("cannot be written: " + reason, result);
    }
    return DescribeResult(result);
}

std::string BitmapProblem(const InfoRecord& info) {
    if (info.Width == 0 || info.Height == 0)
        return "an image of " + std::to_string(info.Width) + " by " + std::to_string(info.Height) +
               " pixels: no bitmap can be made of it";
    if (info.Depth != 1 && info.Depth != 8 && info.Depth != 24)
        return "a bitmap depth of " + std::to_string(info.Depth) +
               " bits: bitmaps have 1, 8 or 24 bits a pixel";
    return "";
}

int32_t RetryWhileInUse(const std::string& path, int32_t (*call)(void*), void* context) {
    int32_t result = call(context);
    for (int wait : RETRY_WAITS_MS) {
        if (result != ERR_OPEN_READ || Interrupted()) break;
        bool inUse = false;
        const std::string reason = ReadProblem(path, &inUse);
        // A file that cannot be opened for a lasting reason is not worth a wait; one that
        // opens now was held a moment ago.
        if (!inUse && !reason.empty()) break;
        SleepMilliseconds(wait);
        result = call(context);
    }
    return result;
}

} // namespace tbhost
