// The records of the run being collected, and the sort's working fields beside each of them.
#pragma once

#include <cstdint>

#include "platform/string_list.h"

// An index entry of a run: where the record's bytes are, and, filled in by the sort, the length of
// the record's key (at most 2^32 - 1) and its first eight bytes, most significant first, so that
// most comparisons are decided beside the index without touching the record.
struct SortEntry {
  const char* data;
  std::uint32_t length;
  std::uint32_t keyLength;
  std::uint64_t prefix;
};

using RunBuffer = BasicStringList<SortEntry>;
