// The scans of scan.hpp: the portable loops, the model every kernel
// follows, and the choice of kernel. On x86-64 SSE2 is always there, and
// AVX2 is taken where the processor has it (scan_sse2.cpp, scan_avx2.cpp);
// elsewhere the portable loops serve. All give the same answers.
#include "engine/scan.hpp"

#include <atomic>
#include <cstdint>
#include <cstring>

#include "engine/scan_kernels.hpp"
#include "engine/tokenizer.hpp"
#include "text.hpp"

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

// For the tests, which check the SSE2 scans on any processor.
std::atomic<bool> sse2_only{false};

// What scan_avx2.cpp is built for.
bool has_avx2() {
  static const bool avx2 = __builtin_cpu_supports("avx2") != 0 && __builtin_cpu_supports("popcnt") != 0 &&
                           __builtin_cpu_supports("bmi") != 0 && __builtin_cpu_supports("bmi2") != 0;
  return avx2 && !sse2_only.load(std::memory_order_relaxed);
}

#endif

}  // namespace

std::size_t simple_pieces(const char* text, std::size_t n, char comment, std::size_t& lines) {
#if defined(__x86_64__)
  return has_avx2() ? kernels::simple_pieces_avx2(text, n, comment, lines)
                    : kernels::simple_pieces_sse2(text, n, comment, lines);
#else
  return simple_pieces_plain(text, n, comment, lines);
#endif
}

std::size_t count_tokens(const TokenizerState& ts, const char* text, std::size_t n) {
#if defined(__x86_64__)
  std::size_t single_count = std::strlen(ts.singletokens);
  // The vector scans know whitespace and the single tokens, and nothing of
  // other classes; simple pieces hold no NUL and no comment character.
  if (single_count <= kernels::kMostSingles) {
    return has_avx2() ? kernels::count_tokens_avx2(text, n, ts.singletokens, single_count)
                      : kernels::count_tokens_sse2(text, n, ts.singletokens, single_count);
  }
#endif
  return count_tokens_plain(ts, text, n);
}

std::size_t word_starts(const char* text, std::size_t from, std::size_t to, bool& word_before, std::uint32_t* out) {
#if defined(__x86_64__)
  return has_avx2() ? kernels::word_starts_avx2(text, from, to, word_before, out)
                    : kernels::word_starts_sse2(text, from, to, word_before, out);
#else
  return word_starts_plain(text, from, to, word_before, out);
#endif
}

bool plain_block(const TokenizerState& ts, const char* text, std::size_t n, char comment, std::size_t& lines,
                 std::size_t& tokens) {
#if defined(__x86_64__)
  std::size_t single_count = std::strlen(ts.singletokens);
  if (single_count <= kernels::kMostSingles) {
    return has_avx2() ? kernels::plain_block_avx2(text, n, comment, ts.singletokens, single_count, lines, tokens)
                      : kernels::plain_block_sse2(text, n, comment, ts.singletokens, single_count, lines, tokens);
  }
#endif
  bool whole = simple_pieces(text, n, comment, lines) == n;
  tokens = whole ? count_tokens(ts, text, n) : 0;
  return whole;
}

std::size_t count_newlines(const char* text, std::size_t n) {
#if defined(__x86_64__)
  return kernels::count_newlines_sse2(text, n);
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

bool avx2_kernels() {
#if defined(__x86_64__)
  return has_avx2();
#else
  return false;
#endif
}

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
