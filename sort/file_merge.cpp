#include "sort/file_merge.h"

#include <algorithm>
#include <optional>
#include <span>
#include <vector>

#include "platform/errors.h"
#include "platform/file_system.h"
#include "records/record_format.h"
#include "records/run_file.h"
#include "sort/temp_names.h"

namespace {

// More ranges than this gain little: the merge of a range is bound by reading and writing (not
// tuned further).
constexpr unsigned kMaxRanges = 8;

std::string LowerFirst(std::string text) {
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] + 32);
  return text;
}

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
                 std::int32_t recordLength, const TSortSpecs& specs)
      : plan_(plan), range_(range), inputs_(inputs), target_(target), recordLength_(recordLength), specs_(specs) {}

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
};

}  // namespace

void TKzFileMerge::SetRecordLength(std::int32_t n) {
  RecordLength = n;
  for (TKzFile& input : inputs_) input.RecordLength = n;
  output_.RecordLength = n;
}

std::string TKzFileMerge::TempFileName(std::int64_t n) const { return RunFileName(TempPath, n); }

void TKzFileMerge::NoteRunSize(std::int64_t n, std::uint64_t bytes) {
  if (static_cast<std::uint64_t>(n) >= runSizes_.size()) runSizes_.resize(static_cast<std::size_t>(n) + 1, 0);
  runSizes_[static_cast<std::size_t>(n)] = bytes;
}

std::uint64_t TKzFileMerge::FilesBytes(std::int64_t first, std::int64_t last) const {
  std::uint64_t bytes = 0;
  for (std::int64_t n = first; n <= last && static_cast<std::uint64_t>(n) < runSizes_.size(); ++n) {
    bytes += runSizes_[static_cast<std::size_t>(n)];
  }
  return bytes;
}

std::uint64_t TKzFileMerge::CascadeBytes(std::int64_t first, std::int64_t last) {
  // The groups as MergeAll forms them; each target's size is the sum of its inputs'.
  runSizes_.resize(static_cast<std::size_t>(std::max<std::int64_t>(last + 1, 0)), 0);
  std::uint64_t all = 0;
  for (std::int64_t next = last + 1; last > first; ++next) {
    const std::int64_t groupEnd = std::min(first + Ways - 1, last);
    const std::uint64_t group = FilesBytes(first, groupEnd);
    runSizes_.push_back(group);
    all += group;
    first = groupEnd + 1;
    last = next;
  }
  return all;
}

