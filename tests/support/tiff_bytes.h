// Hand-built TIFF files for the directory and classification tests: a header, one directory
// and a data area, laid out in either byte order, so that edge cases no TIFF writer produces
// (wrong counts, odd types, truncations) can be made byte by byte.
#pragma once

#include <cstdint>
#include <vector>

namespace tbtest {

class TiffBytes {
  public:
    explicit TiffBytes(bool bigEndian = false) : big_(bigEndian) {}

    // An entry whose values are laid out by type: inline when they fit in 4 bytes, else in the
    // data area. Types 5, 10 (RATIONAL) and 12 (DOUBLE) take 8 bytes per value.
    TiffBytes& Add(uint16_t tag, uint16_t type, const std::vector<uint32_t>& values) {
        std::vector<uint8_t> bytes;
        const size_t size = TypeSize(type);
        for (uint32_t v : values)
            Put(bytes, v, size);
        Entry e{tag, type, uint32_t(values.size()), {}, false, {}};
        if (bytes.size() <= 4) {
            e.field.assign(4, 0);
            for (size_t i = 0; i < bytes.size(); ++i)
                e.field[i] = bytes[i];
        } else {
            e.external = true;
            e.data = bytes;
        }
        entries_.push_back(e);
        return *this;
    }
    TiffBytes& Short(uint16_t tag, uint32_t value) { return Add(tag, 3, {value}); }
    TiffBytes& Long(uint16_t tag, uint32_t value) { return Add(tag, 4, {value}); }

    // An entry with a given count and a raw value field (a value or an offset, written in the
    // file's byte order as a 32-bit number).
    TiffBytes& Raw(uint16_t tag, uint16_t type, uint32_t count, uint32_t field) {
        Entry e{tag, type, count, {}, false, {}};
        Put(e.field, field, 4);
        entries_.push_back(e);
        return *this;
    }

    // Bytes appended after the directory and the data of external entries; returns nothing
    // because their offset is known only at Build time: use DataOffset().
    TiffBytes& Tail(const std::vector<uint8_t>& bytes) {
        tail_.insert(tail_.end(), bytes.begin(), bytes.end());
        return *this;
    }

    // Layout: header (8), directory at 8 (2 + 12n + 4), external entry data, then the tail.
    uint32_t DirectoryOffset() const { return 8; }
    uint32_t EntryPosition(size_t index) const { return 10 + 12 * uint32_t(index); }
    uint32_t TailOffset() const {
        uint32_t at = 8 + 2 + 12 * uint32_t(entries_.size()) + 4;
        for (const Entry& e : entries_)
            if (e.external) at += uint32_t(e.data.size());
        return at;
    }

    std::vector<uint8_t> Build(uint16_t version = 42) const {
        std::vector<uint8_t> out;
        out.push_back(big_ ? 'M' : 'I');
        out.push_back(big_ ? 'M' : 'I');
        Put(out, version, 2);
        Put(out, DirectoryOffset(), 4);
        Put(out, uint32_t(entries_.size()), 2);
        uint32_t data = 8 + 2 + 12 * uint32_t(entries_.size()) + 4;
        for (const Entry& e : entries_) {
            Put(out, e.tag, 2);
            Put(out, e.type, 2);
            Put(out, e.count, 4);
            if (e.external) {
                Put(out, data, 4);
                data += uint32_t(e.data.size());
            } else {
                out.insert(out.end(), e.field.begin(), e.field.end());
            }
        }
        Put(out, 0, 4);
        for (const Entry& e : entries_)
            if (e.external) out.insert(out.end(), e.data.begin(), e.data.end());
        out.insert(out.end(), tail_.begin(), tail_.end());
        return out;
    }

    static size_t TypeSize(uint16_t type) {
        switch (type) {
        case 3:
        case 8:
            return 2;
        case 4:
        case 9:
        case 11:
            return 4;
        case 5:
        case 10:
        case 12:
            return 8;
        default:
            return 1;
        }
    }

  private:
    struct Entry {
        uint16_t tag, type;
        uint32_t count;
        std::vector<uint8_t> field; // 4 bytes when inline
        bool external;
        std::vector<uint8_t> data;
    };

    // A value of 1, 2, 4 or 8 bytes in the file's byte order (8-byte values: the number in
    // the first 4 bytes, 0 after).
    void Put(std::vector<uint8_t>& out, uint32_t v, size_t size) const {
        if (size == 8) {
            Put(out, v, 4);
            Put(out, 0, 4);
            return;
        }
        for (size_t i = 0; i < size; ++i) {
            const size_t shift = big_ ? 8 * (size - 1 - i) : 8 * i;
            out.push_back(uint8_t(v >> shift));
        }
    }

    bool big_;
    std::vector<Entry> entries_;
    std::vector<uint8_t> tail_;
};

} // namespace tbtest
