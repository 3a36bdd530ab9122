// Scans over many pieces at once: where a run of whole pieces ends, how many
// tokens such pieces hold, where their words start, how many newlines they
// hold. scan.cpp gives each of them: on x86-64 the processor's best kernel
// (scan_sse2.cpp, which x86-64 always has, or scan_avx2.cpp), elsewhere the
// portable loops, which every kernel must agree with.
#pragma once

#include <cstddef>
#include <cstdint>

namespace daveda {

struct TokenizerState;

// The length of the longest start of text[0, n) that is made of whole
// pieces fit for a run: each ends in a newline within 255 bytes and holds no
// NUL and no comment (comment 0 for none). Counts their newlines into lines.
// May load up to 63 bytes past n (kScanSlack covers them).
std::size_t simple_pieces(const char* text, std::size_t n, char comment, std::size_t& lines);

// The tokens in text[0, n), which simple_pieces took whole, with the single
// tokens of singles (ts's, by its class table).
std::size_t count_tokens(const TokenizerState& ts, const char* text, std::size_t n);

// Whether all of text[0, n) is simple pieces (simple_pieces takes it whole,
// with comment as the comment character), and then their newlines and
// tokens (count_tokens), in one pass over the bytes.
bool plain_block(const TokenizerState& ts, const char* text, std::size_t n, char comment, std::size_t& lines,
                 std::size_t& tokens);

// The newlines in text[0, n).
std::size_t count_newlines(const char* text, std::size_t n);

// The entries past its count that word_starts may write.
inline constexpr std::size_t kWordStartSlack = 12;

// The offsets from text of the words (runs of bytes other than whitespace)
// that start in text[from, to), into out, which has room for to - from +
// kWordStartSlack entries; how many. word_before says whether the byte
// before from belongs to a word, and is set to whether the byte before to
// does. May load up to 32 bytes past to.
std::size_t word_starts(const char* text, std::size_t from, std::size_t to, bool& word_before, std::uint32_t* out);

// The scans above without vector instructions, which the vector ones must
// agree with; for the tests.
std::size_t simple_pieces_portable(const char* text, std::size_t n, char comment, std::size_t& lines);
std::size_t count_tokens_portable(const TokenizerState& ts, const char* text, std::size_t n);
std::size_t count_newlines_portable(const char* text, std::size_t n);
std::size_t word_starts_portable(const char* text, std::size_t from, std::size_t to, bool& word_before,
                                 std::uint32_t* out);

// Whether the kernels built for AVX2 (with POPCNT, BMI and BMI2) serve: the
// processor has them, and the tests did not ask for SSE2.
bool avx2_kernels();

// While set, the vector scans take SSE2 even where AVX2 is there; for the tests.
void use_sse2_only_for_testing(bool only);

}  // namespace daveda
