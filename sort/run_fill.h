// The reading of the input into runs. Every record counts against the budget with its length and
// kRecordBudgetOverhead; it is stored in the run unless it is blank and blanks are dropped; and the
// run is handed on (RunFull) as soon as a record takes the count past the budget, with that record
// in it. Every thousandth record read, and the last record of a run, are reported with the input's
// bytes taken so far.
//
// A file is read on several threads where the job has them: a step of the input is cut into pieces
// at record starts (records/record_split.h), each piece read by a reader of its own, first to count
// what its records take, then, once the pieces that fit in the run are known, to copy them into the
// run at their places. The run, the lines reported and their order, the run boundaries and any
// error (after the records before it) are those of reading the records one by one, which a stream,
// a single CPU, a piece that fails and the last bytes of the input still do.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "records/text_file.h"
#include "sort/run_buffer.h"

struct RunFillSettings {
  std::uint64_t budget = 0;
  // As the input was opened with.
  std::int32_t recordLength = 0;
  EofMarkRule markRule = EofMarkRule::Skip;
  bool ignoreBlank = false;
  // Whether each thousandth record and a run's last one are reported.
  bool reporting = false;
  // Pieces read side by side in one step (fewer than two: one by one), and the input bytes of a
  // piece.
  unsigned pieces = 1;
  std::int64_t pieceSize = std::int64_t{1} << 20;
};

class RunFill {
 public:
  // Reported: how many records are read, and the input's bytes they took.
  using ReadEvent = std::function<void(std::int64_t count, std::int64_t consumed)>;
  // The run is full: it is sorted and written, and memoryUsed set to 0.
  using RunFullEvent = std::function<void()>;

  RunFill(RunBuffer& run, std::uint64_t& memoryUsed, const RunFillSettings& settings, ReadEvent onRead,
          RunFullEvent onRunFull);

  // Reads every record that input still holds; the header lines before them count as readCount
  // records read already.
  void ReadRest(TKzTextFile& input, ReadMode mode, std::int64_t readCount);

  std::int64_t ReadCount() const noexcept { return readCount_; }
  std::int64_t LastReported() const noexcept { return lastReported_; }
  std::uint64_t StoredCount() const noexcept { return stored_; }
  // The input's bytes taken by the records read.
  std::int64_t Consumed() const noexcept { return consumed_; }

 private:
  // Where pieces are read from: the input file by positioned reads, or a stream's bytes in memory
  // (bytes[0] at input offset base). size: the input's, INT64_MAX while a stream's end is unread.
  struct Source {
    File* file = nullptr;
    std::string_view bytes;
    std::int64_t base = 0;
    std::int64_t size = 0;
  };

  // What records read one after another take: how many, those kept in the run and their bytes,
  // and what they count against the budget.
  struct RecordTally {
    std::int64_t records = 0;
    std::uint64_t stored = 0;
    std::uint64_t bytes = 0;
    std::uint64_t cost = 0;
  };

  // One piece of a step: what its records take (counted, by the first reading of it), and what the
  // second took into the run (all, or those up to the run's last record), where the last of them
  // ended, and the input's bytes at each thousandth record, to report.
  struct PieceTally {
    std::int64_t begin = 0;
    std::int64_t end = 0;
    RecordTally counted;
    std::exception_ptr error;
    RecordTally taken;
    std::int64_t takenEnd = 0;
    std::vector<std::int64_t> reports;
  };

  void ReadFile(RecordReader& reader, File& file);
  void ReadStream(RecordReader& reader, File& stream);
  // A reader of the source from a record start on.
  void StartReader(std::optional<RecordReader>& reader, const Source& source, std::int64_t from) const;
  // Reads records from reader (which starts at input offset base) until it is at its end or has
  // taken the bytes before stopAt; returns the input offset it got to.
  std::int64_t ReadOneByOne(RecordReader& reader, std::int64_t base, std::int64_t stopAt);
  std::int64_t ReadOneByOneFrom(const Source& source, std::int64_t from, std::int64_t stopAt);
  // One step of pieces of pieceSize bytes from input offset from, none reaching past limit (the
  // size, or where a stream's bytes in memory stop serving); returns the offset it got to. A piece
  // that fails is read again one by one, which meets its error at its record.
  std::int64_t ReadStep(const Source& source, std::int64_t from, std::int64_t limit, std::int64_t pieceSize);
  // The one loop over records, as reading them one by one takes them (see the .cpp).
  template <typename Each, typename Reported, typename RunEnds>
  std::uint64_t EachRecord(RecordReader& reader, std::int64_t length, std::int64_t firstCount, std::uint64_t runCost,
                           RecordTally& tally, Each each, Reported reported, RunEnds runEnds) const;
  // Whether records that count that much have passed the budget: the one that does ends the run.
  bool PassesBudget(std::uint64_t counted) const noexcept { return counted > settings_.budget; }
  void CountPiece(const Source& source, PieceTally& piece) const;
  // Copies piece's records into the run from entry index and byte offset on; the records before it
  // number firstCount and count runCost in the run; last: its records end the run.
  void CopyPiece(const Source& source, PieceTally& piece, std::size_t index, std::size_t offset,
                 std::int64_t firstCount, std::uint64_t runCost, bool last) const;
  // A piece read twice gave other records the second time: only a file input that changed
  // meanwhile does that.
  [[noreturn]] static void RaiseChanged(const Source& source);
  // Whether a record read goes into the run (all but blank ones when they are dropped).
  bool Keeps(std::string_view record) const noexcept;
  void Report(std::int64_t count, std::int64_t consumed);

  RunBuffer& run_;
  std::uint64_t& memoryUsed_;
  const RunFillSettings settings_;
  const ReadEvent onRead_;
  const RunFullEvent onRunFull_;
  std::int32_t bufferSize_ = 0;
  std::int64_t readCount_ = 0;
  std::int64_t lastReported_ = 0;
  std::uint64_t stored_ = 0;
  std::int64_t consumed_ = 0;
  std::vector<PieceTally> pieces_;  // kept from step to step
};
