// Strip encoders driven over hand-made strips into a file: the rows of each strip handed to
// the encoder one by one, and the file the strips were written to.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "hostio/file_blocks.h"
#include "tests/support/test_support.h"

namespace tbtest::encoders {

using Bytes = std::vector<uint8_t>;
using Strip = std::vector<Bytes>; // file rows

// Hands the encoder the strips' rows, strip after strip; what it writes is read back from
// its output (FileOutput::Close).
template <typename Encoder>
void EncodeRows(Encoder& encoder, const std::vector<Strip>& strips, uint32_t rowLength) {
    for (const Strip& strip : strips) {
        encoder.BeginStrip();
        for (const Bytes& row : strip) {
            EXPECT_EQ(row.size(), rowLength);
            std::copy(row.begin(), row.end(), encoder.RowTarget());
            encoder.EncodeRow();
        }
        encoder.EndStrip();
    }
}

// A file opened for an encoder's strips; Close gives back the bytes written to it.
struct FileOutput {
    tbtest::TempDir dir;
    std::string path = dir.File("strips.bin");
    tbtest::FileBlock block{(tbtest::WriteFile(path, {}), path)};
    FileOutput() { EXPECT_EQ(tb::FileBlockOpen(block, tb::OPEN_READ_WRITE), 0); }
    Bytes Close() {
        tb::FileBlockClose(block);
        return tbtest::ReadFile(path);
    }
};

} // namespace tbtest::encoders
