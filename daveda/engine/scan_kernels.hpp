// What the vector kernels share, on x86-64: the entry points that each
// kernel file gives scan.cpp, which picks among them by processor, and the
// step that every scan takes, 32 bytes at a time as bit masks (one bit a
// byte), written once over a Bytes type that each kernel file gives:
//
//   static std::uint32_t equal(const char* p, char c);   // the bytes equal to c
//   static std::uint32_t blank(const char* p);           // whitespace, as is_space has it
//   static std::uint32_t any(const char* p, const char* bytes, std::size_t count);
//
// scan_sse2.cpp builds for SSE2, x86-64's baseline; scan_avx2.cpp builds its
// functions alone for AVX2 with POPCNT, BMI and BMI2, the features scan.cpp
// checks for before it calls them.
#pragma once

#if defined(__x86_64__)

#include <cstddef>
#include <cstdint>

#include "engine/scan.hpp"
#include "limits.hpp"
#include "text.hpp"

namespace daveda::kernels {

std::size_t simple_pieces_sse2(const char* text, std::size_t n, char comment, std::size_t& lines);
std::size_t count_tokens_sse2(const char* text, std::size_t n, const char* singles, std::size_t single_count);
std::size_t word_starts_sse2(const char* text, std::size_t from, std::size_t to, bool& word_before, std::uint32_t* out);
std::size_t count_newlines_sse2(const char* text, std::size_t n);
bool plain_block_sse2(const char* text, std::size_t n, char comment, const char* singles, std::size_t single_count,
                      std::size_t& lines, std::size_t& tokens);

std::size_t simple_pieces_avx2(const char* text, std::size_t n, char comment, std::size_t& lines);
std::size_t count_tokens_avx2(const char* text, std::size_t n, const char* singles, std::size_t single_count);
std::size_t word_starts_avx2(const char* text, std::size_t from, std::size_t to, bool& word_before, std::uint32_t* out);
bool plain_block_avx2(const char* text, std::size_t n, char comment, const char* singles, std::size_t single_count,
                      std::size_t& lines, std::size_t& tokens);

// count_tokens takes a kernel for at most this many single-token characters
// (each costs a comparison a step), the portable loop for more.
inline constexpr std::size_t kMostSingles = 16;

// Whitespace (text.hpp) as the vector scans test it: the space, or a byte at
// most this far past the first control character of whitespace.
inline constexpr char kControlSpaces = kLastControlSpace - kFirstControlSpace;

// The bits of the step's bytes before n.
inline std::uint64_t tail_mask(std::size_t i, std::size_t n) {
  std::size_t left = n - i;
  return (std::uint64_t{1} << (left < 32 ? left : 32)) - 1;
}

// Newlines of one step of step bytes (32 or 64) from i, with the first bad
// byte (NUL or comment), if any: takes the whole lines it can. False when
// the run ends in this step; good and lines are then final.
inline bool take_lines(std::uint64_t nl, std::uint64_t bad, std::size_t i, std::size_t& line_start, std::size_t& good,
                       std::size_t& lines, std::size_t step = 32) {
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
  return i + step - line_start < kLinePieceLength;
}

// The same, without a step for each newline where the step holds no bad byte
// and its first newline ends a line short enough: the lines inside a step are
// shorter than it. For where bit counts are instructions.
__attribute__((always_inline)) inline bool take_lines_at_once(std::uint64_t nl, std::uint64_t bad, std::size_t i,
                                                              std::size_t& line_start, std::size_t& good,
                                                              std::size_t& lines, std::size_t step = 32) {
  if (bad != 0 || nl == 0 || i + static_cast<std::size_t>(__builtin_ctzll(nl)) + 1 - line_start > kLinePieceLength) {
    return take_lines(nl, bad, i, line_start, good, lines, step);
  }
  line_start = good = i + static_cast<std::size_t>(64 - __builtin_clzll(nl));
  lines += static_cast<std::size_t>(__builtin_popcountll(nl));
  return i + step - line_start < kLinePieceLength;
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

// simple_pieces_by and count_tokens_by in one pass: whether all of text[0, n)
// is simple pieces, and then their newlines and tokens.
template <typename Bytes, bool kAtOnce>
__attribute__((always_inline)) inline bool plain_block_by(const char* text, std::size_t n, char comment,
                                                          const char* singles, std::size_t single_count,
                                                          std::size_t& lines, std::size_t& tokens) {
  std::size_t good = 0, line_start = 0, count = 0;
  std::uint64_t carry = 0;
  lines = 0;
  for (std::size_t i = 0; i < n; i += 32) {
    std::uint64_t mask = tail_mask(i, n);
    std::uint64_t nl = Bytes::equal(text + i, '\n') & mask;
    std::uint64_t bad = (Bytes::equal(text + i, '\0') | Bytes::equal(text + i, comment)) & mask;
    bool more = kAtOnce ? take_lines_at_once(nl, bad, i, line_start, good, lines)
                        : take_lines(nl, bad, i, line_start, good, lines);
    if (!more) break;
    std::uint64_t ones = Bytes::any(text + i, singles, single_count) & mask;
    std::uint64_t word = ~(std::uint64_t{Bytes::blank(text + i)} | ones) & mask;
    std::uint64_t starts = word & ~((word << 1) | carry);
    count += static_cast<std::size_t>(__builtin_popcountll(ones) + __builtin_popcountll(starts));
    carry = (word >> 31) & 1;
  }
  tokens = count;
  return good == n;
}

// The starts of a step are written six at a time whatever their count (most
// often fewer), so that the loop does not branch on each; the entries past
// the count are harmless, within the slack of out.
constexpr std::size_t kWordsAtOnce = 6;
static_assert(kWordsAtOnce <= kWordStartSlack);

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

}  // namespace daveda::kernels

#endif  // __x86_64__
