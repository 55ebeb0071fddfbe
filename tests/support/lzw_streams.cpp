/*
 * Converts between bytes, LZW codes and packed code streams. Encoding yields plain code numbers,
 * which packing turns into bits; unpacking gives back the codes with their widths, and decoding
 * looks only at the code numbers. Packing and unpacking step the same Schedule once per code,
 * which keeps their widths in agreement, while the variant with given widths bypasses it.
 */
#include "tests/support/lzw_streams.h"

#include <map>
#include <utility>

namespace tbtest {
namespace {

constexpr uint16_t CLEAR = 256;
constexpr uint16_t EOI = 257;

// Width schedule: grows when the count of codes since the last Clear reaches 512, 1024, 2048.
struct Schedule {
    unsigned width = 9;
    unsigned counter = 258;
    unsigned threshold = 512;
    // Call it once a code has been written or read, since a Clear still has the old width. The
    // counter starts at 258, so 254 codes after a Clear bring it to 512 and the 255th takes 10
    // bits. Width stops at 12.
    void After(uint16_t code) {
        if (code == CLEAR) {
            *this = Schedule{};
        } else if (++counter == threshold && width < 12) {
            ++width;
            threshold <<= 1;
        }
    }
};

struct BitWriter {
    std::vector<uint8_t> out;
    uint32_t acc = 0;
    unsigned bits = 0;
    void Put(uint32_t code, unsigned width) {
        // The code must fit in width bits, or it would overwrite bits still pending. Fewer than 8
        // bits stay pending between calls, so a 12-bit code cannot overflow acc. Codes 256 and 257
        // at 9 bits come out as 80 40 40 in hex after Finish.
        acc = (acc << width) | code;
        bits += width;
        while (bits >= 8) {
            bits -= 8;
            out.push_back(uint8_t(acc >> bits));
        }
        acc &= (1u << bits) - 1;
    }
    std::vector<uint8_t> Finish() {
        if (bits > 0) out.push_back(uint8_t(acc << (8 - bits)));
        bits = 0;
        return out;
    }
};

} // namespace

std::vector<LzwCode> UnpackLzwCodes(const uint8_t* data, size_t size) {
    std::vector<LzwCode> codes;
    Schedule schedule;
    size_t bit = 0;
    // A tail shorter than the current width is dropped, which also ends data that has no EOI.
    while (bit + schedule.width <= size * 8) {
        uint32_t code = 0;
        for (unsigned i = 0; i < schedule.width; ++i, ++bit)
            code = (code << 1) | ((data[bit / 8] >> (7 - bit % 8)) & 1);
        codes.push_back(LzwCode{uint16_t(code), uint8_t(schedule.width)});
        if (code == EOI) break;
        schedule.After(uint16_t(code));
    }
    return codes;
}

std::vector<uint8_t> PackLzwCodes(const std::vector<uint16_t>& codes) {
    BitWriter writer;
    Schedule schedule;
    for (uint16_t code : codes) {
        writer.Put(code, schedule.width);
        schedule.After(code);
    }
    return writer.Finish();
}

std::vector<uint8_t> PackLzwCodesWithWidths(const std::vector<LzwCode>& codes) {
    BitWriter writer;
    for (const LzwCode& c : codes)
        writer.Put(c.code, c.width);
    return writer.Finish();
}

LzwDecoded DecodeLzwCodes(const std::vector<LzwCode>& codes) {
    LzwDecoded result;
    if (codes.empty() || codes[0].code != CLEAR) return result;
    std::vector<std::vector<uint8_t>> table;
    auto reset = [&table] {
        // Entries 256 and 257 stay empty so that the first new string lands at 258.
        table.assign(258, {});
        for (unsigned i = 0; i < 256; ++i)
            table[i] = {uint8_t(i)};
    };
    reset();
    int previous = -1;
    for (size_t i = 1; i < codes.size(); ++i) {
        const uint16_t code = codes[i].code;
        if (code == EOI) {
            result.sawEoi = true;
            break;
        }
        if (code == CLEAR) {
            reset();
            previous = -1;
            continue;
        }
        std::vector<uint8_t> string;
        if (code < table.size() && (code < 256 || code >= 258)) {
            string = table[code];
        } else if (code == table.size() && previous >= 0) {
            string = table[size_t(previous)];
            string.push_back(string[0]);
        } else {
            return result;
        }
        if (previous >= 0) {
            std::vector<uint8_t> entry = table[size_t(previous)];
            entry.push_back(string[0]);
            table.push_back(std::move(entry));
        }
        result.bytes.insert(result.bytes.end(), string.begin(), string.end());
        previous = code;
    }
    // Also reached when the codes run out without EOI; sawEoi tells the two apart.
    result.ok = true;
    return result;
}

std::vector<uint16_t> EncodeLzwCodes(const std::vector<uint8_t>& bytes) {
    std::vector<uint16_t> codes{CLEAR};
    std::map<std::pair<unsigned, unsigned>, unsigned> table;
    unsigned nextFree = 258;
    if (!bytes.empty()) {
        unsigned prefix = bytes[0];
        for (size_t i = 1; i < bytes.size(); ++i) {
            auto found = table.find({prefix, bytes[i]});
            if (found != table.end()) {
                prefix = found->second;
                continue;
            }
            table[{prefix, bytes[i]}] = nextFree++;
            codes.push_back(uint16_t(prefix));
            prefix = bytes[i];
            // The prefix is already a single byte here, so it stays valid after the table is
            // emptied.
            if (nextFree >= 4094) {
                codes.push_back(CLEAR);
                table.clear();
                nextFree = 258;
            }
        }
        codes.push_back(uint16_t(prefix));
    }
    codes.push_back(EOI);
    return codes;
}

} // namespace tbtest
