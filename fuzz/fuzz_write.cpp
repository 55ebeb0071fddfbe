// WriteBitmap (or the options call with one of its compressions) on a bitmap, area, palette and
// options taken from the input, sometimes with a
// cancel from the progress function or a planned allocation, lock or write failure. The bitmap
// is exactly as large as its header says (rows of RowBytes, biHeight of them) and the palette
// exactly as long as the header names, so any byte read outside them is caught by the address
// sanitizer. Headers of sizes no bitmap can have get a one-row buffer and must be refused.
// Afterwards: every block freed, no file after a failure, and a written file probes to the
// area's size and depth and reads back to the area's pixels.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <vector>

#include "fuzz/fuzz_target.h"
#include "hostio/platform.h"
#include "interface/host_records.h"
#include "tiff/validate.h"

namespace {

constexpr size_t BITMAP_BYTES_LIMIT = size_t(1) << 18;

using tbfuzz::CancelAt;
using tbfuzz::cancelAtCall;
using tbfuzz::progressCalls;

bool Exists(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return false;
    std::fclose(f);
    return true;
}

// The written file read back into a bitmap of the area's size gives the area's pixels.
void RequireReadBack(HostFileBlock block, const ImageDescriptor& source, uint16_t left,
                     uint16_t top, const InfoRecord& info, uint16_t compression) {
    const uint16_t depth = source.Header->biBitCount;
    BitmapInfoHeader header{};
    header.biSize = sizeof header;
    header.biWidth = info.Width;
    header.biHeight = info.Height;
    header.biPlanes = 1;
    header.biBitCount = depth;
    const size_t rowBytes = ((size_t(info.Width) * depth + 31) / 32) * 4;
    std::vector<uint8_t> pixels(rowBytes * info.Height, 0xC3);
    std::vector<RgbQuad> palette(depth == 1 ? 2 : 256);
    ImageDescriptor d{};
    d.Buffer = pixels.data();
    d.EndX = uint16_t(info.Width - 1);
    d.EndY = uint16_t(info.Height - 1);
    d.RowBytes = uint16_t(rowBytes);
    d.Palette = palette.data();
    d.Header = &header;
    ProgressRecord record{nullptr, 0};
    const int32_t result = ReadBitmap(block, &d, &record);
    // Files the reader cannot decode yet (LZW while its decoder is not linked) are refused;
    // its fax decoder keeps at most 8192 changes of a row, which a T.6 row wider than that may
    // need.
    if (result == ERR_UNSUPPORTED) return;
    if (result == ERR_BAD_FILE && compression == TB_COMPRESSION_CCITT_T6 && info.Width > 8191)
        return;
    Require(result == 0);
    const size_t sourceHeight = size_t(source.Header->biHeight);
    for (size_t y = 0; y < info.Height; ++y) {
        const uint8_t* got = pixels.data() + rowBytes * (info.Height - 1 - y);
        const uint8_t* want =
            source.Buffer + size_t(source.RowBytes) * (sourceHeight - 1 - top - y);
        for (size_t x = 0; x < info.Width; ++x) {
            if (depth == 1) {
                const size_t sx = left + x;
                const bool a = (got[x / 8] >> (7 - x % 8)) & 1;
                const bool b = (want[sx / 8] >> (7 - sx % 8)) & 1;
                Require(a == b);
            } else {
                const size_t n = depth / 8;
                Require(std::memcmp(got + x * n, want + (left + x) * n, n) == 0);
            }
        }
    }
}

} // namespace

