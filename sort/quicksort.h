// The in-memory quicksort of a run.
#pragma once

#include <cstdint>

#include "platform/task_group.h"
#include "sort/keys.h"
#include "sort/run_buffer.h"

// Orders entries l..r (inclusive) of the run by key, in place. Records with equal keys come out
// in the order the partition scheme gives them (a,b -> b,a; a,b,c -> c,b,a; a,b,c,d -> c,d,a,b).
// An empty or one-entry range is left alone without building a key. A record too short for a
// sort field raises EAbort, the error the scheme meets first on one thread, and leaves the range
// partly rearranged.
// The sort keeps up to threads threads busy (the machine's CPUs unless given); the order is the
// same for every count.
void QuickSort(RunBuffer& list, std::int64_t l, std::int64_t r, const TSortSpecs& specs,
               unsigned threads = HardwareThreads());
