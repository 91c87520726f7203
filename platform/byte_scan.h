// The search for the next line end (CR or LF) in a block of bytes: the one place that knows what
// the processor compares at once.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// The first CR or LF in [p, end), or end. Sixteen bytes at a time where the processor compares
// them at once (every x86-64 does); else eight at a time: every byte below 14 is flagged (a flag
// above a true one may be spurious), and each flagged byte is then checked exactly.
inline const char* FindCrOrLf(const char* p, const char* end) noexcept {
  constexpr char kCr = '\r';
  constexpr char kLf = '\n';
#if defined(__SSE2__)
  const __m128i cr = _mm_set1_epi8(kCr);
  const __m128i lf = _mm_set1_epi8(kLf);
  for (; end - p >= 16; p += 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const int hits = _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(bytes, cr), _mm_cmpeq_epi8(bytes, lf)));
    if (hits != 0) return p + std::countr_zero(static_cast<unsigned>(hits));
  }
#endif
  if constexpr (std::endian::native == std::endian::little) {
    constexpr std::uint64_t kLowBits = 0x0101010101010101ULL;
    constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;
    for (; end - p >= 8; p += 8) {
      std::uint64_t word;
      std::memcpy(&word, p, sizeof word);
      std::uint64_t flags = (word - kLowBits * 14) & ~word & kHighBits;
      for (; flags != 0; flags &= flags - 1) {
        const char* candidate = p + (std::countr_zero(flags) >> 3);
        if (*candidate == kCr || *candidate == kLf) return candidate;
      }
    }
  }
  for (; p < end; ++p) {
    if (*p == kCr || *p == kLf) return p;
  }
  return end;
}
