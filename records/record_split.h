// Cutting a file into pieces that readers on several threads can take side by side. A cut is a
// record start that every reading of the file from an earlier record start passes: for line
// records, the first byte that is no line end after one that is (a line end is one or two CR and
// LF bytes, and a record holds neither, so a line end always ends just before such a byte, however
// the pairs before it were read); for fixed-length records, every record length on. Each piece is
// then read by a reader from its cut (FromRecordStart) up to the next cut, and together the pieces
// give exactly the records of one reader of the whole file; an error is met in the piece that
// holds its record, after the pieces before it.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/file.h"

// Record starts at or after each of the offsets near (in order; each beyond from), each below
// before, found by reading the file around them; an offset without a record start between it and
// the next offset (a line longer than the gap, a stretch of line ends that pair up two ways) gives
// none. Cuts come out strictly increasing.
std::vector<std::int64_t> CutRecordStarts(File& file, std::int64_t from, std::int64_t before,
                                          const std::vector<std::int64_t>& near, std::int32_t recordLength);
// The same for a stream's bytes held in memory, bytes[0] at input offset base; before must not pass
// the bytes' end.
std::vector<std::int64_t> CutRecordStarts(std::string_view bytes, std::int64_t base, std::int64_t from,
                                          std::int64_t before, const std::vector<std::int64_t>& near,
                                          std::int32_t recordLength);
