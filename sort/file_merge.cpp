#include "sort/file_merge.h"

#include <algorithm>
#include <optional>
#include <span>
#include <vector>

#include "platform/errors.h"
#include "records/record_format.h"
#include "records/run_file.h"
#include "records/target_writer.h"
#include "sort/temp_names.h"

namespace {

// More ranges than this gain little: the merge of a range is bound by reading and writing (not
// tuned further).
constexpr unsigned kMaxRanges = 8;

// A false result of a handle is the failed step of the merge.
void Check(bool ok, const TKzFile& handle) {
  if (!ok) RaiseInOutError(handle.LastError);
}

// Key ranges of a stream at most: enough for the threads ahead of the one being written to merge
// ranges of their own in the blocks they may fill, few enough that finding the ranges' bounds costs
// little (not tuned further).
constexpr std::size_t kMostStreamRanges = 256;

// One key range of a group: its stretch of every input, merged by the one merge loop into the
// target's blocks, which its one writer puts at the range's offset of a run file, or into the
// stream after the ranges before it. Ranges share only what none of them changes while they run
// (the plan, the open inputs, the sort fields); positioned reads keep each to its own stretches.
void MergeRange(const KeyRangePlan& plan, std::size_t range, std::span<File* const> inputs, TargetWriter& target,
                std::int32_t recordLength, const TSortSpecs& specs, std::atomic<std::uint64_t>* written) {
  const std::size_t n = inputs.size();
  std::array<std::optional<RunFileRangeReader>, MaxMergeWays> readers;
  std::array<RunCursor, MaxMergeWays> cursors;
  std::array<RunCursor*, MaxMergeWays> order{};
  for (std::size_t f = 0; f < n; ++f) {
    readers[f].emplace(*inputs[f], plan.bounds[f][range], plan.bounds[f][range + 1], recordLength);
    cursors[f].Attach(*readers[f]);
    cursors[f].Advance();
    order[f] = &cursors[f];
  }
  // After an error the writer goes with it, unfinished, as the error unwinds.
  RunFileRangeWriter writer(target, range, plan.TargetOffset(range), recordLength);
  writer.CountInto(written);
  MergeInto(std::span(order.data(), n), specs, writer);
  writer.Finish();
}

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
  // What the target will hold: the inputs' bytes, every one of them.
  std::int64_t bytes = 0;
  for (File* input : opened) bytes += input->Size();

  if (into == GroupTarget::Stream) {
    MergeIntoStream(files, inputs, opened, bytes, target, specs, share, written);
  } else {
    MergeIntoRunFile(files, inputs, opened, bytes, target, specs, share, written);
  }

  // The merged run is whole and closed: its inputs may go.
  for (int f = 0; f < inputs; ++f) {
    TKzFile& input = files.inputs[f];
    Check(input.Close(), input);
    Check(input.Delete(), input);
  }
}

unsigned TKzFileMerge::RangeThreads(int inputs, GroupShare share) const {
  if (share.threads == 0) return 1;
  if (RangeCount != 0) return RangeCount;
  const std::uint64_t byMemory =
      share.rangeMemory / RunFilesMemory(inputs, RunFileRangeReader::kBufferSize, RunFileRangeWriter::kStageSize);
  return static_cast<unsigned>(std::min<std::uint64_t>(std::min(kMaxRanges, share.threads), byMemory));
}

TKzFileMerge::StreamSchedule TKzFileMerge::StreamScheduleOf(int inputs, std::int64_t bytes, GroupShare share) const {
  StreamSchedule schedule;
  schedule.threads = RangeThreads(inputs, share);
  if (schedule.threads < 2) return schedule;
  const std::size_t least = TargetWriter::BlocksFor(schedule.threads) + TargetWriter::kKeptForCurrent;
  if (RangeCount != 0) {
    // Tests: the fewest blocks that keep the threads going, and more ranges than threads.
    schedule.blocks = least;
    schedule.ranges = 3 * std::size_t{schedule.threads};
    return schedule;
  }
  // The blocks are what the share leaves after the threads' readers.
  const std::uint64_t readers =
      std::uint64_t{schedule.threads} * RunFilesMemory(inputs, RunFileRangeReader::kBufferSize, 0);
  const std::uint64_t left = share.rangeMemory > readers ? share.rangeMemory - readers : 0;
  schedule.blocks = static_cast<std::size_t>(left / RunFileRangeWriter::kStageSize);
  if (schedule.blocks < least) return StreamSchedule{};
  // A range about as large as the blocks a thread ahead of the writing may fill.
  const std::uint64_t rangeBytes = (schedule.blocks - TargetWriter::kKeptForCurrent) / schedule.threads *
                                   std::uint64_t{RunFileRangeWriter::kStageSize};
  schedule.ranges = static_cast<std::size_t>(std::clamp<std::uint64_t>(
      static_cast<std::uint64_t>(bytes) / rangeBytes + 1, schedule.threads, kMostStreamRanges));
  return schedule;
}

