#include "records/text_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/errors.h"
#include "platform/fault_injection.h"
#include "platform/file_system.h"
#include "records/record_split.h"
#include "test_support.h"

namespace {

// Counts as an end mark only as the very last byte of a file read with EofMarkRule::Skip; anywhere
// else, and under EofMarkRule::Data, it is an ordinary byte.
constexpr char kMark = 26;
// These texts are compared whole, so a change of wording in the reader or writer has to be made
// here too.
const std::string kNotText = "Not a text file or line exceeds buffer size";
// Expected both from a write that does not fit the buffer and from a read whose last line grew
// after the file was opened.
const std::string kLineTooLarge = "Line too large (exceeds buffer size)";
// Comes after the whole records of a fixed-length file have been delivered, when fewer bytes than
// a record are left.
const std::string kInvalidLength = "Invalid record length";
const std::string kBeyondEnd = "Read beyond end of file";

// What reading a whole file gives: the records, and the message of the error that stopped it
// (empty when Eof was reached).
struct ReadResult {
  std::vector<std::string> records;
  std::string error;
  bool operator==(const ReadResult&) const = default;
};

// GoogleTest finds this function by its name and argument type when a comparison fails. It shows
// at most 40 bytes of a record, since some records here are a megabyte long.
void PrintTo(const ReadResult& result, std::ostream* out) {
  *out << result.records.size() << " records {";
  for (const std::string& record : result.records) {
    *out << " \"";
    for (std::size_t i = 0; i < record.size() && i < 40; ++i) {
      // Taken as unsigned, byte 0xE9 prints as \xe9; from a signed char it would be widened to a
      // negative int and print as \xffffffe9.
      const auto byte = static_cast<unsigned char>(record[i]);
      if (byte < 32 || byte >= 127) {
        *out << "\\x" << std::hex << static_cast<int>(byte) << std::dec;
      } else {
        *out << record[i];
      }
    }
    if (record.size() > 40) *out << "...(" << record.size() << " bytes)";
    *out << '"';
  }
  *out << " } error \"" << result.error << '"';
}

// Only the reading loop is guarded: a record length refused at the first record becomes part of
// the result, while a failure to open or close leaves as an exception and fails the test.
ReadResult ReadAllAs(const std::string& path, std::int32_t recordLength, std::int32_t bufferSize, bool eofMarkRule,
                     ReadMode mode) {
  TKzTextFile file;
  file.Prepare(path, recordLength, bufferSize);
  file.OpenRead(eofMarkRule ? EofMarkRule::Skip : EofMarkRule::Data, mode);
  ReadResult result;
  try {
    while (!file.Eof()) result.records.emplace_back(file.ReadRecord());
  } catch (const EInOutError& error) {
    result.error = error.Message();
  }
  file.Close();
  return result;
}

// The file cut into pieces at the record starts found near every step-th offset, each piece read
// by a reader of its own from its cut to the next, as readers on several threads take them: by
// positioned reads of the file, or from its bytes in memory as a stream's are read, with the
// stream's size unknown to every piece but the last, which ends the bytes (its cuts then stay a
// buffer and the lookahead short of the end).
ReadResult ReadSplit(const std::string& path, std::int32_t recordLength, std::int32_t bufferSize, bool eofMarkRule,
                     std::int64_t step, bool inMemory) {
  const EofMarkRule rule = eofMarkRule ? EofMarkRule::Skip : EofMarkRule::Data;
  TKzTextFile file;
  file.Prepare(path, recordLength, bufferSize);
  file.OpenRead(rule, ReadMode::Positioned);
  const std::int64_t size = file.Reader().Size();
  const std::string bytes = ReadWholeFile(path);
  // Cuts are sought below this offset. In memory it can be negative: 100 bytes with a buffer of
  // 255 give a value under zero, so near stays empty and the bytes are read as one piece.
  const std::int64_t before = inMemory ? size - file.BufferSize() - RecordReader::kLookahead : size - 1;
  std::vector<std::int64_t> near;
  // Starts at step, not 0, because the first piece begins at 0 anyway. A file of 10 bytes with
  // step 4 has before = 9 and asks for cuts near 4 and 8.
  for (std::int64_t at = step; at < before; at += step) near.push_back(at);
  std::vector<std::int64_t> cuts = inMemory ? CutRecordStarts(bytes, 0, 0, before, near, recordLength)
                                            : CutRecordStarts(file.SharedFile(), 0, before, near, recordLength);
  // The end of the file closes the last piece; without it the bytes after the last cut would go
  // unread.
  cuts.push_back(size);
  ReadResult result;
  std::int64_t begin = 0;
  try {
    for (const std::int64_t end : cuts) {
      std::optional<RecordReader> reader;
      if (inMemory) {
        // The view runs on past the piece's own end, and INT64_MAX stands for a size not yet
        // known, so the reader cannot take its cut for the end of the data.
        reader.emplace(std::string_view(bytes).substr(static_cast<std::size_t>(begin)),
                       end == size ? size - begin : INT64_MAX, recordLength, file.BufferSize(), rule);
      } else {
        // The range reaches to the end of the file, not to the cut, so that the rules for a last
        // line and a final mark apply only at the real end. Stopping at the cut is left to the
        // loop below, through Consumed.
        reader.emplace(file.SharedFile(), FromRecordStart{begin, size}, recordLength, file.BufferSize(), rule);
      }
      while (!reader->Eof() && reader->Consumed() < end - begin) result.records.emplace_back(reader->ReadRecord());
      // A cut is a record start of the whole reading: each piece ends exactly at the next cut.
      EXPECT_EQ(begin + reader->Consumed(), end) << "piece from " << begin;
      // Reached only when the piece was read without an error. An error leaves the loop, so later
      // pieces are not read, just as a reading of the whole file stops there.
      begin = end;
    }
  } catch (const EInOutError& error) {
    result.error = error.Message();
  }
  file.Close();
  return result;
}

// Every case of this file is read each way: a stream of the same bytes, and the file cut into
// pieces, must give the same records and the same error at the same record as the file.
ReadResult ReadAll(const std::string& path, std::int32_t recordLength, std::int32_t bufferSize,
                   bool eofMarkRule = true) {
  // The reference for the other ways of reading. Agreement alone does not show that the records
  // are right, which is why callers compare the returned result with an expectation of their own.
  const ReadResult positioned = ReadAllAs(path, recordLength, bufferSize, eofMarkRule, ReadMode::Positioned);
  const ReadResult sequential = ReadAllAs(path, recordLength, bufferSize, eofMarkRule, ReadMode::Sequential);
  EXPECT_EQ(sequential, positioned) << "read as a stream, buffer " << bufferSize << ", record length " << recordLength;
  // Cuts near every offset of a small file (but of very short fixed-length records, whose cuts a
  // hundred pieces find as well), and a hundred pieces of a larger one.
  const std::int64_t size = static_cast<std::int64_t>(std::filesystem::file_size(path));
  // A file of 5000 bytes is cut near every 50th byte only; one of 560 bytes with records of 10 is
  // cut near every offset and then near every fifth. The lower bound of 1 matters for files under
  // 100 bytes, where a step of 0 would keep the loop in ReadSplit from advancing.
  for (const std::int64_t step : {std::int64_t{1}, std::max<std::int64_t>(size / 100, 1)}) {
    if (step == 1 && (size > 2048 || (recordLength > 0 && recordLength < 10))) continue;
    for (const bool inMemory : {false, true}) {
      EXPECT_EQ(ReadSplit(path, recordLength, bufferSize, eofMarkRule, step, inMemory), positioned)
          << "read in pieces near every " << step << " bytes" << (inMemory ? " in memory" : "") << ", buffer "
          << bufferSize << ", record length " << recordLength;
    }
  }
  // Small stores: the smallest the reader takes, a stream read that ends at nearly every refill;
  // and one of two buffers, whose end falls where a second buffer ends after a refill that moved
  // nothing, so that the store runs dry just as the buffer fills.
  const std::int32_t buffer = std::clamp(bufferSize, kMinBufferSize, kMaxBufferSize);
  for (const std::int32_t storeSize : {0, 2 * buffer}) {
    ReadResult smallStore;
    File stream = File::OpenStream(path);
    // A bare reader does not go through Prepare, which brings the buffer size into range, so it
    // gets the clamped size: 255 where 100 was asked for. Otherwise its limits would differ from
    // those of the reference.
    RecordReader reader(stream, ReadMode::Sequential, recordLength, buffer,
                        eofMarkRule ? EofMarkRule::Skip : EofMarkRule::Data, storeSize);
    try {
      while (!reader.Eof()) smallStore.records.emplace_back(reader.ReadRecord());
    } catch (const EInOutError& error) {
      smallStore.error = error.Message();
    }
    EXPECT_EQ(smallStore, positioned) << "read as a stream in small blocks, buffer " << bufferSize << ", store "
                                      << storeSize;
  }
  return positioned;
}

ReadResult ReadBytes(const std::string& path, const std::string& bytes, std::int32_t recordLength,
                     std::int32_t bufferSize, bool eofMarkRule = true) {
  WriteWholeFile(path, bytes);
  return ReadAll(path, recordLength, bufferSize, eofMarkRule);
}

// The line splitting done plainly on the whole file, without any buffer.
std::vector<std::string> SplitLines(std::string bytes, bool eofMarkRule) {
  // Takes off one mark at most: of two marks at the end, the first stays as data.
  if (eofMarkRule && !bytes.empty() && bytes.back() == kMark) bytes.pop_back();
  std::vector<std::string> lines;
  std::string line;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const char c = bytes[i];
    if (c != '\r' && c != '\n') {
      line += c;
      continue;
    }
    // Pushed even when empty, since a line end always closes a record: "a", LF, LF, "b" gives "a",
    // an empty record and "b".
    lines.push_back(line);
    line.clear();
    // CR LF and LF CR are one line end each, two equal bytes are two. In "a", LF, CR, LF, "b" the
    // first LF takes the CR as its partner, so the second LF closes an empty line.
    const char partner = c == '\r' ? '\n' : '\r';
    if (i + 1 < bytes.size() && bytes[i + 1] == partner) ++i;
  }
  // Bytes after the last line end form a record only if there are some, so "a" with CR LF gives
  // one record and not an empty second one.
  if (!line.empty()) lines.push_back(line);
  return lines;
}

