#include "sort/file_sorter.h"

#include <exception>
#include <memory>
#include <vector>

#include "platform/console.h"
#include "platform/errors.h"
#include "platform/file.h"
#include "platform/file_system.h"
#include "platform/locale.h"
#include "platform/prefetch.h"
#include "records/text_file.h"
#include "sort/input_spool.h"
#include "sort/quicksort.h"

namespace {

constexpr std::int32_t kBufferSize = 32768;
constexpr const char* kFinalName = "$Mirdax.tmp";

bool IsBlank(std::string_view record) {
  for (char c : record) {
    if (static_cast<unsigned char>(c) > 32) return false;
  }
  return true;
}

}  // namespace

TKzFileSorter::TKzFileSorter() {
  Merge.Prefix = "$Mirdax";
  Merge.Suffix = ".tmp";
}

void TKzFileSorter::Progress(const std::string& text) const {
  if (OnProgress) OnProgress(text);
}

void TKzFileSorter::ConsoleProgress(const std::string& text) { ConsoleWriteLine(text); }

void TKzFileSorter::Execute(const std::string& commandLine) {
  RecordList.Clear();
  HeaderList.Clear();
  MemoryUsed = 0;
  RunCount = 0;
  // Made before the input file, so that after an error the spool goes only once the input is shut.
  InputSpool spool;
  auto input = std::make_unique<TKzTextFile>();

  Parser.Parse(commandLine);
  const TSortSpecs& specs = Parser.SortSpecs;
  for (std::size_t i = 0; i + 1 < specs.size(); ++i) {
    if (specs[i].Len == 0) RaiseError("length = 0 only valid for last key specification");
  }

  Merge.TempPath = Parser.TempPath;
  const std::string finalName = Parser.TempPath + kFinalName;
  if (Parser.Quiet) {
    OnProgress = nullptr;
    Merge.OnProgress = nullptr;
  } else {
    Merge.OnProgress = OnProgress;
  }
  Merge.SetRecordLength(Parser.RecordLength);

  if (Parser.InputFile != StandardStreamName && !FileExists(Parser.InputFile)) {
    RaiseError("File " + Parser.InputFile + " not found");
  }
  input->Prepare(spool.Take(Parser.InputFile, Parser.TempPath), Parser.RecordLength, kBufferSize);
  input->OpenRead();

  Progress("Maximum memory used: " + FormatThousands(Parser.MemoryLimit) + " bytes");
  Progress("Reading...");

  for (std::int32_t i = 0; i < Parser.HeaderLines && !input->Eof(); ++i) HeaderList.Add(input->ReadRecord());

  std::int64_t readCount = static_cast<std::int64_t>(HeaderList.Count());
  std::int64_t lastReported = 0;
  std::uint64_t storedCount = 0;
  const bool reporting = static_cast<bool>(OnProgress);
  auto reportRead = [&] {
    lastReported = readCount;
    OnProgress(std::to_string(readCount) + " record(s) read.");
  };

  while (!input->Eof()) {
    std::string_view record = input->ReadRecord();
    ++readCount;
    if (reporting && readCount % 1000 == 0) reportRead();
    if (!Parser.IgnoreBlank || !IsBlank(record)) {
      RecordList.Add(record);
      ++storedCount;
    }
    MemoryUsed += record.size() + 10;
    if (MemoryUsed > Parser.MemoryLimit) {
      if (reporting && readCount != lastReported) reportRead();
      WriteRun();
    }
  }
  input->Close();
  input.reset();
  spool.Remove();

  if (reporting && readCount != lastReported) reportRead();
  if (!RecordList.Empty() || RunCount == 0) WriteRun();
  // The merge holds records only in its files' buffers: the memory of the runs is free for it.
  RecordList.Release();

  Progress("Begin " + std::to_string(Parser.MergeWays) + "-way merging files 0-" + std::to_string(RunCount - 1) +
           "...");
  if (!Merge.MergeAll(finalName, Parser.MergeWays, 0, RunCount - 1, specs)) {
    RaiseInOutError("Merge failed: " + Merge.LastError());
  }

  // A device or FIFO named as the output is written into, never deleted or renamed over.
  const bool specialOutput = IsSpecialFile(Parser.OutputFile);
  if (!specialOutput && FileExists(Parser.OutputFile)) RemoveFile(Parser.OutputFile);

  std::uint64_t written = 0;
  if (Parser.IgnoreDuplicates || Parser.HeaderLines != 0) {
    FinishOutput(finalName, written);
  } else {
    bool placed = !specialOutput && RenameNoReplace(finalName, Parser.OutputFile);
    if (!placed && (SystemCopyFile(finalName, Parser.OutputFile) || CopyFileBlocks(finalName, Parser.OutputFile))) {
      RemoveFile(finalName);
      placed = true;
    }
    if (!placed) RaiseError("Can't rename\r\n" + finalName + "\r\nto\r\n" + Parser.OutputFile);
    written = storedCount;
  }
  if (OnProgress) OnProgress(std::to_string(written) + " record(s) written.");
}

