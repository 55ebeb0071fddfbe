// The host's probe and read calls into the filter.
#include "host/filter/filter_file.h"

#include "host/filter/explain.h"
#include "host/filter/filter_calls.h"

namespace tbhost {
namespace {

struct ProbeCall {
    HostFileBlock block;
    InfoRecord* info;
    static int32_t Run(void* context) {
        auto* c = static_cast<ProbeCall*>(context);
        return GetBitmapInfo(c->block, c->info);
    }
};

struct DescribeCall {
    HostFileBlock block;
    FileDescription* description;
    bool* offered;
    static int32_t Run(void* context) {
        auto* c = static_cast<DescribeCall*>(context);
        return DescribeFile(c->block, c->description, c->offered);
    }
};

struct ReadCall {
    HostFileBlock block;
    ImageDescriptor* descriptor;
    ProgressRecord* progress;
    static int32_t Run(void* context) {
        auto* c = static_cast<ReadCall*>(context);
        return ReadBitmap(c->block, c->descriptor, c->progress);
    }
};

} // namespace

FilterFile::FilterFile(const std::string& path)
    : path_(path), block_(TbCreateFileBlock(path.c_str())) {}

FilterFile::~FilterFile() {
    if (block_ != nullptr) TbFreeFileBlock(block_);
}

int32_t FilterFile::Probe(InfoRecord* info) {
    ProbeCall call{block_, info};
    return RetryWhileInUse(path_, &ProbeCall::Run, &call);
}

int32_t FilterFile::Describe(FileDescription* description, bool* offered) {
    *description = FileDescription{};
    description->Size = sizeof *description;
    DescribeCall call{block_, description, offered};
    return RetryWhileInUse(path_, &DescribeCall::Run, &call);
}

int32_t FilterFile::Read(ImageDescriptor* descriptor, ProgressRecord* progress) {
    ReadCall call{block_, descriptor, progress};
    return RetryWhileInUse(path_, &ReadCall::Run, &call);
}

} // namespace tbhost
