#include "sort/run_fill.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>

#include "platform/errors.h"
#include "platform/interrupt.h"
#include "platform/task_group.h"
#include "records/record_split.h"

namespace {

bool IsBlank(std::string_view record) {
  for (char c : record) {
    if (static_cast<unsigned char>(c) > 32) return false;
  }
  return true;
}

// What a record counts against the budget.
std::uint64_t Cost(std::string_view record) { return record.size() + kRecordBudgetOverhead; }

// Every this many records read, a line says so.
constexpr std::int64_t kReportStride = 1000;

}  // namespace

RunFill::RunFill(RunBuffer& run, std::uint64_t& memoryUsed, const RunFillSettings& settings, ReadEvent onRead,
                 RunFullEvent onRunFull)
    : run_(run), memoryUsed_(memoryUsed), settings_(settings), onRead_(std::move(onRead)), onRunFull_(std::move(onRunFull)) {}

void RunFill::RaiseChanged(const Source& source) {
  if (source.file == nullptr) ProgramError("a stream's bytes in memory were read two ways");
  RecordReader::RaiseChangedWhileRead(*source.file, RecordReader::kChangedWhileRead);
}

bool RunFill::Keeps(std::string_view record) const noexcept {
  return !settings_.ignoreBlank || !IsBlank(record);
}

void RunFill::Report(std::int64_t count, std::int64_t consumed) {
  lastReported_ = count;
  onRead_(count, consumed);
}

void RunFill::StartReader(std::optional<RecordReader>& reader, const Source& source, std::int64_t from) const {
  if (source.file != nullptr) {
    reader.emplace(*source.file, FromRecordStart{from, source.size}, settings_.recordLength, bufferSize_,
                   settings_.markRule);
  } else {
    const std::int64_t size = source.size == INT64_MAX ? INT64_MAX : source.size - from;
    reader.emplace(source.bytes.substr(static_cast<std::size_t>(from - source.base)), size, settings_.recordLength,
                   bufferSize_, settings_.markRule);
  }
}

// Reads from reader until it has taken length bytes or is at its end. Each record goes to
// each(record, kept) with tally as it was before the record, then into tally; every thousandth
// record read by the job (firstCount + tally.records) goes to reported(consumed). The record that
// takes the run's count (runCost before the first) past the budget ends the run, with that record
// in it: runEnds(consumed) then says whether a new run goes on from 0 or the loop stops. Returns
// the run's count.
template <typename Each, typename Reported, typename RunEnds>
std::uint64_t RunFill::EachRecord(RecordReader& reader, std::int64_t length, std::int64_t firstCount,
                                  std::uint64_t runCost, RecordTally& tally, Each each, Reported reported,
                                  RunEnds runEnds) const {
  while (!reader.Eof() && reader.Consumed() < length) {
    const std::string_view record = reader.ReadRecord();
    const bool kept = Keeps(record);
    each(record, kept);
    const std::uint64_t cost = Cost(record);
    ++tally.records;
    tally.cost += cost;
    if (kept) {
      ++tally.stored;
      tally.bytes += record.size();
    }
    if (settings_.reporting && (firstCount + tally.records) % kReportStride == 0) reported(reader.Consumed());
    runCost += cost;
    if (PassesBudget(runCost)) {
      if (!runEnds(reader.Consumed())) break;
      runCost = 0;
    }
  }
  return runCost;
}

std::int64_t RunFill::ReadOneByOne(RecordReader& reader, std::int64_t base, std::int64_t stopAt) {
  const std::int64_t firstCount = readCount_;
  RecordTally tally;
  const auto each = [this](std::string_view record, bool kept) {
    CheckInterrupt();
    if (kept) run_.Add(record);
  };
  const auto reported = [&](std::int64_t consumed) { Report(firstCount + tally.records, base + consumed); };
  const auto runEnds = [&](std::int64_t consumed) {
    if (settings_.reporting && firstCount + tally.records != lastReported_) reported(consumed);
    onRunFull_();
    return true;
  };
  const std::uint64_t runCost =
      EachRecord(reader, stopAt - base, firstCount, memoryUsed_, tally, each, reported, runEnds);
  readCount_ = firstCount + tally.records;
  stored_ += tally.stored;
  memoryUsed_ = runCost;
  return base + reader.Consumed();
}

