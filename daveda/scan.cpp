// Scans over many pieces at once: where a run of whole pieces ends, and how
// many tokens such pieces hold. SSE2 on x86-64 (its baseline), AVX2 where the
// processor has it, and plain loops elsewhere; all give the same answers.
#include <cstdint>
#include <cstring>

#include "tokenizer_internal.hpp"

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

// Newlines of one block of width bits, with the first bad byte (NUL or
// comment), if any: takes the whole lines it can. False when the run ends
// in this block; good and lines are then final.
inline bool take_lines(std::uint64_t nl, std::uint64_t bad, std::size_t i, std::size_t width, std::size_t& line_start,
                       std::size_t& good, std::size_t& lines) {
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
  return i + width - line_start < kLinePieceLength;
}

// The same, without a step for each newline where the block holds no bad
// byte and its first newline ends a line short enough: the lines inside a
// block are shorter than it. For blocks of 32 bytes, where bit counts are
// instructions.
__attribute__((always_inline)) inline bool take_lines_at_once(std::uint64_t nl, std::uint64_t bad, std::size_t i,
                                                              std::size_t& line_start, std::size_t& good,
                                                              std::size_t& lines) {
  if (bad != 0 || nl == 0 || i + static_cast<std::size_t>(__builtin_ctzll(nl)) + 1 - line_start > kLinePieceLength) {
    return take_lines(nl, bad, i, 32, line_start, good, lines);
  }
  line_start = good = i + static_cast<std::size_t>(64 - __builtin_clzll(nl));
  lines += static_cast<std::size_t>(__builtin_popcountll(nl));
  return i + 32 - line_start < kLinePieceLength;
}

// The bits of the block's bytes before n.
inline std::uint64_t tail_mask(std::size_t i, std::size_t n, std::size_t width) {
  std::size_t left = n - i;
  return (std::uint64_t{1} << (left < width ? left : width)) - 1;
}

std::size_t simple_pieces_sse2(const char* text, std::size_t n, char comment, std::size_t& lines) {
  const __m128i newline = _mm_set1_epi8('\n');
  const __m128i zero = _mm_setzero_si128();
  const __m128i hash = _mm_set1_epi8(comment);
  std::size_t good = 0, line_start = 0;
  lines = 0;
  for (std::size_t i = 0; i < n; i += 16) {
    // The bytes past n are slack, loaded but masked off.
    __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + i));
    std::uint64_t mask = tail_mask(i, n, 16);
    auto nl = static_cast<std::uint64_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(chunk, newline))) & mask;
    auto bad = static_cast<std::uint64_t>(
                   _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(chunk, zero), _mm_cmpeq_epi8(chunk, hash)))) &
               mask;
    if (!take_lines(nl, bad, i, 16, line_start, good, lines)) return good;
  }
  return good;
}

DAVEDA_AVX2 std::size_t simple_pieces_avx2(const char* text, std::size_t n, char comment, std::size_t& lines) {
  const __m256i newline = _mm256_set1_epi8('\n');
  const __m256i zero = _mm256_setzero_si256();
  const __m256i hash = _mm256_set1_epi8(comment);
  std::size_t good = 0, line_start = 0;
  lines = 0;
  for (std::size_t i = 0; i < n; i += 32) {
    __m256i chunk = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(text + i));
    std::uint64_t mask = tail_mask(i, n, 32);
    auto nl = static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(chunk, newline)))) & mask;
    auto bad = static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm256_movemask_epi8(
                   _mm256_or_si256(_mm256_cmpeq_epi8(chunk, zero), _mm256_cmpeq_epi8(chunk, hash))))) &
               mask;
    if (!take_lines_at_once(nl, bad, i, line_start, good, lines)) return good;
  }
  return good;
}

// Whitespace as is_space has it, and the single tokens, a block at a time.
std::size_t count_tokens_sse2(const char* text, std::size_t n, const char* singles, std::size_t single_count) {
  const __m128i space = _mm_set1_epi8(' ');
  const __m128i tab = _mm_set1_epi8('\t');
  const __m128i four = _mm_set1_epi8(4);
  __m128i single[16];
  for (std::size_t s = 0; s < single_count; ++s) single[s] = _mm_set1_epi8(singles[s]);
  std::size_t tokens = 0;
  unsigned carry = 0;  // the last byte of the block before was a word character
  for (std::size_t i = 0; i < n; i += 16) {
    __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + i));
    // '\t' to '\r' are the bytes c with c - '\t' at most 4, unsigned: min(x, 4) == x.
    __m128i off = _mm_sub_epi8(chunk, tab);
    __m128i blank = _mm_or_si128(_mm_cmpeq_epi8(chunk, space), _mm_cmpeq_epi8(_mm_min_epu8(off, four), off));
    __m128i one = _mm_setzero_si128();
    for (std::size_t s = 0; s < single_count; ++s) one = _mm_or_si128(one, _mm_cmpeq_epi8(chunk, single[s]));
    auto mask = static_cast<unsigned>(tail_mask(i, n, 16));
    auto ones = static_cast<unsigned>(_mm_movemask_epi8(one)) & mask;
    unsigned word = ~static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(blank, one))) & mask;
    unsigned starts = word & ~((word << 1) | carry);
    tokens += static_cast<std::size_t>(__builtin_popcount(ones) + __builtin_popcount(starts));
    carry = (word >> 15) & 1;
  }
  return tokens;
}

