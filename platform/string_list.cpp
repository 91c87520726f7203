/*
 * Copies texts end to end into blocks whose bytes stay put as more are added, so entries hold
 * until Clear lets later texts overwrite them.
 */
#include "platform/string_list.h"

#include <cstring>

void TStringList::Add(std::string_view text) {
  char* at = Allocate(text.size());
  if (!text.empty()) std::memcpy(at, text.data(), text.size());
  index_.push_back(Entry{at, static_cast<std::uint32_t>(text.size())});
}

void TStringList::Clear() noexcept {
  index_.clear();
  block_ = 0;
  used_ = 0;
}

void TStringList::Release() noexcept {
  Clear();
  std::vector<Entry>().swap(index_);
  std::vector<Block>().swap(blocks_);
}

char* TStringList::Allocate(std::size_t n) {
  while (block_ < blocks_.size()) {
    Block& b = blocks_[block_];
    if (b.size - used_ >= n) {
      char* at = b.bytes.get() + used_;
      used_ += n;
      return at;
    }
    // The fill never turns back: with 10 bytes left, an 11-byte text leaves those 10 unused until
    // Clear.
    ++block_;
    used_ = 0;
  }
  std::size_t size = n > kBlockSize ? n : kBlockSize;
  blocks_.push_back(Block{std::make_unique_for_overwrite<char[]>(size), size});
  block_ = blocks_.size() - 1;
  used_ = n;
  return blocks_.back().bytes.get();
}
