// The in-memory record store: the bytes of all records in one arena of large blocks, and an index
// of entries that say where each record's bytes are. Exchanging two entries swaps index entries,
// never record bytes. The entry type may carry more than the place of its record: a user's own
// working fields beside it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

// Record bytes in blocks of 1 MiB (or one block of a record's own size, when it is larger).
class ByteArena {
 public:
  char* Allocate(std::size_t n);
  // Forgets every byte; the blocks are kept for the next ones.
  void Clear() noexcept {
    block_ = 0;
    used_ = 0;
  }
  // Gives the blocks back to the system.
  void Release() noexcept {
    Clear();
    std::vector<Block>().swap(blocks_);
  }

 private:
  static constexpr std::size_t kBlockSize = std::size_t{1} << 20;

  struct Block {
    std::unique_ptr<char[]> bytes;
    std::size_t size;
  };

  std::vector<Block> blocks_;
  std::size_t block_ = 0;  // the block being filled
  std::size_t used_ = 0;   // bytes used in it
};

// An index entry of the plain list: the place of the record.
struct StringEntry {
  const char* data;
  std::uint32_t length;
};

// Entry must start with `const char* data; std::uint32_t length;` and may add fields of its own,
// which Add leaves value-initialised.
template <class Entry>
class BasicStringList {
 public:
  BasicStringList() = default;
  BasicStringList(const BasicStringList&) = delete;
  BasicStringList& operator=(const BasicStringList&) = delete;

  // Appends a copy of the text.
  void Add(std::string_view text) {
    char* at = arena_.Allocate(text.size());
    if (!text.empty()) std::memcpy(at, text.data(), text.size());
    Entry& e = index_.emplace_back();
    e.data = at;
    e.length = static_cast<std::uint32_t>(text.size());
  }
  std::string_view operator[](std::size_t index) const {
    const Entry& e = index_[index];
    return {e.data, e.length};
  }
  void Exchange(std::size_t a, std::size_t b) { std::swap(index_[a], index_[b]); }
  // Forgets every entry; the arena's blocks are kept for the next records.
  void Clear() noexcept {
    index_.clear();
    arena_.Clear();
  }
  // Forgets every entry and gives the arena and the index back to the system.
  void Release() noexcept {
    std::vector<Entry>().swap(index_);
    arena_.Release();
  }
  std::size_t Count() const noexcept { return index_.size(); }
  bool Empty() const noexcept { return index_.empty(); }

  Entry* Entries() noexcept { return index_.data(); }
  const Entry* Entries() const noexcept { return index_.data(); }

 private:
  std::vector<Entry> index_;
  ByteArena arena_;
};

using TStringList = BasicStringList<StringEntry>;
