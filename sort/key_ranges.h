// Cutting one merge group into key ranges that can be merged at the same time: the key space is
// cut at keys sampled at even offsets of the group's largest file, and every file is split where
// those keys begin. Records with equal keys always fall into one range, so merging range after
// range writes exactly what one merge of the whole group writes, and range r of the target starts
// at the sum of the files' offsets where range r begins.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "platform/file.h"
#include "sort/keys.h"

struct KeyRangePlan {
  // bounds[f][r] .. bounds[f][r + 1] is file f's part of range r; empty when the group is
  // merged as a whole.
  std::vector<std::vector<std::int64_t>> bounds;

  bool Empty() const noexcept { return bounds.empty(); }
  std::size_t Ranges() const noexcept { return bounds.empty() ? 0 : bounds[0].size() - 1; }
  // Where range r starts in the target.
  std::int64_t TargetOffset(std::size_t r) const noexcept;
};

// The plan for the group's run files (in file-number order), or an empty plan when the group
// holds fewer than minimumBytes, there are fewer than two ranges to make, or a probed record is
// too short for a field or cannot be read (the whole-group merge then meets that record, or that
// failure, where one merge would). Out of memory and interrupts pass through.
//
// Why a plan, once made, never meets a record too short for a field: every record of a run file
// has had its key built before. A run of two or more records was sorted, and the sort builds every
// key; a merged run holds only records whose keys the merge built; and a run of one record, which
// the sort leaves alone, is probed here, since the bound search in a file of one record can only
// look at that record. So the key ranges of a planned group never need the whole-group merge to fall back on.
KeyRangePlan PlanKeyRanges(std::span<File* const> files, std::int32_t recordLength, const TSortSpecs& specs,
                           std::int64_t minimumBytes, unsigned maxRanges);
