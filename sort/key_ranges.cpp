/*
 * Finds the byte offsets at which sorted run files can be split by key. PlanKeyRanges puts a probe
 * on each file, samples cut keys from the largest one and has LowerBound search every file for
 * every cut. The offsets form one row per file, all equally long, and TargetOffset sums a column
 * of them.
 */
#include "sort/key_ranges.h"

#include <string>

#include "platform/errors.h"
#include "records/run_file.h"

namespace {

// The first record start of the probe's file whose key is not below key, or the file size.
std::int64_t LowerBound(RunFileProbe& probe, std::string_view key, const TSortSpecs& specs) {
  // Records before lo have keys below key; hi is the file size or the start of a record whose key
  // is not below it.
  std::int64_t lo = 0;
  std::int64_t hi = probe.Size();
  std::string recordKey;
  auto below = [&](std::int64_t start) {
    BuildKey(probe.RecordAt(start), specs, recordKey);
    return CompareKeys(recordKey, key) < 0;
  };
  while (lo < hi) {
    const std::int64_t s = probe.NextStart(lo + (hi - lo) / 2);
    if (s >= hi) {
      // No record starts in the upper half: decide on the record at lo.
      if (!below(lo)) return lo;
      lo = probe.NextStart(lo + 1);
    } else if (below(s)) {
      lo = probe.NextStart(s + 1);
    } else {
      hi = s;
    }
  }
  return hi;
}

}  // namespace

// With rows {0, 40, 100} and {0, 10, 30}, range 1 starts at 40 + 10 = 50.
std::int64_t KeyRangePlan::TargetOffset(std::size_t r) const noexcept {
  std::int64_t offset = 0;
  for (const auto& b : bounds) offset += b[r];
  return offset;
}

KeyRangePlan PlanKeyRanges(std::span<File* const> files, std::int32_t recordLength, const TSortSpecs& specs,
                           std::int64_t minimumBytes, unsigned maxRanges) {
  KeyRangePlan plan;
  if (maxRanges < 2 || files.size() < 2) return plan;
  try {
    std::vector<RunFileProbe> probes;
    probes.reserve(files.size());
    std::int64_t total = 0;
    std::size_t largest = 0;
    for (std::size_t f = 0; f < files.size(); ++f) {
      probes.emplace_back(*files[f], recordLength);
      total += probes[f].Size();
      if (probes[f].Size() > probes[largest].Size()) largest = f;
    }
    if (total < minimumBytes) return plan;

    // Equal sampled keys cut nothing.
    std::vector<std::string> cuts;
    RunFileProbe& sample = probes[largest];
    for (unsigned r = 1; r < maxRanges; ++r) {
      // Dividing first keeps the product within the file size: 1003 bytes and 4 ranges give
      // offsets 250, 500 and 750.
      const std::int64_t start = sample.NextStart(sample.Size() / maxRanges * r);
      if (start >= sample.Size()) break;
      std::string key = BuildKey(sample.RecordAt(start), specs);
      if (cuts.empty() || CompareKeys(cuts.back(), key) < 0) cuts.push_back(std::move(key));
    }
    if (cuts.empty()) return plan;
    plan.bounds.resize(files.size());
    for (std::size_t f = 0; f < files.size(); ++f) {
      plan.bounds[f].push_back(0);
      for (const std::string& cut : cuts) plan.bounds[f].push_back(LowerBound(probes[f], cut, specs));
      plan.bounds[f].push_back(probes[f].Size());
    }
  } catch (const EAbort&) {
    // A fresh plan, since bounds may already be partly filled.
    return KeyRangePlan{};
  } catch (const EInOutError&) {
    return KeyRangePlan{};
  }
  return plan;
}
