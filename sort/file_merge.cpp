#include "sort/file_merge.h"

#include <algorithm>
#include <optional>
#include <span>
#include <vector>

#include "platform/errors.h"
#include "records/record_format.h"
#include "records/run_file.h"
#include "sort/temp_names.h"

namespace {

// More ranges than this gain little: the merge of a range is bound by reading and writing (not
// tuned further).
constexpr unsigned kMaxRanges = 8;

// A false result of a handle is the failed step of the merge.
void Check(bool ok, const TKzFile& handle) {
  if (!ok) RaiseInOutError(handle.LastError);
}

// One key range of a group: its stretch of every input, merged by the one merge loop into its
// stretch of the target. Tasks share only what none of them changes while they run (the plan, the
// open inputs and target, the sort fields); positioned reads and writes keep each task to its own
// stretches, so no lock of ours guards them.
class RangeMergeTask {
 public:
  RangeMergeTask(const KeyRangePlan& plan, std::size_t range, std::span<File* const> inputs, File& target,
                 std::int32_t recordLength, const TSortSpecs& specs, std::atomic<std::uint64_t>* written)
      : plan_(plan),
        range_(range),
        inputs_(inputs),
        target_(target),
        recordLength_(recordLength),
        specs_(specs),
        written_(written) {}

  void Run() {
    const std::size_t n = inputs_.size();
    std::array<std::optional<RunFileRangeReader>, MaxMergeWays> readers;
    std::array<RunCursor, MaxMergeWays> cursors;
    std::array<RunCursor*, MaxMergeWays> order{};
    for (std::size_t f = 0; f < n; ++f) {
      readers[f].emplace(*inputs_[f], plan_.bounds[f][range_], plan_.bounds[f][range_ + 1], recordLength_);
      cursors[f].Attach(*readers[f]);
      cursors[f].Advance();
      order[f] = &cursors[f];
    }
    // After an error the writer goes with it, unfinished, as the error unwinds.
    RunFileRangeWriter writer(target_, plan_.TargetOffset(range_), recordLength_);
    writer.CountInto(written_);
    MergeInto(std::span(order.data(), n), specs_, writer);
    writer.Finish();
  }

 private:
  const KeyRangePlan& plan_;
  const std::size_t range_;
  const std::span<File* const> inputs_;
  File& target_;
  const std::int32_t recordLength_;
  const TSortSpecs& specs_;
  std::atomic<std::uint64_t>* const written_;
};

}  // namespace

std::string TKzFileMerge::TempFileName(std::int64_t n) const { return RunFileName(TempPath, n); }

void TKzFileMerge::NoteCreated(std::int64_t n) noexcept {
  // Merges on several threads begin their targets.
  std::int64_t end = createdEnd_.load();
  while (end < n + 1 && !createdEnd_.compare_exchange_weak(end, n + 1)) {
  }
}

void TKzFileMerge::MergeGroup(std::int64_t first, std::int64_t last, const std::string& target, GroupTarget into,
                              const TSortSpecs& specs, GroupFiles& files, GroupShare share,
                              std::atomic<std::uint64_t>* written) {
  const int inputs = static_cast<int>(last - first + 1);
  std::array<File*, MaxMergeWays> open{};
  for (int f = 0; f < inputs; ++f) {
    TKzFile& input = files.inputs[f];
    input.RecordLength = RecordLength;
    Check(input.Open(TempFileName(first + f), OpenFor::Reading), input);
    input.Next();
    open[f] = &input.TextFile->SharedFile();
  }
  const std::span<File* const> opened(open.data(), static_cast<std::size_t>(inputs));

  if (into == GroupTarget::Stream) {
    MergeIntoStream(files, inputs, target, specs, written);
  } else {
    MergeIntoRunFile(files, inputs, opened, target, specs, share, written);
  }

  // The merged run is whole and closed: its inputs may go.
  for (int f = 0; f < inputs; ++f) {
    TKzFile& input = files.inputs[f];
    Check(input.Close(), input);
    Check(input.Delete(), input);
  }
}

void TKzFileMerge::MergeIntoRunFile(GroupFiles& files, int inputs, std::span<File* const> open,
                                    const std::string& targetName, const TSortSpecs& specs, GroupShare share,
                                    std::atomic<std::uint64_t>* written) {
  // The one decision between the two schedules of the same merge.
  const std::uint64_t byMemory =
      share.rangeMemory / RunFilesMemory(inputs, RunFileRangeReader::kBufferSize, RunFileRangeWriter::kStageSize);
  unsigned ranges = 1;
  if (share.threads != 0 && RangeCount != 0) {
    ranges = RangeCount;
  } else if (share.threads != 0) {
    ranges = static_cast<unsigned>(std::min<std::uint64_t>(std::min(kMaxRanges, share.threads), byMemory));
  }
  const KeyRangePlan plan = PlanKeyRanges(open, RecordLength, specs, ParallelMinimum, ranges);

  TKzFile& output = files.output;
  output.RecordLength = RecordLength;
  Check(output.Open(targetName, OpenFor::Writing), output);
  if (plan.Empty()) {
    MergeWhole(files, inputs, specs, output.TextFile->Writer(), written);
  } else {
    MergeByRanges(plan, open, output.TextFile->SharedFile(), specs, written);
    ++rangeGroups_;
  }
  Check(output.Close(), output);
}

void TKzFileMerge::MergeIntoStream(GroupFiles& files, int inputs, const std::string& stream, const TSortSpecs& specs,
                                   std::atomic<std::uint64_t>* written) {
  // A record too short for a field can only be the head of a run of one record (every other
  // record's key was built by the sort or the merge that wrote it): its key is built before the
  // stream is opened, so that it is reported without waiting for a reader of a FIFO, as when the
  // stream was opened only for the complete result.
  for (int f = 0; f < inputs; ++f) {
    if (files.inputs[f].Cursor.Pending()) files.inputs[f].Cursor.BuildKeyOnce(specs);
  }
  files.stream.Prepare(stream, RecordLength, kRecordBufferSize);
  files.stream.OpenWrite(CreateMode::Replace);
  MergeWhole(files, inputs, specs, files.stream.Writer(), written);
  files.stream.Close();
}

void TKzFileMerge::MergeWhole(GroupFiles& files, int inputs, const TSortSpecs& specs, RecordWriter& out,
                              std::atomic<std::uint64_t>* written) {
  out.CountInto(written);
  std::array<RunCursor*, MaxMergeWays> cursors{};
  for (int f = 0; f < inputs; ++f) cursors[f] = &files.inputs[f].Cursor;
  MergeInto(std::span(cursors.data(), static_cast<std::size_t>(inputs)), specs, out);
}

void TKzFileMerge::MergeByRanges(const KeyRangePlan& plan, std::span<File* const> inputs, File& target,
                                 const TSortSpecs& specs, std::atomic<std::uint64_t>* written) {
  std::vector<RangeMergeTask> tasks;
  tasks.reserve(plan.Ranges());
  for (std::size_t r = 0; r < plan.Ranges(); ++r) {
    tasks.emplace_back(plan, r, inputs, target, RecordLength, specs, written);
  }
  TaskGroup group;
  for (RangeMergeTask& task : tasks) group.Spawn([&task] { task.Run(); });
  group.Wait();
}

void TKzFileMerge::GroupFiles::Abandon() noexcept {
  for (TKzFile& input : inputs) input.Abandon();
  output.Abandon();
  stream.Abandon();
}