bool TKzFileMerge::MergeAll(const std::string& finalName, std::int32_t ways, std::int64_t first, std::int64_t last,
                            const TSortSpecs& specs, ResultPlace& result, MergeAhead* ahead) {
  lastError_.clear();
  rangeGroups_ = 0;
  aheadGroups_ = 0;
  Ways = MergeWidth(ways);
  mergedBytes_ = 0;
  cascadeBytes_ = OnProgress ? CascadeBytes(first, last) : 0;
  std::int64_t next = last + 1;
  try {
    while (last > first) {
      const std::int64_t groupEnd = std::min(first + Ways - 1, last);
      // The group that takes every file left is the last. A group merged ahead is taken as it is,
      // the last one too: its result is then placed as a run file's would be.
      if (ahead != nullptr && ahead->Holds(first, groupEnd)) {
        TakeAhead(*ahead, first, groupEnd, next);
      } else if (groupEnd == last && !FinalStream.empty()) {
        EnterGroup(first, groupEnd, next, GroupTarget::Stream);
        MergeGroup(first, groupEnd, std::string(), GroupTarget::Stream, specs);
        result.Set(ResultPlace::Kind::Stream);
        return true;
      } else {
        EnterGroup(first, groupEnd, next, GroupTarget::RunFile);
        MergeGroup(first, groupEnd, TempFileName(next), GroupTarget::RunFile, specs);
      }
      first = groupEnd + 1;
      last = next;
      ++next;
    }
  } catch (const EStreamError&) {
    AbandonGroup();
    throw;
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
  if (RenameNoReplace(merged, finalName, &reason)) {
    result.Set(ResultPlace::Kind::FinalName, finalName);
    return true;
  }
  lastError_ = "cannot rename " + merged + " to " + finalName + ": " + LowerFirst(reason);
  return false;
}

void TKzFileMerge::EnterGroup(std::int64_t first, std::int64_t groupEnd, std::int64_t target, GroupTarget into) {
  DoProgress(ProgressLine("Merging files " + std::to_string(first) + " - " + std::to_string(groupEnd) + " into " +
                              std::to_string(target),
                          ProgressLine::Kind::MergeGroup, mergedBytes_, cascadeBytes_));
  if (cascadeBytes_ != 0) mergedBytes_ += FilesBytes(first, groupEnd);
  // The name is the job's from here on, whoever makes the file.
  if (into == GroupTarget::RunFile) NoteCreated(target);
}

void TKzFileMerge::TakeAhead(MergeAhead& ahead, std::int64_t first, std::int64_t groupEnd, std::int64_t target) {
  EnterGroup(first, groupEnd, target, GroupTarget::RunFile);
  const std::string merged = ahead.Take(first, groupEnd);
  const std::string targetName = TempFileName(target);
  std::string reason;
  if (RenameReplacing(merged, targetName, &reason) != RenameResult::Done) {
    RemoveFile(merged);  // tried again when the merge ahead goes
    RaiseInOutError("cannot rename " + merged + " to " + targetName + ": " + LowerFirst(reason));
  }
  ++aheadGroups_;
}

void TKzFileMerge::MergeGroup(std::int64_t first, std::int64_t groupEnd, const std::string& targetName,
                              GroupTarget into, const TSortSpecs& specs) {
  const int inputs = static_cast<int>(groupEnd - first + 1);
  std::array<File*, MaxMergeWays> open{};
  for (int f = 0; f < inputs; ++f) {
    TKzFile& input = inputs_[f];
    Check(input.Open(TempFileName(first + f), OpenFor::Reading), input);
    input.Next();
    open[f] = &input.TextFile->SharedFile();
  }
  const std::span<File* const> files(open.data(), static_cast<std::size_t>(inputs));

  if (into == GroupTarget::Stream) {
    MergeIntoStream(inputs, specs);
  } else {
    MergeIntoRunFile(inputs, files, targetName, specs);
  }

  // The merged run is whole and closed: its inputs may go.
  for (int f = 0; f < inputs; ++f) {
    TKzFile& input = inputs_[f];
    Check(input.Close(), input);
    Check(input.Delete(), input);
  }
}

void TKzFileMerge::MergeIntoRunFile(int inputs, std::span<File* const> files, const std::string& targetName,
                                    const TSortSpecs& specs) {
  // The one decision between the two schedules of the same merge.
  const std::uint64_t byMemory =
      BufferMemory / RunFilesMemory(inputs, RunFileRangeReader::kBufferSize, RunFileRangeWriter::kStageSize);
  const unsigned ranges = RangeCount != 0 ? RangeCount
                                          : static_cast<unsigned>(std::min<std::uint64_t>(
                                                std::min(kMaxRanges, Threads), byMemory));
  const KeyRangePlan plan = PlanKeyRanges(files, RecordLength, specs, ParallelMinimum, ranges);

  Check(output_.Open(targetName, OpenFor::Writing), output_);
  if (plan.Empty()) {
    MergeWhole(inputs, specs, output_.TextFile->Writer());
  } else {
    MergeByRanges(plan, files, specs);
    ++rangeGroups_;
  }
  Check(output_.Close(), output_);
}

void TKzFileMerge::MergeIntoStream(int inputs, const TSortSpecs& specs) {
  // A record too short for a field can only be the head of a run of one record (every other
  // record's key was built by the sort or the merge that wrote it): its key is built before the
  // stream is opened, so that it is reported without waiting for a reader of a FIFO, as when the
  // stream was opened only for the complete result.
  for (int f = 0; f < inputs; ++f) {
    if (inputs_[f].Cursor.Pending()) inputs_[f].Cursor.BuildKeyOnce(specs);
  }
  stream_.Prepare(FinalStream, RecordLength, kRecordBufferSize);
  stream_.OpenWrite(CreateMode::Replace);
  MergeWhole(inputs, specs, stream_.Writer());
  stream_.Close();
}

void TKzFileMerge::MergeWhole(int inputs, const TSortSpecs& specs, RecordWriter& out) {
  std::array<RunCursor*, MaxMergeWays> cursors{};
  for (int f = 0; f < inputs; ++f) cursors[f] = &inputs_[f].Cursor;
  MergeInto(std::span(cursors.data(), static_cast<std::size_t>(inputs)), specs, out);
}

void TKzFileMerge::MergeByRanges(const KeyRangePlan& plan, std::span<File* const> inputs, const TSortSpecs& specs) {
  File& target = output_.TextFile->SharedFile();
  std::vector<RangeMergeTask> tasks;
  tasks.reserve(plan.Ranges());
  for (std::size_t r = 0; r < plan.Ranges(); ++r) tasks.emplace_back(plan, r, inputs, target, RecordLength, specs);
  TaskGroup group;
  for (RangeMergeTask& task : tasks) group.Spawn([&task] { task.Run(); });
  group.Wait();
}

void TKzFileMerge::AbandonGroup() noexcept {
  for (TKzFile& input : inputs_) input.Abandon();
  output_.Abandon();
  stream_.Abandon();
}

void TKzFileMerge::DoProgress(const ProgressLine& line) const {
  if (OnProgress) OnProgress(line);
}

MergeAhead::MergeAhead(const TKzFileMerge& merge, const TSortSpecs& specs, std::vector<std::string>& leftovers)
    : specs_(specs), leftovers_(leftovers) {
  merge_.TempPath = merge.TempPath;
  merge_.SetRecordLength(merge.RecordLength);
  // One thread: a group ahead is merged whole, beside the runs still being made.
  merge_.Threads = 1;
}

MergeAhead::~MergeAhead() { Stop(); }

std::uint64_t MergeAhead::MemoryNeeded(std::int32_t ways) {
  return RunFilesMemory(static_cast<std::uint64_t>(ways), kRecordBufferSize, RecordWriter::kDefaultStageSize);
}

bool MergeAhead::Offer(std::int64_t first, std::int64_t groupEnd) {
  std::string name = AheadFileName(merge_.TempPath, first, groupEnd);
  if (EntryTypeOf(name) != EntryType::None) return false;
  std::unique_lock<std::mutex> lock(mutex_);
  if (failed_ || stop_ || cannotStart_) return false;
  if (!started_) {
    lock.unlock();
    const bool started = worker_.TrySpawn([this] { WorkerLoop(); });
    lock.lock();
    if (!started) {
      cannotStart_ = true;
      return false;
    }
    started_ = true;
  }
  Group& group = groups_.emplace_back();
  group.first = first;
  group.end = groupEnd;
  group.name = std::move(name);
  lock.unlock();
  changed_.notify_all();
  return true;
}

bool MergeAhead::Holds(std::int64_t first, std::int64_t groupEnd) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const Group& g : groups_) {
    if (g.first == first && g.end == groupEnd && !g.taken) return true;
  }
  return false;
}

