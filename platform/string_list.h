// The in-memory list of texts: the bytes of all texts in one arena of large blocks, and an index
// of (address, length) entries.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

class TStringList {
 public:
  struct Entry {
    const char* data;
    std::uint32_t length;
  };

  TStringList() = default;
  TStringList(const TStringList&) = delete;
  TStringList& operator=(const TStringList&) = delete;

  // Appends a copy of the text.
  void Add(std::string_view text);
  std::string_view operator[](std::size_t index) const {
    const Entry& e = index_[index];
    return {e.data, e.length};
  }
  // Forgets every entry; the arena's blocks are kept for the next texts.
  void Clear() noexcept;
  // Forgets every entry and gives the arena and the index back to the system.
  void Release() noexcept;
  std::size_t Count() const noexcept { return index_.size(); }
  bool Empty() const noexcept { return index_.empty(); }

 private:
  // Blocks of 1 MiB, or one block of a text's own size when it is larger.
  static constexpr std::size_t kBlockSize = std::size_t{1} << 20;

  struct Block {
    std::unique_ptr<char[]> bytes;
    std::size_t size;
  };

  char* Allocate(std::size_t n);

  std::vector<Entry> index_;
  std::vector<Block> blocks_;
  std::size_t block_ = 0;  // the block being filled
  std::size_t used_ = 0;   // bytes used in it
};
