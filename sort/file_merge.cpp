#include "sort/file_merge.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "platform/errors.h"
#include "platform/file_system.h"
#include "platform/task_group.h"
#include "records/record_format.h"

namespace {

// More ranges than this gain little: the merge of a range is bound by reading and writing.
constexpr unsigned kMaxRanges = 8;
// A range reader's buffer: larger than a record file's, for fewer reads; any size of at least the
// record buffer reads run files alike.
constexpr std::int32_t kRangeReaderBuffer = std::int32_t{1} << 17;
// A range writer's two staging areas, as large as a record file's: fewer, larger writes to the
// one target. The ranges' buffers together keep within BufferMemory.
constexpr std::size_t kRangeWriterStage = RecordWriter::kDefaultStageSize;

// The buffers of one range: a reader for each input, the writer's window and its two staging areas.
constexpr std::uint64_t RangeBufferBytes(int slots) {
  return static_cast<std::uint64_t>(slots) * kRangeReaderBuffer + kRecordBufferSize + 2 * kRangeWriterStage;
}

std::string LowerFirst(std::string text) {
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] + 32);
  return text;
}

// A false result of a handle is the failed step of the merge.
void Check(bool ok, const TKzFile& handle) {
  if (!ok) RaiseInOutError(handle.LastError);
}

}  // namespace

void TKzFileMerge::SetRecordLength(std::int32_t n) {
  RecordLength = n;
  for (TKzFile& input : inputs_) input.RecordLength = n;
  output_.RecordLength = n;
}

std::string TKzFileMerge::TempFileName(std::int64_t n) const { return TempPath + Prefix + std::to_string(n) + Suffix; }

bool TKzFileMerge::MergeAll(const std::string& finalName, std::int32_t ways, std::int64_t first, std::int64_t last,
                            const TSortSpecs& specs) {
  lastError_.clear();
  createdEnd_ = 0;
  Ways = std::clamp(ways, MinMergeWays, MaxMergeWays);
  std::int64_t next = last + 1;
  try {
    while (last > first) {
      const std::int64_t groupEnd = std::min(first + Ways - 1, last);
      MergeGroup(first, groupEnd, next, specs);
      first = groupEnd + 1;
      last = next;
      ++next;
    }
  } catch (const EInOutError& failed) {
    AbandonGroup();
    lastError_ = failed.Message();
    return false;
  } catch (...) {
    AbandonGroup();
    throw;
  }
  const std::string merged = TempFileName(next - 1);
  std::string reason;
  if (RenameNoReplace(merged, finalName, &reason)) return true;
  lastError_ = "cannot rename " + merged + " to " + finalName + ": " + LowerFirst(reason);
  return false;
}

void TKzFileMerge::MergeGroup(std::int64_t first, std::int64_t groupEnd, std::int64_t target,
                              const TSortSpecs& specs) {
  DoProgress("Merging files " + std::to_string(first) + " - " + std::to_string(groupEnd) + " into " +
             std::to_string(target));
  const int slots = static_cast<int>(groupEnd - first + 1);
  std::vector<File*> files;
  for (int s = 0; s < slots; ++s) {
    TKzFile& input = inputs_[s];
    Check(input.Open(TempFileName(first + s), false), input);
    input.Next();
    files.push_back(&input.TextFile->SharedFile());
  }

  // The one decision between the two schedules of the same merge.
  const std::string targetName = TempFileName(target);
  createdEnd_ = target + 1;
  const std::uint64_t byMemory = BufferMemory / RangeBufferBytes(slots);
  const unsigned ranges = static_cast<unsigned>(std::min<std::uint64_t>(std::min(kMaxRanges, HardwareThreads()), byMemory));
  const KeyRangePlan plan = PlanKeyRanges(files, RecordLength, specs, ParallelMinimum, ranges);
  if (plan.Empty() || !MergeByRanges(plan, slots, targetName, specs)) MergeWhole(slots, targetName, specs);

  // The merged run is whole and closed: its inputs may go.
  for (int s = 0; s < slots; ++s) {
    TKzFile& input = inputs_[s];
    Check(input.Close(), input);
    Check(input.Delete(), input);
  }
}

void TKzFileMerge::MergeWhole(int slots, const std::string& target, const TSortSpecs& specs) {
  Check(output_.Open(target, true), output_);
  std::array<RunCursor*, MaxMergeWays> cursors{};
  for (int s = 0; s < slots; ++s) cursors[s] = &inputs_[s].Cursor;
  MergeInto(std::span(cursors.data(), static_cast<std::size_t>(slots)), specs, output_.TextFile->Writer());
  Check(output_.Close(), output_);
}

bool TKzFileMerge::MergeByRanges(const KeyRangePlan& plan, int slots, const std::string& target,
                                 const TSortSpecs& specs) {
  File out = File::CreateFresh(target);
  try {
    TaskGroup ranges;
    for (std::size_t r = 0; r < plan.Ranges(); ++r) {
      ranges.Spawn([&, r] {
        // Each range reads its stretch of every input through the input's own open file.
        std::vector<std::optional<RecordReader>> readers(static_cast<std::size_t>(slots));
        std::array<RunCursor, MaxMergeWays> cursors;
        std::array<RunCursor*, MaxMergeWays> order{};
        for (int s = 0; s < slots; ++s) {
          readers[s].emplace(inputs_[s].TextFile->SharedFile(), plan.bounds[s][r], plan.bounds[s][r + 1],
                             RecordLength, kRangeReaderBuffer, kRunFileMarkRule);
          cursors[s].Attach(*readers[s]);
          cursors[s].Advance();
          order[s] = &cursors[s];
        }
        // After an error the writer goes with it, unfinished, as the error unwinds.
        RecordWriter writer(out, plan.TargetOffset(r), RecordLength, kRecordBufferSize, kCrLfLineEnd,
                            kRangeWriterStage);
        MergeInto(std::span(order.data(), static_cast<std::size_t>(slots)), specs, writer);
        writer.Finish();
      });
    }
    ranges.Wait();
  } catch (const EAbort&) {
    return false;
  }
  out.Close();
  return true;
}

void TKzFileMerge::AbandonGroup() noexcept {
  for (TKzFile& input : inputs_) input.Abandon();
  output_.Abandon();
}

void TKzFileMerge::DoProgress(const std::string& message) const {
  if (OnProgress) OnProgress(message);
}
