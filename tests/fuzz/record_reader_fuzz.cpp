// The record reader on random bytes, with a random buffer size and record length. Reading must
// never crash; the records and the line ends between them must account for every byte; and the
// records must be those that a buffer holding the whole file gives, as far as both readings get;
// and the same bytes read as a stream, or as pieces cut at record starts each read by a reader of
// its own, must give exactly the records and the error (its message too, after the same record)
// that the file gives, at either buffer size. Line records read as a run file (each up to its
// CR LF) must give what the plain rule of run files gives, or, with a small buffer, part of it.
//
// Input: one byte of flags (bit 0 fixed-length records, bit 1 a final byte 26 is a mark), two
// bytes for the buffer size, two for the record length, then the file.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/errors.h"
#include "platform/file.h"
#include "records/record_reader.h"
#include "records/record_split.h"
#include "records/text_file.h"

namespace {

constexpr std::size_t kHeader = 5;
constexpr char kCr = '\r';
constexpr char kLf = '\n';
constexpr char kMark = 26;

std::string path;

void Check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "record reader: %s\n", what);
  std::abort();
}

void RemoveScratchFile() { ::unlink(path.c_str()); }

void WriteFile(const std::string& bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  Check(fd >= 0, "cannot create the scratch file");
  Check(::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()), "cannot write the scratch file");
  ::close(fd);
}

struct Reading {
  std::vector<std::string> records;
  bool raised = false;
  std::string error;
  bool operator==(const Reading&) const = default;
};

// Every record of reader (a record file or a reader) up to its end, or up to its error.
template <typename Reader>
Reading ReadToEnd(Reader& reader) {
  Reading reading;
  try {
    while (!reader.Eof()) reading.records.emplace_back(reader.ReadRecord());
  } catch (const EInOutError& e) {
    reading.raised = true;
    reading.error = e.Message();
  }
  return reading;
}

Reading ReadAllAs(std::int32_t recordLength, std::int32_t bufferSize, bool markRule, ReadMode mode) {
  TKzTextFile file;
  file.Prepare(path, recordLength, bufferSize);
  file.OpenRead(markRule ? EofMarkRule::Skip : EofMarkRule::Data, mode);
  Reading reading = ReadToEnd(file);
  file.Close();
  return reading;
}

// The same bytes read as a stream whose reads take storeSize bytes, so that their edges fall
// anywhere among the records.
Reading ReadStream(std::int32_t recordLength, std::int32_t bufferSize, bool markRule, std::int32_t storeSize) {
  File stream = File::OpenStream(path);
  RecordReader reader(stream, ReadMode::Sequential, recordLength, bufferSize,
                      markRule ? EofMarkRule::Skip : EofMarkRule::Data, storeSize);
  return ReadToEnd(reader);
}

// The file cut at the record starts found near every step-th offset, each piece read from its cut
// up to the next by a reader of its own.
Reading ReadSplit(std::int32_t recordLength, std::int32_t bufferSize, bool markRule, std::int64_t step) {
  const EofMarkRule rule = markRule ? EofMarkRule::Skip : EofMarkRule::Data;
  TKzTextFile file;
  file.Prepare(path, recordLength, bufferSize);
  file.OpenRead(rule, ReadMode::Positioned);
  const std::int64_t size = file.Reader().Size();
  std::vector<std::int64_t> near;
  for (std::int64_t at = step; at < size; at += step) near.push_back(at);
  std::vector<std::int64_t> cuts = CutRecordStarts(file.SharedFile(), 0, size - 1, near, recordLength);
  cuts.push_back(size);
  Reading reading;
  std::int64_t begin = 0;
  try {
    for (const std::int64_t end : cuts) {
      RecordReader reader(file.SharedFile(), FromRecordStart{begin, size}, recordLength, file.BufferSize(), rule);
      while (!reader.Eof() && reader.Consumed() < end - begin) reading.records.emplace_back(reader.ReadRecord());
      Check(begin + reader.Consumed() == end, "a piece did not end at the next cut");
      begin = end;
    }
  } catch (const EInOutError& e) {
    reading.raised = true;
    reading.error = e.Message();
  }
  file.Close();
  return reading;
}