// Fixed-length records done plainly on the whole file.
ReadResult SplitFixed(std::string bytes, std::size_t n, bool eofMarkRule) {
  // The mark goes before the length is checked. With n = 10, 31 bytes ending in the mark are three
  // records and no error, while 30 bytes ending in it leave 29: two records and the error.
  if (eofMarkRule && !bytes.empty() && bytes.back() == kMark) bytes.pop_back();
  ReadResult result;
  // Needs n of at least 1; with 0 the offset would stand still and the loop would not end.
  for (std::size_t at = 0; at + n <= bytes.size(); at += n) result.records.push_back(bytes.substr(at, n));
  if (bytes.size() % n != 0) result.error = kInvalidLength;
  return result;
}

// Short LF-ended lines of `length` bytes in all, to push what follows to that file offset.
std::string Padding(std::size_t length) {
  std::string pad;
  while (pad.size() < length) {
    // Lines of 10 bytes and a shorter last one: a length of 25 gives 10, 10 and 5. The loop runs
    // only while bytes are wanted, so line is at least 1 and line - 1 cannot wrap.
    const std::size_t line = std::min<std::size_t>(10, length - pad.size());
    pad.append(line - 1, 'p');
    pad += '\n';
  }
  return pad;
}

// The mark as a string, for joining to literals: "a" + kMark would add 26 to a pointer instead of
// appending a byte.
const std::string kM(1, kMark);

