// What a record file is: line records or fixed-length records, the four line ends, the final
// end-of-file mark, the size of the buffer every record file goes through, and the format of the
// program's own run files.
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

// Line-end types 0..3: CR LF, LF CR, LF, CR. Every file the program writes uses type 0.
constexpr std::uint8_t kCrLfLineEnd = 0;
inline std::string_view LineEndText(std::uint8_t type) noexcept {
  static constexpr char kBytes[4][2] = {{kCr, kLf}, {kLf, kCr}, {kLf, 0}, {kCr, 0}};
  static constexpr std::size_t kLengths[4] = {2, 2, 1, 1};
  // Only the four types exist; anything else writes the program's usual CR LF.
  if (type > 3) type = kCrLfLineEnd;
  return {kBytes[type], kLengths[type]};
}

// Run files: line records each followed by CR LF (a record itself never holds CR or LF, so every
// LF ends a record), or fixed-length records back to back; never an end-of-file mark. A reader
// of a run file therefore reads it with EofMarkRule::Data, and the byte after an LF, or after a
// whole multiple of the record length, starts a record.
constexpr EofMarkRule kRunFileMarkRule = EofMarkRule::Data;