TB_FUZZ_TARGET(write) {
    namespace platform = tb::platform;
    static const std::string path = tbfuzz::ScratchPath("write.tif");
    tbfuzz::InputReader in(data, size);
    static const uint16_t DEPTHS[] = {1, 8, 24, 1, 8, 24, 4, 32};
    const uint16_t depth = DEPTHS[in.Byte() % 8];
    const uint8_t flags = in.Byte();
    const bool wild = flags & 0x01;
    const bool palette = flags & 0x02;

    BitmapInfoHeader header{};
    header.biSize = sizeof header;
    header.biBitCount = depth;
    header.biPlanes = 1;
    header.biCompression = (flags & 0x10) && (in.Byte() & 1) ? 1 : 0;
    header.biClrUsed = in.Byte() & 0x80 ? in.Word() % 300 : 0;
    if (wild) {
        header.biWidth = int32_t(uint32_t(in.Word()) | uint32_t(in.Word()) << 16);
        header.biHeight = int32_t(uint32_t(in.Word()) | uint32_t(in.Word()) << 16);
    } else {
        header.biWidth = in.Word() % 4200 + 1;
        if (in.Byte() & 1) header.biWidth = in.Word() % 34000 + 1;
        header.biHeight = in.Word() % 1200 + 1;
        if (in.Byte() & 1) header.biHeight = in.Word() + 1;
    }
    const bool addressable = header.biWidth >= 1 && header.biWidth <= 65535 &&
                             header.biHeight >= 1 && header.biHeight <= 65535;

    // Row lengths around the true one, so that rows one byte short are offered too.
    const uint32_t wholeRow =
        addressable ? (uint32_t(depth) * uint32_t(header.biWidth) + 7) / 8 : 4;
    uint32_t rowBytes = wholeRow + in.Byte() % 8;
    rowBytes = rowBytes > 2 ? rowBytes - 2 : 1;
    if (flags & 0x20) rowBytes = in.Word();
    if (rowBytes > 65535) rowBytes = 65535;
    if (rowBytes == 0) rowBytes = 1;
    // The bitmap is what its header says: too tall a bitmap is made shorter, not smaller.
    size_t rows = 1;
    if (addressable) {
        rows = size_t(header.biHeight);
        if (rows * rowBytes > BITMAP_BYTES_LIMIT) rows = BITMAP_BYTES_LIMIT / rowBytes;
        if (rows == 0) rows = 1;
        header.biHeight = int32_t(rows);
    }

    ImageDescriptor d{};
    const uint32_t spanX = addressable ? uint32_t(header.biWidth) + 4 : 65536;
    const uint32_t spanY = addressable ? uint32_t(header.biHeight) + 4 : 65536;
    d.StartX = uint16_t(in.Word() % spanX);
    d.EndX = uint16_t(in.Word() % spanX);
    d.StartY = uint16_t(in.Word() % spanY);
    d.EndY = uint16_t(in.Word() % spanY);
    d.RowBytes = uint16_t(rowBytes);
    d.TypeFlags = int16_t(flags & 0x04 ? 1 : 0);
    d.Colors = int16_t(in.Byte());
    d.Header = &header;

    ProgressRecord record{};
    record.Compress = flags & 0x08 ? 1 : 0;
    // With compression asked for, the write goes through the options call for one of its
    // compressions in four cases of five (a pairing it does not write is refused).
    static const uint16_t OPTIONS[] = {TB_COMPRESSION_AS_RECORD, TB_COMPRESSION_CCITT_T6,
                                       TB_COMPRESSION_PACKBITS, TB_COMPRESSION_NONE,
                                       TB_COMPRESSION_DEFLATE};
    const uint16_t compression = flags & 0x08 ? OPTIONS[in.Byte() % 5] : TB_COMPRESSION_AS_RECORD;
    cancelAtCall = flags & 0x40 ? uint32_t(in.Byte()) + 1 : 0;
    progressCalls = 0;
    record.Callback = cancelAtCall != 0 ? CancelAt : nullptr;
    platform::FaultPlan plan{};
    if (flags & 0x80) {
        const uint8_t kind = in.Byte();
        const uint32_t nth = uint32_t(in.Byte() % 48) + 1;
        switch (kind % 4) {
        case 0:
            plan.failAllocation = nth;
            break;
        case 1:
            plan.failWrite = nth;
            break;
        case 2:
            plan.shortWrite = nth;
            break;
        default:
            plan.failLock = nth;
            break;
        }
    }

    // The colour table holds the entries the header names; the pixels cycle through the rest
    // of the input.
    size_t entries = header.biClrUsed != 0 ? header.biClrUsed : 256;
    if (entries > 256) entries = 256;
    std::vector<RgbQuad> colours(entries);
    for (RgbQuad& q : colours)
        q = RgbQuad{in.Byte(), in.Byte(), in.Byte(), 0};
    d.Palette = palette ? colours.data() : nullptr;
    std::vector<uint8_t> pixels(rows * rowBytes, 0x5A);
    const size_t patternSize = in.restSize() < pixels.size() ? in.restSize() : pixels.size();
    if (patternSize != 0) {
        std::memcpy(pixels.data(), in.rest(), patternSize);
        for (size_t done = patternSize; done < pixels.size(); done *= 2)
            std::memcpy(pixels.data() + done, pixels.data(),
                        done < pixels.size() - done ? done : pixels.size() - done);
    }
    d.Buffer = pixels.data();

    std::remove(path.c_str());
    HostFileBlock block = TbCreateFileBlock(path.c_str());
    if (block == nullptr) return 0;
    const ImageDescriptor before = d;
    const platform::MemoryCounters start = platform::GetMemoryCounters();
    platform::SetFaultPlan(plan);
    const WriteOptions options{compression, 0};
    const int32_t result = compression == TB_COMPRESSION_AS_RECORD
                               ? WriteBitmap(&d, block, &record)
                               : TbWriteBitmapWithOptions(&d, block, &record, &options);
    platform::ClearFaultPlan();
    const platform::MemoryCounters end = platform::GetMemoryCounters();

    Require(end.liveBlocks == start.liveBlocks && end.liveBytes == start.liveBytes);
    Require(std::memcmp(&before, &d, sizeof d) == 0);
    Require(result == 0 || result == ERR_BAD_DESCRIPTOR || result == ERR_COMPRESSED_BITMAP ||
            result == ERR_BAD_DEPTH || result == ERR_NO_MEMORY || result == ERR_WRITE_FAILED ||
            result == ERR_CANCELLED || result == ERR_OPEN_WRITE ||
            (result == ERR_UNSUPPORTED && compression == TB_COMPRESSION_CCITT_T6 && depth != 1) ||
            (result == ERR_UNSUPPORTED && compression == TB_COMPRESSION_DEFLATE && depth == 1));
    if (!addressable) Require(result == ERR_BAD_DESCRIPTOR);
    // A lock failure can keep the write's own close or delete from reaching the block: the file
    // then stays open under the handle the block records, as after any failed close.
    HostFileBlockPayload* payload = TbLockFileBlock(block);
    const int32_t handle = payload->FileHandle;
    payload->FileHandle = -1;
    TbUnlockFileBlock(block);
    if (handle != -1) {
        Require(plan.failLock != 0);
        ::close(handle);
    }
    if (result != 0 && result != ERR_OPEN_WRITE && plan.failLock == 0) Require(!Exists(path));
    const uint16_t low = d.StartX < d.EndX ? d.StartX : d.EndX;
    const uint16_t high = d.StartX < d.EndX ? d.EndX : d.StartX;
    const uint16_t top = d.StartY < d.EndY ? d.StartY : d.EndY;
    const uint16_t bottom = d.StartY < d.EndY ? d.EndY : d.StartY;
    // Writes take any area of the bitmap; the read back needs an area and a kind the reader
    // takes (it reads no 24-bit PackBits, and no Deflate).
    const uint16_t readColumns = depth == 1 ? tb::MAX_END_COLUMN_1BIT : tb::MAX_END_COLUMN;
    const bool readable = high - low < readColumns && bottom - top < tb::MAX_END_ROW &&
                          !(depth == 24 && compression == TB_COMPRESSION_PACKBITS) &&
                          compression != TB_COMPRESSION_DEFLATE;
    if (result == 0 && readable) {
        InfoRecord info{};
        Require(GetBitmapInfo(block, &info) == 0);
        Require(info.Width == high - low + 1 && info.Height == bottom - top + 1);
        Require(info.Depth == depth);
        RequireReadBack(block, d, low, top, info, compression);
    }
    TbFreeFileBlock(block);
    std::remove(path.c_str());
    return 0;
}