// ---------------------------------------------------------------------------------------------
// Line records

struct LineCase {
  const char* name;
  std::string bytes;
  // What is expected when a final mark is skipped; readings that keep it as data are checked
  // against SplitLines instead.
  std::vector<std::string> records;
};

TEST(TextFileLines, LineEndsGiveTheSameRecordsWhereverTheBufferBoundaryFalls) {
  const std::vector<LineCase> cases = {
      {"CR LF", "a\r\nb\r\n", {"a", "b"}},
      {"LF CR", "a\n\rb", {"a", "b"}},
      {"CR CR", "a\r\rb", {"a", "", "b"}},
      {"LF LF", "a\n\nb", {"a", "", "b"}},
      {"LF CR LF", "a\n\r\nb", {"a", "", "b"}},
      {"CR LF CR", "a\r\n\rb", {"a", "", "b"}},
      {"last CR LF", "a\r\n", {"a"}},
      {"two CR LF", "a\r\n\r\n", {"a", ""}},
      {"CR LF then mark", "a\r\n" + kM, {"a"}},
      {"CR then mark", "a\r" + kM, {"a"}},
      {"mark after last line", "a" + kM, {"a"}},
      {"no line end", "a", {"a"}},
      {"mark only", kM, {}},
      {"empty", "", {}},
      {"mark starts a record", "a\r\n" + kM + "b", {"a", kM + "b"}},
      {"mark not last", "ab" + kM + "\n" + kM + kM, {"ab" + kM, kM}},
  };
  // The smallest buffer the reader takes, which brings its boundary within reach of files small
  // enough for ReadAll to cut near every offset.
  constexpr std::int32_t kBuffer = 255;
  ScratchDir dir;
  const std::string path = dir.File("lines.txt");
  for (const LineCase& c : cases) {
    ASSERT_EQ(SplitLines(c.bytes, true), c.records) << c.name;  // the model agrees with the table
    // k bytes of the case lie in a buffer, the rest beyond its end: the first buffer's, or the
    // second's after a first that ends on a line end (where a store of two buffers ends too).
    // That first buffer ends in CR LF: a lone LF as its last byte could start a pair, so the
    // refill would carry it over, and the second buffer would not end where the store does.
    for (const std::int32_t before : {0, kBuffer}) {
      const std::string first = before == 0 ? "" : std::string(static_cast<std::size_t>(before) - 2, 'p') + "\r\n";
      // For the case "a", CR, LF, "b", CR, LF, k = 1 leaves only "a" in the buffer and k = 2 parts
      // the CR from its LF. The value k = size puts the end of the file right on the boundary.
      for (std::size_t k = 0; k <= c.bytes.size(); ++k) {
        const std::string pad = first + Padding(kBuffer - k);
        const std::string bytes = pad + c.bytes;
        // Padding and case are split apart and then joined, which holds only because no case
        // begins with CR: the LF that ends the padding would pair with it. A new case must keep to
        // that.
        ReadResult expected{SplitLines(pad, true), ""};
        expected.records.insert(expected.records.end(), c.records.begin(), c.records.end());
        EXPECT_EQ(ReadBytes(path, bytes, 0, kBuffer), expected)
            << c.name << ", boundary after byte " << k << ", " << before << " bytes before the buffer";
        // Reads the file just written once more, with a final mark kept as data.
        EXPECT_EQ(ReadAll(path, 0, kBuffer, false), (ReadResult{SplitLines(bytes, false), ""}))
            << c.name << ", mark as data, boundary after byte " << k << ", " << before << " bytes before the buffer";
      }
    }
  }
}

TEST(TextFileLines, RandomShortLinesMatchThePlainSplitForManyBufferSizes) {
  // A fixed seed repeats the same sequence with the same standard library, so the round number in
  // a failure is enough to get its bytes back.
  std::mt19937 random(4711);
  const char alphabet[] = {'a', 'b', '\r', '\n', kMark};
  // Line ends make up 30 parts in 95, so pairs and empty lines are frequent and lines stay, in
  // practice, far below the limit of the smallest buffer. Marks are rare but turn up in the middle
  // and at the end.
  std::discrete_distribution<int> pick({30, 30, 15, 15, 5});
  ScratchDir dir;
  const std::string path = dir.File("random.txt");
  for (int round = 0; round < 300; ++round) {
    std::string bytes;
    const std::size_t size = std::uniform_int_distribution<std::size_t>(0, 3000)(random);
    while (bytes.size() < size) bytes += alphabet[pick(random)];
    const auto buffer = std::uniform_int_distribution<std::int32_t>(255, 400)(random);
    for (bool rule : {true, false}) {
      EXPECT_EQ(ReadBytes(path, bytes, 0, buffer, rule), (ReadResult{SplitLines(bytes, rule), ""}))
          << "round " << round << ", buffer " << buffer << ", mark rule " << rule;
    }
  }
}

