/*
 * Merges sorted run files into one target on several threads by cutting the key space into ranges.
 * RangeMerge samples cut keys from the largest input and finds where each cut falls in every input
 * through RunProbe, so each range becomes one byte stretch per file. Each thread then runs
 * MergeRange over its stretches, pulling records through RangeReader and writing at an output
 * offset known beforehand. The threads share only the target file, under one mutex, and a slot
 * each for their error. Boundaries must be found before any merging starts, and all threads joined
 * before errors are looked at.
 */
#include "sort/range_merge.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>

#include "platform/errors.h"
#include "platform/file.h"

namespace {

// A run file's record is at most 32,766 bytes and its CR LF: a window of this size holds one
// whole record wherever it starts.
constexpr std::size_t kWindow = 32768 + 2;
// Allocated for each input of each range: 8 ranges over 10 files hold 80 readers, 10 MiB together.
constexpr std::size_t kReaderBuffer = std::size_t{1} << 17;
constexpr std::size_t kWriterBuffer = std::size_t{1} << 19;
constexpr unsigned kMaxRanges = 8;

const char* const kDamaged = "Run file damaged: record without its line end";

// Random access to the records of one run file, for finding where key ranges begin.
class RunProbe {
 public:
  RunProbe(const std::string& path, std::int32_t recordLength)
      : file_(File::OpenRead(path)), recordLength_(recordLength), window_(kWindow, '\0') {
    size_ = file_.Size();
  }

  std::int64_t Size() const { return size_; }

  // The first record start at offset x or after it, or the file size.
  std::int64_t NextStart(std::int64_t x) {
    // Offset 0 starts a record with no line end before it, so it can't go through the search from
    // x - 1 below.
    if (x <= 0) return 0;
    if (x >= size_) return size_;
    // Rounds up to a whole record: with length 100, offset 101 gives 200 and offset 200 stays 200.
    if (recordLength_ > 0) return std::min(size_, (x + recordLength_ - 1) / recordLength_ * recordLength_);
    // Records hold no CR or LF, so every LF ends a record and the byte after it starts the next.
    const std::size_t got = Load(x - 1);
    const void* lf = std::memchr(window_.data(), '\n', got);
    if (lf == nullptr) return size_;
    // The search began one byte before x, so a record starting exactly at x is found by the LF at
    // x - 1 and x itself is returned.
    return x - 1 + (static_cast<const char*>(lf) - window_.data()) + 1;
  }

  // The view points into window_, so the next NextStart or RecordAt on this probe overwrites it.
  // The line end is not part of it.
  std::string_view RecordAt(std::int64_t start) {
    const std::size_t got = Load(start);
    if (recordLength_ > 0) {
      if (got < static_cast<std::size_t>(recordLength_)) RaiseInOutError(kDamaged);
      return {window_.data(), static_cast<std::size_t>(recordLength_)};
    }
    const void* cr = std::memchr(window_.data(), '\r', got);
    if (cr == nullptr) RaiseInOutError(kDamaged);
    return {window_.data(), static_cast<std::size_t>(static_cast<const char*>(cr) - window_.data())};
  }

  // The first record start whose key is not below key, or the file size.
  std::int64_t LowerBound(std::string_view key, const TSortSpecs& specs) {
    std::int64_t lo = 0;
    std::int64_t hi = size_;
    std::string recordKey;
    auto below = [&](std::int64_t start) {
      BuildKey(RecordAt(start), specs, recordKey);
      return CompareKeys(recordKey, key) < 0;
    };
    while (lo < hi) {
      const std::int64_t s = NextStart(lo + (hi - lo) / 2);
      if (s >= hi) {
        // No record starts in the upper half: decide on the record at lo.
        if (!below(lo)) return lo;
        lo = NextStart(lo + 1);
      } else if (below(s)) {
        lo = NextStart(s + 1);
      } else {
        hi = s;
      }
    }
    return hi;
  }

 private:
  std::size_t Load(std::int64_t at) {
    file_.Seek(at);
    return file_.Read(window_.data(), static_cast<std::size_t>(std::min<std::int64_t>(kWindow, size_ - at)));
  }

  File file_;
  std::int32_t recordLength_;
  std::string window_;
  std::int64_t size_ = 0;
};

// The records of one byte range of a run file, in order.
class RangeReader {
 public:
  // begin and end must be record starts or the file size; a range ending inside a record raises
  // once its bytes run out.
  RangeReader(const std::string& path, std::int64_t begin, std::int64_t end, std::int32_t recordLength)
      : file_(File::OpenRead(path)),
        next_(begin),
        end_(end),
        recordLength_(recordLength),
        buffer_(std::make_unique_for_overwrite<char[]>(kReaderBuffer)) {
    file_.Seek(begin);
  }

