// The codec benchmark's workloads, each made from a fixed seed.
#ifndef TARQUEN_BENCH_CODEC_WORKLOADS_H
#define TARQUEN_BENCH_CODEC_WORKLOADS_H

#include "value/value.h"

// 10,000 records of 8 elements: an int 0..15, an int -32768..32767, an int in
// the immediate range, a double with a fraction, strings of 8 and 40
// characters, an array of 4 small ints and a 64-byte binary with some runs.
data_any* MakeRecords();
// The same records with a full-precision double of any magnitude in place of
// the short one (16 or 17 significant digits, rounded to 15 on the wire).
data_any* MakeRecordsWithFullDoubles();
// 100,000 slots, 90 % empty in runs, the rest small ints.
data_any* MakeSparse();
// One 4 MiB binary of random bytes.
data_any* MakeRandomBlob();
// One 4 MiB binary of mostly zeros.
data_any* MakeZeroBlob();

// Values in a tree, counting every array slot (empty ones too) and the root.
long CountValues(data_any* v);

#endif
