/*
 * Puts coded strips behind a tb::StripInputState for tests, taking them from byte vectors joined
 * into a temporary file or from a file that already exists. Both constructors settle the offset
 * and byte count tables before Open, which stores raw pointers to them and to the input buffer in
 * the state. The state is therefore usable only while its FaxInput lives and those vectors are not
 * reallocated.
 */
#include "tests/support/fax_input.h"

#include <tiffio.h>

#include <stdexcept>

#include "hostio/file_blocks.h"

namespace tbtest {

FaxInput::FaxInput(const std::vector<std::vector<uint8_t>>& strips, uint16_t fillOrder)
    : dir_(std::make_unique<TempDir>()) {
    std::vector<uint8_t> file;
    for (const auto& strip : strips) {
        // Taken before the append: strips of 3 and 5 bytes get offsets 0 and 3.
        offsets_.push_back(uint32_t(file.size()));
        byteCounts_.push_back(uint32_t(strip.size()));
        file.insert(file.end(), strip.begin(), strip.end());
    }
    const std::string path = dir_->File("strips.bin");
    WriteFile(path, file);
    Open(path, fillOrder);
}

FaxInput::FaxInput(const std::string& path, std::vector<uint32_t> offsets,
                   std::vector<uint32_t> byteCounts, uint16_t fillOrder)
    : offsets_(std::move(offsets)), byteCounts_(std::move(byteCounts)) {
    Open(path, fillOrder);
}

StripLayout ReadStripLayout(const std::string& path) {
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    if (tif == nullptr) throw std::runtime_error("libtiff cannot open " + path);
    const uint32_t strips = TIFFNumberOfStrips(tif);
    uint64_t* offsets = nullptr;
    uint64_t* counts = nullptr;
    StripLayout layout;
    // A file without the tag gets libtiff's default of 1.
    TIFFGetFieldDefaulted(tif, TIFFTAG_FILLORDER, &layout.fillOrder);
    if (!TIFFGetField(tif, TIFFTAG_STRIPOFFSETS, &offsets) ||
        !TIFFGetField(tif, TIFFTAG_STRIPBYTECOUNTS, &counts)) {
        TIFFClose(tif);
        throw std::runtime_error("no strip table in " + path);
    }
    // libtiff owns both arrays and frees them with the handle, so they are copied before
    // TIFFClose.
    layout.offsets.assign(offsets, offsets + strips);
    layout.byteCounts.assign(counts, counts + strips);
    TIFFClose(tif);
    return layout;
}

std::unique_ptr<FaxInput> FaxInput::FromTiff(const std::string& path) {
    StripLayout layout = ReadStripLayout(path);
    return std::make_unique<FaxInput>(path, std::move(layout.offsets), std::move(layout.byteCounts),
                                      layout.fillOrder);
}

void FaxInput::Open(const std::string& path, uint16_t fillOrder) {
    block_ = std::make_unique<FileBlock>(path);
    if (tb::FileBlockOpen(*block_, tb::OPEN_READ) != 0) throw std::runtime_error("open " + path);
    buffer_.assign(tb::INPUT_BUFFER_SIZE, 0);
    in_ = tb::StripInputState{};
    tb::StripInputState& in = in_;
    in.buffer = buffer_.data();
    in.capacity = tb::INPUT_BUFFER_SIZE;
    in.block = *block_;
    in.stripOffsets = offsets_.data();
    in.stripByteCounts = byteCounts_.data();
    in.stripCount = int32_t(offsets_.size());
    in.fillOrder = fillOrder;
    in.refillFactor = 1;
}

// Runs before the members are destroyed, so the block still exists here. If Open throws, this body
// is skipped and cleanup is left to FileBlock's own destructor.
FaxInput::~FaxInput() {
    tb::FileBlockClose(*block_);
}

tb::FaxRowStart FaxStart(int16_t variant) {
    return variant == 12 ? tb::FaxRowStart::AfterEol : tb::FaxRowStart::OnByte;
}

const tb::LookupSet& FaxInput::Lookups() {
    struct Built {
        uint8_t white[tb::RUN_LOOKUP_BYTES] = {};
        uint8_t black[tb::RUN_LOOKUP_BYTES] = {};
        uint8_t mode[tb::MODE_LOOKUP_BYTES] = {};
        tb::LookupSet set;
        Built() {
            tb::BuildFaxLookups(white, black, mode);
            set.White = white;
            set.Black = black;
            set.Mode = mode;
        }
    };
    // The set points into the arrays beside it, so the object must not be copied or moved.
    static const Built built;
    return built.set;
}

int64_t FaxInput::BitPosition() const {
    const tb::StripInputState& in = in_;
    // Whole bytes taken in, less the bits still waiting: 3 bytes with 5 bits left make 24 - 5 =
    // 19.
    return int64_t(in.readPosition) * 8 - in.bitCount;
}

std::vector<uint8_t> BitBytes(const std::string& bits) {
    std::vector<uint8_t> bytes;
    int used = 0;
    for (char c : bits) {
        if (c == ' ') continue;
        if (c != '0' && c != '1') throw std::invalid_argument("not a bit string: " + bits);
        // Opens a byte at every eighth digit, so "0111 10" becomes the single byte 0x78 and an
        // empty string gives no bytes.
        if (used % 8 == 0) bytes.push_back(0);
        if (c == '1') bytes.back() |= uint8_t(0x80 >> (used % 8));
        ++used;
    }
    return bytes;
}

} // namespace tbtest
