// Feeds fax-coded strips to the strip input the way a read does (a file opened through a host
// file block, one strip table entry per strip, the 12144-byte input buffer), so that tests can
// call the CCITT row decoders directly.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "codecs/ccitt_decoder.h"
#include "tests/support/test_support.h"

namespace tbtest {

class FaxInput {
  public:
    // The strips are written one after another to a fresh file.
    explicit FaxInput(const std::vector<std::vector<uint8_t>>& strips, uint16_t fillOrder = 1);
    // Strips of an existing file.
    FaxInput(const std::string& path, std::vector<uint32_t> offsets,
             std::vector<uint32_t> byteCounts, uint16_t fillOrder);
    // The strips of a TIFF file's first image, with its FillOrder (ReadStripLayout).
    static std::unique_ptr<FaxInput> FromTiff(const std::string& path);
    ~FaxInput();
    FaxInput(const FaxInput&) = delete;
    FaxInput& operator=(const FaxInput&) = delete;

    // White, black and mode lookups, built once.
    static const tb::LookupSet& Lookups();

    // Bits consumed so far; meaningful while the whole input came in with the first refill.
    int64_t BitPosition() const;

    // The strip input the row decoders read.
    tb::StripInputState& In() { return in_; }

  private:
    void Open(const std::string& path, uint16_t fillOrder);

    std::unique_ptr<TempDir> dir_;
    std::unique_ptr<FileBlock> block_;
    std::vector<uint8_t> buffer_;
    std::vector<uint32_t> offsets_;
    std::vector<uint32_t> byteCounts_;
    tb::StripInputState in_;
};

// Where the 1-D rows of a VariantCode start: 8 (modified Huffman) on a byte, 12 (T.4) after
// an optional EOL.
tb::FaxRowStart FaxStart(int16_t variant);

// Where a TIFF file's first image keeps its strips, as libtiff lists them.
struct StripLayout {
    std::vector<uint32_t> offsets;
    std::vector<uint32_t> byteCounts;
    uint16_t fillOrder = 1;
};
StripLayout ReadStripLayout(const std::string& path);

// A bit string such as "0111 10" (spaces ignored) as bytes, first bit most significant, the
// last byte padded with zeros.
std::vector<uint8_t> BitBytes(const std::string& bits);

} // namespace tbtest
