// What the filter's answers mean for a user: the wording of result codes, the system's reason
// behind a file the filter could not open, read or write, what a refused TIFF file is, and a
// call retried while another program holds its file. The commands word every answer of the
// filter through these.
#pragma once

#include <cstdint>
#include <string>

#include "interface/host_records.h"

namespace tbhost {

// "not a TIFF file this filter can read (-576)": what a result code means, with the code.
std::string DescribeResult(int code);

// What a result of GetBitmapInfo or ReadBitmap on `path` means for the user, with the code:
// the system's reason for a file that cannot be opened or read ("cannot be opened: Permission
// denied (-504)", "in use by another program (-504)"), or what the file is when the filter
// refused it, as the filter describes it ("a CMYK image, 8-bit samples, 4 a pixel, inks other
// than CMYK (InkSet 2) are not read (-509)").
// With `described`, the filter's description of the file (else the file is described here).
std::string ExplainReadResult(const std::string& path, int result,
                              const FileDescription* described = nullptr);

// Why no bitmap can be made of what GetBitmapInfo answered 0 for ("an image of 0 by 4 pixels:
// no bitmap can be made of it"), or "" when one can: the host's own reason, with no result
// code, since the filter gave none.
std::string BitmapProblem(const InfoRecord& info);

// What a result of WriteBitmap into `path` means, with the system's reason where the system
// refused: `freeBefore` is the room the folder had before the write and `bytes` about the
// size of the file.
std::string ExplainWriteResult(const std::string& path, int result, uint64_t freeBefore,
                               uint64_t bytes);

// Runs a filter call on the file `path` again, after a short wait, while the file is held by
// another program; answers the call's last result.
int32_t RetryWhileInUse(const std::string& path, int32_t (*call)(void*), void* context);

} // namespace tbhost
