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

std::int64_t RunFill::ReadOneByOne(RecordReader& reader, std::int64_t base, std::int64_t stopAt) {
  while (!reader.Eof() && base + reader.Consumed() < stopAt) {
    CheckInterrupt();
    const std::string_view record = reader.ReadRecord();
    ++readCount_;
    if (settings_.reporting && readCount_ % 1000 == 0) Report(readCount_, base + reader.Consumed());
    if (Keeps(record)) {
      run_.Add(record);
      ++stored_;
    }
    memoryUsed_ += Cost(record);
    if (memoryUsed_ > settings_.budget) {
      if (settings_.reporting && readCount_ != lastReported_) Report(readCount_, base + reader.Consumed());
      onRunFull_();
    }
  }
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
  // The block comes out of the budget's margin, an eighth of the budget at most (not tuned).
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
  // A cut never takes the last byte, which may be the end-of-file mark of the record before it.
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
    if (memory + piece.cost > settings_.budget) {
      full = true;
      ++used;
      break;
    }
    memory += piece.cost;
  }
  const bool failed = !full && used < count;

  std::uint64_t records = 0;
  std::uint64_t bytes = 0;
  for (std::size_t i = 0; i < used; ++i) {
    records += pieces_[i].storedRecords;
    bytes += pieces_[i].storedBytes;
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
      const std::uint64_t room = settings_.budget - before;
      copiers.Spawn([this, &source, &piece, index, offset, counted, room, last] {
        CopyPiece(source, piece, index, offset, counted, room, last);
      });
      index += static_cast<std::size_t>(piece.storedRecords);
      offset += static_cast<std::size_t>(piece.storedBytes);
      counted += piece.records;
      before += piece.cost;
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
      Report((readCount_ / 1000 + 1 + static_cast<std::int64_t>(r)) * 1000, piece.reports[r]);
    }
    readCount_ += piece.taken;
    takenStored += piece.takenStored;
    takenBytes += piece.takenBytes;
    memoryUsed_ += piece.takenCost;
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
    while (!reader->Eof() && reader->Consumed() < length) {
      const std::string_view record = reader->ReadRecord();
      ++piece.records;
      piece.cost += Cost(record);
      if (Keeps(record)) {
        ++piece.storedRecords;
        piece.storedBytes += record.size();
      }
    }
    // The cut was a record start when it was found: only bytes that changed since can move it. The
    // piece is then read again one by one, as the records are now.
    if (reader->Consumed() != length && !reader->Eof()) RaiseChanged(source);
  } catch (...) {
    piece.error = std::current_exception();
  }
}

void RunFill::CopyPiece(const Source& source, PieceTally& piece, std::size_t index, std::size_t offset,
                        std::int64_t firstCount, std::uint64_t room, bool last) const {
  std::optional<RecordReader> reader;
  StartReader(reader, source, piece.begin);
  SortEntry* entries = run_.Entries() + index;
  const std::int64_t length = piece.end - piece.begin;
  std::int64_t taken = 0;
  std::uint64_t stored = 0;
  std::uint64_t bytes = 0;
  std::uint64_t cost = 0;
  piece.reports.clear();
  while (!reader->Eof() && reader->Consumed() < length) {
    const std::string_view record = reader->ReadRecord();
    ++taken;
    if (settings_.reporting && (firstCount + taken) % 1000 == 0) piece.reports.push_back(piece.begin + reader->Consumed());
    cost += Cost(record);
    if (Keeps(record)) {
      // The run has room for what the count found: a file that changed between the two readings
      // must not write past it.
      if (stored == piece.storedRecords || record.size() > piece.storedBytes - bytes) RaiseChanged(source);
      SortEntry& e = entries[stored++];
      e.offset = static_cast<std::uint32_t>(offset + bytes);
      e.high = 0;
      e.low = static_cast<std::uint32_t>(record.size());
      if (!record.empty()) std::memcpy(run_.Place(offset + bytes), record.data(), record.size());
      bytes += record.size();
    }
    if (last && cost > room) break;
  }
  const bool asCounted = last ? cost > room
                              : taken == piece.records && stored == piece.storedRecords && bytes == piece.storedBytes &&
                                    reader->Consumed() == length;
  if (!asCounted) RaiseChanged(source);
  piece.taken = taken;
  piece.takenStored = stored;
  piece.takenBytes = bytes;
  piece.takenCost = cost;
  piece.takenEnd = piece.begin + reader->Consumed();
}
