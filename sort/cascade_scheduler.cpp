#include "sort/cascade_scheduler.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <utility>

#include "platform/errors.h"
#include "platform/file_system.h"
#include "platform/thread_tick.h"
#include "sort/temp_names.h"

namespace {

std::string LowerFirst(std::string text) {
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] + 32);
  return text;
}

CascadeRules WithStream(CascadeRules rules, bool stream) {
  rules.ways = MergeWidth(rules.ways);
  rules.finalStream = stream;
  return rules;
}

std::string GroupLine(const CascadeGroup& group) {
  return "Merging files " + std::to_string(group.first) + " - " + std::to_string(group.last) + " into " +
         std::to_string(group.target);
}

}  // namespace

CascadeScheduler::CascadeScheduler(TKzFileMerge& merge, CascadeRules rules, const TSortSpecs& specs,
                                   std::vector<std::string>& leftovers, std::string finalStream)
    : merge_(merge),
      specs_(specs),
      leftovers_(leftovers),
      finalStream_(std::move(finalStream)),
      plan_(WithStream(rules, !finalStream_.empty())) {}

CascadeScheduler::~CascadeScheduler() { Stop(); }

void CascadeScheduler::RunWritten(std::uint64_t bytes, std::uint64_t memory) {
  std::unique_lock<std::mutex> lock(mutex_);
  const std::optional<std::size_t> formed = plan_.RunWritten(bytes, memory);
  // Only a name nothing holds is taken: what holds it is left alone.
  if (formed && plan_.MergesWhileReading() &&
      EntryTypeOf(AheadFileName(merge_.TempPath, plan_[*formed].first, plan_[*formed].last)) == EntryType::None) {
    plan_.NameAfterRuns(*formed);
  }
  Pump(lock);
}

bool CascadeScheduler::MergeAll(const std::string& finalName, std::int64_t lastRun, ResultPlace& result) {
  lastError_.clear();
  merge_.ForgetRangeGroups();
  std::int64_t resultFile = 0;
  // The walk's thread keeps drawing while it merges a group itself, as while it waits for one.
  std::optional<ThreadTick> tick;
  if (OnWait) tick.emplace(OnWait, kWaitTick);
  try {
    std::size_t groups = 0;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      plan_.Fix(lastRun);
      groups = plan_.Size();
      resultFile = plan_.ResultFile();
      Pump(lock);
    }
    for (std::size_t i = 0; i < groups; ++i) {
      std::unique_lock<std::mutex> lock(mutex_);
      const CascadeGroup group = plan_[i];
      const bool stream = plan_.IntoStream(i);
      // The bytes merged so far: the groups before this one, and what groups merged ahead or beside
      // it have written.
      const std::uint64_t done = std::max(plan_.BytesBefore(i), written_.load(std::memory_order_relaxed));
      const ProgressLine line(GroupLine(group), ProgressLine::Kind::MergeGroup, done, plan_.AllBytes());
      lock.unlock();
      if (OnProgress) OnProgress(line);
      // The name is the job's from here on, whoever makes the file.
      if (!stream) merge_.NoteCreated(group.target);
      Take(i);
      if (stream) {
        result.Set(ResultPlace::Kind::Stream);
        return true;
      }
    }
  } catch (const EStreamError&) {
    throw;
  } catch (const EInOutError& failed) {
    lastError_ = failed.Message();
    return false;
  }
  const std::string merged = merge_.TempFileName(resultFile);
  std::string reason;
  if (RenameNoReplace(merged, finalName, &reason)) {
    result.Set(ResultPlace::Kind::FinalName, finalName);
    return true;
  }
  lastError_ = "cannot rename " + merged + " to " + finalName + ": " + LowerFirst(reason);
  return false;
}

void CascadeScheduler::Take(std::size_t i) {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    const TurnMove move = plan_.Turn(i);
    switch (move.kind) {
      case TurnMove::Kind::Next:
        Pump(lock);
        return;
      case TurnMove::Kind::Raise:
        std::rethrow_exception(move.error);
      case TurnMove::Kind::Rename: {
        const std::string merged = AheadFileName(merge_.TempPath, plan_[i].first, plan_[i].last);
        const std::string targetName = merge_.TempFileName(plan_[i].target);
        std::string reason;
        std::exception_ptr error;
        if (RenameReplacing(merged, targetName, &reason) != RenameResult::Done) {
          RemoveFile(merged);  // tried again when the scheduler goes
          try {
            RaiseInOutError("cannot rename " + merged + " to " + targetName + ": " + LowerFirst(reason));
          } catch (...) {
            error = std::current_exception();
          }
        }
        plan_.Renamed(i, error);
        break;
      }
      case TurnMove::Kind::Wait:
        Pump(lock);
        if (changed_.wait_for(lock, kWaitTick) == std::cv_status::timeout && OnWait) {
          lock.unlock();
          OnWait();
          lock.lock();
        }
        break;
      case TurnMove::Kind::Merge: {
        const Job job = JobOf(i, move.share);
        plan_.Claim(i, move.share);
        Pump(lock);
        lock.unlock();
        const std::exception_ptr error = Run(job);
        lock.lock();
        plan_.Finished(i, error);
        changed_.notify_all();
        break;
      }
    }
  }
}

