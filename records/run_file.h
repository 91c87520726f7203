// The program's own run files, and the one way each of them is made, read and looked into.
//
// A run file holds line records each followed by CR LF (a record itself never holds CR or LF, so
// every LF ends a record), or fixed-length records back to back; never an end-of-file mark, so
// its last byte is data whatever it is. The byte after an LF, or after a whole multiple of the
// record length, starts a record. Run files live in the temporary directory, which other users
// may share: they are always created afresh, never through a link found under their name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/file.h"
#include "records/record_format.h"
#include "records/record_reader.h"
#include "records/record_writer.h"
#include "records/text_file.h"

constexpr EofMarkRule kRunFileMarkRule = EofMarkRule::Data;
// Every record ends at the first LF after it, the CR before that LF cut off: the merge's readers
// look for nothing else (a record without its CR LF raises RecordReader::kRunFileDamaged).
constexpr LineEnds kRunFileLineEnds = LineEnds::CrLf;

// Creates run file name as file's, ready for writing records; room for bytes set aside when known
// (File::Reserve).
void CreateRunFile(TKzTextFile& file, const std::string& name, std::int32_t recordLength, std::int64_t bytes = 0);
// Creates run file name for writers of its stretches side by side (RunFileRangeWriter), which
// place their bytes themselves, with room for its bytes set aside (File::Reserve).
File CreateRunFileForRanges(const std::string& name, std::int64_t bytes);
// Opens run file name as file's, to read it whole from its first record.
void OpenRunFile(TKzTextFile& file, const std::string& name, std::int32_t recordLength);

// Reads the records of one stretch of an open run file, begin..end, both of them record starts.
class RunFileRangeReader : public RecordReader {
 public:
  // Larger than a record file's buffer, for fewer reads; any size of at least that buffer reads a
  // run file alike (not tuned).
  static constexpr std::int32_t kBufferSize = std::int32_t{1} << 17;

  RunFileRangeReader(File& file, std::int64_t begin, std::int64_t end, std::int32_t recordLength);
};

// Writes the records of one stretch of a run file being made, from offset on, beside the
// producers of its other stretches: the blocks it fills go to the file's one writer, target.
class RunFileRangeWriter : public RecordWriter {
 public:
  // The target's blocks, as large as a sequential writer's staging areas: few, large writes.
  static constexpr std::size_t kStageSize = RecordWriter::kDefaultStageSize;

  RunFileRangeWriter(TargetWriter& target, std::size_t producer, std::int64_t offset, std::int32_t recordLength);
};

// What a merge of inputs run files holds while it runs, and a run's writers too (with no inputs):
// a reader's buffer of readerBuffer bytes per input, and the writer's two staging areas of
// stageSize bytes (its buffer's window moves through them). Memory taken out of the budget's margin.
constexpr std::uint64_t RunFilesMemory(std::uint64_t inputs, std::size_t readerBuffer, std::size_t stageSize) {
  return inputs * readerBuffer + 2 * std::uint64_t{stageSize};
}

// Random access to the records of an open run file, for finding where key ranges begin. Reads
// are positioned, so the file may be shared with readers of it.
class RunFileProbe {
 public:
  // file must outlive the probe; its size is taken now.
  RunFileProbe(File& file, std::int32_t recordLength);

  std::int64_t Size() const noexcept { return size_; }
  // The first record start at offset x or after it, or the file size.
  std::int64_t NextStart(std::int64_t x);
  // The record that starts at offset start; valid until the next call.
  std::string_view RecordAt(std::int64_t start);

 private:
  // Reads up to most bytes (at most the window) at offset at into the window.
  std::size_t Load(std::int64_t at, std::size_t most);
  // The first byte of that value in the window loaded from at: a short look first, the whole
  // window when that found none and the file goes on; null when the window holds none.
  const char* Find(std::int64_t at, char byte, std::size_t* got);

  File& file_;
  std::int32_t recordLength_;
  std::string window_;
  std::int64_t size_;
};