struct LimitCase {
  const char* name;
  std::int32_t bufferSize;
  std::string bytes;
  ReadResult expected;
};

// A line with more after it needs room for itself and two bytes: 32766 + 2 fills a buffer of
// 32768, and 32767 is refused even when a lone LF ends it. The last line only has to fit with what
// really follows: 32767 with LF and 32768 with nothing are both 32768 bytes and pass, while CR LF
// or a mark makes them 32769 and fails.
TEST(TextFileLines, LineLengthLimitsOfTheBuffer) {
  const std::string l32766(32766, 'x');
  const std::string l32767(32767, 'y');
  const std::string l32768(32768, 'z');
  const std::string l32769(32769, 'w');
  // Two bytes short of 255, the size that a request for 100 is raised to; the next string is one
  // byte too long for it.
  const std::string l253(253, 's');
  const std::string l254(254, 't');
  // Two bytes short of 1048576, the size that a request for 2,000,000 is lowered to.
  const std::string l1m(1048574, 'm');
  const std::vector<LimitCase> cases = {
      {"32766 and more lines", 32768, l32766 + "\r\nnext\r\n", {{l32766, "next"}, ""}},
      {"32766 after a short line", 32768, "ab\r\n" + l32766 + "\r\nnext", {{"ab", l32766, "next"}, ""}},
      {"32766 filling the buffer, one byte after", 32768, l32766 + "\r\nq", {{l32766, "q"}, ""}},
      {"32766 filling the buffer, mark after", 32768, l32766 + "\r\n" + kM, {{l32766}, ""}},
      {"32767 and more", 32768, l32767 + "\r\nmore", {{}, kNotText}},
      {"32767, LF and more", 32768, l32767 + "\nmore", {{}, kNotText}},
      {"32767 after a short line", 32768, "ab\r\n" + l32767 + "\r\nmore", {{"ab"}, kNotText}},
      {"last line 32766 with CR LF", 32768, "ab\r\n" + l32766 + "\r\n", {{"ab", l32766}, ""}},
      {"last line 32767 with LF", 32768, l32767 + "\n", {{l32767}, ""}},
      {"last line 32767 with CR LF", 32768, l32767 + "\r\n", {{}, kNotText}},
      {"last line 32768 without line end", 32768, l32768, {{l32768}, ""}},
      {"last line 32768 after a short line", 32768, "ab\n" + l32768, {{"ab", l32768}, ""}},
      {"last line 32768 and mark", 32768, l32768 + kM, {{}, kNotText}},
      {"last line 32769", 32768, l32769, {{}, kNotText}},
      {"buffer 100 reads as 255", 100, l253 + "\r\nnext", {{l253, "next"}, ""}},
      {"buffer 100, 254 is too long", 100, l254 + "\r\nnext", {{}, kNotText}},
      {"buffer 2,000,000 reads as 1 MiB", 2000000, l1m + "\r\nnext", {{l1m, "next"}, ""}},
      {"buffer 2,000,000, one more is too long", 2000000, l1m + "m\r\nnext", {{}, kNotText}},
  };
  ScratchDir dir;
  for (const LimitCase& c : cases) {
    EXPECT_EQ(ReadBytes(dir.File("limits.txt"), c.bytes, 0, c.bufferSize), c.expected) << c.name;
  }
}

TEST(TextFilePrepare, BufferSizeIsKeptWithinItsRange) {
  const std::pair<std::int32_t, std::int32_t> cases[] = {
      {100, 255}, {254, 255}, {255, 255}, {32768, 32768}, {1048576, 1048576}, {2000000, 1048576}};
  for (auto [asked, given] : cases) {
    TKzTextFile file;
    // Prepare only takes in the settings and opens nothing, so the named file need not exist.
    file.Prepare("unused.txt", 0, asked);
    EXPECT_EQ(file.BufferSize(), given) << asked;
  }
}

TEST(TextFilePrepare, NegativeRecordLengthIsAUsageError) {
  TKzTextFile file;
  try {
    // Refused before a file is opened. Zero is a valid length and means line records.
    file.Prepare("unused.txt", -1, 32768);
    FAIL() << "no error";
  } catch (const EAbort& error) {
    EXPECT_EQ(error.Message(), "Invalid Record Lenght");
  }
}

// ---------------------------------------------------------------------------------------------
// Errors while reading

std::string ReadError(TKzTextFile& file) {
  try {
    file.ReadRecord();
  } catch (const EInOutError& error) {
    return error.Message();
  }
  // Matches none of the expected messages, so a read that wrongly succeeds fails the caller's
  // comparison.
  return "no error";
}