CascadeScheduler::Job CascadeScheduler::JobOf(std::size_t i, GroupShare share) const {
  const CascadeGroup& group = plan_[i];
  Job job{i, group.first, group.last, group.target, {}, TKzFileMerge::GroupTarget::RunFile, group.namedAfterRuns, share};
  if (group.namedAfterRuns) {
    job.name = AheadFileName(merge_.TempPath, group.first, group.last);
  } else if (plan_.IntoStream(i)) {
    job.name = finalStream_;
    job.into = TKzFileMerge::GroupTarget::Stream;
  } else {
    job.name = merge_.TempFileName(group.target);
  }
  return job;
}

std::exception_ptr CascadeScheduler::Run(const Job& job) noexcept {
  // Its name is the job's from here on: a create that fails has removed any old file of it.
  if (job.into == TKzFileMerge::GroupTarget::RunFile && !job.namedAfterRuns) merge_.NoteCreated(job.target);
  std::unique_ptr<TKzFileMerge::GroupFiles> files;
  try {
    files = std::make_unique<TKzFileMerge::GroupFiles>();
    merge_.MergeGroup(job.first, job.last, job.name, job.into, specs_, *files, job.share, &written_);
    return nullptr;
  } catch (...) {
    if (files) files->Abandon();
    // A numbered target goes with the job's files; one named after runs is tried again when the
    // scheduler goes.
    if (job.namedAfterRuns) RemoveFile(job.name);
    return std::current_exception();
  }
}

void CascadeScheduler::Pump(std::unique_lock<std::mutex>& lock) {
  (void)lock;
  while (const std::optional<CascadeStart> start = plan_.NextBeside()) {
    const Job job = JobOf(start->group, start->share);
    // Started under the lock: the merge may begin at once, but its end waits for the claim.
    if (!workers_.TrySpawn([this, job] { RunBeside(job); })) return;
    plan_.Claim(start->group, start->share);
  }
}

void CascadeScheduler::RunBeside(const Job& job) noexcept {
  const std::exception_ptr error = Run(job);
  std::unique_lock<std::mutex> lock(mutex_);
  plan_.Finished(job.index, error);
  changed_.notify_all();
  try {
    Pump(lock);
  } catch (...) {
    // Out of memory: what did not start is left to the walk.
  }
}

void CascadeScheduler::Stop() noexcept {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    plan_.Stop();
  }
  try {
    workers_.Wait();
  } catch (...) {
    // The threads keep each group's failure with the group and raise nothing themselves.
  }
  // A group taken and renamed into the cascade has left its name.
  for (std::size_t i = 0; i < plan_.Size(); ++i) {
    if (!plan_[i].runsNameUsed) continue;
    const std::string name = AheadFileName(merge_.TempPath, plan_[i].first, plan_[i].last);
    if (EntryTypeOf(name) == EntryType::None || RemoveFile(name)) continue;
    try {
      leftovers_.push_back(name);
    } catch (...) {
      // Out of memory: the name cannot even be noted.
    }
  }
}

std::size_t CascadeScheduler::Groups() {
  std::lock_guard<std::mutex> lock(mutex_);
  return plan_.Size();
}

CascadeGroup CascadeScheduler::Group(std::size_t i) {
  std::lock_guard<std::mutex> lock(mutex_);
  return plan_[i];
}

std::int64_t CascadeScheduler::AheadGroups() {
  std::lock_guard<std::mutex> lock(mutex_);
  return plan_.AheadGroups();
}

unsigned CascadeScheduler::MostMergesAtOnce() {
  std::lock_guard<std::mutex> lock(mutex_);
  return plan_.MostMergesAtOnce();
}

std::uint64_t CascadeScheduler::MostMemoryHeld() {
  std::lock_guard<std::mutex> lock(mutex_);
  return plan_.MostMemoryHeld();
}
