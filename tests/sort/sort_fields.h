// Sort fields as the tests write them: Text(1, 3) is /S=1,3, Caseless is /C, Number is /N.
#pragma once

#include <cstdint>

#include "sort/keys.h"

inline TSortFieldSpec Text(std::int32_t from, std::int32_t len, bool ascending = true) {
  return {.From = from, .Len = len, .Ascending = ascending};
}
inline TSortFieldSpec Caseless(std::int32_t from, std::int32_t len, bool ascending = true) {
  return {.From = from, .Len = len, .Ascending = ascending, .IgnoreCase = true};
}
inline TSortFieldSpec Number(std::int32_t from, std::int32_t len, bool ascending = true) {
  return {.From = from, .Len = len, .Ascending = ascending, .Numeric = true};
}
