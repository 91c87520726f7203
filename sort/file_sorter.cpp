#include "sort/file_sorter.h"

#include <algorithm>
#include <limits>
#include <memory>
#include <optional>

#include "platform/console.h"
#include "platform/errors.h"
#include "platform/directory_lock.h"
#include "platform/file_system.h"
#include "platform/interrupt.h"
#include "platform/locale.h"
#include "platform/prefetch.h"
#include "records/record_writer.h"
#include "records/run_file.h"
#include "records/target_writer.h"
#include "records/text_file.h"
#include "sort/output_placement.h"
#include "sort/quicksort.h"
#include "sort/run_fill.h"
#include "sort/temp_names.h"

namespace {

// The stretches of a sorted run fill blocks of this size for the run file's one writer: a quarter
// of a file's usual staging areas, so that eight stretches take little more memory than one file
// (not tuned).
constexpr std::size_t kRunSliceStage = std::size_t{1} << 18;
// Runs of fewer records are written by one writer: a stretch's thread costs about as much as
// writing a few thousand records (not tuned).
constexpr std::size_t kRunSliceMinimum = 65536;
// More pieces of the input read side by side than this gain little: reading is then bound by
// copying the bytes (not tuned further).
constexpr unsigned kMostReadPieces = 16;
// The pieces are read twice, once to count and once to copy: on fewer CPUs than this the second
// pass costs more than they give beside the groups merged ahead (1 GiB on two CPUs, medians of 5:
// 4.20 s in pieces, 3.93 s one by one).
constexpr unsigned kLeastReadPieces = 4;

}  // namespace

TKzFileSorter::TKzFileSorter() = default;

void TKzFileSorter::Progress(const ProgressLine& line) const {
  if (OnProgress) OnProgress(line);
}

void TKzFileSorter::ConsoleProgress(const ProgressLine& line) { ConsoleWriteLine(line.text); }

void TKzFileSorter::Execute(const std::string& commandLine) {
  KeptResult.clear();
  UndeletedFiles.clear();
  StrayFiles.clear();
  leftovers_.clear();
  Run(commandLine);
}

void TKzFileSorter::Run(const std::string& commandLine) {
  const ThreadPool threads(Threads);
  RecordList.Clear();
  HeaderList.Clear();
  MemoryUsed = 0;
  RunCount = 0;
  Merge.ForgetCreated();
  aheadGroups_ = 0;
  result_ = ResultPlace();

  Parser.Parse(commandLine);
  CheckSortFields(Parser.SortSpecs);

  Merge.TempPath = Parser.TempPath;
  if (Parser.Quiet) {
    OnProgress = nullptr;
    OnProgressTick = nullptr;
  }
  Merge.SetRecordLength(Parser.RecordLength);

  if (Parser.InputFile != StandardStreamName && !FileExists(Parser.InputFile)) {
    RaiseError("File " + Parser.InputFile + " not found");
  }
  CheckJobFiles({Parser.InputFile, Parser.OutputFile, Parser.IgnoreDuplicates ? Parser.DupFile : std::string(),
                 Parser.TempPath});

  // The one decision between the two ways of the result to a stream output (standard output, a
  // FIFO, a device), made before anything is opened: without a header or duplicate pass, both of
  // which read the merged result, the last merge group writes into the stream itself; with one,
  // and for a job of a single run (no merge group), the stream gets a copy of the merged result.
  // Either way the stream never keeps a result after a failure.
  const std::optional<std::string> stream = StreamOutputPath(Parser.OutputFile);
  finalStream_ = stream && Parser.HeaderLines == 0 && !Parser.IgnoreDuplicates ? *stream : std::string();

  // One run at a time in a temporary directory, from before its first file there until its last
  // is gone: the temporary files of two jobs share their names.
  const std::string shownPath = Parser.TempPath.empty() ? "the current directory" : Parser.TempPath;
  // A quiet job still says that it waits, or it would look hung.
  // Results that runs which died left beside the files this one replaces: removed where nobody
  // claims them, named where that cannot be told.
  for (const std::string& name : {Parser.OutputFile, Parser.IgnoreDuplicates ? Parser.DupFile : std::string()}) {
    if (name.empty()) continue;
    for (const std::string& stray : RemoveUnclaimedResults(name)) StrayFiles.push_back(stray);
  }

  DirectoryLock lock = DirectoryLock::Acquire(Parser.TempPath + kLockFileName, [&] {
    const std::string waiting = "Waiting for another Mirdax run using " + shownPath + "...";
    if (!Parser.Quiet) {
      Progress(waiting);
    } else if (OnQuietWait) {
      OnQuietWait(waiting);
    }
  });
  // Under the lock, before the input is opened: from here on, a file under the final name is this
  // run's own.
  const std::string finalName = FinalResultName(Parser.TempPath);
  // The lock goes after the cleanup, on every way out; a lock file that stays is named with the
  // run's files that stay.
  const auto release = [&]() noexcept {
    std::string reason;
    if (lock.Release(&reason)) return;
    try {
      UndeletedFiles.push_back("Cannot delete file \"" + Parser.TempPath + kLockFileName + "\": " + reason);
    } catch (...) {
      // Out of memory: the failure cannot even be noted.
    }
  };
  try {
    CheckNoLeftoverResult(finalName);
    try {
      SortAndPlace();
    } catch (...) {
      RemoveOwnFiles();
      throw;
    }
  } catch (...) {
    release();
    throw;
  }
  release();
}

