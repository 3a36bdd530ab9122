// Scans over many pieces at once: where a run of whole pieces ends, how many
// tokens such pieces hold, where their words start, how many newlines they
// hold. SSE2 on x86-64 (its baseline), AVX2 where the processor has it, and
// plain loops elsewhere; all give the same answers.
#include <atomic>
#include <cstdint>
#include <cstring>

#include "engine/tokenizer.hpp"
#include "text.hpp"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace daveda {
namespace {

// The scalar scans, the model the vector ones follow.
std::size_t simple_pieces_plain(const char* text, std::size_t n, char comment, std::size_t& lines) {
  std::size_t good = 0;
  std::size_t line_start = 0;
  lines = 0;
  for (std::size_t i = 0; i < n; ++i) {
    char c = text[i];
    if (c == '\0' || (c == comment && comment != '\0')) return good;
    if (c == '\n') {
      if (i + 1 - line_start > kLinePieceLength) return good;
      line_start = good = i + 1;
      ++lines;
    } else if (i + 1 - line_start >= kLinePieceLength) {
      return good;  // 255 bytes and no newline: an open piece
    }
  }
  return good;
}

std::size_t count_tokens_plain(const TokenizerState& ts, const char* text, std::size_t n) {
  std::size_t tokens = 0;
  bool in_word = false;
  for (std::size_t i = 0; i < n; ++i) {
    CharClass c = class_of(ts, text[i]);
    bool word = c == CharClass::Word;
    tokens += static_cast<std::size_t>(c == CharClass::Single) + static_cast<std::size_t>(word && !in_word);
    in_word = word;
  }
  return tokens;
}

std::size_t count_newlines_plain(const char* text, std::size_t n) {
  std::size_t lines = 0;
  for (std::size_t i = 0; i < n; ++i) lines += static_cast<std::size_t>(text[i] == '\n');
  return lines;
}

std::size_t word_starts_plain(const char* text, std::size_t from, std::size_t to, bool& word_before,
                              std::uint32_t* out) {
  std::size_t n = 0;
  bool in_word = word_before;
  for (std::size_t i = from; i < to; ++i) {
    bool word = !is_space(static_cast<unsigned char>(text[i]));
    if (word && !in_word) out[n++] = static_cast<std::uint32_t>(i);
    in_word = word;
  }
  word_before = in_word;
  return n;
}

#if defined(__x86_64__)

// Functions built for processors with AVX2, which all have POPCNT and BMI
// too (x86-64's baseline has neither: a bit count is a call there).
#define DAVEDA_AVX2 __attribute__((target("avx2,popcnt,bmi,bmi2")))

// Whitespace (text.hpp) as the vector scans test it: the space, or a byte at
// most this far past the first control character of whitespace.
constexpr char kControlSpaces = kLastControlSpace - kFirstControlSpace;

// Every vector scan takes 32 bytes a step, as bit masks, one bit a byte, from
// one of these: SSE2 (two loads of 16) or AVX2 (one of 32).
struct Sse2Bytes {
  static std::uint32_t of(__m128i low, __m128i high) {
    return static_cast<std::uint32_t>(_mm_movemask_epi8(low)) |
           static_cast<std::uint32_t>(_mm_movemask_epi8(high)) << 16;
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

struct Avx2Bytes {
  DAVEDA_AVX2 static std::uint32_t of(__m256i bits) { return static_cast<std::uint32_t>(_mm256_movemask_epi8(bits)); }
  DAVEDA_AVX2 static __m256i load(const char* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
  DAVEDA_AVX2 static std::uint32_t equal(const char* p, char c) {
    return of(_mm256_cmpeq_epi8(load(p), _mm256_set1_epi8(c)));
  }
  DAVEDA_AVX2 static std::uint32_t blank(const char* p) {
    __m256i chunk = load(p);
    __m256i off = _mm256_sub_epi8(chunk, _mm256_set1_epi8(kFirstControlSpace));
    return of(_mm256_or_si256(_mm256_cmpeq_epi8(chunk, _mm256_set1_epi8(kSpace)),
                              _mm256_cmpeq_epi8(_mm256_min_epu8(off, _mm256_set1_epi8(kControlSpaces)), off)));
  }
  DAVEDA_AVX2 static std::uint32_t any(const char* p, const char* bytes, std::size_t count) {
    __m256i chunk = load(p);
    __m256i hit = _mm256_setzero_si256();
    for (std::size_t k = 0; k < count; ++k) {
      hit = _mm256_or_si256(hit, _mm256_cmpeq_epi8(chunk, _mm256_set1_epi8(bytes[k])));
    }
    return of(hit);
  }
};

// The bits of the step's bytes before n.
inline std::uint64_t tail_mask(std::size_t i, std::size_t n) {
  std::size_t left = n - i;
  return (std::uint64_t{1} << (left < 32 ? left : 32)) - 1;
}

// Newlines of one step, with the first bad byte (NUL or comment), if any:
// takes the whole lines it can. False when the run ends in this step; good
// and lines are then final.
inline bool take_lines(std::uint64_t nl, std::uint64_t bad, std::size_t i, std::size_t& line_start, std::size_t& good,
                       std::size_t& lines) {
  std::uint64_t limit = bad != 0 ? (bad & (0 - bad)) - 1 : ~std::uint64_t{0};
  nl &= limit;
  while (nl != 0) {
    std::size_t pos = i + static_cast<std::size_t>(__builtin_ctzll(nl));
    if (pos + 1 - line_start > kLinePieceLength) return false;
    line_start = good = pos + 1;
    ++lines;
    nl &= nl - 1;
  }
  if (bad != 0) return false;
  return i + 32 - line_start < kLinePieceLength;
}

// The same, without a step for each newline where the step holds no bad byte
// and its first newline ends a line short enough: the lines inside a step are
// shorter than it. For where bit counts are instructions.
__attribute__((always_inline)) inline bool take_lines_at_once(std::uint64_t nl, std::uint64_t bad, std::size_t i,
                                                              std::size_t& line_start, std::size_t& good,
                                                              std::size_t& lines) {
  if (bad != 0 || nl == 0 || i + static_cast<std::size_t>(__builtin_ctzll(nl)) + 1 - line_start > kLinePieceLength) {
    return take_lines(nl, bad, i, line_start, good, lines);
  }
  line_start = good = i + static_cast<std::size_t>(64 - __builtin_clzll(nl));
  lines += static_cast<std::size_t>(__builtin_popcountll(nl));
  return i + 32 - line_start < kLinePieceLength;
}

template <typename Bytes, bool kAtOnce>
__attribute__((always_inline)) inline std::size_t simple_pieces_by(const char* text, std::size_t n, char comment,
                                                                   std::size_t& lines) {
  std::size_t good = 0, line_start = 0;
  lines = 0;
  for (std::size_t i = 0; i < n; i += 32) {
    // The bytes past n are slack, loaded but masked off.
    std::uint64_t mask = tail_mask(i, n);
    std::uint64_t nl = Bytes::equal(text + i, '\n') & mask;
    std::uint64_t bad = (Bytes::equal(text + i, '\0') | Bytes::equal(text + i, comment)) & mask;
    bool more = kAtOnce ? take_lines_at_once(nl, bad, i, line_start, good, lines)
                        : take_lines(nl, bad, i, line_start, good, lines);
    if (!more) return good;
  }
  return good;
}

// Word starts (after whitespace or a single token) and single tokens.
template <typename Bytes>
__attribute__((always_inline)) inline std::size_t count_tokens_by(const char* text, std::size_t n, const char* singles,
                                                                  std::size_t single_count) {
  std::size_t tokens = 0;
  std::uint64_t carry = 0;  // the last byte of the step before was a word character
  for (std::size_t i = 0; i < n; i += 32) {
    std::uint64_t mask = tail_mask(i, n);
    std::uint64_t ones = Bytes::any(text + i, singles, single_count) & mask;
    std::uint64_t word = ~(std::uint64_t{Bytes::blank(text + i)} | ones) & mask;
    std::uint64_t starts = word & ~((word << 1) | carry);
    tokens += static_cast<std::size_t>(__builtin_popcountll(ones) + __builtin_popcountll(starts));
    carry = (word >> 31) & 1;
  }
  return tokens;
}

// The starts of a step are written six at a time whatever their count (most
// often fewer), so that the loop does not branch on each; the entries past
// the count are harmless, within the slack of out.
constexpr std::size_t kWordsAtOnce = 6;

template <typename Bytes>
__attribute__((always_inline)) inline std::size_t word_starts_by(const char* text, std::size_t from, std::size_t to,
                                                                 bool& word_before, std::uint32_t* out) {
  std::size_t n = 0;
  std::uint64_t carry = word_before ? 1 : 0;
  std::uint64_t word = 0;
  std::size_t i = from;
  for (; i < to; i += 32) {
    word = ~std::uint64_t{Bytes::blank(text + i)} & tail_mask(i, to);
    std::uint64_t starts = word & ~((word << 1) | carry);
    carry = (word >> 31) & 1;
    auto count = static_cast<std::size_t>(__builtin_popcountll(starts));
    auto base = static_cast<std::uint32_t>(i);
    std::uint32_t* at = out + n;
    // Past the last start, the bit above the step stands in.
    for (std::size_t k = 0; k < kWordsAtOnce; ++k) {
      at[k] = base + static_cast<std::uint32_t>(__builtin_ctzll(starts | std::uint64_t{1} << 32));
      starts &= starts - 1;
    }
    for (std::size_t k = kWordsAtOnce; k < count; ++k) {
      at[k] = base + static_cast<std::uint32_t>(__builtin_ctzll(starts));
      starts &= starts - 1;
    }
    n += count;
  }
  // The last step may be short: the byte before to is at bit to - 1 - (i - 32).
  if (to > from) word_before = ((word >> (to - 1 - (i - 32))) & 1) != 0;
  return n;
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
  return lines + count_newlines_plain(text + i, n - i);
}

// Each scan, built for SSE2 and for AVX2. Without POPCNT a line's bit count
// is a call, so SSE2 takes the newlines of a step one by one.
std::size_t simple_pieces_sse2(const char* text, std::size_t n, char comment, std::size_t& lines) {
  return simple_pieces_by<Sse2Bytes, false>(text, n, comment, lines);
}
DAVEDA_AVX2 std::size_t simple_pieces_avx2(const char* text, std::size_t n, char comment, std::size_t& lines) {
  return simple_pieces_by<Avx2Bytes, true>(text, n, comment, lines);
}
std::size_t count_tokens_sse2(const char* text, std::size_t n, const char* singles, std::size_t single_count) {
  return count_tokens_by<Sse2Bytes>(text, n, singles, single_count);
}
DAVEDA_AVX2 std::size_t count_tokens_avx2(const char* text, std::size_t n, const char* singles,
                                          std::size_t single_count) {
  return count_tokens_by<Avx2Bytes>(text, n, singles, single_count);
}
std::size_t word_starts_sse2(const char* text, std::size_t from, std::size_t to, bool& word_before,
                             std::uint32_t* out) {
  return word_starts_by<Sse2Bytes>(text, from, to, word_before, out);
}
DAVEDA_AVX2 std::size_t word_starts_avx2(const char* text, std::size_t from, std::size_t to, bool& word_before,
                                         std::uint32_t* out) {
  return word_starts_by<Avx2Bytes>(text, from, to, word_before, out);
}

// For the tests, which check the SSE2 scans on any processor.
std::atomic<bool> sse2_only{false};

bool has_avx2() {
  static const bool avx2 = __builtin_cpu_supports("avx2") != 0 && __builtin_cpu_supports("popcnt") != 0 &&
                           __builtin_cpu_supports("bmi") != 0 && __builtin_cpu_supports("bmi2") != 0;
  return avx2 && !sse2_only.load(std::memory_order_relaxed);
}

#endif

}  // namespace

std::size_t simple_pieces(const char* text, std::size_t n, char comment, std::size_t& lines) {
#if defined(__x86_64__)
  return has_avx2() ? simple_pieces_avx2(text, n, comment, lines) : simple_pieces_sse2(text, n, comment, lines);
#else
  return simple_pieces_plain(text, n, comment, lines);
#endif
}

std::size_t count_tokens(const TokenizerState& ts, const char* text, std::size_t n) {
#if defined(__x86_64__)
  std::size_t single_count = std::strlen(ts.singletokens);
  // The vector scans know whitespace and the single tokens, and nothing of
  // other classes; simple pieces hold no NUL and no comment character.
  if (single_count <= 16) {
    return has_avx2() ? count_tokens_avx2(text, n, ts.singletokens, single_count)
                      : count_tokens_sse2(text, n, ts.singletokens, single_count);
  }
#endif
  return count_tokens_plain(ts, text, n);
}

std::size_t word_starts(const char* text, std::size_t from, std::size_t to, bool& word_before, std::uint32_t* out) {
#if defined(__x86_64__)
  return has_avx2() ? word_starts_avx2(text, from, to, word_before, out)
                    : word_starts_sse2(text, from, to, word_before, out);
#else
  return word_starts_plain(text, from, to, word_before, out);
#endif
}

std::size_t count_newlines(const char* text, std::size_t n) {
#if defined(__x86_64__)
  return count_newlines_sse2(text, n);
#else
  return count_newlines_plain(text, n);
#endif
}

std::size_t simple_pieces_portable(const char* text, std::size_t n, char comment, std::size_t& lines) {
  return simple_pieces_plain(text, n, comment, lines);
}
std::size_t count_tokens_portable(const TokenizerState& ts, const char* text, std::size_t n) {
  return count_tokens_plain(ts, text, n);
}
std::size_t count_newlines_portable(const char* text, std::size_t n) { return count_newlines_plain(text, n); }

void use_sse2_only_for_testing(bool only) {
#if defined(__x86_64__)
  sse2_only.store(only, std::memory_order_relaxed);
#else
  (void)only;
#endif
}
std::size_t word_starts_portable(const char* text, std::size_t from, std::size_t to, bool& word_before,
                                 std::uint32_t* out) {
  return word_starts_plain(text, from, to, word_before, out);
}

}  // namespace daveda
