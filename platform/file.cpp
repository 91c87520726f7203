// What a file handle does the same way on every system: it closes itself, and moves.
#include "platform/file.h"

#include <utility>

File::~File() { CloseQuietly(); }

File::File(File&& other) noexcept
    : handle_(std::exchange(other.handle_, kClosed)), name_(std::move(other.name_)), stream_(other.stream_) {}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    CloseQuietly();
    handle_ = std::exchange(other.handle_, kClosed);
    name_ = std::move(other.name_);
    stream_ = other.stream_;
  }
  return *this;
}
