// What a record file is: line records or fixed-length records, their line ends, the final
// end-of-file mark, and the size of the buffer every record file goes through. The program's own
// run files are described in records/run_file.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

// Every record file of the program is read and written through a buffer of this size; it sets
// the longest line: 32,766 bytes when more of the file follows.
constexpr std::int32_t kRecordBufferSize = 32768;
// The range a buffer size is kept in.
constexpr std::int32_t kMinBufferSize = 255;
constexpr std::int32_t kMaxBufferSize = 1048576;

constexpr char kCr = '\r';
constexpr char kLf = '\n';
// Byte 26 as the very last byte of a file is no data but the end-of-file mark.
constexpr char kEofMark = 26;

// How a reader treats a final byte 26: the input's mark, or data of the program's own files,
// which never carry the mark.
enum class EofMarkRule { Skip, Data };

// Every file the program writes ends each line record with CR LF.
inline constexpr std::string_view kCrLf{"\r\n", 2};

// What follows a record in a file the program writes: CR LF after a line record, nothing after a
// fixed-length one (recordLength > 0).
constexpr std::string_view RecordEnd(std::int32_t recordLength) noexcept {
  return recordLength > 0 ? std::string_view{} : kCrLf;
}
// The bytes a record of length bytes takes in such a file.
constexpr std::uint64_t WrittenRecordSize(std::size_t length, std::int32_t recordLength) noexcept {
  return length + RecordEnd(recordLength).size();
}
