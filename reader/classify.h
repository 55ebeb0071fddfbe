// Image classification: the queries that apply the variant tables to a parsed directory.
#pragma once

#include <cstdint>

#include "interface/host_records.h"
#include "reader/read_plan.h"
#include "reader/tiff_info.h"
#include "tiff/variants.h"

namespace tb {

// The reader's shared lookup: -576 without StripOffsets or a table for SampleDepth, -509 when
// the table has no entry, else the code; Compression 3 with T4Options 4 gives 12 regardless.
int16_t LookupVariant(const TiffInfo& info);

// For ReadBitmap: 0 (CurrentVariant() then holds 1..12), -509, -516 or -576.
int16_t ClassifyImage(const ImageDescriptor& d, const TiffInfo& info);

// For GetBitmapInfo: 0, -509, -570, -571, -572, -576 or -579; fills the record. An image that
// is none of the contract's kinds but whose read plan composes is accepted, its BitmapDepth
// the plan's.
int16_t InfoQuery(TiffInfo& info, InfoRecord& record);

// The plan a read of the parsed image runs, whatever bitmap it is read into: one of the
// contract's kinds, or the plan composed from the directory. 0, or the refusal's code with
// plan.stop saying what stops the read.
int16_t PlanForImage(const TiffInfo& info, ReadPlan& plan);

} // namespace tb