TEST(TextFileReadErrors, EndOfFileAndDirection) {
  ScratchDir dir;
  const std::string path = dir.File("in.txt");
  for (const auto& [recordLength, mode] : {std::pair{0, ReadMode::Positioned}, std::pair{1, ReadMode::Positioned},
                                          std::pair{0, ReadMode::Sequential}, std::pair{1, ReadMode::Sequential}}) {
    SCOPED_TRACE(mode == ReadMode::Sequential ? "sequential" : "positioned");
    WriteWholeFile(path, "");
    TKzTextFile empty;
    empty.Prepare(path, recordLength, 32768);
    empty.OpenRead(EofMarkRule::Skip, mode);
    EXPECT_TRUE(empty.Eof());
    EXPECT_EQ(ReadError(empty), kBeyondEnd);

    // One record as lines, three as records of length 1; either way the read after the last one
    // must raise an error rather than return an empty record.
    WriteWholeFile(path, "a\r\n");
    TKzTextFile read;
    read.Prepare(path, recordLength, 32768);
    read.OpenRead(EofMarkRule::Skip, mode);
    while (!read.Eof()) read.ReadRecord();
    EXPECT_EQ(ReadError(read), kBeyondEnd);

    TKzTextFile written;
    written.Prepare(dir.File("out.txt"), recordLength, 32768);
    written.OpenWrite();
    EXPECT_EQ(ReadError(written), "Invalid direction for reading file");
    written.Close();
  }
}

TEST(TextFileReadErrors, MissingFileNamesTheFileAndTheReason) {
  ScratchDir dir;
  const std::string path = dir.File("missing.txt");
  std::string missing;  // the system's own words for a missing file
  // The failed removal proves that the file is absent and also fetches the system's text for it,
  // so the expected message holds in whatever words the system uses.
  ASSERT_FALSE(RemoveFile(path, &missing));
  TKzTextFile file;
  file.Prepare(path, 0, 32768);
  try {
    file.OpenRead();
    FAIL() << "no error";
  } catch (const EInOutError& error) {
    EXPECT_EQ(error.Message(), "Cannot open file \"" + path + "\": " + missing);
  }
}

// A file is the bytes it held when it was opened: what is appended later is not read, and a file
// that loses some of them says so, rather than seeming to end early or to hold a bad line.
TEST(TextFileReadErrors, FileThatShrinksOrGrowsWhileRead) {
  ScratchDir dir;
  const std::string path = dir.File("changing.txt");
  const std::string shorter = "Cannot read file \"" + path + "\": the file is shorter than when it was opened";
  {
    // The first block ends on a line end; the rest is cut off before the refill.
    const std::string first(253, 'a');
    WriteWholeFile(path, first + "\r\nmore\r\n");
    TKzTextFile file;
    file.Prepare(path, 0, 255);
    file.OpenRead();
    std::filesystem::resize_file(path, 255);
    EXPECT_EQ(file.ReadRecord(), first);
    EXPECT_EQ(ReadError(file), shorter);
  }
  {
    // A full buffer ends on a line end and one byte is left, the mark or not: cut off before it.
    WriteWholeFile(path, std::string(253, 'a') + "\r\n" + std::string(1, kEofMark));
    TKzTextFile file;
    file.Prepare(path, 0, 255);
    file.OpenRead();
    std::filesystem::resize_file(path, 255);
    EXPECT_EQ(ReadError(file), shorter);
  }
  for (const std::string& last : {std::string(199, 'b'), std::string(199, 'b') + "\r\n"}) {
    // More is appended before the last line is reached, with or without its line end.
    SCOPED_TRACE(last.size());
    WriteWholeFile(path, std::string(100, 'a') + "\n" + last);
    TKzTextFile file;
    file.Prepare(path, 0, 255);
    file.OpenRead();
    EXPECT_EQ(file.ReadRecord(), std::string(100, 'a'));
    std::ofstream(path, std::ios::binary | std::ios::app) << "ccc\nddd\n" << std::string(300, 'e');
    EXPECT_EQ(file.ReadRecord(), std::string(199, 'b'));
    EXPECT_TRUE(file.Eof());
  }
}

// ---------------------------------------------------------------------------------------------
// Fixed-length records

struct FixedCase {
  const char* name;
  std::string bytes;
  bool eofMarkRule;
  ReadResult expected;
};

TEST(TextFileFixed, RecordsOfLengthTen) {
  const std::string d30 = "0123456789abcdefghijABCDEFGHIJ";
  // With the mark added this is 30 bytes again, so the rule alone decides whether there is a whole
  // third record.
  const std::string d29 = d30.substr(0, 29);
  const std::vector<FixedCase> cases = {
      {"30 bytes", d30, true, {{"0123456789", "abcdefghij", "ABCDEFGHIJ"}, ""}},
      {"31 bytes ending in the mark", d30 + kM, true, {{"0123456789", "abcdefghij", "ABCDEFGHIJ"}, ""}},
      {"25 bytes", d30.substr(0, 25), true, {{"0123456789", "abcdefghij"}, kInvalidLength}},
      {"30 bytes, last is 26", d29 + kM, true, {{"0123456789", "abcdefghij"}, kInvalidLength}},
      {"30 bytes, last 26 is data", d29 + kM, false, {{"0123456789", "abcdefghij", "ABCDEFGHI" + kM}, ""}},
      {"31 bytes, last 26 is data", d30 + kM, false, {{"0123456789", "abcdefghij", "ABCDEFGHIJ"}, kInvalidLength}},
      {"line ends are data", "ab\r\ncd\r\nef\n\r12345678", true, {{"ab\r\ncd\r\nef", "\n\r12345678"}, ""}},
      {"empty", "", true, {{}, ""}},
      {"mark only", kM, true, {{}, ""}},
  };
  ScratchDir dir;
  for (const FixedCase& c : cases) {
    EXPECT_EQ(ReadBytes(dir.File("fixed.dat"), c.bytes, 10, 32768, c.eofMarkRule), c.expected) << c.name;
  }
}

