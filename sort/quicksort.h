// Record comparison by composite key, and the in-memory quicksort of a run.
#pragma once

#include <cstdint>
#include <string_view>

#include "sort/keys.h"
#include "sort/run_buffer.h"

// Negative, zero or positive as a's key sorts before, equal to or after b's key; only the sign
// carries meaning. b's key is built first, so when both records are too short the error names b.
// Keys go into per-thread buffers that are reused from call to call.
int CompareRecords(std::string_view a, std::string_view b, const TSortSpecs& specs);

// Orders entries l..r (inclusive) of the run by key, in place. Records with equal keys come out
// in the order the partition scheme gives them (a,b -> b,a; a,b,c -> c,b,a; a,b,c,d -> c,d,a,b).
// An empty or one-entry range is left alone without building a key. A record too short for a
// sort field raises EAbort, the error the scheme meets first on one thread, and leaves the range
// partly rearranged.
void QuickSort(RunBuffer& list, std::int64_t l, std::int64_t r, const TSortSpecs& specs);
