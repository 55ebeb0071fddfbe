// The host's probe and read calls into the filter.
#include "host/filter/filter_file.h"

#include "host/filter/explain.h"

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

int32_t FilterFile::Read(ImageDescriptor* descriptor, ProgressRecord* progress) {
    ReadCall call{block_, descriptor, progress};
    return RetryWhileInUse(path_, &ReadCall::Run, &call);
}

} // namespace tbhost