void TKzFileMerge::MergeIntoRunFile(GroupFiles& files, int inputs, std::span<File* const> open, std::int64_t bytes,
                                    const std::string& targetName, const TSortSpecs& specs, GroupShare share,
                                    std::atomic<std::uint64_t>* written) {
  // The one decision between the two schedules of the same merge.
  const unsigned threads = RangeThreads(inputs, share);
  const KeyRangePlan plan = PlanKeyRanges(open, RecordLength, specs, ParallelMinimum, threads);

  TKzFile& output = files.output;
  output.RecordLength = RecordLength;
  Check(output.Open(targetName, OpenFor::Writing), output);
  File& target = output.TextFile->SharedFile();
  target.Reserve(bytes);
  if (plan.Empty()) {
    MergeWhole(files, inputs, specs, output.TextFile->Writer(), written);
  } else {
    TargetWriter writer(target, TargetWriter::Order::AtOffsets, RunFileRangeWriter::kStageSize,
                        TargetWriter::BlocksFor(threads));
    MergeByRanges(plan, open, writer, threads, specs, written);
    ++rangeGroups_;
  }
  Check(output.Close(), output);
}

void TKzFileMerge::MergeIntoStream(GroupFiles& files, int inputs, std::span<File* const> open, std::int64_t bytes,
                                   const std::string& stream, const TSortSpecs& specs, GroupShare share,
                                   std::atomic<std::uint64_t>* written) {
  // A record too short for a field can only be the head of a run of one record (every other
  // record's key was built by the sort or the merge that wrote it): its key is built before the
  // stream is opened, so that it is reported without waiting for a reader of a FIFO, as when the
  // stream was opened only for the complete result.
  for (int f = 0; f < inputs; ++f) {
    if (files.inputs[f].Cursor.Pending()) files.inputs[f].Cursor.BuildKeyOnce(specs);
  }
  const StreamSchedule schedule = StreamScheduleOf(inputs, bytes, share);
  const KeyRangePlan plan = schedule.ranges >= 2 ? PlanKeyRanges(open, RecordLength, specs, ParallelMinimum,
                                                                 static_cast<unsigned>(schedule.ranges))
                                                 : KeyRangePlan{};
  files.stream.Prepare(stream, RecordLength, kRecordBufferSize);
  files.stream.OpenWrite(CreateMode::Replace);
  if (plan.Empty()) {
    MergeWhole(files, inputs, specs, files.stream.Writer(), written);
  } else {
    TargetWriter writer(files.stream.SharedFile(), TargetWriter::Order::InOrder, RunFileRangeWriter::kStageSize,
                        schedule.blocks);
    MergeByRanges(plan, open, writer, schedule.threads, specs, written);
    ++rangeGroups_;
  }
  files.stream.Close();
}

void TKzFileMerge::MergeWhole(GroupFiles& files, int inputs, const TSortSpecs& specs, RecordWriter& out,
                              std::atomic<std::uint64_t>* written) {
  out.CountInto(written);
  std::array<RunCursor*, MaxMergeWays> cursors{};
  for (int f = 0; f < inputs; ++f) cursors[f] = &files.inputs[f].Cursor;
  MergeInto(std::span(cursors.data(), static_cast<std::size_t>(inputs)), specs, out);
}

void TKzFileMerge::MergeByRanges(const KeyRangePlan& plan, std::span<File* const> inputs, TargetWriter& target,
                                 unsigned threads, const TSortSpecs& specs, std::atomic<std::uint64_t>* written) {
  target.Run(plan.Ranges(), threads, [&](std::size_t range) {
    MergeRange(plan, range, inputs, target, RecordLength, specs, written);
  });
}

void TKzFileMerge::GroupFiles::Abandon() noexcept {
  for (TKzFile& input : inputs) input.Abandon();
  output.Abandon();
  stream.Abandon();
}