// With a length of 1 the mark is itself a whole record, so skipping it costs a record but leaves
// no incomplete one.
TEST(TextFileFixed, LengthOneKeepsAFinalByte26OnlyAsData) {
  ScratchDir dir;
  const std::string path = dir.File("one.dat");
  EXPECT_EQ(ReadBytes(path, "ab" + kM, 1, 32768, true), (ReadResult{{"a", "b"}, ""}));
  EXPECT_EQ(ReadBytes(path, "ab" + kM, 1, 32768, false), (ReadResult{{"a", "b", kM}, ""}));
}

// The record file, a stream and a bare reader (ReadAll), and a reader of a byte range, as a run
// file's stretch is read: each must refuse a length that fills its buffer, at the first record.
TEST(TextFileFixed, RecordLengthMustLeaveRoomInTheBuffer) {
  const std::string kTooLarge = "Record too large (exceeds buffer size)";
  struct Case {
    std::int32_t recordLength;
    std::int32_t bufferSize;
    bool fits;
  };
  // A record has to be at least one byte shorter than the buffer after clamping: 254 fits where
  // 100 was asked for, because 100 becomes 255, and 255 does not.
  const Case cases[] = {
      {32767, 32768, true}, {32768, 32768, false}, {254, 255, true},          {255, 255, false},
      {254, 100, true},     {255, 100, false},     {1048575, 2000000, true}, {1048576, 2000000, false},
  };
  ScratchDir dir;
  const std::string path = dir.File("big.dat");
  for (const Case& c : cases) {
    const std::string a(static_cast<std::size_t>(c.recordLength), 'a');
    const std::string b(static_cast<std::size_t>(c.recordLength), 'b');
    const ReadResult expected = c.fits ? ReadResult{{a, b}, ""} : ReadResult{{}, kTooLarge};
    EXPECT_EQ(ReadBytes(path, a + b, c.recordLength, c.bufferSize), expected)
        << "length " << c.recordLength << ", buffer " << c.bufferSize;
    File file = File::OpenRead(path);
    // Built outside the try block, so the refusal must come from reading and not from the
    // constructor. The content is letters only, so the mark rule makes no difference to the
    // comparison with ReadAll.
    RecordReader range(file, 0, file.Size(), c.recordLength, std::clamp(c.bufferSize, kMinBufferSize, kMaxBufferSize),
                       EofMarkRule::Data);
    ReadResult ranged;
    try {
      while (!range.Eof()) ranged.records.emplace_back(range.ReadRecord());
    } catch (const EInOutError& error) {
      ranged.error = error.Message();
    }
    EXPECT_EQ(ranged, expected) << "a byte range, length " << c.recordLength << ", buffer " << c.bufferSize;
  }
}

TEST(TextFileFixed, SameRecordsWhereverTheBufferBoundaryFalls) {
  constexpr std::int32_t kBuffer = 255;
  std::mt19937 random(1234);
  std::uniform_int_distribution<int> byte(0, 255);
  ScratchDir dir;
  const std::string path = dir.File("fixed.dat");
  // Up to 560 bytes, so the larger files reach past the second buffer boundary at 510.
  for (std::size_t size = 0; size <= 560; ++size) {
    for (bool endsInMark : {false, true}) {
      std::string bytes(size, '\0');
      for (char& b : bytes) b = static_cast<char>(byte(random));
      // A random last byte is seldom 26, so the mark is put there on purpose in half of the files.
      if (endsInMark && size > 0) bytes.back() = kMark;
      WriteWholeFile(path, bytes);
      // Three records of 85 fill the buffer of 255 exactly; 128 leaves 127 bytes of a second
      // record in it, and 254 leaves a single byte over.
      for (std::int32_t n : {1, 2, 10, 85, 128, 254}) {
        for (bool rule : {true, false}) {
          EXPECT_EQ(ReadAll(path, n, kBuffer, rule), SplitFixed(bytes, static_cast<std::size_t>(n), rule))
              << "size " << size << ", length " << n << ", mark rule " << rule;
        }
      }
    }
  }
}

// Over 2 GiB of holes and then one record of data: offsets and counts must not wrap.
TEST(TextFileFixed, FileOver2GiB) {
  // The longest record that the largest buffer takes, one byte less than 1048576.
  constexpr std::int32_t kLength = 1048575;
  // The smallest count that passes 2^31 bytes: 2049 records make 2148530175 bytes, while 2048
  // would stay 2048 bytes below it.
  constexpr std::int64_t kRecords = 2049;
  ScratchDir dir;
  const std::string path = dir.File("huge.dat");
  // A full record whose last four bytes tell it from the zero-filled ones before it.
  const std::string tail = std::string(kLength - 4, '\0') + "tail";
  {
    std::ofstream out(path, std::ios::binary);
    // Seeking past the end and writing there leaves a gap that reads as zeros, so only the last
    // record is really written.
    out.seekp(static_cast<std::streamoff>(kLength * (kRecords - 1)));
    out << tail;
  }
  ASSERT_GT(std::filesystem::file_size(path), std::uintmax_t{1} << 31);
  // Read with one reader and counted, not passed to ReadAll, which would hold more than 2 GiB of
  // records for each way of reading.
  TKzTextFile file;
  file.Prepare(path, kLength, 1048576);
  file.OpenRead();
  std::int64_t records = 0;
  std::string last;
  while (!file.Eof()) {
    const std::string_view record = file.ReadRecord();
    ++records;
    // Only the last record is copied out of the view, which saves copying a megabyte each time.
    // The view has to stay valid across the call of Eof.
    if (file.Eof()) last = record;
  }
  EXPECT_EQ(records, kRecords);
  EXPECT_EQ(last, tail);
  EXPECT_EQ(ReadError(file), kBeyondEnd);
}

