// Random access to the records of one of the program's own run files, for finding where key
// ranges begin. Reads are positioned, so the file may be shared with readers of it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/file.h"

class RunFileProbe {
 public:
  // file must outlive the probe; its size is taken now.
  RunFileProbe(File& file, std::int32_t recordLength);

  std::int64_t Size() const noexcept { return size_; }
  // The first record start at offset x or after it, or the file size.
  std::int64_t NextStart(std::int64_t x);
  // The record that starts at offset start; valid until the next call.
  std::string_view RecordAt(std::int64_t start);

 private:
  std::size_t Load(std::int64_t at);

  File& file_;
  std::int32_t recordLength_;
  std::string window_;
  std::int64_t size_;
};