// The file's reading, after checking that a stream of the same bytes reads the same, with the
// program's own store and with a small one.
Reading ReadAll(std::int32_t recordLength, std::int32_t bufferSize, bool markRule, std::int32_t smallStore) {
  const Reading positioned = ReadAllAs(recordLength, bufferSize, markRule, ReadMode::Positioned);
  const Reading sequential = ReadAllAs(recordLength, bufferSize, markRule, ReadMode::Sequential);
  Check(sequential == positioned, "a stream read differently from the file");
  const Reading small = ReadStream(recordLength, bufferSize, markRule, smallStore);
  Check(small == positioned, "a stream read in small blocks differently from the file");
  // Pieces of a few bytes up to some buffers' worth, by the store's size.
  const std::int64_t step = 1 + (smallStore * 7) % (4 * bufferSize);
  Check(ReadSplit(recordLength, bufferSize, markRule, step) == positioned, "pieces read differently from the file");
  return positioned;
}

bool IsLineEnd(char c) { return c == kCr || c == kLf; }

// The same bytes read as a run file, whose records each end in CR LF, with the given buffer.
Reading ReadAsRunFile(std::int32_t bufferSize) {
  File file = File::OpenRead(path);
  RecordReader reader(file, 0, file.Size(), 0, bufferSize, EofMarkRule::Data, LineEnds::CrLf);
  return ReadToEnd(reader);
}

// What a run file's bytes hold, by the plain rule: each record up to the next LF, a CR before
// that LF and not at the record's start; anything else is a damaged run file.
Reading RunFileRecords(const std::string& bytes) {
  Reading reading;
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    const std::size_t lf = bytes.find(kLf, pos);
    if (lf == std::string::npos || lf == pos || bytes[lf - 1] != kCr) {
      reading.raised = true;
      reading.error = RecordReader::kRunFileDamaged;
      break;
    }
    reading.records.push_back(bytes.substr(pos, lf - 1 - pos));
    pos = lf + 1;
  }
  return reading;
}

// Walks the file past each record and, for line records, the line end after it (a CR LF or
// LF CR pair counts as one). Returns the bytes taken.
std::size_t Account(const std::string& bytes, const Reading& reading, std::int32_t recordLength, bool markRule) {
  std::size_t pos = 0;
  for (const std::string& record : reading.records) {
    Check(bytes.compare(pos, record.size(), record) == 0, "a record is not the file's bytes at its place");
    pos += record.size();
    if (recordLength > 0) {
      Check(record.size() == static_cast<std::size_t>(recordLength), "a fixed-length record has the wrong length");
      continue;
    }
    Check(std::none_of(record.begin(), record.end(), IsLineEnd), "a line record holds a line end");
    if (pos == bytes.size()) continue;
    if (IsLineEnd(bytes[pos])) {
      const char partner = bytes[pos] == kCr ? kLf : kCr;
      ++pos;
      if (pos < bytes.size() && bytes[pos] == partner) ++pos;
    } else {
      Check(markRule && pos + 1 == bytes.size() && bytes[pos] == kMark, "a line record ends short of a line end");
    }
  }
  return pos;
}

