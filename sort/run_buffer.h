// The records of the run being collected: their bytes back to back in one arena, and beside each
// an index entry of twelve bytes. A record is counted against the budget as its length plus ten
// bytes; it costs its length plus twelve, so a run takes little more memory than the budget says
// at every record length. Exchanging two records swaps their entries, never their bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "records/record_format.h"

// What a record counts against the memory budget besides its bytes: about what its index entry
// costs (see above), so that a run's memory follows the budget at every record length.
constexpr std::uint64_t kRecordBudgetOverhead = 10;

// An index entry: where the record's bytes are, its length, and, filled in by the sort, the part
// of its key that decides most comparisons (see OrderCode). A key's length follows from its
// record's length (KeyLengthRule), so the entry need not hold it.
struct SortEntry {
  std::uint32_t offset;  // of the record's first byte in the arena
  // The 48-bit order value above the record's length in the low 16 bits.
  std::uint32_t high;
  std::uint32_t low;
};

constexpr int kEntryLengthBits = 16;
// A record fits in its file's buffer.
static_assert(kRecordBufferSize < (1 << kEntryLengthBits));
constexpr int kOrderBits = 48;

inline std::uint32_t EntryLength(const SortEntry& e) noexcept { return e.low & ((1u << kEntryLengthBits) - 1); }

inline std::uint64_t EntryOrder(const SortEntry& e) noexcept {
  return (std::uint64_t{e.high} << 32 | e.low) >> kEntryLengthBits;
}

inline void SetEntryOrder(SortEntry& e, std::uint64_t order) noexcept {
  const std::uint64_t all = order << kEntryLengthBits | EntryLength(e);
  e.high = static_cast<std::uint32_t>(all >> 32);
  e.low = static_cast<std::uint32_t>(all);
}

// An order-preserving code of the first bytes of the keys of one run, packed into a 48-bit order
// value. Each of the first 16 key positions (a key shorter than that reads as zero bytes there) is
// written as the rank of its byte among the bytes that occur at that position in the run, in as
// few bits as those ranks need: a position where every key has the same byte takes none, so runs
// whose keys share a beginning (dates, signs, blanks) still get distinct values from the bytes
// that differ. Positions are packed in order, the first one highest, until the 48 bits are full;
// the last may keep only the high bits of its rank.
//
// Keys whose values differ compare as their values do. Equal values mean equal bytes at the first
// Covered() positions; when either key is no longer than that, it is a prefix of the other and
// their lengths decide (equal lengths: equal keys); otherwise only the whole keys can tell.
class OrderCode {
 public:
  static constexpr std::size_t kPositions = 16;

  // Marks the bytes of a key (first pass over the run).
  void Note(std::string_view key) noexcept {
    for (std::size_t i = 0; i < kPositions; ++i) {
      const unsigned char b = i < key.size() ? static_cast<unsigned char>(key[i]) : 0;
      seen_[i][b >> 6] |= std::uint64_t{1} << (b & 63);
    }
  }
  // Adds the bytes another code has noted.
  void Add(const OrderCode& other) noexcept;
  // Fixes the code once every key is noted.
  void Finish() noexcept;

  std::uint64_t Of(std::string_view key) const noexcept {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < used_; ++i) {
      const unsigned char b = positions_[i] < key.size() ? static_cast<unsigned char>(key[positions_[i]]) : 0;
      value = value << bits_[i] | rank_[i][b];
    }
    return value << spare_;
  }
  std::size_t Covered() const noexcept { return covered_; }

 private:
  std::uint64_t seen_[kPositions][4] = {};
  // The positions that take bits, in order, with their bits and the rank of each byte (already
  // cut to the kept high bits for a last, partial position).
  std::size_t used_ = 0;
  std::size_t positions_[kPositions] = {};
  int bits_[kPositions] = {};
  std::uint8_t rank_[kPositions][256] = {};
  int spare_ = kOrderBits;
  std::size_t covered_ = 0;
};

// Whether the lengths of two keys with equal order values decide their order (see OrderCode).
inline bool OrderLengthsDecide(std::int64_t a, std::int64_t b, std::size_t covered) noexcept {
  return a <= static_cast<std::int64_t>(covered) || b <= static_cast<std::int64_t>(covered);
}

class RunBuffer {
 public:
  RunBuffer() = default;
  RunBuffer(const RunBuffer&) = delete;
  RunBuffer& operator=(const RunBuffer&) = delete;

  // Room for this many records of this many bytes in all, taken at once so that the arena and the
  // index never move while a run fills. Only the pages a run writes become resident.
  void Reserve(std::size_t records, std::size_t bytes);

  // Appends a copy of the record. A run's records start within its budget, below 4 GiB.
  void Add(std::string_view record) {
    if (record.size() > capacity_ - used_) Grow(record.size());
    SortEntry& e = index_.emplace_back();
    e.offset = static_cast<std::uint32_t>(used_);
    e.high = 0;
    e.low = static_cast<std::uint32_t>(record.size());
    if (!record.empty()) std::memcpy(bytes_.get() + used_, record.data(), record.size());
    used_ += record.size();
  }

  // Adds room for records more entries and bytes more bytes at the end, for callers that fill
  // them in place, each its own share (Entries, Place), as Add would have; Trim then sets what
  // was filled, which is never more.
  void Extend(std::size_t records, std::size_t bytes) {
    if (bytes > capacity_ - used_) Grow(bytes);
    index_.resize(index_.size() + records);
    used_ += bytes;
  }
  void Trim(std::size_t records, std::size_t bytes) noexcept {
    index_.resize(records);
    used_ = bytes;
  }
  char* Place(std::size_t offset) noexcept { return bytes_.get() + offset; }

  std::string_view Text(const SortEntry& e) const noexcept { return {bytes_.get() + e.offset, EntryLength(e)}; }
  std::string_view operator[](std::size_t index) const noexcept { return Text(index_[index]); }
  const char* Data(const SortEntry& e) const noexcept { return bytes_.get() + e.offset; }

  std::size_t Count() const noexcept { return index_.size(); }
  // The records' bytes together.
  std::size_t Bytes() const noexcept { return used_; }
  bool Empty() const noexcept { return index_.empty(); }
  SortEntry* Entries() noexcept { return index_.data(); }
  const SortEntry* Entries() const noexcept { return index_.data(); }

  // Forgets every record; the memory is kept for the next run.
  void Clear() noexcept {
    index_.clear();
    used_ = 0;
  }
  // Forgets every record and gives the memory back to the system.
  void Release() noexcept;

 private:
  void Grow(std::size_t more);

  std::vector<SortEntry> index_;
  std::unique_ptr<char[]> bytes_;
  std::size_t capacity_ = 0;
  std::size_t used_ = 0;
};
