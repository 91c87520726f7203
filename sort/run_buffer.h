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

// An index entry: where the record's bytes are, its length, and, filled in by the sort, the part
// of its key that decides most comparisons (see EntryOrderOf).
struct SortEntry {
  std::uint32_t offset;  // of the record's first byte in the arena
  // The 48-bit order value above the record's length in the low 16 bits.
  std::uint32_t high;
  std::uint32_t low;
};

constexpr int kEntryLengthBits = 16;
// A record fits in its file's buffer.
static_assert(kRecordBufferSize < (1 << kEntryLengthBits));
// Key bytes an order value holds, and the length tag of a key longer than that.
constexpr std::size_t kOrderKeyBytes = 5;
constexpr std::uint64_t kOrderLongKey = kOrderKeyBytes + 1;

inline std::uint32_t EntryLength(const SortEntry& e) noexcept { return e.low & ((1u << kEntryLengthBits) - 1); }

inline std::uint64_t EntryOrder(const SortEntry& e) noexcept {
  return (std::uint64_t{e.high} << 32 | e.low) >> kEntryLengthBits;
}

inline void SetEntryOrder(SortEntry& e, std::uint64_t order) noexcept {
  const std::uint64_t all = order << kEntryLengthBits | EntryLength(e);
  e.high = static_cast<std::uint32_t>(all >> 32);
  e.low = static_cast<std::uint32_t>(all);
}

// The order value of a key: its first five bytes, most significant first and padded with zero
// bytes, then its length as a tag up to six (six: longer than five bytes). Keys whose values differ
// compare as their values do: a shorter key that agrees with a longer one in the padded bytes is
// a prefix of it and comes first. Equal values of keys no longer than five bytes mean equal keys;
// only longer keys with equal values need their whole bytes compared.
inline std::uint64_t EntryOrderOf(std::string_view key) noexcept {
  unsigned char bytes[kOrderKeyBytes] = {};
  const std::size_t n = key.size() < kOrderKeyBytes ? key.size() : kOrderKeyBytes;
  if (n != 0) std::memcpy(bytes, key.data(), n);
  std::uint64_t order = 0;
  for (unsigned char b : bytes) order = order << 8 | b;
  return order << 8 | (key.size() < kOrderLongKey ? key.size() : kOrderLongKey);
}

inline bool OrderNeedsWholeKeys(std::uint64_t order) noexcept { return (order & 0xFF) == kOrderLongKey; }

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

  std::string_view Text(const SortEntry& e) const noexcept { return {bytes_.get() + e.offset, EntryLength(e)}; }
  std::string_view operator[](std::size_t index) const noexcept { return Text(index_[index]); }
  const char* Data(const SortEntry& e) const noexcept { return bytes_.get() + e.offset; }

  std::size_t Count() const noexcept { return index_.size(); }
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