std::string MergeAhead::Take(std::int64_t first, std::int64_t groupEnd) {
  std::unique_lock<std::mutex> lock(mutex_);
  for (Group& g : groups_) {
    if (g.first != first || g.end != groupEnd || g.taken) continue;
    changed_.wait(lock, [&g] { return g.done; });
    g.taken = true;
    if (g.error) std::rethrow_exception(g.error);
    return g.name;
  }
  ProgramError("a group not merged ahead was taken from the merge ahead");
}

void MergeAhead::WorkerLoop() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (std::size_t next = 0;; ++next) {
    changed_.wait(lock, [&] { return stop_ || next < groups_.size(); });
    if (stop_) return;
    // A deque keeps its elements in place while groups are added.
    Group& group = groups_[next];
    group.created = true;
    const std::int64_t first = group.first;
    const std::int64_t groupEnd = group.end;
    const std::string name = group.name;
    lock.unlock();
    std::exception_ptr error;
    try {
      merge_.MergeGroup(first, groupEnd, name, TKzFileMerge::GroupTarget::RunFile, specs_);
    } catch (...) {
      merge_.AbandonGroup();
      RemoveFile(name);  // tried again when the object goes
      error = std::current_exception();
    }
    lock.lock();
    group.done = true;
    group.error = error;
    if (error) {
      // The groups after it are MergeAll's, which meets this failure first.
      failed_ = true;
      groups_.erase(groups_.begin() + static_cast<std::ptrdiff_t>(next) + 1, groups_.end());
    }
    changed_.notify_all();
    if (error) return;
  }
}

void MergeAhead::Stop() noexcept {
  // The worker keeps each group's failure with the group and raises nothing itself.
  StopWorkerLoop(mutex_, changed_, stop_, worker_);
  // A group taken and renamed into the cascade has left its name.
  for (const Group& g : groups_) {
    if (!g.created || EntryTypeOf(g.name) == EntryType::None || RemoveFile(g.name)) continue;
    try {
      leftovers_.push_back(g.name);
    } catch (...) {
      // Out of memory: the name cannot even be noted.
    }
  }
}