std::int64_t RunFill::ReadOneByOneFrom(const Source& source, std::int64_t from, std::int64_t stopAt) {
  std::optional<RecordReader> reader;
  StartReader(reader, source, from);
  return ReadOneByOne(*reader, from, stopAt);
}

void RunFill::ReadRest(TKzTextFile& input, ReadMode mode, std::int64_t readCount) {
  readCount_ = readCount;
  lastReported_ = 0;
  stored_ = 0;
  bufferSize_ = input.BufferSize();
  RecordReader& reader = input.Reader();
  if (settings_.pieces < 2 || reader.Eof()) {
    consumed_ = ReadOneByOne(reader, 0, INT64_MAX);
  } else if (mode == ReadMode::Positioned) {
    ReadFile(reader, input.SharedFile());
  } else {
    ReadStream(reader, input.SharedFile());
  }
}

void RunFill::ReadFile(RecordReader& reader, File& file) {
  const Source source{&file, {}, 0, reader.Size()};
  std::int64_t at = reader.Consumed();
  while (at < source.size) {
    CheckInterrupt();
    at = ReadStep(source, at, source.size, settings_.pieceSize);
  }
  consumed_ = at;
}

// A stream is read into a block of memory, which the steps read in pieces; the bytes after the
// last record a step took move to the block's front, and more of the stream follows them. Until the
// stream's end is in the block, a step stops a buffer and the lookahead short of the block's end,
// so that every decision its readers take has the bytes it needs, as the stream's reader would.
void RunFill::ReadStream(RecordReader& reader, File& stream) {
  // The block comes out of the budget's margin: for the pieces, an eighth of the budget or four
  // margins, whichever is larger (not tuned), and two margins more (about 19 % of the budget at
  // /M=1024).
  const std::int64_t margin = std::int64_t{bufferSize_} + RecordReader::kLookahead;
  const std::int64_t want = std::min<std::int64_t>(settings_.pieceSize * settings_.pieces,
                                                   std::max<std::int64_t>(settings_.budget / 8, 4 * margin));
  const std::int64_t pieceSize = std::max<std::int64_t>(want / settings_.pieces, 1);
  const auto capacity = static_cast<std::size_t>(want + 2 * margin);

  std::vector<char> handed;
  bool ended = reader.HandOver(handed);
  std::int64_t base = reader.Consumed();
  std::unique_ptr<char[]> block = std::make_unique_for_overwrite<char[]>(std::max(capacity, handed.size()));
  std::size_t held = handed.size();
  if (held != 0) std::memcpy(block.get(), handed.data(), held);
  std::vector<char>().swap(handed);

  std::int64_t at = base;
  for (;;) {
    CheckInterrupt();
    const auto done = static_cast<std::size_t>(at - base);
    if (!ended && held - done < capacity - static_cast<std::size_t>(margin)) {
      if (done != 0) std::memmove(block.get(), block.get() + done, held - done);
      held -= done;
      base = at;
      const std::size_t got = stream.Read(block.get() + held, capacity - held);
      if (got < capacity - held) ended = true;
      held += got;
    }
    const std::int64_t end = base + static_cast<std::int64_t>(held);
    const Source source{nullptr, std::string_view(block.get(), held), base, ended ? end : INT64_MAX};
    if (ended && at == end) break;
    at = ReadStep(source, at, ended ? end : end - margin, pieceSize);
  }
  consumed_ = at;
}

