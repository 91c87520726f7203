#include "sort/run_buffer.h"

#include <algorithm>

void RunBuffer::Reserve(std::size_t records, std::size_t bytes) {
  index_.reserve(records);
  if (bytes > capacity_) {
    std::unique_ptr<char[]> larger = std::make_unique_for_overwrite<char[]>(bytes);
    if (used_ != 0) std::memcpy(larger.get(), bytes_.get(), used_);
    bytes_ = std::move(larger);
    capacity_ = bytes;
  }
}

// Only when a run outgrows its reservation (a file that grows while it is read, a caller that
// reserved nothing): the records move, their offsets stay.
void RunBuffer::Grow(std::size_t more) {
  constexpr std::size_t kFirstArena = std::size_t{1} << 16;
  Reserve(index_.capacity(), std::max({capacity_ * 2, used_ + more, kFirstArena}));
}

void RunBuffer::Release() noexcept {
  std::vector<SortEntry>().swap(index_);
  bytes_.reset();
  capacity_ = 0;
  used_ = 0;
}
