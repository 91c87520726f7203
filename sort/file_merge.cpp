#include "sort/file_merge.h"

#include <algorithm>
#include <memory>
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

std::string TKzFileMerge::TempFileName(std::int64_t n) const { return RunFileName(TempPath, n); }

void TKzFileMerge::NoteCreated(std::int64_t n) noexcept {
  // Merges on several threads begin their targets.
  std::int64_t end = createdEnd_.load();
  while (end < n + 1 && !createdEnd_.compare_exchange_weak(end, n + 1)) {
  }
}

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
  // The groups as the plan forms them; each target's size is the sum of its inputs'.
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
                            const TSortSpecs& specs, ResultPlace& result, CascadeScheduler* cascade) {
  lastError_.clear();
  rangeGroups_ = 0;
  aheadGroups_ = 0;
  Ways = MergeWidth(ways);
  mergedBytes_ = 0;
  cascadeBytes_ = OnProgress ? CascadeBytes(first, last) : 0;
  if (cascade != nullptr) return MergeCascade(finalName, last, specs, result, *cascade);
  // Nothing was merged while runs were read: no file is ever named after runs.
  std::vector<std::string> leftovers;
  CascadeScheduler own(*this, Ways, first, specs, leftovers, CascadeScheduler::WhileReading::LeaveGroups);
  return MergeCascade(finalName, last, specs, result, own);
}

bool TKzFileMerge::MergeCascade(const std::string& finalName, std::int64_t last, const TSortSpecs& specs,
                                ResultPlace& result, CascadeScheduler& cascade) {
  GroupFiles streamFiles;
  try {
    cascade.Fix(last);
    const std::size_t groups = cascade.Groups();
    for (std::size_t i = 0; i < groups; ++i) {
      const CascadeGroup group = cascade.Group(i);
      // The group that takes every file left is the last. A group merged into its runs' name is
      // taken as it is, the last one too: its result is then placed as a run file's would be.
      if (i + 1 == groups && !FinalStream.empty() && !cascade.NamedAfterRuns(i)) {
        EnterGroup(group.first, group.last, group.target, GroupTarget::Stream);
        MergeGroup(group.first, group.last, std::string(), GroupTarget::Stream, specs, streamFiles,
                   GroupShare{BufferMemory, Threads});
        aheadGroups_ = cascade.AheadGroups();
        result.Set(ResultPlace::Kind::Stream);
        return true;
      }
      EnterGroup(group.first, group.last, group.target, GroupTarget::RunFile);
      cascade.Take(i);
      aheadGroups_ = cascade.AheadGroups();
    }
  } catch (const EStreamError&) {
    streamFiles.Abandon();
    throw;
  } catch (const EInOutError& failed) {
    streamFiles.Abandon();
    lastError_ = failed.Message();
    return false;
  } catch (...) {
    streamFiles.Abandon();
    throw;
  }
  const std::string merged = TempFileName(cascade.ResultFile());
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

void TKzFileMerge::MergeGroup(std::int64_t first, std::int64_t groupEnd, const std::string& targetName,
                              GroupTarget into, const TSortSpecs& specs, GroupFiles& files, GroupShare share) {
  const int inputs = static_cast<int>(groupEnd - first + 1);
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
    MergeIntoStream(files, inputs, specs);
  } else {
    MergeIntoRunFile(files, inputs, opened, targetName, specs, share);
  }

  // The merged run is whole and closed: its inputs may go.
  for (int f = 0; f < inputs; ++f) {
    TKzFile& input = files.inputs[f];
    Check(input.Close(), input);
    Check(input.Delete(), input);
  }
}

void TKzFileMerge::MergeIntoRunFile(GroupFiles& files, int inputs, std::span<File* const> open,
                                    const std::string& targetName, const TSortSpecs& specs, GroupShare share) {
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
    MergeWhole(files, inputs, specs, output.TextFile->Writer());
  } else {
    MergeByRanges(plan, open, output.TextFile->SharedFile(), specs);
    ++rangeGroups_;
  }
  Check(output.Close(), output);
}