std::int64_t RunFill::ReadStep(const Source& source, std::int64_t from, std::int64_t limit, std::int64_t pieceSize) {
  pieceSize = std::max<std::int64_t>(pieceSize, 1);
  // A record that passes the budget has ended the run within the budget's bytes left (each record
  // counts at least as many bytes as it takes of the input), and a record fits in the buffer.
  const std::uint64_t left = settings_.budget - std::min(memoryUsed_, settings_.budget);
  const std::int64_t want = static_cast<std::int64_t>(std::min<std::uint64_t>(
      static_cast<std::uint64_t>(pieceSize) * settings_.pieces, left + static_cast<std::uint64_t>(bufferSize_)));
  // Too little for the threads to pay (the end of the input, the end of a run): one by one.
  if (want < 2 * pieceSize || limit - from < 2 * pieceSize) {
    return ReadOneByOneFrom(source, from, std::min(limit, from + want));
  }

  const bool toEnd = limit == source.size && limit - from <= want;
  const std::int64_t span = toEnd ? limit - from : want;
  std::vector<std::int64_t> near;
  for (unsigned i = 1; i < settings_.pieces; ++i) near.push_back(from + span * i / settings_.pieces);
  if (!toEnd) near.push_back(from + span);
  // No cut on the last byte: a piece of one byte is not worth a reader of its own (a lone end mark
  // there would be skipped by its reader all the same).
  const std::int64_t before = toEnd ? limit - 1 : limit;
  std::vector<std::int64_t> cuts =
      source.file != nullptr
          ? CutRecordStarts(*source.file, from, before, near, settings_.recordLength)
          : CutRecordStarts(source.bytes, source.base, from, before, near, settings_.recordLength);
  if (cuts.empty() && !toEnd) return ReadOneByOneFrom(source, from, from + want);
  if (toEnd) cuts.push_back(limit);

  const std::size_t count = cuts.size();
  pieces_.resize(count);
  std::int64_t begin = from;
  for (std::size_t i = 0; i < count; ++i) {
    std::vector<std::int64_t> reports = std::move(pieces_[i].reports);
    pieces_[i] = PieceTally();
    pieces_[i].begin = begin;
    pieces_[i].end = cuts[i];
    pieces_[i].reports = std::move(reports);
    begin = cuts[i];
  }
  {
    TaskGroup readers;
    for (std::size_t i = 1; i < count; ++i) readers.Spawn([this, &source, i] { CountPiece(source, pieces_[i]); });
    CountPiece(source, pieces_[0]);
    readers.Wait();
  }

  // The pieces that go into this run: up to the first that fails, or to the one whose records take
  // the count past the budget, which goes in up to that record.
  std::size_t used = 0;
  bool full = false;
  std::uint64_t memory = memoryUsed_;
  for (; used < count; ++used) {
    const PieceTally& piece = pieces_[used];
    if (piece.error) break;
    memory += piece.counted.cost;
    if (PassesBudget(memory)) {
      full = true;
      ++used;
      break;
    }
  }
  const bool failed = !full && used < count;

  std::uint64_t records = 0;
  std::uint64_t bytes = 0;
  for (std::size_t i = 0; i < used; ++i) {
    records += pieces_[i].counted.stored;
    bytes += pieces_[i].counted.bytes;
  }
  const std::size_t firstIndex = run_.Count();
  const std::size_t firstByte = run_.Bytes();
  run_.Extend(static_cast<std::size_t>(records), static_cast<std::size_t>(bytes));
  {
    TaskGroup copiers;
    std::size_t index = firstIndex;
    std::size_t offset = firstByte;
    std::int64_t counted = readCount_;
    std::uint64_t before = memoryUsed_;
    for (std::size_t i = 0; i < used; ++i) {
      PieceTally& piece = pieces_[i];
      const bool last = full && i + 1 == used;
      copiers.Spawn([this, &source, &piece, index, offset, counted, before, last] {
        CopyPiece(source, piece, index, offset, counted, before, last);
      });
      index += static_cast<std::size_t>(piece.counted.stored);
      offset += static_cast<std::size_t>(piece.counted.bytes);
      counted += piece.counted.records;
      before += piece.counted.cost;
    }
    copiers.Wait();
  }

  // The run now holds the pieces' records as reading them one by one would have put them there;
  // the lines follow in their order.
  std::uint64_t takenStored = 0;
  std::uint64_t takenBytes = 0;
  std::int64_t end = from;
  for (std::size_t i = 0; i < used; ++i) {
    const PieceTally& piece = pieces_[i];
    for (std::size_t r = 0; r < piece.reports.size(); ++r) {
      Report((readCount_ / kReportStride + 1 + static_cast<std::int64_t>(r)) * kReportStride, piece.reports[r]);
    }
    readCount_ += piece.taken.records;
    takenStored += piece.taken.stored;
    takenBytes += piece.taken.bytes;
    memoryUsed_ += piece.taken.cost;
    end = piece.takenEnd;
  }
  stored_ += takenStored;
  run_.Trim(firstIndex + static_cast<std::size_t>(takenStored), firstByte + static_cast<std::size_t>(takenBytes));
  if (full) {
    if (settings_.reporting && readCount_ != lastReported_) Report(readCount_, end);
    onRunFull_();
  } else if (failed) {
    end = ReadOneByOneFrom(source, pieces_[used].begin, pieces_[used].end);
  }
  return end;
}