// What a job that did not finish leaves: none of the run files it created (numbered from 0 on,
// runs first, then the merge's targets), and a merged result only when it is complete and holds
// exactly what the output would have held, since it is then the one copy of the sorted output:
// under the final name when it is placed as it is, or beside the output. A result in a stream is
// never given twice.
void TKzFileSorter::RemoveOwnFiles() noexcept {
  const auto remove = [this](const std::string& name) {
    std::string reason;
    // A directory under a run's name is none of the run's files: a create there failed.
    if (!FileExists(name) || RemoveFile(name, &reason)) return;
    try {
      UndeletedFiles.push_back("Cannot delete file \"" + name + "\": " + reason);
    } catch (...) {
      // Out of memory: the failure cannot even be noted.
    }
  };
  for (std::int64_t n = 0; n < Merge.CreatedEnd(); ++n) remove(Merge.TempFileName(n));
  for (const std::string& name : leftovers_) remove(name);
  const bool keep = result_.kind == ResultPlace::Kind::BesideOutput ||
                    (result_.kind == ResultPlace::Kind::FinalName && !HasFinalPass());
  if (keep && FileExists(result_.path)) KeptResult = result_.path;
  const std::string finalName = FinalResultName(Parser.TempPath);
  if (KeptResult != finalName) remove(finalName);
}

