#include "tests/support/lzw_decode.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "codecs/lzw_decoder.h"
#include "codecs/row_sink.h"
#include "hostio/file_blocks.h"
#include "reader/classify.h"
#include "reader/read_driver.h"
#include "reader/row_step.h"
#include "tests/support/lzw_streams.h"
#include "tests/support/progress_recorder.h"

namespace tbtest::lzw {

namespace {

// Where the work block keeps its input buffer (its contents are never set up by anybody).
constexpr size_t INPUT_REGION = tb::LZW_INPUT_OFFSET;

} // namespace

Bytes Stream(const Bytes& bytes) {
    return tbtest::PackLzwCodes(tbtest::EncodeLzwCodes(bytes));
}

Bytes Noise(size_t n, uint32_t seed) {
    Bytes out(n);
    for (uint8_t& v : out) {
        seed = seed * 1103515245u + 12345u;
        v = uint8_t(seed >> 16);
    }
    return out;
}

Outcome Decode(tbtest::TestBitmap& b, const std::vector<Bytes>& strips, DecodeRun run) {
    tbtest::TempDir dir;
    const std::string path = dir.File("in.lzw");
    Bytes file(16, 0xEE);
    std::vector<uint32_t> offsets(strips.size()), counts(strips.size());
    for (size_t k = 0; k < strips.size(); ++k) {
        const size_t i = run.reversed ? strips.size() - 1 - k : k;
        offsets[i] = uint32_t(file.size());
        counts[i] = uint32_t(strips[i].size());
        file.insert(file.end(), strips[i].begin(), strips[i].end());
        if (run.fillOrder == 2) tb::ReverseBits(file.data() + file.size() - counts[i], counts[i]);
        file.insert(file.end(), run.gap, 0xEE);
    }
    if (!run.offsets.empty()) offsets = run.offsets;
    if (!run.counts.empty()) counts = run.counts;
    tbtest::WriteFile(path, file);
    tbtest::FileBlock block(path);
    EXPECT_EQ(tb::FileBlockOpen(block, tb::OPEN_READ), 0);
    std::vector<uint32_t> work((tb::LZW_DECODER_WORK_BYTES + run.width * 3u) / 4 + 1, 0xA5A5A5A5u);
    if (run.stale != nullptr) {
        auto* input = reinterpret_cast<uint8_t*>(work.data()) + INPUT_REGION;
        std::memcpy(input, run.stale->data(),
                    std::min<size_t>(run.stale->size(), tb::LZW_INPUT_BYTES));
    }
    tbtest::StartProgressRecorder(run.cancelAt);
    tb::platform::SetFaultPlan(run.faults);
    Outcome o;
    const uint16_t columns = run.columns ? run.columns : run.width;
    if (run.viaDriver) {
        tb::ReadContext c;
        c.block = block;
        c.info.Width = run.width;
        c.info.SamplesPerPixel = run.samples;
        c.variant = run.samples == 3 ? tb::VARIANT_RGB_LZW : tb::VARIANT_8BIT_LZW;
        c.stripCount = int32_t(offsets.size());
        c.stripOffsets = offsets.data();
        c.PlacedRows = run.rows;
        c.PlacedColumns = columns;
        c.predictor = run.differenced ? 2 : 1;
        const size_t live = tb::platform::GetMemoryCounters().liveBytes;
        tb::platform::ResetPeakMemory();
        o.result = tb::DecodeImage(c, b.desc);
        o.peakBytes = tb::platform::GetMemoryCounters().peakBytes - live;
    } else {
        // Rows placed by the read driver's own row step, from the area's top-left pixel.
        const uint32_t bytesPerPixel = b.header.biBitCount / 8u;
        tb::StripInputState input;
        input.block = block;
        input.stripOffsets = offsets.data();
        input.stripCount = int32_t(offsets.size());
        if (run.counted || !run.counts.empty()) input.stripByteCounts = counts.data();
        input.fillOrder = run.fillOrder;
        tb::RowStepSetup step;
        step.destination = b.Row(b.desc.StartY) + size_t(b.desc.StartX) * bytesPerPixel;
        step.rowBytes = b.desc.RowBytes;
        step.rows = run.rows;
        step.columns = columns;
        step.bitmapBits = b.header.biBitCount;
        step.progress = tb::ProgressRule{0, run.rows};
        if (run.differenced)
            step.predictor =
                run.samples == 3 ? tb::PredictorStep::Pixels : tb::PredictorStep::Bytes;
        tb::PlacingRowSink sink(step);
        o.result = tb::LzwDecodeImage(
            reinterpret_cast<uint8_t*>(work.data()), input,
            {uint32_t(run.width) * run.samples, run.rowsPerStrip, run.rows}, sink);
        o.placed = uint16_t(sink.RowsPlaced());
    }
    const tb::platform::FaultCalls calls = tb::platform::GetFaultCalls();
    o.reads = calls.reads;
    o.seeks = calls.seeks;
    o.endPosition = tb::FileBlockTell(block);
    tb::platform::ClearFaultPlan();
    o.progress = tbtest::StopProgressRecorder();
    tb::FileBlockClose(block);
    return o;
}

Bytes AreaRow(const tbtest::TestBitmap& b, uint32_t r, size_t bytes) {
    const uint32_t bpp = b.header.biBitCount / 8;
    const uint8_t* p = b.Row(b.desc.StartY + r) + size_t(b.desc.StartX) * bpp;
    return Bytes(p, p + bytes);
}

Bytes FileRow(const Bytes& image, size_t width, size_t r) {
    return Bytes(image.begin() + r * width, image.begin() + (r + 1) * width);
}

bool Untouched(const tbtest::TestBitmap& b, uint32_t firstRow) {
    for (uint32_t r = firstRow; r < uint32_t(b.header.biHeight); ++r) {
        const uint8_t* p = b.Row(r);
        if (!std::all_of(p, p + b.rowBytes, [](uint8_t v) { return v == SENTINEL; })) return false;
    }
    return true;
}

} // namespace tbtest::lzw
