// What the write pipeline drives: an encoder that turns the file rows of one strip after
// another into the strip's bytes, and the output those bytes reach the file through. Encoders
// see file rows only (top row first, in the file's sample order), never the host's bitmap.
#pragma once

#include <cstddef>
#include <cstdint>

#include "interface/host_records.h"

namespace tb {

// The file the strips go to. It counts the bytes it has stored, so that the pipeline knows
// where a strip begins without asking the file.
class StripOutput {
  public:
    explicit StripOutput(HostFileBlock file) : file_(file) {}
    // Writes length bytes in pieces the file block operations take. A piece stored short
    // leaves through CodecAbort with ERR_WRITE_FAILED; nothing more is written.
    void Write(const uint8_t* bytes, size_t length);
    // The file's position; a position the file cannot report (or one past what a strip offset
    // holds) leaves through CodecAbort with ERR_WRITE_FAILED.
    uint32_t Position() const;
    HostFileBlock file() const { return file_; }
    uint64_t written() const { return written_; }

  private:
    HostFileBlock file_;
    uint64_t written_ = 0;
};

// When an encoder's bytes reach the file, which says when the pipeline learns where its strips
// lie.
enum class StripWrites : uint8_t {
    // A strip is written out by the time its last row is done, and closed properly when the
    // host cancels inside it: the file is asked where it stands before the first strip and
    // after each one.
    AtStripEnd,
    // Rows are gathered and written out when the next strip begins (or when the gathered rows
    // fill the buffer), after that strip's first progress call; a cancel writes nothing more.
    // The file is asked where the first strip begins and where the data ends; the strips
    // between lie where the bytes written so far put them.
    AtNextStripStart,
};

class StripEncoder {
  public:
    virtual ~StripEncoder() = default;
    virtual StripWrites Writes() const = 0;
    virtual void BeginStrip() = 0;
    // Where the next file row is to be put; EncodeRow takes it from there.
    virtual uint8_t* RowTarget() = 0;
    virtual void EncodeRow() = 0;
    virtual void EndStrip() = 0;
    // After the last strip has ended: what is still gathered goes out.
    virtual void Finish() {}
};

} // namespace tb
