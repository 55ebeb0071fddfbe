// What the host's operating-system layer shares between its common part (system.cpp) and its
// POSIX and Windows parts (system_posix.cpp, system_windows.cpp). Nothing outside host/os/
// includes it.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

#include "host/os/system.h"

namespace tbhost::os_parts {

// Copies go through pieces of this size, with a cancel check between pieces.
constexpr size_t COPY_PIECE = size_t(1) << 20;

// The folder of a path ("." for a bare name).
std::string FolderOf(const std::string& path);
// Eight letters and digits that no other run is likely to pick.
std::string RandomLetters();
// What an input that is no file is, and what to give instead.
std::string NotAFileProblem(PathKind kind);

// Folders and new files of temporary outputs: false with errno set.
bool MakeFolder(const std::string& path);
bool MakeNewFile(const std::string& path);
bool RemoveFolder(const std::string& path);

// Copies `in` to `out` a piece at a time until the end of `in`, a signal or a failure (of a
// read when `readFailed` is set); a copy from standard input reads it as bytes.
bool CopyPieces(FILE* in, FILE* out, std::string* error, bool* readFailed);

} // namespace tbhost::os_parts
