#include "tests/support/strip_decode.h"

#include <algorithm>
#include <string>

#include "hostio/file_blocks.h"
#include "hostio/platform.h"
#include "reader/read_driver.h"
#include "tiff/progress.h"

namespace tbtest::strips {

thread_local std::vector<int32_t>* progressSeen = nullptr;
thread_local int32_t cancelAtCall = 0;

namespace {

int16_t TB_CALL RecordProgress(int32_t, int32_t percent) {
    if (progressSeen == nullptr) return 0;
    progressSeen->push_back(percent);
    return int32_t(progressSeen->size()) == cancelAtCall ? int16_t(ERR_CANCELLED) : 0;
}

} // namespace

void StripDecoderTest::TearDown() {
    tb::platform::ClearFaultPlan();
    progressSeen = nullptr;
    cancelAtCall = 0;
    tb::Progress() = tb::ProgressState{};
}

// Writes the strips into a file, opens it and sets the driver's state for them; then decodes
// into the bitmap's area.
int16_t StripDecoderTest::Decode(const Image& image, tbtest::TestBitmap& bitmap) {
    Bytes file;
    std::vector<uint32_t> offsets, counts;
    for (const Bytes& strip : image.strips) {
        file.insert(file.end(), image.gap, 0xC3);
        offsets.push_back(uint32_t(file.size()) + image.offsetShift);
        counts.push_back(uint32_t(strip.size()));
        file.insert(file.end(), strip.begin(), strip.end());
    }
    if (image.truncateTo >= 0) file.resize(size_t(image.truncateTo));
    if (image.strayStrip >= 0) offsets[size_t(image.strayStrip)] = uint32_t(file.size()) + 1000;
    const std::string path = dir_.File("strips.bin");
    tbtest::WriteFile(path, file);
    block_ = std::make_unique<tbtest::FileBlock>(path);
    EXPECT_EQ(tb::FileBlockOpen(*block_, tb::OPEN_READ), 0);

    tb::ReadContext c;
    c.block = *block_;
    c.info.Width = image.width;
    c.info.Height = image.height;
    c.info.BitsPerSample = image.bitsPerSample;
    c.info.SamplesPerPixel = image.samplesPerPixel;
    c.info.Photometric = image.photometric;
    c.variant = image.variant;
    c.sampleDepth = image.sampleDepth;
    c.hasColorMap = image.colorMapCount != 0;
    c.fillOrder = image.fillOrder;
    c.stripCount = int32_t(image.strips.size());
    c.stripOffsets = offsets.data();
    c.stripByteCounts = counts.data();
    c.fileRowBytes = uint32_t(tb::FileRowBytes(c.info));
    c.rowsPerStrip = image.rowsPerStrip;
    const ImageDescriptor& d = bitmap.desc;
    c.PlacedRows = std::min<uint16_t>(image.height, uint16_t(d.EndY - d.StartY + 1));
    c.PlacedColumns = std::min<uint16_t>(image.width, uint16_t(d.EndX - d.StartX + 1));
    tb::Progress().progressFunction = &RecordProgress;
    if (image.failAllocation != 0 || image.failRead != 0) {
        tb::platform::FaultPlan plan;
        plan.failAllocation = image.failAllocation;
        plan.failRead = image.failRead;
        tb::platform::SetFaultPlan(plan);
    }

    const auto before = tb::platform::GetMemoryCounters();
    const int16_t result = tb::DecodeImage(c, d);
    tb::platform::ClearFaultPlan();
    // The work block goes on every way out.
    EXPECT_EQ(tb::platform::GetMemoryCounters().liveBlocks, before.liveBlocks);
    tb::FileBlockClose(*block_);
    return result;
}

Bytes Concat(const std::vector<Bytes>& rows) {
    Bytes all;
    for (const Bytes& r : rows)
        all.insert(all.end(), r.begin(), r.end());
    return all;
}

} // namespace tbtest::strips