void TKzFileMerge::MergeIntoStream(GroupFiles& files, int inputs, const TSortSpecs& specs) {
  // A record too short for a field can only be the head of a run of one record (every other
  // record's key was built by the sort or the merge that wrote it): its key is built before the
  // stream is opened, so that it is reported without waiting for a reader of a FIFO, as when the
  // stream was opened only for the complete result.
  for (int f = 0; f < inputs; ++f) {
    if (files.inputs[f].Cursor.Pending()) files.inputs[f].Cursor.BuildKeyOnce(specs);
  }
  files.stream.Prepare(FinalStream, RecordLength, kRecordBufferSize);
  files.stream.OpenWrite(CreateMode::Replace);
  MergeWhole(files, inputs, specs, files.stream.Writer());
  files.stream.Close();
}

void TKzFileMerge::MergeWhole(GroupFiles& files, int inputs, const TSortSpecs& specs, RecordWriter& out) {
  std::array<RunCursor*, MaxMergeWays> cursors{};
  for (int f = 0; f < inputs; ++f) cursors[f] = &files.inputs[f].Cursor;
  MergeInto(std::span(cursors.data(), static_cast<std::size_t>(inputs)), specs, out);
}

void TKzFileMerge::MergeByRanges(const KeyRangePlan& plan, std::span<File* const> inputs, File& target,
                                 const TSortSpecs& specs) {
  std::vector<RangeMergeTask> tasks;
  tasks.reserve(plan.Ranges());
  for (std::size_t r = 0; r < plan.Ranges(); ++r) tasks.emplace_back(plan, r, inputs, target, RecordLength, specs);
  TaskGroup group;
  for (RangeMergeTask& task : tasks) group.Spawn([&task] { task.Run(); });
  group.Wait();
}

void TKzFileMerge::GroupFiles::Abandon() noexcept {
  for (TKzFile& input : inputs) input.Abandon();
  output.Abandon();
  stream.Abandon();
}

void TKzFileMerge::DoProgress(const ProgressLine& line) const {
  if (OnProgress) OnProgress(line);
}

// ---- The scheduler

CascadeScheduler::CascadeScheduler(TKzFileMerge& merge, std::int32_t ways, std::int64_t firstRun,
                                   const TSortSpecs& specs, std::vector<std::string>& leftovers,
                                   WhileReading reading)
    : merge_(merge),
      ways_(MergeWidth(ways)),
      specs_(specs),
      leftovers_(leftovers),
      reading_(reading),
      plan_(ways_, firstRun) {}

CascadeScheduler::~CascadeScheduler() { Stop(); }

std::uint64_t CascadeScheduler::MemoryNeeded(std::int32_t ways) {
  return RunFilesMemory(static_cast<std::uint64_t>(ways), kRecordBufferSize, RecordWriter::kDefaultStageSize);
}

void CascadeScheduler::RunsWritten(std::int64_t runs) {
  std::unique_lock<std::mutex> lock(mutex_);
  const std::size_t known = plan_.Size();
  plan_.RunsWritten(runs);
  slots_.resize(plan_.Size());
  for (std::size_t i = known; i < plan_.Size(); ++i) {
    // Only a name nothing holds is taken: what holds it is left alone.
    slots_[i].namedAfterRuns = reading_ == WhileReading::MergeGroups &&
                               EntryTypeOf(AheadFileName(merge_.TempPath, plan_[i].first, plan_[i].last)) ==
                                   EntryType::None;
  }
  Pump(lock);
}

void CascadeScheduler::Fix(std::int64_t lastRun) {
  std::unique_lock<std::mutex> lock(mutex_);
  plan_.Fix(lastRun);
  slots_.resize(plan_.Size());
  Pump(lock);
}

std::size_t CascadeScheduler::Groups() {
  std::lock_guard<std::mutex> lock(mutex_);
  return plan_.Size();
}

CascadeGroup CascadeScheduler::Group(std::size_t i) {
  std::lock_guard<std::mutex> lock(mutex_);
  return plan_[i];
}

std::int64_t CascadeScheduler::ResultFile() {
  std::lock_guard<std::mutex> lock(mutex_);
  return plan_.ResultFile();
}

bool CascadeScheduler::NamedAfterRuns(std::size_t i) {
  std::lock_guard<std::mutex> lock(mutex_);
  return slots_[i].namedAfterRuns;
}

std::int64_t CascadeScheduler::AheadGroups() {
  std::lock_guard<std::mutex> lock(mutex_);
  return aheadTaken_;
}

unsigned CascadeScheduler::MostMergesAtOnce() {
  std::lock_guard<std::mutex> lock(mutex_);
  return mostMerging_;
}

