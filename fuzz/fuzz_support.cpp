// Shared pieces of the fuzz targets.
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <thread>
#include <unistd.h>

#include "fuzz/fuzz_target.h"

namespace tbfuzz {

std::vector<Target>& Targets() {
    // Built on first call, so Registration objects in other source files can add to it during
    // static initialization, in whatever order.
    static std::vector<Target> targets;
    return targets;
}

std::string ScratchPath(const char* tag) {
    // Without /dev/shm the file goes to /tmp, which may be on disk.
    const char* base = std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : "/tmp";
    std::ostringstream name;
    name << base << "/tbfuzz-" << ::getpid() << "-" << std::this_thread::get_id() << "-" << tag;
    return name.str();
}

} // namespace tbfuzz