bool EndsInMark(const std::string& bytes, bool markRule) {
  return markRule && !bytes.empty() && bytes.back() == kMark;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/mirdax-fuzz-XXXXXX";
  const int fd = ::mkstemp(pattern.data());
  Check(fd >= 0, "cannot make the scratch file");
  ::close(fd);
  path = pattern;
  std::atexit(RemoveScratchFile);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < kHeader) return 0;
  const bool fixed = (data[0] & 1) != 0;
  const bool markRule = (data[0] & 2) != 0;
  const std::int32_t bufferSize = 255 + (data[1] | data[2] << 8) % 1024;
  const std::int32_t recordLength = fixed ? 1 + (data[3] | data[4] << 8) % 1400 : 0;
  const std::string bytes(reinterpret_cast<const char*>(data) + kHeader, size - kHeader);
  if (bytes.size() >= 1048576) return 0;
  WriteFile(bytes);

  // A store from the smallest the reader takes up to some 600 bytes more (bytes 3 and 4 also
  // give the record length, which line records do not use).
  const std::int32_t storeExtra = (data[3] ^ data[4] ^ data[1]) % 600;
  const Reading small = ReadAll(recordLength, bufferSize, markRule, bufferSize + storeExtra);
  const std::int32_t wholeBuffer = std::max<std::int32_t>(255, static_cast<std::int32_t>(bytes.size()) + 1);
  const Reading whole = ReadAll(recordLength, wholeBuffer, markRule, wholeBuffer + storeExtra);

  for (const Reading* reading : {&small, &whole}) {
    const std::size_t taken = Account(bytes, *reading, recordLength, markRule);
    if (!reading->raised) {
      const bool everyByte = taken == bytes.size() || (taken + 1 == bytes.size() && EndsInMark(bytes, markRule));
      Check(everyByte, "the records end before the file does");
    }
  }

  // Whatever the buffer, the records delivered agree as far as both readings got.
  const std::size_t common = std::min(small.records.size(), whole.records.size());
  Check(std::equal(small.records.begin(), small.records.begin() + static_cast<std::ptrdiff_t>(common),
                   whole.records.begin()),
        "the buffer size changed a record");
  if (!small.raised && !whole.raised) Check(small.records == whole.records, "the buffer size changed the records");

  if (fixed) {
    // A whole-file buffer fails only on a file that is not a sequence of whole records, or on
    // the first record when it leaves no room in the buffer.
    const std::size_t data = bytes.size() - (EndsInMark(bytes, markRule) ? 1 : 0);
    const bool wellFormed = data % static_cast<std::size_t>(recordLength) == 0 &&
                            (data == 0 || recordLength <= wholeBuffer - 1);
    Check(whole.raised != wellFormed, "a fixed-length file was judged wrongly");
    // A record that leaves room in the buffer never needs a larger one.
    if (wellFormed && recordLength <= bufferSize - 1) Check(!small.raised, "a small buffer refused a record");
  } else {
    Check(!whole.raised, "a whole-file buffer refused a line file");
    // A line of up to bufferSize - 2 bytes always fits with its line end.
    const bool fits = std::all_of(whole.records.begin(), whole.records.end(), [&](const std::string& record) {
      return record.size() <= static_cast<std::size_t>(bufferSize) - 2;
    });
    if (fits) Check(!small.raised, "a small buffer refused a line that fits");

    // Read as a run file: a buffer of the whole file gives what the plain rule gives; a smaller
    // one the same records as far as it gets, and all of them when every record and every damaged
    // rest fits in it with two bytes more.
    const Reading model = RunFileRecords(bytes);
    Check(ReadAsRunFile(wholeBuffer) == model, "a run file read differently from its plain rule");
    const Reading run = ReadAsRunFile(bufferSize);
    Check(run.records.size() <= model.records.size() &&
              std::equal(run.records.begin(), run.records.end(), model.records.begin()),
          "a small buffer changed a run file's record");
    std::size_t taken = 0;
    for (const std::string& record : model.records) taken += record.size() + 2;
    const bool runFits = std::all_of(model.records.begin(), model.records.end(),
                                     [&](const std::string& record) {
                                       return record.size() + 2 <= static_cast<std::size_t>(bufferSize);
                                     }) &&
                         bytes.size() - taken + 2 <= static_cast<std::size_t>(bufferSize);
    if (runFits) Check(run == model, "a small buffer read a run file whose records fit differently");
  }
  return 0;
}