void TKzFileSorter::SortAndPlace() {
  const TSortSpecs& specs = Parser.SortSpecs;
  const std::string finalName = FinalResultName(Parser.TempPath);
  // An input without a known size (standard input, a pipe, a FIFO, a process substitution, a
  // device, a file whose size reads as 0) is read in order to its end; its records are the same
  // as those of a file holding the same bytes.
  const ReadMode inputMode =
      Parser.InputFile != StandardStreamName && IsSizedFile(Parser.InputFile) ? ReadMode::Positioned : ReadMode::Sequential;
  auto input = std::make_unique<TKzTextFile>();
  input->Prepare(Parser.InputFile, Parser.RecordLength, kRecordBufferSize);
  input->OpenRead(EofMarkRule::Skip, inputMode);
  readBytes_ = 0;
  inputBytes_ = 0;
  if (inputMode == ReadMode::Positioned) {
    inputBytes_ = static_cast<std::uint64_t>(std::max<std::int64_t>(input->SharedFile().Size(), 0));
    ReserveRunMemory(inputBytes_);
  } else {
    ReserveRunMemory(std::nullopt);
  }

  Progress("Maximum memory used: " + FormatThousands(Parser.MemoryLimit) + " bytes");
  Progress("Reading...");

  for (std::int32_t i = 0; i < Parser.HeaderLines && !input->Eof(); ++i) HeaderList.Add(input->ReadRecord());

  RunFillSettings fillSettings;
  fillSettings.budget = Parser.MemoryLimit;
  fillSettings.recordLength = Parser.RecordLength;
  fillSettings.markRule = EofMarkRule::Skip;
  fillSettings.ignoreBlank = Parser.IgnoreBlank;
  fillSettings.reporting = static_cast<bool>(OnProgress);
  fillSettings.pieces = ReadPieces != 0                ? ReadPieces
                        : Threads >= kLeastReadPieces ? std::min(Threads, kMostReadPieces)
                                                      : 1;
  fillSettings.pieceSize = ReadPieceSize;

  // One scheduler for the cascade, from the first run to the last group. Each run that completes
  // a group of run files only lets that group be merged at once, where the job merges while it
  // reads: the budget's margin, less what the reading holds beside the run, holds those merges'
  // buffers (the plan shares it).
  CascadeRules rules;
  rules.ways = MergeWidth(Parser.MergeWays);
  rules.bufferMemory = Parser.MemoryLimit;
  rules.threads = Threads;
  if (Merging != MergeStart::Ahead) {
    rules.readingRoom = CascadePlan::ReadingRoom(Parser.MemoryLimit, ReadingMemory(inputMode, fillSettings));
  }
  rules.mergeWhileReading =
      Merging == MergeStart::Ahead || (Merging == MergeStart::Decided && CascadePlan::RoomBesideReading(rules));
  CascadeScheduler cascade(Merge, rules, specs, leftovers_, finalStream_);
  cascade.OnProgress = OnProgress;
  // While a group merges, the status line moves with the bytes every merge has written.
  if (OnProgressTick) cascade.OnWait = [this, &cascade] { OnProgressTick(cascade.MergedBytes()); };
  auto writeRun = [&] {
    const std::uint64_t memory = RecordList.Bytes() + RecordList.Count() * sizeof(SortEntry);
    cascade.RunWritten(WriteRun(), memory);
  };

  const bool reporting = fillSettings.reporting;
  const auto reportRead = [this](std::int64_t count, std::int64_t consumed) {
    readBytes_ = static_cast<std::uint64_t>(consumed);
    OnProgress(ProgressLine(ReadCountMessage(count), ProgressLine::Kind::ReadCount, readBytes_, inputBytes_));
  };
  RunFill fill(RecordList, MemoryUsed, fillSettings, reportRead, writeRun);
  fill.ReadRest(*input, inputMode, static_cast<std::int64_t>(HeaderList.Count()));
  readBytes_ = static_cast<std::uint64_t>(fill.Consumed());
  input->Close();
  input.reset();

  const std::int64_t readCount = fill.ReadCount();
  if (reporting && readCount != fill.LastReported()) reportRead(readCount, fill.Consumed());
  const std::uint64_t storedCount = fill.StoredCount();
  if (!RecordList.Empty() || RunCount == 0) writeRun();
  // The merge holds records only in its files' buffers: the memory of the runs is free for it.
  RecordList.Release();

  Progress("Begin " + std::to_string(Parser.MergeWays) + "-way merging files 0-" + std::to_string(RunCount - 1) +
           "...");
  bool merged = false;
  try {
    merged = cascade.MergeAll(finalName, RunCount - 1, result_);
  } catch (...) {
    aheadGroups_ = cascade.AheadGroups();
    throw;
  }
  aheadGroups_ = cascade.AheadGroups();
  if (!merged) RaiseInOutError("Merge failed: " + cascade.LastError());

  std::uint64_t written = storedCount;
  if (result_.kind == ResultPlace::Kind::FinalName) {
    if (HasFinalPass()) {
      FinishOutput(finalName, written);
    } else {
      PlaceResult(finalName, Parser.OutputFile, result_);
    }
  }
  if (OnProgress) OnProgress(std::to_string(written) + " record(s) written.");
}

// A run ends at the first record that takes its count past the budget, so it holds at most one
// record per kRecordBudgetOverhead bytes of budget, and at most the budget and one record's bytes;
// no more than the input has in either case. Reserved at once, the run's memory never moves or
// doubles. An input whose size is not known is taken as larger than the budget.
void TKzFileSorter::ReserveRunMemory(std::optional<std::uint64_t> inputSize) {
  std::uint64_t records = Parser.MemoryLimit / kRecordBudgetOverhead + 1;
  std::uint64_t bytes = std::uint64_t{Parser.MemoryLimit} + kRecordBufferSize;
  if (inputSize) {
    records = std::min<std::uint64_t>(records, *inputSize + 1);
    bytes = std::min<std::uint64_t>(bytes, *inputSize);
  }
  RecordList.Reserve(static_cast<std::size_t>(records), static_cast<std::size_t>(bytes));
}