// ---------------------------------------------------------------------------------------------
// Writing

void WriteAll(const std::string& path, std::int32_t recordLength, std::int32_t bufferSize,
              const std::vector<std::string>& records) {
  TKzTextFile file;
  file.Prepare(path, recordLength, bufferSize);
  file.OpenWrite();
  for (const std::string& record : records) file.WriteRecord(record);
  // Writes out what is still buffered. It has to be called, because letting the file go with data
  // in hand is a program error.
  file.Close();
}

TEST(TextFileWrite, LineRecordsEndInCrLfAndNoMarkFollows) {
  struct Case {
    std::vector<std::string> records;
    std::string bytes;
  };
  const Case cases[] = {
      {{"a", "", "bc"}, "a\r\n\r\nbc\r\n"},
      {{""}, "\r\n"},
      {{}, ""},
      {{"ends in the mark" + kM}, "ends in the mark" + kM + "\r\n"},
  };
  ScratchDir dir;
  const std::string path = dir.File("out.txt");
  for (const Case& c : cases) {
    WriteAll(path, 0, 32768, c.records);
    EXPECT_EQ(ReadWholeFile(path), c.bytes) << c.bytes;
    // The mark in the last case survives the default rule, since CR LF follows it and it is not
    // the last byte of the file.
    EXPECT_EQ(ReadAll(path, 0, 32768), (ReadResult{c.records, ""})) << c.bytes;
  }
}

TEST(TextFileWrite, RecordTooLongForTheBufferWritesNothingOfItself) {
  ScratchDir dir;
  const std::string path = dir.File("out.txt");
  // With its CR LF this fills the buffer of 32768 to the last byte; the record of 32767 below
  // would need 32769.
  const std::string fits(32766, 'f');
  TKzTextFile file;
  file.Prepare(path, 0, 32768);
  file.OpenWrite();
  file.WriteRecord("a");
  try {
    file.WriteRecord(std::string(32767, 'x'));
    FAIL() << "no error";
  } catch (const EInOutError& error) {
    EXPECT_EQ(error.Message(), kLineTooLarge);
  }
  // The refusal must leave the file usable: the record before it is kept and later ones follow
  // directly, with no trace of the refused one.
  file.WriteRecord(fits);
  file.WriteRecord("b");
  file.Close();
  EXPECT_EQ(ReadWholeFile(path), "a\r\n" + fits + "\r\nb\r\n");
}

TEST(TextFileWrite, BytesReachTheFileOnlyInLargeBlocksAndAtClose) {
  ScratchDir dir;
  const std::string path = dir.File("out.txt");
  TKzTextFile file;
  file.Prepare(path, 0, 255);
  file.OpenWrite();
  // Each record takes 3 bytes with its CR LF, so 86 of them make 258, just over the buffer of 255.
  for (int i = 0; i < 86; ++i) file.WriteRecord("r");  // more than one full buffer
  EXPECT_EQ(std::filesystem::file_size(path), 0u);
  file.Close();
  EXPECT_EQ(std::filesystem::file_size(path), 258u);
}

TEST(TextFileWrite, ManyBuffersGoOutInFewBlockWrites) {
  ScratchDir dir;
  const std::string path = dir.File("out.dat");
  const std::vector<std::string> records = {std::string(20000, '1'), std::string(20000, '2'),
                                            std::string(20000, '3')};
  ArmFault(FaultPoint::Write, 0, 0);  // count only
  WriteAll(path, 20000, 32768, records);
  // Read before the fault point is armed again for the second file.
  const long fixedWrites = FaultCount(FaultPoint::Write);
  std::vector<std::string> lines;
  std::string expected;
  for (int i = 0; i < 50000; ++i) {
    lines.push_back(std::string(100, static_cast<char>('a' + i % 26)));
    expected += lines.back() + "\r\n";
  }
  ArmFault(FaultPoint::Write, 0, 0);
  WriteAll(dir.File("lines.txt"), 0, 32768, lines);
  const long lineWrites = FaultCount(FaultPoint::Write);
  DisarmFaults();
  // The three records make 60000 bytes, more than one buffer of 32768, and still go out in a
  // single write.
  EXPECT_EQ(fixedWrites, 1);
  EXPECT_EQ(ReadWholeFile(path), records[0] + records[1] + records[2]);
  // 50000 lines of 102 bytes are 5100000 bytes; a write for each full buffer would take over 150.
  EXPECT_LE(lineWrites, 6) << "5 MiB of records in 32 KiB buffers";
  EXPECT_EQ(ReadWholeFile(dir.File("lines.txt")), expected);
}

