#include "platform/string_list.h"

char* ByteArena::Allocate(std::size_t n) {
  while (block_ < blocks_.size()) {
    Block& b = blocks_[block_];
    if (b.size - used_ >= n) {
      char* at = b.bytes.get() + used_;
      used_ += n;
      return at;
    }
    ++block_;
    used_ = 0;
  }
  std::size_t size = n > kBlockSize ? n : kBlockSize;
  blocks_.push_back(Block{std::make_unique_for_overwrite<char[]>(size), size});
  block_ = blocks_.size() - 1;
  used_ = n;
  return blocks_.back().bytes.get();
}