std::uint64_t CascadeScheduler::MostMemoryHeld() {
  std::lock_guard<std::mutex> lock(mutex_);
  return mostHeld_;
}

std::string CascadeScheduler::FileName(std::size_t i) const {
  const CascadeGroup& group = plan_[i];
  return slots_[i].namedAfterRuns ? AheadFileName(merge_.TempPath, group.first, group.last)
                                  : merge_.TempFileName(group.target);
}

std::uint64_t CascadeScheduler::WholeMemory(std::size_t i) const {
  return MemoryNeeded(static_cast<std::int32_t>(plan_[i].last - plan_[i].first + 1));
}

std::vector<std::size_t> CascadeScheduler::Startable() const {
  std::vector<std::size_t> ready;
  if (!plan_.Fixed()) {
    // Beside the reading: groups of runs only, each into its runs' name.
    for (std::size_t i = 0; i < plan_.Size(); ++i) {
      if (plan_[i].state == GroupState::Ready && slots_[i].namedAfterRuns) ready.push_back(i);
    }
    return ready;
  }
  // On one CPU a group beside the walk's only takes turns with it. The group the walk stands at
  // is its own, and so is the last, which may go into a stream.
  if (merge_.Threads < 2) return ready;
  for (std::size_t i = turn_; i < plan_.Size(); ++i) {
    if (i != turn_ && !plan_.IsLast(i) && plan_[i].state == GroupState::Ready) ready.push_back(i);
  }
  return ready;
}

GroupShare CascadeScheduler::TurnShare(std::size_t i) const {
  if (!plan_.Fixed()) return GroupShare{};
  const std::size_t others = Startable().size();
  if (running_ == 0 && others == 0) return GroupShare{merge_.BufferMemory, merge_.Threads};
  // What is free, shared with the groups that may start beside it.
  const std::uint64_t free = merge_.BufferMemory > held_ ? merge_.BufferMemory - held_ : 0;
  const std::uint64_t part = free / (others + 1);
  const std::uint64_t whole = WholeMemory(i);
  return GroupShare{part > whole ? part - whole : 0, std::max(1u, FreeThreads() / static_cast<unsigned>(others + 1))};
}

unsigned CascadeScheduler::FreeThreads() const {
  return merge_.Threads > heldThreads_ ? merge_.Threads - heldThreads_ : 0;
}

CascadeScheduler::Job CascadeScheduler::Claim(std::size_t i, GroupShare share) {
  plan_.Set(i, GroupState::Merging);
  Slot& slot = slots_[i];
  slot.held = WholeMemory(i) + share.rangeMemory;
  if (slot.namedAfterRuns) slot.created = true;
  held_ += slot.held;
  slot.threads = std::max(1u, share.threads);
  heldThreads_ += slot.threads;
  ++merging_;
  mostMerging_ = std::max(mostMerging_, merging_);
  mostHeld_ = std::max(mostHeld_, held_);
  return Job{i, plan_[i], FileName(i), slot.namedAfterRuns, share};
}

void CascadeScheduler::Release(std::size_t i) {
  held_ -= slots_[i].held;
  slots_[i].held = 0;
  heldThreads_ -= slots_[i].threads;
  slots_[i].threads = 0;
  --merging_;
}

std::exception_ptr CascadeScheduler::Run(const Job& job) noexcept {
  // Its name is the job's from here on: a create that fails has removed any old file of it.
  if (!job.namedAfterRuns) merge_.NoteCreated(job.group.target);
  std::unique_ptr<TKzFileMerge::GroupFiles> files;
  try {
    files = std::make_unique<TKzFileMerge::GroupFiles>();
    merge_.MergeGroup(job.group.first, job.group.last, job.name, TKzFileMerge::GroupTarget::RunFile, specs_, *files,
                      job.share);
    return nullptr;
  } catch (...) {
    if (files) files->Abandon();
    // A numbered target goes with the job's files; one named after runs is tried again when
    // the scheduler goes.
    if (job.namedAfterRuns) RemoveFile(job.name);
    return std::current_exception();
  }
}

void CascadeScheduler::Finish(std::size_t i, std::exception_ptr error) {
  Release(i);
  if (error) {
    slots_[i].error = error;
    failed_ = true;
    plan_.Set(i, GroupState::Failed);
  } else {
    plan_.Set(i, slots_[i].namedAfterRuns ? GroupState::Done : GroupState::Numbered);
  }
  changed_.notify_all();
}