TEST(TextFileWrite, ReplacesAnExistingFile) {
  ScratchDir dir;
  const std::string path = dir.File("out.txt");
  const std::string target = dir.File("target.txt");
  // Longer than the new content on purpose: a file that was overwritten but not cut would keep the
  // rest of the old text.
  WriteWholeFile(path, "old content that is longer\r\n");
  WriteAll(path, 0, 32768, {"new"});
  EXPECT_EQ(ReadWholeFile(path), "new\r\n");

  // A fresh file replaces a symbolic link instead of writing through it.
  WriteWholeFile(target, "kept\r\n");
  std::filesystem::remove(path);
  std::error_code noLinks;
  // The form with an error code does not throw, so a system that denies links skips the rest of
  // the test instead of failing it.
  std::filesystem::create_symlink(target, path, noLinks);
  if (noLinks) GTEST_SKIP() << "this system makes no symbolic links here: " << noLinks.message();
  {
    TKzTextFile file;
    file.Prepare(path, 0, 32768);
    file.OpenWrite(CreateMode::Fresh);
    file.WriteRecord("fresh");
    file.Close();
  }
  EXPECT_FALSE(std::filesystem::is_symlink(path));
  EXPECT_EQ(ReadWholeFile(path), "fresh\r\n");
  // Shows the difference from writing through the link, which would have put the new record here.
  EXPECT_EQ(ReadWholeFile(target), "kept\r\n");
}

// A writer that still holds data when its file goes away without Close is a program error, not a
// silent loss; while an error unwinds, the half-written file simply goes with it.
TEST(TextFileWriteDeathTest, GoingWithoutCloseIsAProgramError) {
  ScratchDir dir;
  const std::string path = dir.File("out.txt");
  // The block runs in a process of its own, so the program can end there while the test goes on.
  EXPECT_DEATH(
      {
        TKzTextFile file;
        file.Prepare(path, 0, 32768);
        file.OpenWrite();
        ArmFault(FaultPoint::Write, 1, ENOSPC);
        file.WriteRecord("lost");
      },
      "went without Finish");
  DisarmFaults();

  try {
    TKzTextFile file;
    file.Prepare(path, 0, 32768);
    file.OpenWrite();
    file.WriteRecord("dropped");
    RaiseInOutError("an error of the caller");
  } catch (const EInOutError& error) {
    EXPECT_EQ(error.Message(), "an error of the caller");
  }
  // The file is there because OpenWrite made it, and empty because the buffered record was not
  // written while the error unwound.
  EXPECT_EQ(ReadWholeFile(path), "");
}

TEST(TextFileWrite, FailedFlushAtCloseNamesTheFileAndClosesIt) {
  ScratchDir dir;
  const std::string path = dir.File("out.txt");
  TKzTextFile file;
  file.Prepare(path, 0, 32768);
  file.OpenWrite();
  file.WriteRecord("lost");
  // Armed after WriteRecord, whose bytes are still in the buffer, so the first write is the one
  // that Close makes.
  ArmFault(FaultPoint::Write, 1, ENOSPC);
  try {
    file.Close();
    ADD_FAILURE() << "no error";
  } catch (const EInOutError& error) {
    EXPECT_EQ(error.Message(), "Cannot write file \"" + path + "\": No space left on device");
  }
  file.Close();  // already closed: nothing is written again
  // The failed write is the only one counted, which shows that the second Close did not try again.
  // The count is read before the faults are disarmed.
  EXPECT_EQ(FaultCount(FaultPoint::Write), 1);
  DisarmFaults();
}

TEST(TextFileWrite, RoundTripOfRandomRecordsAndBufferSizes) {
  std::mt19937 random(20240917);
  ScratchDir dir;
  const std::string path = dir.File("round.txt");
  for (int round = 0; round < 60; ++round) {
    const auto buffer = std::uniform_int_distribution<std::int32_t>(255, 5000)(random);
    const bool fixed = round % 2 == 1;
    // Goes up to buffer - 1, the longest record that a buffer takes; even rounds write lines
    // instead.
    const std::int32_t recordLength = fixed ? std::uniform_int_distribution<std::int32_t>(1, buffer - 1)(random) : 0;
    std::vector<std::string> records(std::uniform_int_distribution<std::size_t>(0, 400)(random));
    for (std::string& record : records) {
      std::size_t length = static_cast<std::size_t>(recordLength);
      if (!fixed) {
        // About one line in twenty may be as long as the buffer allows, buffer - 2 with its CR LF;
        // the others have at most 80 bytes, so many share a buffer.
        const bool long_one = std::uniform_int_distribution<int>(0, 19)(random) == 0;
        length = std::uniform_int_distribution<std::size_t>(0, long_one ? buffer - 2 : 80)(random);
      }
      record.resize(length);
      for (char& b : record) {
        do {
          // A CR or LF inside a line would come back as a line end and split the record, so lines
          // draw again. Fixed-length records may hold any byte.
          b = static_cast<char>(std::uniform_int_distribution<int>(0, 255)(random));
        } while (!fixed && (b == '\r' || b == '\n'));
      }
    }
    if (fixed && !records.empty()) records.back().back() = kMark;  // the program's own files keep it
    WriteAll(path, recordLength, buffer, records);
    // The mark rule is off because of the mark forced into the last fixed record: skipping it
    // would leave that record one byte short.
    EXPECT_EQ(ReadAll(path, recordLength, buffer, false), (ReadResult{records, ""}))
        << "round " << round << ", buffer " << buffer << ", record length " << recordLength;
  }
}

}  // namespace