std::uint64_t TKzFileSorter::WriteRun() {
  Progress(ProgressLine("Sorting/Writing to file " + std::to_string(RunCount) + "...", ProgressLine::Kind::RunWritten,
                        readBytes_, inputBytes_));
  if (RecordList.Count() > 1) {
    QuickSort(RecordList, 0, static_cast<std::int64_t>(RecordList.Count()) - 1, Parser.SortSpecs, Threads);
  }
  // The name is the job's from here on: a create that fails has removed any old file of it.
  Merge.NoteCreated(RunCount);
  const std::uint64_t bytes = RecordList.Bytes() + RecordList.Count() * RecordEnd(Parser.RecordLength).size();
  const std::string name = Merge.TempFileName(RunCount);
  const std::size_t count = RecordList.Count();
  const std::size_t slices = RunSlices(count);
  if (slices <= 1) {
    TKzTextFile run;
    CreateRunFile(run, name, Parser.RecordLength, static_cast<std::int64_t>(bytes));
    WriteEntries(0, count, run.Writer());
    run.Close();
  } else {
    // Copying the records out of the arena in sorted order waits on memory, record by record,
    // much longer than the file takes them: stretches of the sorted run, each with its bytes'
    // place in the file, are copied side by side, and this thread writes the blocks they fill.
    File run = CreateRunFileForRanges(name, static_cast<std::int64_t>(bytes));
    const SortEntry* entries = RecordList.Entries();
    std::vector<std::int64_t> offsets(slices + 1, 0);
    for (std::size_t s = 0; s < slices; ++s) {
      offsets[s + 1] = offsets[s];
      for (std::size_t i = count * s / slices; i < count * (s + 1) / slices; ++i) {
        offsets[s + 1] += static_cast<std::int64_t>(WrittenRecordSize(EntryLength(entries[i]), Parser.RecordLength));
      }
    }
    TargetWriter target(run, TargetWriter::Order::AtOffsets, kRunSliceStage,
                        TargetWriter::BlocksFor(static_cast<unsigned>(slices)));
    target.Run(slices, static_cast<unsigned>(slices), [&](std::size_t s) {
      RecordWriter writer(target, s, offsets[s], Parser.RecordLength, kRecordBufferSize);
      WriteEntries(count * s / slices, count * (s + 1) / slices, writer);
      writer.Finish();
    });
    run.Close();
  }
  ++RunCount;
  RecordList.Clear();
  MemoryUsed = 0;
  return bytes;
}

void TKzFileSorter::WriteEntries(std::size_t from, std::size_t to, RecordWriter& out) const {
  // After the sort the records lie all over the arena: fetch the first two cache lines of a
  // record this many records ahead (not tuned).
  constexpr std::size_t kAhead = 16;
  const SortEntry* entries = RecordList.Entries();
  for (std::size_t i = from; i < to; ++i) {
    if ((i - from) % kInterruptStride == 0) CheckInterrupt();
    if (i + kAhead < to) {
      const char* ahead = RecordList.Data(entries[i + kAhead]);
      PrefetchForRead(ahead);
      PrefetchForRead(ahead + 64);
    }
    out.Write(RecordList.Text(entries[i]));
  }
}

// What the reading holds beside the run at most: the run's writers' staging areas (its stretches',
// or one writer's), and a stream's store where records are read one by one; the pieces' readers
// where they are read in pieces, and for a stream the block they read from, which takes over the
// store (RunFill::ReadStream: for the pieces an eighth of the budget or four buffers and the
// lookahead, whichever is larger, and two more).
std::uint64_t TKzFileSorter::ReadingMemory(ReadMode mode, const RunFillSettings& fill) const {
  const std::size_t slices = RunSlices(std::numeric_limits<std::size_t>::max());
  std::uint64_t memory = slices <= 1 ? RunFilesMemory(0, 0, RecordWriter::kDefaultStageSize)
                                     : slices * RunFilesMemory(0, 0, kRunSliceStage);
  if (fill.pieces < 2) return memory + (mode == ReadMode::Sequential ? RecordReader::kStoreSize : 0);
  const std::uint64_t buffer = std::uint64_t{kRecordBufferSize} + RecordReader::kLookahead;
  memory += fill.pieces * buffer;
  if (mode == ReadMode::Sequential) memory += std::max(fill.budget / 8, 4 * buffer) + 2 * buffer;
  return memory;
}

