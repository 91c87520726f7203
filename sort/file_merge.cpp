#include "sort/file_merge.h"

#include <algorithm>

#include "platform/file_system.h"
#include "sort/range_merge.h"

namespace {

std::string LowerFirst(std::string text) {
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] + 32);
  return text;
}

}  // namespace

void TKzFileMerge::SetRecordLength(std::int32_t n) {
  RecordLength = n;
  for (Slot& slot : inputs_) slot.file.RecordLength = n;
  output_.RecordLength = n;
}

std::string TKzFileMerge::TempFileName(std::int64_t n) const { return TempPath + Prefix + std::to_string(n) + Suffix; }

bool TKzFileMerge::MergeAll(const std::string& finalName, std::int32_t ways, std::int64_t first, std::int64_t last,
                            const TSortSpecs& specs) {
  lastError_.clear();
  Ways = std::clamp(ways, 2, 5);
  std::int64_t next = last + 1;
  while (last > first) {
    std::int64_t groupEnd = std::min(first + Ways - 1, last);
    if (!MergeGroup(first, groupEnd, next, specs)) return false;
    first = groupEnd + 1;
    last = next;
    ++next;
  }
  std::string merged = TempFileName(next - 1);
  std::string reason;
  if (RenameNoReplace(merged, finalName, &reason)) return true;
  return Fail("cannot rename " + merged + " to " + finalName + ": " + LowerFirst(reason));
}

bool TKzFileMerge::MergeGroup(std::int64_t first, std::int64_t groupEnd, std::int64_t target,
                              const TSortSpecs& specs) {
  DoProgress("Merging files " + std::to_string(first) + " - " + std::to_string(groupEnd) + " into " +
             std::to_string(target));
  const int slots = static_cast<int>(groupEnd - first + 1);
  for (int s = 0; s < slots; ++s) {
    Slot& slot = inputs_[s];
    if (!slot.file.Open(TempFileName(first + s), false)) return Fail(slot.file.LastError);
    if (slot.file.Active) Advance(slot);
  }
  const RangeMergeResult parallel = MergeInParallel(first, slots, target, specs);
  if (parallel == RangeMergeResult::Failed) return false;
  if (parallel == RangeMergeResult::Declined) {
    // A target that cannot be created shows up at the first write.
    output_.Open(TempFileName(target), true);
    while (AnyPending()) {
      Slot& slot = inputs_[SelectSmallest(specs)];
      if (!output_.Write(slot.file.Current)) {
        return Fail(output_.LastError.empty() ? "cannot write " + output_.FileName : output_.LastError);
      }
      Advance(slot);
    }
    // Closing writes the last buffer: the merged run must be whole before its inputs go.
    if (output_.Active && !output_.Close()) return Fail(output_.LastError);
  }
  for (int s = 0; s < slots; ++s) {
    TKzFile& file = inputs_[s].file;
    if (!file.Active) continue;
    if (!file.Close() || !file.Delete()) return Fail(file.LastError);
  }
  return true;
}

RangeMergeResult TKzFileMerge::MergeInParallel(std::int64_t first, int slots, std::int64_t target,
                                               const TSortSpecs& specs) {
  std::vector<std::string> names;
  for (int s = 0; s < slots; ++s) names.push_back(TempFileName(first + s));
  std::string error;
  const RangeMergeResult result = RangeMerge(names, TempFileName(target), RecordLength, specs, ParallelMinimum, error);
  if (result == RangeMergeResult::Failed) Fail(error);
  return result;
}

bool TKzFileMerge::Advance(Slot& slot) {
  slot.keyBuilt = false;
  return slot.file.Next();
}

bool TKzFileMerge::AnyPending() const {
  for (int s = 0; s < Ways; ++s) {
    if (inputs_[s].file.HasRecord) return true;
  }
  return false;
}

int TKzFileMerge::SelectSmallest(const TSortSpecs& specs) {
  int best = -1;
  for (int s = 0; s < Ways; ++s) {
    Slot& slot = inputs_[s];
    if (!slot.file.HasRecord) continue;
    // A slot's key stays valid until the slot advances, so it is built once per record.
    if (!slot.keyBuilt) {
      if (specs.empty()) {
        slot.keyView = slot.file.Current;
      } else {
        BuildKey(slot.file.Current, specs, slot.key);
        slot.keyView = slot.key;
      }
      slot.prefix = KeyPrefix(slot.keyView);
      slot.keyBuilt = true;
    }
    if (best < 0) {
      best = s;
      continue;
    }
    const Slot& leader = inputs_[best];
    if (KeyBefore(slot.prefix, slot.keyView, leader.prefix, leader.keyView)) best = s;
  }
  return best;
}

bool TKzFileMerge::Fail(const std::string& reason) {
  lastError_ = reason;
  return false;
}

void TKzFileMerge::DoProgress(const std::string& message) const {
  if (OnProgress) OnProgress(message);
}
