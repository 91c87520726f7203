// Record comparison by composite key, and the in-memory quicksort of a run.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/string_list.h"
#include "sort/keys.h"

// Negative, zero or positive as a's key sorts before, equal to or after b's key.
// b's key is built first, so when both records are too short the error names b.
int CompareRecords(std::string_view a, std::string_view b, const TSortSpecs& specs);

// Orders entries l..r (inclusive) of the list by key, in place. Records with equal keys come out
// in the order the partition scheme gives them (a,b -> b,a; a,b,c -> c,b,a).
void QuickSort(TStringList& list, std::int64_t l, std::int64_t r, const TSortSpecs& specs);
