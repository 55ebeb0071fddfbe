// The header and first-directory parse of a TIFF file, and the strip table load.
#pragma once

#include <cstddef>
#include <cstdint>

#include "hostio/file_blocks.h"
#include "interface/host_records.h"
#include "reader/tiff_info.h"
#include "tiff/tiff_tags.h"

namespace tb {

// A directory's entries are read into one buffer of entry count x 12 bytes whose size must
// stay a positive 16-bit value.
constexpr uint16_t MAX_DIRECTORY_ENTRIES = 2730;

// Opens the block for reading, reads the header and the first directory into info and
// Directory(), and closes the block again: 0, -504, -514 or -576.
// With `expected`, a file opened that is not that one (the name now names another file, or the
// file was changed) is refused with -576 before anything of it is read. A close that fails is
// reported (its code, when the parse itself succeeded); the handle is let go of all the same.
// With `opened`, the identity of the file the parse read is stored there (a parse that cannot
// tell it answers its code, ERR_IO), so that a later open by the name can be checked against it.
int16_t ParseDirectory(HostFileBlock block, TiffInfo& info, const FileIdentity* expected = nullptr,
                       FileIdentity* opened = nullptr);

// Allocates the strip table for Directory().StripCount strips and fills it from the
// StripOffsets and StripByteCounts values of the last parse, deriving the counts where the
// file's own cannot be trusted or read: 0, -514, or -576 (with the table freed again) when
// the file does not hold the offsets whole, or before anything is allocated when the count
// does not fit 16 bits. The block's file must be open.
int16_t LoadStripTable(HostFileBlock block, StripTable& table);

// Allocates the chunk table for `count` tiles (at most the file's TileOffsets count) and fills
// it from the TileOffsets and TileByteCounts of the last parse: 0, -514, or -576 (with the
// table freed again) when the file does not hold both whole. The block's file must be open.
int16_t LoadTileTable(HostFileBlock block, StripTable& table, uint32_t count);

// Reads count values of a SHORT or LONG array at a file position of the block's open file
// into count consecutive 32-bit slots (destination must hold count slots), in the file's byte
// order as the last parse found it. A seek that fails leaves the destination as it was; a
// short read leaves the unread slots as they were. Other types are read as 2-byte units and
// not widened. True when every value was read.
bool ReadValueArray(HostFileBlock block, uint32_t position, uint16_t type, uint32_t* destination,
                    size_t count);

} // namespace tb
