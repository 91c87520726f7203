// Merges one group of run files on several threads at once: the key space is cut at keys sampled
// from the largest file, each file is split where those keys begin, and each key range is merged
// on a thread of its own into its own stretch of the target file. Records with equal keys always
// fall into the same range, so the target holds exactly what the one-thread merge writes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sort/keys.h"

enum class RangeMergeResult {
  Merged,    // the target is complete
  Declined,  // too little to split, or a record too short for a field: merge on one thread instead
  Failed,    // the target could not be written; error says why
};

// inputs in slot order (ties go to the earlier file); the files are the program's own run files:
// line records each ending in CR LF, or fixed-length records.
RangeMergeResult RangeMerge(const std::vector<std::string>& inputs, const std::string& target,
                            std::int32_t recordLength, const TSortSpecs& specs, std::int64_t minimumBytes,
                            std::string& error);
