// The scans for SSE2, which every x86-64 processor has: two loads of 16
// bytes make each step of 32 (see scan_kernels.hpp). Without POPCNT a bit
// count is a call, so simple_pieces takes the newlines of a step one by one.
#if defined(__x86_64__)

#include <emmintrin.h>

#include "engine/scan_kernels.hpp"

namespace daveda::kernels {
namespace {

struct Sse2Bytes {
  static std::uint32_t of(__m128i low, __m128i high) {
    return static_cast<std::uint32_t>(_mm_movemask_epi8(low)) | static_cast<std::uint32_t>(_mm_movemask_epi8(high))
                                                                    << 16;
  }
  static __m128i load(const char* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
  static __m128i blank16(__m128i chunk) {
    // The control characters of whitespace are the bytes c with c - first
    // at most last - first, unsigned: min(x, last - first) == x.
    __m128i off = _mm_sub_epi8(chunk, _mm_set1_epi8(kFirstControlSpace));
    return _mm_or_si128(_mm_cmpeq_epi8(chunk, _mm_set1_epi8(kSpace)),
                        _mm_cmpeq_epi8(_mm_min_epu8(off, _mm_set1_epi8(kControlSpaces)), off));
  }
  static __m128i any16(__m128i chunk, const char* bytes, std::size_t count) {
    __m128i hit = _mm_setzero_si128();
    for (std::size_t k = 0; k < count; ++k) hit = _mm_or_si128(hit, _mm_cmpeq_epi8(chunk, _mm_set1_epi8(bytes[k])));
    return hit;
  }
  // Bytes equal to c.
  static std::uint32_t equal(const char* p, char c) {
    return of(_mm_cmpeq_epi8(load(p), _mm_set1_epi8(c)), _mm_cmpeq_epi8(load(p + 16), _mm_set1_epi8(c)));
  }
  // Whitespace as is_space has it.
  static std::uint32_t blank(const char* p) { return of(blank16(load(p)), blank16(load(p + 16))); }
  // Any of the count bytes at bytes.
  static std::uint32_t any(const char* p, const char* bytes, std::size_t count) {
    return of(any16(load(p), bytes, count), any16(load(p + 16), bytes, count));
  }
};

}  // namespace

std::size_t simple_pieces_sse2(const char* text, std::size_t n, char comment, std::size_t& lines) {
  return simple_pieces_by<Sse2Bytes, false>(text, n, comment, lines);
}

std::size_t count_tokens_sse2(const char* text, std::size_t n, const char* singles, std::size_t single_count) {
  return count_tokens_by<Sse2Bytes>(text, n, singles, single_count);
}

std::size_t word_starts_sse2(const char* text, std::size_t from, std::size_t to, bool& word_before,
                             std::uint32_t* out) {
  return word_starts_by<Sse2Bytes>(text, from, to, word_before, out);
}

bool plain_block_sse2(const char* text, std::size_t n, char comment, const char* singles, std::size_t single_count,
                      std::size_t& lines, std::size_t& tokens) {
  return plain_block_by<Sse2Bytes, false>(text, n, comment, singles, single_count, lines, tokens);
}

// Sixteen bytes a step, the counts kept in bytes and added up at least every
// 255 steps.
std::size_t count_newlines_sse2(const char* text, std::size_t n) {
  const __m128i newline = _mm_set1_epi8('\n');
  std::size_t lines = 0;
  std::size_t i = 0;
  while (i + 16 <= n) {
    __m128i sums = _mm_setzero_si128();
    for (int step = 0; step < 255 && i + 16 <= n; ++step, i += 16) {
      __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + i));
      sums = _mm_sub_epi8(sums, _mm_cmpeq_epi8(chunk, newline));
    }
    __m128i total = _mm_sad_epu8(sums, _mm_setzero_si128());
    lines += static_cast<std::size_t>(_mm_cvtsi128_si32(total)) +
             static_cast<std::size_t>(_mm_cvtsi128_si32(_mm_srli_si128(total, 8)));
  }
  return lines + count_newlines_portable(text + i, n - i);
}

}  // namespace daveda::kernels

#endif  // __x86_64__