void TKzFileSorter::WriteRun() {
  Progress("Sorting/Writing to file " + std::to_string(RunCount) + "...");
  if (RecordList.Count() > 1) {
    QuickSort(RecordList, 0, static_cast<std::int64_t>(RecordList.Count()) - 1, Parser.SortSpecs);
  }
  {
    TKzTextFile run;
    run.Prepare(Merge.TempFileName(RunCount), Parser.RecordLength, kBufferSize);
    run.OpenWrite(0, false, true);
    // After the sort the records lie all over the arena: fetch a few records ahead.
    constexpr std::size_t kAhead = 16;
    const std::size_t count = RecordList.Count();
    const TStringList::Entry* entries = RecordList.Entries();
    for (std::size_t i = 0; i < count; ++i) {
      if (i + kAhead < count) {
        PrefetchForRead(entries[i + kAhead].data);
        PrefetchForRead(entries[i + kAhead].data + 64);
      }
      run.WriteRecord({entries[i].data, entries[i].length});
    }
    run.Close();
  }
  ++RunCount;
  RecordList.Clear();
  MemoryUsed = 0;
}

void TKzFileSorter::FinishOutput(const std::string& source, std::uint64_t& count) {
  Progress("Processing last file...");
  TKzTextFile in;
  in.Prepare(source, Parser.RecordLength, kBufferSize);
  in.OpenRead(false);
  TKzTextFile out;
  out.Prepare(Parser.OutputFile, Parser.RecordLength, kBufferSize);
  out.OpenWrite(0, false);

  for (std::size_t i = 0; i < HeaderList.Count(); ++i) out.WriteRecord(HeaderList[i]);
  count = HeaderList.Count();

  std::unique_ptr<TKzTextFile> dup;
  if (!Parser.IgnoreDuplicates) {
    while (!in.Eof()) {
      out.WriteRecord(in.ReadRecord());
      ++count;
    }
  } else {
    std::int64_t duplicates = 0;
    if (!Parser.DupFile.empty()) {
      dup = std::make_unique<TKzTextFile>();
      dup->Prepare(Parser.DupFile, Parser.RecordLength, kBufferSize);
      dup->OpenWrite(0, false);
    }
    std::string lastKey;
    std::string key;
    if (!in.Eof()) {
      std::string_view record = in.ReadRecord();
      BuildKey(record, Parser.SortSpecs, lastKey);
      out.WriteRecord(record);
      ++count;
    }
    while (!in.Eof()) {
      std::string_view record = in.ReadRecord();
      BuildKey(record, Parser.SortSpecs, key);
      if (key == lastKey) {
        ++duplicates;
        if (dup) dup->WriteRecord(record);
      } else {
        out.WriteRecord(record);
        lastKey.swap(key);
        ++count;
      }
    }
    if (OnProgress) OnProgress(std::to_string(duplicates) + " duplicate record(s) ignored.");
  }
  in.Close();
  out.Close();
  if (dup) dup->Close();
  RemoveFile(source);
}

bool CopyFileBlocks(const std::string& source, const std::string& dest) {
  try {
    File in = File::OpenRead(source);
    File out;
    try {
      out = File::Create(dest);
    } catch (const std::exception&) {
      return false;
    }
    std::vector<char> buffer(kBufferSize);
    for (;;) {
      std::size_t n = in.Read(buffer.data(), buffer.size());
      if (n == 0) break;
      out.Write(buffer.data(), n);
    }
    in.Close();
    out.Close();
    return true;
  } catch (const std::exception&) {
    return false;
  }
}
