#include "sort/run_buffer.h"

#include <algorithm>
#include <bit>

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

void OrderCode::Add(const OrderCode& other) noexcept {
  for (std::size_t i = 0; i < kPositions; ++i) {
    for (int w = 0; w < 4; ++w) seen_[i][w] |= other.seen_[i][w];
  }
}

void OrderCode::Finish() noexcept {
  used_ = 0;
  spare_ = kOrderBits;
  covered_ = 0;
  for (std::size_t i = 0; i < kPositions; ++i) {
    int values = 0;
    for (int w = 0; w < 4; ++w) values += std::popcount(seen_[i][w]);
    const int bits = values <= 1 ? 0 : static_cast<int>(std::bit_width(static_cast<unsigned>(values - 1)));
    if (bits == 0) {
      covered_ = i + 1;  // one byte only: equal in every key, whatever else is equal
      continue;
    }
    const int kept = std::min(bits, spare_);
    positions_[used_] = i;
    bits_[used_] = kept;
    std::uint8_t rank = 0;
    for (int b = 0; b < 256; ++b) {
      const bool present = (seen_[i][b >> 6] >> (b & 63)) & 1;
      // A present byte's rank is the count of present bytes below it; other bytes are never looked up.
      rank_[used_][b] = static_cast<std::uint8_t>(rank >> (bits - kept));
      if (present) ++rank;
    }
    ++used_;
    spare_ -= kept;
    if (kept < bits) break;  // the rest of this position's rank, and the positions after, do not fit
    covered_ = i + 1;
    if (spare_ == 0) break;
  }
}
