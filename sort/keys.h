// Sort fields and the composite key of a record: one byte string whose plain unsigned byte order
// is the order the user asked for (direction, numbers and letter case folded into the bytes).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct TSortFieldSpec {
  std::int32_t From = 1;  // 1-based first byte of the field
  std::int32_t Len = 0;   // bytes in the field; 0 = to the end of the record
  bool Ascending = true;
  bool Numeric = false;
  bool IgnoreCase = false;
};

using TSortSpecs = std::vector<TSortFieldSpec>;

// Entry b holds 255 - b.
extern unsigned char InvertTable[256];
// Entry b holds the user's locale's single-byte capital of b.
extern unsigned char UpperTable[256];

// Fills InvertTable, then UpperTable; called once at start-up before any key is built.
void InitKeyTables();

std::string UpperText(std::string_view text);
std::string InvertText(std::string_view text);
// The order-preserving form of a numeric field: one byte longer than the text.
std::string NumericKey(std::string_view text);

// Builds the key of a record into key (its old content is replaced; its capacity is reused).
// A field beyond the end of the record raises EAbort ("Illegal sort field: ...").
void BuildKey(std::string_view record, const TSortSpecs& specs, std::string& key);
std::string BuildKey(std::string_view record, const TSortSpecs& specs);