  // Hands out a view into buffer_, valid until the next call, which may move the unread bytes to
  // the front. Returns false once the range is used up.
  bool Next(std::string_view& record) {
    for (;;) {
      const char* at = buffer_.get() + pos_;
      const std::size_t left = have_ - pos_;
      if (recordLength_ > 0) {
        const auto n = static_cast<std::size_t>(recordLength_);
        if (left >= n) {
          record = {at, n};
          pos_ += n;
          return true;
        }
      } else if (const void* cr = std::memchr(at, '\r', left); cr != nullptr) {
        const std::size_t length = static_cast<std::size_t>(static_cast<const char*>(cr) - at);
        // The LF must be in the buffer too: with 10 bytes left and the CR at index 9, more is read
        // first.
        if (length + 1 < left) {
          record = {at, length};
          pos_ += length + 2;
          return true;
        }
      }
      if (next_ >= end_) {
        if (left != 0) RaiseInOutError(kDamaged);
        return false;
      }
      std::memmove(buffer_.get(), at, left);
      have_ = left;
      pos_ = 0;
      // Never reads beyond end_, since the bytes there belong to the next range's thread.
      const auto want = static_cast<std::size_t>(std::min<std::int64_t>(kReaderBuffer - left, end_ - next_));
      const std::size_t got = file_.Read(buffer_.get() + left, want);
      // The file ended before the range did, or one record fills the whole buffer without its line
      // end.
      if (got == 0) RaiseInOutError(kDamaged);
      have_ += got;
      next_ += static_cast<std::int64_t>(got);
    }
  }

 private:
  File file_;
  std::int64_t next_;
  std::int64_t end_;
  std::int32_t recordLength_;
  std::unique_ptr<char[]> buffer_;
  std::size_t pos_ = 0;
  std::size_t have_ = 0;
};

struct Input {
  std::unique_ptr<RangeReader> reader;
  std::string_view record;
  std::string key;
  std::string_view keyView;
  std::uint64_t prefix = 0;
  bool pending = false;
};

// Merges one key range into the target from offset on: the same choice as the one-thread merge,
// the smallest key first and ties to the earliest file.
void MergeRange(const std::vector<std::string>& paths, const std::vector<std::int64_t>& begins,
                const std::vector<std::int64_t>& ends, std::int32_t recordLength, const TSortSpecs& specs,
                File& target, std::mutex& targetLock, std::int64_t offset) {
  std::vector<Input> inputs(paths.size());
  // Steps an input to its next record. Without specs the record is its own key and keyView points
  // into the reader's buffer; otherwise it points into in.key, so inputs must not be resized while
  // merging.
  auto advance = [&](Input& in) {
    in.pending = in.reader->Next(in.record);
    if (!in.pending) return;
    if (specs.empty()) {
      in.keyView = in.record;
    } else {
      BuildKey(in.record, specs, in.key);
      in.keyView = in.key;
    }
    in.prefix = KeyPrefix(in.keyView);
  };
  for (std::size_t f = 0; f < paths.size(); ++f) {
    inputs[f].reader = std::make_unique<RangeReader>(paths[f], begins[f], ends[f], recordLength);
    advance(inputs[f]);
  }
  auto out = std::make_unique_for_overwrite<char[]>(kWriterBuffer);
  std::size_t used = 0;
  auto flush = [&] {
    // The lock spans both calls because the threads share one file position: another thread's seek
    // in between would send this block to the wrong place.
    std::lock_guard<std::mutex> lock(targetLock);
    target.Seek(offset);
    target.Write(out.get(), used);
    offset += static_cast<std::int64_t>(used);
    used = 0;
  };
  for (;;) {
    Input* best = nullptr;
    for (Input& in : inputs) {
      if (!in.pending) continue;
      // Inputs are visited in file order and a later one takes over only when its key comes before
      // the best so far, which leaves ties with the earlier file.
      if (best == nullptr || KeyBefore(in.prefix, in.keyView, best->prefix, best->keyView)) best = &in;
    }
    if (best == nullptr) break;
    const std::size_t n = best->record.size() + (recordLength > 0 ? 0 : 2);
    if (used + n > kWriterBuffer) flush();
    // The bytes must be copied before advance, which may overwrite the reader's buffer that record
    // points into.
    std::memcpy(out.get() + used, best->record.data(), best->record.size());
    if (recordLength <= 0) {
      out[used + best->record.size()] = '\r';
      out[used + best->record.size() + 1] = '\n';
    }
    used += n;
    advance(*best);
  }
  if (used > 0) flush();
}

}  // namespace

