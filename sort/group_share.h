// What the merge of one group may take, as the cascade's plan hands it out.
#pragma once

#include <algorithm>
#include <cstdint>

#include "cmdline/sort_parser.h"

// The merge width a job uses: the asked number of ways, kept to what the merge can do.
inline std::int32_t MergeWidth(std::int32_t ways) { return std::clamp(ways, MinMergeWays, MaxMergeWays); }

// The bytes a group's key ranges' buffers may take together and the CPUs they may keep busy. No
// CPUs: the group is merged whole.
struct GroupShare {
  std::uint64_t rangeMemory = 0;
  unsigned threads = 0;
  bool operator==(const GroupShare&) const = default;
};