void CascadeScheduler::Pump(std::unique_lock<std::mutex>& lock) {
  for (;;) {
    if (stop_ || failed_) return;
    if (!plan_.Fixed() && (reading_ == WhileReading::LeaveGroups || running_ > 0)) return;
    const std::vector<std::size_t> ready = Startable();
    if (ready.empty()) return;
    const std::size_t i = ready.front();
    GroupShare share;  // beside the reading: whole
    if (plan_.Fixed()) {
      // What is free, shared with the groups after it that may start too.
      const std::uint64_t free = merge_.BufferMemory > held_ ? merge_.BufferMemory - held_ : 0;
      const std::uint64_t part = free / ready.size();
      const std::uint64_t whole = WholeMemory(i);
      if (FreeThreads() == 0 || part < whole) return;
      share = GroupShare{part - whole, std::max(1u, FreeThreads() / static_cast<unsigned>(ready.size()))};
    }
    // A claim whose thread does not start was never a merge running.
    const unsigned mostMerging = mostMerging_;
    const std::uint64_t mostHeld = mostHeld_;
    const Job job = Claim(i, share);
    ++running_;
    // Started without the lock, which the thread takes when its merge is done.
    lock.unlock();
    const bool started = workers_.TrySpawn([this, job] {
      const std::exception_ptr error = Run(job);
      std::unique_lock<std::mutex> done(mutex_);
      --running_;
      Finish(job.index, error);
      try {
        Pump(done);
      } catch (...) {
        // Out of memory: what did not start is left to the walk.
      }
    });
    lock.lock();
    if (!started) {
      --running_;
      Release(i);
      mostMerging_ = std::max(mostMerging, merging_);
      mostHeld_ = std::max(mostHeld, held_);
      slots_[i].created = false;
      plan_.Set(i, GroupState::Ready);
      // It waits for a thread that comes free, or for its turn.
      changed_.notify_all();
      return;
    }
    if (!plan_.Fixed()) return;  // one at a time beside the reading
  }
}

void CascadeScheduler::Take(std::size_t i) {
  std::unique_lock<std::mutex> lock(mutex_);
  turn_ = i;
  for (;;) {
    Slot& slot = slots_[i];
    switch (plan_[i].state) {
      case GroupState::Numbered:
        turn_ = i + 1;
        Pump(lock);
        return;
      case GroupState::Failed:
        std::rethrow_exception(slot.error);
      case GroupState::Done: {
        const std::string merged = FileName(i);
        const std::string targetName = merge_.TempFileName(plan_[i].target);
        std::string reason;
        if (RenameReplacing(merged, targetName, &reason) != RenameResult::Done) {
          RemoveFile(merged);  // tried again when the scheduler goes
          plan_.Set(i, GroupState::Failed);
          failed_ = true;
          RaiseInOutError("cannot rename " + merged + " to " + targetName + ": " + LowerFirst(reason));
        }
        ++aheadTaken_;
        plan_.Set(i, GroupState::Numbered);
        break;
      }
      case GroupState::Merging:
        Pump(lock);
        if (plan_[i].state == GroupState::Merging) changed_.wait(lock);
        break;
      case GroupState::Ready: {
        const Job job = Claim(i, TurnShare(i));
        Pump(lock);
        lock.unlock();
        const std::exception_ptr error = Run(job);
        lock.lock();
        Finish(i, error);
        if (error) std::rethrow_exception(error);
        break;
      }
      case GroupState::Waiting:
        ProgramError("the cascade's walk reached a group whose files are not there");
    }
  }
}

void CascadeScheduler::Stop() noexcept {
  // The threads keep each group's failure with the group and raise nothing themselves.
  StopWorkerLoop(mutex_, changed_, stop_, workers_);
  // A group taken and renamed into the cascade has left its name.
  for (std::size_t i = 0; i < slots_.size(); ++i) {
    if (!slots_[i].created) continue;
    const std::string name = AheadFileName(merge_.TempPath, plan_[i].first, plan_[i].last);
    if (EntryTypeOf(name) == EntryType::None || RemoveFile(name)) continue;
    try {
      leftovers_.push_back(name);
    } catch (...) {
      // Out of memory: the name cannot even be noted.
    }
  }
}