// One stretch per CPU, up to eight, for runs of at least kRunSliceMinimum records, as long as the
// stretches' staging areas take no more than an eighth of the budget (they come out of its
// margin, beside a merge ahead).
std::size_t TKzFileSorter::RunSlices(std::size_t records) const {
  constexpr std::size_t kMostSlices = 8;
  if (RunSliceCount != 0) return std::min(RunSliceCount, std::max<std::size_t>(records, 1));
  if (Threads < 2 || records < kRunSliceMinimum) return 1;
  const std::size_t byMemory = static_cast<std::size_t>(Parser.MemoryLimit / 8 / RunFilesMemory(0, 0, kRunSliceStage));
  return std::max<std::size_t>(1, std::min({static_cast<std::size_t>(Threads), kMostSlices, byMemory}));
}

void TKzFileSorter::FinishOutput(const std::string& source, std::uint64_t& count) {
  Progress("Processing last file...");
  TKzTextFile in;
  OpenRunFile(in, source, Parser.RecordLength);
  RunCursor cursor;
  cursor.Attach(in.Reader());
  // The replacements outlive the record files that write them, which close first.
  ReplacementFile outTarget(Parser.OutputFile);
  if (outTarget.Direct()) result_.Set(ResultPlace::Kind::Stream);
  std::unique_ptr<ReplacementFile> dupTarget;
  if (Parser.IgnoreDuplicates && !Parser.DupFile.empty()) dupTarget = std::make_unique<ReplacementFile>(Parser.DupFile);
  TKzTextFile out;
  out.Prepare(Parser.OutputFile, Parser.RecordLength, kRecordBufferSize);
  out.OpenWrite(outTarget.OpenWrite());

  for (std::size_t i = 0; i < HeaderList.Count(); ++i) out.WriteRecord(HeaderList[i]);
  count = HeaderList.Count();

  std::unique_ptr<TKzTextFile> dup;
  if (!Parser.IgnoreDuplicates) {
    for (std::uint64_t n = 0; cursor.Advance(); ++n) {
      if (n % kInterruptStride == 0) CheckInterrupt();
      out.WriteRecord(cursor.Record());
      ++count;
    }
  } else {
    std::int64_t duplicates = 0;
    if (dupTarget) {
      dup = std::make_unique<TKzTextFile>();
      dup->Prepare(Parser.DupFile, Parser.RecordLength, kRecordBufferSize);
      dup->OpenWrite(dupTarget->OpenWrite());
    }
    // The key of the record written last; a record with the same key is a duplicate of it.
    std::string lastKey;
    for (std::uint64_t n = 0; cursor.Advance(); ++n) {
      if (n % kInterruptStride == 0) CheckInterrupt();
      cursor.BuildKeyOnce(Parser.SortSpecs);
      if (n > 0 && cursor.Key() == lastKey) {
        ++duplicates;
        if (dup) dup->WriteRecord(cursor.Record());
      } else {
        out.WriteRecord(cursor.Record());
        lastKey.assign(cursor.Key());
        ++count;
      }
    }
    if (OnProgress) OnProgress(std::to_string(duplicates) + " duplicate record(s) ignored.");
  }
  cursor.Detach();
  in.Close();
  out.Close();
  if (dup) dup->Close();
  // The new files are complete. The duplicate file takes its name first: once the output has its
  // name, it is the result a user keeps where it cannot take its place, and that only with every
  // file of the job complete.
  if (dupTarget) dupTarget->Name();
  if (!outTarget.Direct()) {
    result_.Set(ResultPlace::Kind::BesideOutput, outTarget.Name());
    outTarget.Keep();
  }
  outTarget.Commit();
  if (!outTarget.Direct()) result_.Set(ResultPlace::Kind::Output);
  if (dupTarget) dupTarget->Commit();
  RemovePlacedResult(source);
}