DAVEDA_AVX2 std::size_t count_tokens_avx2(const char* text, std::size_t n, const char* singles,
                                          std::size_t single_count) {
  const __m256i space = _mm256_set1_epi8(' ');
  const __m256i tab = _mm256_set1_epi8('\t');
  const __m256i four = _mm256_set1_epi8(4);
  __m256i single[16];
  for (std::size_t s = 0; s < single_count; ++s) single[s] = _mm256_set1_epi8(singles[s]);
  std::size_t tokens = 0;
  std::uint64_t carry = 0;
  for (std::size_t i = 0; i < n; i += 32) {
    __m256i chunk = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(text + i));
    __m256i off = _mm256_sub_epi8(chunk, tab);
    __m256i blank =
        _mm256_or_si256(_mm256_cmpeq_epi8(chunk, space), _mm256_cmpeq_epi8(_mm256_min_epu8(off, four), off));
    __m256i one = _mm256_setzero_si256();
    for (std::size_t s = 0; s < single_count; ++s) one = _mm256_or_si256(one, _mm256_cmpeq_epi8(chunk, single[s]));
    std::uint64_t mask = tail_mask(i, n, 32);
    std::uint64_t ones = static_cast<std::uint32_t>(_mm256_movemask_epi8(one)) & mask;
    std::uint64_t word =
        ~static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_or_si256(blank, one)))) &
        mask;
    std::uint64_t starts = word & ~((word << 1) | carry);
    tokens += static_cast<std::size_t>(__builtin_popcountll(ones) + __builtin_popcountll(starts));
    carry = (word >> 31) & 1;
  }
  return tokens;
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

// Whitespace as is_space has it: ' ', and '\t' to '\r', the bytes c with
// c - '\t' at most 4, unsigned (min(x, 4) == x).
inline std::uint32_t blank_mask16(const char* p) {
  __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  __m128i off = _mm_sub_epi8(chunk, _mm_set1_epi8('\t'));
  __m128i blank = _mm_or_si128(_mm_cmpeq_epi8(chunk, _mm_set1_epi8(' ')),
                               _mm_cmpeq_epi8(_mm_min_epu8(off, _mm_set1_epi8(4)), off));
  return static_cast<std::uint32_t>(_mm_movemask_epi8(blank));
}

DAVEDA_AVX2 inline std::uint32_t blank_mask32(const char* p) {
  __m256i chunk = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  __m256i off = _mm256_sub_epi8(chunk, _mm256_set1_epi8('\t'));
  __m256i blank = _mm256_or_si256(_mm256_cmpeq_epi8(chunk, _mm256_set1_epi8(' ')),
                                  _mm256_cmpeq_epi8(_mm256_min_epu8(off, _mm256_set1_epi8(4)), off));
  return static_cast<std::uint32_t>(_mm256_movemask_epi8(blank));
}

// 32 bytes a step. The starts of a step are written eight at a time whatever
// their count (most often fewer), so that the loop does not branch on each;
// the entries past the count are harmless, within the slack of out.
constexpr std::size_t kWordsAtOnce = 6;

template <typename Blanks>
__attribute__((always_inline)) inline std::size_t word_starts_by(Blanks blanks, const char* text, std::size_t from,
                                                                 std::size_t to, bool& word_before,
                                                                 std::uint32_t* out) {
  std::size_t n = 0;
  std::uint64_t carry = word_before ? 1 : 0;
  std::uint64_t word = 0;
  std::size_t i = from;
  for (; i < to; i += 32) {
    std::uint64_t mask = tail_mask(i, to, 32);
    word = ~std::uint64_t{blanks(text + i)} & mask;
    std::uint64_t starts = word & ~((word << 1) | carry);
    carry = (word >> 31) & 1;
    auto count = static_cast<std::size_t>(__builtin_popcountll(starts));
    auto base = static_cast<std::uint32_t>(i);
    std::uint32_t* at = out + n;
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

std::size_t word_starts_sse2(const char* text, std::size_t from, std::size_t to, bool& word_before,
                             std::uint32_t* out) {
  auto blanks = [](const char* p) { return blank_mask16(p) | blank_mask16(p + 16) << 16; };
  return word_starts_by(blanks, text, from, to, word_before, out);
}

DAVEDA_AVX2 std::size_t word_starts_avx2(const char* text, std::size_t from, std::size_t to, bool& word_before,
                                         std::uint32_t* out) {
  auto blanks = [](const char* p) DAVEDA_AVX2 { return blank_mask32(p); };
  return word_starts_by(blanks, text, from, to, word_before, out);
}

bool has_avx2() {
  static const bool avx2 = __builtin_cpu_supports("avx2") != 0 && __builtin_cpu_supports("popcnt") != 0 &&
                           __builtin_cpu_supports("bmi") != 0 && __builtin_cpu_supports("bmi2") != 0;
  return avx2;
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
std::size_t word_starts_portable(const char* text, std::size_t from, std::size_t to, bool& word_before,
                                 std::uint32_t* out) {
  return word_starts_plain(text, from, to, word_before, out);
}

}  // namespace daveda
