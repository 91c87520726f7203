// The merge of one group of numbered run files, whole or by key ranges, into a run file or a
// stream. Which group goes when, and with what share, is decided elsewhere: a group comes here as
// its files, its target's name and kind, and its share.
//
// A group is merged by one loop (MergeInto) over one cursor per input file. Whether that loop
// runs once over the whole group or once per key range, the ranges on threads of their own, is
// decided once per group, after the inputs are open and before the target exists; the chosen
// schedule then runs to its end. By key ranges, the ranges fill the blocks of the target's one
// writer (records/target_writer.h), which the calling thread writes: at each range's offset into a
// run file, whose room is set aside first, or range after range into a stream. Inside, every
// failure is an exception: a failed file operation (open, create, reserve, read, write, close,
// delete) is an EInOutError with "the step and the file".
//
// Into a stream, the writes stay on the calling thread: a stream takes its bytes in order, and only
// the main thread is woken by an interrupt from a write that waits for a reader. The threads ahead
// of the range being written merge ranges of their own into the blocks the group's share leaves. A
// failure of the stream itself (its open, a write, its close, a reader gone: an EStreamError)
// passes to the caller as it is, as when the stream was given a copy of the merged result.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <span>
#include <string>

#include "cmdline/sort_parser.h"
#include "records/target_writer.h"
#include "sort/group_share.h"
#include "sort/key_ranges.h"
#include "sort/keys.h"
#include "sort/run_file_handle.h"

class TKzFileMerge {
 public:
  std::int32_t RecordLength = 0;
  std::string TempPath;
  // Groups holding at least this many bytes are merged by key ranges on several threads. At
  // 16 MiB a group's ranges are large enough that the threads' start and the cut keys' search
  // cost little against the merge itself (not tuned further).
  std::int64_t ParallelMinimum = std::int64_t{16} << 20;
  // Key ranges per group when set (tests, so that ranges run on any machine and budget); 0 lets
  // the group's share decide. A group merged with no CPUs in its share is merged whole all the same.
  unsigned RangeCount = 0;

  enum class GroupTarget { RunFile, Stream };
  // The open files of one group's merge: its inputs in file-number order (inputs[0] holds its
  // lowest-numbered file) and its target. Each merge running has its own.
  struct GroupFiles {
    std::array<TKzFile, MaxMergeWays> inputs;
    TKzFile output;
    TKzTextFile stream;
    void Abandon() noexcept;
  };

  TKzFileMerge() = default;
  TKzFileMerge(const TKzFileMerge&) = delete;
  TKzFileMerge& operator=(const TKzFileMerge&) = delete;

  void SetRecordLength(std::int32_t n) { RecordLength = n; }
  // The name of run file n.
  std::string TempFileName(std::int64_t n) const;

  // Merges run files first..last into target, a new run file or the stream of that name (into),
  // and deletes them, with files for its open files, adding the bytes it writes to written as it
  // goes, from every thread (none when null); the one decision between a whole merge and
  // key ranges is made here, by share, whose memory the ranges' buffers keep within (fewer of them
  // run where their buffers would take more, and none below two). Raises EInOutError for a failed
  // step, the files then left to the caller to abandon; other errors pass through. Merges of other
  // groups may run beside it, each with files of its own.
  void MergeGroup(std::int64_t first, std::int64_t last, const std::string& target, GroupTarget into,
                  const TSortSpecs& specs, GroupFiles& files, GroupShare share,
                  std::atomic<std::uint64_t>* written = nullptr);

  // The run numbers of the job: one past the highest run file created or begun (NoteCreated)
  // since ForgetCreated; all below it are the job's own.
  std::int64_t CreatedEnd() const noexcept { return createdEnd_.load(); }
  void NoteCreated(std::int64_t n) noexcept;
  void ForgetCreated() noexcept { createdEnd_ = 0; }
  // How many groups were merged by key ranges since ForgetRangeGroups.
  std::int64_t RangeGroups() const noexcept { return rangeGroups_.load(); }
  void ForgetRangeGroups() noexcept { rangeGroups_ = 0; }

 private:
  // The threads a group's key ranges run on with share: 1, the group merged whole, when it has none.
  unsigned RangeThreads(int inputs, GroupShare share) const;
  // How a group goes into a stream: on threads, with blocks for them, by ranges (fewer than two:
  // whole, on the calling thread).
  struct StreamSchedule {
    unsigned threads = 1;
    std::size_t blocks = 0;
    std::size_t ranges = 0;
  };
  StreamSchedule StreamScheduleOf(int inputs, std::int64_t bytes, GroupShare share) const;
  // bytes: the inputs' bytes, which the target will hold.
  void MergeIntoRunFile(GroupFiles& files, int inputs, std::span<File* const> open, std::int64_t bytes,
                        const std::string& targetName, const TSortSpecs& specs, GroupShare share,
                        std::atomic<std::uint64_t>* written);
  void MergeWhole(GroupFiles& files, int inputs, const TSortSpecs& specs, RecordWriter& out,
                  std::atomic<std::uint64_t>* written);
  void MergeIntoStream(GroupFiles& files, int inputs, std::span<File* const> open, std::int64_t bytes,
                       const std::string& stream, const TSortSpecs& specs, GroupShare share,
                       std::atomic<std::uint64_t>* written);
  void MergeByRanges(const KeyRangePlan& plan, std::span<File* const> inputs, TargetWriter& target, unsigned threads,
                     const TSortSpecs& specs, std::atomic<std::uint64_t>* written);

  std::atomic<std::int64_t> createdEnd_{0};
  std::atomic<std::int64_t> rangeGroups_{0};
};