// Declined means the inputs were not merged here, and error is left untouched; Failed sets error
// to the reason.
RangeMergeResult RangeMerge(const std::vector<std::string>& inputs, const std::string& target,
                            std::int32_t recordLength, const TSortSpecs& specs, std::int64_t minimumBytes,
                            std::string& error) {
  const unsigned ranges = std::min(kMaxRanges, std::thread::hardware_concurrency());
  // hardware_concurrency may return 0 when the count is not known, which declines as well.
  if (ranges < 2 || inputs.size() < 2) return RangeMergeResult::Declined;
  std::vector<std::int64_t> sizes;
  std::vector<std::vector<std::int64_t>> bounds(inputs.size());
  try {
    std::vector<RunProbe> probes;
    std::int64_t total = 0;
    std::size_t largest = 0;
    for (std::size_t f = 0; f < inputs.size(); ++f) {
      probes.emplace_back(inputs[f], recordLength);
      total += probes[f].Size();
      if (probes[f].Size() > probes[largest].Size()) largest = f;
    }
    if (total < minimumBytes) return RangeMergeResult::Declined;

    // Cut keys from the largest file at even offsets; equal ones cut nothing.
    std::vector<std::string> cuts;
    RunProbe& sample = probes[largest];
    for (unsigned r = 1; r < ranges; ++r) {
      // With 800 bytes and 4 ranges the samples are taken from offsets 200, 400 and 600, each
      // moved on to the next record start.
      const std::int64_t start = sample.NextStart(sample.Size() / ranges * r);
      if (start >= sample.Size()) break;
      std::string key = BuildKey(sample.RecordAt(start), specs);
      // Keeps the cuts strictly ascending. Many equal keys therefore give fewer ranges, not empty
      // ones between equal cuts.
      if (cuts.empty() || CompareKeys(cuts.back(), key) < 0) cuts.push_back(std::move(key));
    }
    if (cuts.empty()) return RangeMergeResult::Declined;
    for (std::size_t f = 0; f < inputs.size(); ++f) {
      bounds[f].push_back(0);
      // A lower bound puts all records equal to a cut into the range that begins there, in every
      // file alike. Equal keys thus never spread over two ranges, and the tie order between files
      // holds.
      for (const std::string& cut : cuts) bounds[f].push_back(probes[f].LowerBound(cut, specs));
      bounds[f].push_back(probes[f].Size());
    }
  } catch (const EAbort&) {
    return RangeMergeResult::Declined;
  }

  File out = File::CreateFresh(target);
  std::mutex outLock;
  const std::size_t count = bounds[0].size() - 1;
  std::vector<std::exception_ptr> errors(count);
  std::vector<std::thread> threads;
  for (std::size_t r = 0; r < count; ++r) {
    std::vector<std::int64_t> begins;
    std::vector<std::int64_t> ends;
    std::int64_t offset = 0;
    for (const auto& b : bounds) {
      begins.push_back(b[r]);
      ends.push_back(b[r + 1]);
      // Merging keeps every byte, so a range's output starts after all the input bytes of the
      // ranges before it. With bounds 0, 300, 800 and 0, 100, 400, range 1 starts at 400 and fills
      // up to 1200.
      offset += b[r];
    }
    threads.emplace_back([&, r, begins = std::move(begins), ends = std::move(ends), offset] {
      try {
        MergeRange(inputs, begins, ends, recordLength, specs, out, outLock, offset);
      } catch (...) {
        // An exception leaving a thread's function would end the process, so it is carried over to
        // the calling thread.
        errors[r] = std::current_exception();
      }
    });
  }
  for (std::thread& t : threads) t.join();
  // The error of the lowest range decides the result, whichever thread failed first in time.
  for (const std::exception_ptr& e : errors) {
    if (!e) continue;
    try {
      std::rethrow_exception(e);
    } catch (const EAbort&) {
      return RangeMergeResult::Declined;
    } catch (const std::exception& failure) {
      error = failure.what();
      return RangeMergeResult::Failed;
    }
  }
  try {
    // Closed explicitly so that an error raised by closing is reported as Failed instead of Merged
    // being returned.
    out.Close();
  } catch (const std::exception& failure) {
    error = failure.what();
    return RangeMergeResult::Failed;
  }
  return RangeMergeResult::Merged;
}