void RunFill::CountPiece(const Source& source, PieceTally& piece) const {
  try {
    std::optional<RecordReader> reader;
    StartReader(reader, source, piece.begin);
    const std::int64_t length = piece.end - piece.begin;
    // All of the piece, whatever run its records fall in.
    EachRecord(*reader, length, 0, 0, piece.counted, [](std::string_view, bool) {}, [](std::int64_t) {},
               [](std::int64_t) { return true; });
    // The cut was a record start when it was found: only bytes that changed since can move it. The
    // piece is then read again one by one, as the records are now.
    if (reader->Consumed() != length && !reader->Eof()) RaiseChanged(source);
  } catch (...) {
    piece.error = std::current_exception();
  }
}

void RunFill::CopyPiece(const Source& source, PieceTally& piece, std::size_t index, std::size_t offset,
                        std::int64_t firstCount, std::uint64_t runCost, bool last) const {
  std::optional<RecordReader> reader;
  StartReader(reader, source, piece.begin);
  SortEntry* entries = run_.Entries() + index;
  const std::int64_t length = piece.end - piece.begin;
  RecordTally& taken = piece.taken;
  taken = RecordTally();
  piece.reports.clear();
  bool ended = false;
  const auto each = [&](std::string_view record, bool kept) {
    if (!kept) return;
    // The run has room for what the count found: a file that changed between the two readings
    // must not write past it.
    if (taken.stored == piece.counted.stored || record.size() > piece.counted.bytes - taken.bytes) RaiseChanged(source);
    SortEntry& e = entries[taken.stored];
    e.offset = static_cast<std::uint32_t>(offset + taken.bytes);
    e.high = 0;
    e.low = static_cast<std::uint32_t>(record.size());
    if (!record.empty()) std::memcpy(run_.Place(offset + taken.bytes), record.data(), record.size());
  };
  const auto reported = [&](std::int64_t consumed) { piece.reports.push_back(piece.begin + consumed); };
  const auto runEnds = [&](std::int64_t) {
    ended = true;
    return false;
  };
  EachRecord(*reader, length, firstCount, runCost, taken, each, reported, runEnds);
  const bool asCounted = last ? ended
                              : taken.records == piece.counted.records && taken.stored == piece.counted.stored &&
                                    taken.bytes == piece.counted.bytes && reader->Consumed() == length;
  if (!asCounted) RaiseChanged(source);
  piece.takenEnd = piece.begin + reader->Consumed();
}
