// The scans for AVX2: one load of 32 bytes makes each step (see
// scan_kernels.hpp), two of them a step of 64 in the run search and the
// word starts, which the one-thread read spends most of its scanning in.
// Only these functions are built for AVX2 (with POPCNT,
// BMI and BMI2, which every AVX2 processor has), so that the library runs
// on any x86-64 processor and scan.cpp calls them where the processor has
// all four.
#if defined(__x86_64__)

#include <immintrin.h>

#include "engine/scan_kernels.hpp"
#include "engine/tokenizer.hpp"

#define DAVEDA_AVX2 __attribute__((target("avx2,popcnt,bmi,bmi2")))

namespace daveda::kernels {
namespace {

// Whitespace bytes by their low four bits: each whitespace byte is below
// 0x80 and has low bits of its own, so a byte is whitespace exactly when
// the entry its low bits pick equals it (a byte with the high bit set picks
// zero from a shuffle, and is not zero). Entries no whitespace byte picks
// hold a byte of other low bits, which nothing can equal.
struct BlankByNibble {
  alignas(16) char entry[16];
};

constexpr BlankByNibble make_blank_by_nibble() {
  BlankByNibble table{};
  bool taken[16] = {};
  for (unsigned i = 0; i < 16; ++i) table.entry[i] = static_cast<char>(i ^ 1u);
  for (unsigned c = 0; c < 256; ++c) {
    if (!is_space(static_cast<unsigned char>(c))) continue;
    if (c >= 0x80 || taken[c & 15u]) throw "whitespace bytes must differ in their low bits";
    taken[c & 15u] = true;
    table.entry[c & 15u] = static_cast<char>(c);
  }
  return table;
}

constexpr BlankByNibble kBlankByNibble = make_blank_by_nibble();

struct Avx2Bytes {
  DAVEDA_AVX2 static std::uint32_t of(__m256i bits) { return static_cast<std::uint32_t>(_mm256_movemask_epi8(bits)); }
  DAVEDA_AVX2 static __m256i load(const char* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
  DAVEDA_AVX2 static std::uint32_t equal(const char* p, char c) {
    return of(_mm256_cmpeq_epi8(load(p), _mm256_set1_epi8(c)));
  }
  DAVEDA_AVX2 static std::uint32_t blank(const char* p) {
    __m256i chunk = load(p);
    __m256i table = _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(kBlankByNibble.entry)));
    return of(_mm256_cmpeq_epi8(_mm256_shuffle_epi8(table, chunk), chunk));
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

}  // namespace

// Two loads of 32 bytes make a step of 64 here, as one 64-bit mask: half
// the steps, each with one test for a bad byte and one take of the lines.
// The loads reach up to 63 bytes past n, within the slack of the text.
static_assert(63 <= kScanSlack);

namespace {

// The run search takes 128-byte blocks whole while each holds a newline and
// no bad byte: two newlines then lie at most 255 bytes apart, so every line
// in such blocks is a piece fit for a run, and only their newlines are
// counted (a byte counter a lane, summed before it can wrap). The first
// block that fails, and the bytes after the last whole block, go to the
// exact steps of 64, from the line the blocks end in.
constexpr std::size_t kCleanBlock = 128;
static_assert(2 * kCleanBlock - 1 <= kLinePieceLength);
constexpr std::size_t kBlocksPerSum = 255 / (kCleanBlock / 32);

DAVEDA_AVX2 std::size_t newline_sum(__m256i counts) {
  __m256i sums = _mm256_sad_epu8(counts, _mm256_setzero_si256());
  __m128i half = _mm_add_epi64(_mm256_castsi256_si128(sums), _mm256_extracti128_si256(sums, 1));
  return static_cast<std::size_t>(_mm_cvtsi128_si64(half)) + static_cast<std::size_t>(_mm_extract_epi64(half, 1));
}

}  // namespace

DAVEDA_AVX2 std::size_t simple_pieces_avx2(const char* text, std::size_t n, char comment, std::size_t& lines) {
  const __m256i newline = _mm256_set1_epi8('\n');
  const __m256i nul = _mm256_setzero_si256();
  const __m256i mark = _mm256_set1_epi8(comment);
  std::size_t i = 0, clean_lines = 0;
  __m256i counts = _mm256_setzero_si256();
  std::size_t blocks = 0;
  for (; n - i >= kCleanBlock; i += kCleanBlock) {
    __m256i a = Avx2Bytes::load(text + i), b = Avx2Bytes::load(text + i + 32);
    __m256i c = Avx2Bytes::load(text + i + 64), d = Avx2Bytes::load(text + i + 96);
    __m256i na = _mm256_cmpeq_epi8(a, newline), nb = _mm256_cmpeq_epi8(b, newline);
    __m256i nc = _mm256_cmpeq_epi8(c, newline), nd = _mm256_cmpeq_epi8(d, newline);
    __m256i bad =
        _mm256_or_si256(_mm256_or_si256(_mm256_or_si256(_mm256_cmpeq_epi8(a, nul), _mm256_cmpeq_epi8(a, mark)),
                                        _mm256_or_si256(_mm256_cmpeq_epi8(b, nul), _mm256_cmpeq_epi8(b, mark))),
                        _mm256_or_si256(_mm256_or_si256(_mm256_cmpeq_epi8(c, nul), _mm256_cmpeq_epi8(c, mark)),
                                        _mm256_or_si256(_mm256_cmpeq_epi8(d, nul), _mm256_cmpeq_epi8(d, mark))));
    __m256i any = _mm256_or_si256(_mm256_or_si256(na, nb), _mm256_or_si256(nc, nd));
    if (!_mm256_testz_si256(bad, bad) || _mm256_testz_si256(any, any)) break;
    counts = _mm256_sub_epi8(_mm256_sub_epi8(counts, _mm256_add_epi8(na, nb)), _mm256_add_epi8(nc, nd));
    if (++blocks == kBlocksPerSum) {
      clean_lines += newline_sum(counts);
      counts = _mm256_setzero_si256();
      blocks = 0;
    }
  }
  clean_lines += newline_sum(counts);
  // The line the whole blocks end in starts after the last newline of the
  // last of them.
  std::size_t line_start = 0;
  if (i > 0) {
    std::uint64_t last = std::uint64_t{Avx2Bytes::equal(text + i - 64, '\n')} |
                         std::uint64_t{Avx2Bytes::equal(text + i - 32, '\n')} << 32;
    if (last != 0) {
      line_start = i - 64 + static_cast<std::size_t>(64 - __builtin_clzll(last));
    } else {
      std::uint64_t first = std::uint64_t{Avx2Bytes::equal(text + i - 128, '\n')} |
                            std::uint64_t{Avx2Bytes::equal(text + i - 96, '\n')} << 32;
      line_start = i - 128 + static_cast<std::size_t>(64 - __builtin_clzll(first));
    }
  }
  std::size_t good = line_start;
  lines = clean_lines;
  for (; i < n; i += 64) {
    __m256i low = Avx2Bytes::load(text + i);
    __m256i high = Avx2Bytes::load(text + i + 32);
    std::uint64_t mask = n - i >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << (n - i)) - 1;
    std::uint64_t nl = (std::uint64_t{Avx2Bytes::of(_mm256_cmpeq_epi8(low, newline))} |
                        std::uint64_t{Avx2Bytes::of(_mm256_cmpeq_epi8(high, newline))} << 32) &
                       mask;
    __m256i bad_low = _mm256_or_si256(_mm256_cmpeq_epi8(low, nul), _mm256_cmpeq_epi8(low, mark));
    __m256i bad_high = _mm256_or_si256(_mm256_cmpeq_epi8(high, nul), _mm256_cmpeq_epi8(high, mark));
    std::uint64_t bad = (std::uint64_t{Avx2Bytes::of(bad_low)} | std::uint64_t{Avx2Bytes::of(bad_high)} << 32) & mask;
    if (!take_lines_at_once(nl, bad, i, line_start, good, lines, 64)) return good;
  }
  return good;
}

DAVEDA_AVX2 std::size_t count_tokens_avx2(const char* text, std::size_t n, const char* singles,
                                          std::size_t single_count) {
  return count_tokens_by<Avx2Bytes>(text, n, singles, single_count);
}

// Steps of 64 bytes while they fit before to, then the 32-byte steps of
// word_starts_by for the rest. The starts of a step are written
// kWideWordsAtOnce at a time whatever their count, as word_starts_by does:
// a bit scan of an empty 64-bit mask gives 64, and the entries past the
// count are within the slack of out. Ten covers a step of numbers of six
// or more characters each (the common case of reals); denser text takes
// the loop after them.
constexpr std::size_t kWideWordsAtOnce = 10;
static_assert(kWideWordsAtOnce <= kWordStartSlack);

DAVEDA_AVX2 std::size_t word_starts_avx2(const char* text, std::size_t from, std::size_t to, bool& word_before,
                                         std::uint32_t* out) {
  std::size_t n = 0;
  std::uint64_t carry = word_before ? 1 : 0;
  std::size_t i = from;
  for (; to - i >= 64; i += 64) {
    std::uint64_t word =
        ~(std::uint64_t{Avx2Bytes::blank(text + i)} | std::uint64_t{Avx2Bytes::blank(text + i + 32)} << 32);
    std::uint64_t starts = word & ~((word << 1) | carry);
    carry = word >> 63;
    auto count = static_cast<std::size_t>(_mm_popcnt_u64(starts));
    auto base = static_cast<std::uint32_t>(i);
    std::uint32_t* at = out + n;
    for (std::size_t k = 0; k < kWideWordsAtOnce; ++k) {
      at[k] = base + static_cast<std::uint32_t>(_tzcnt_u64(starts));
      starts = _blsr_u64(starts);
    }
    for (std::size_t k = kWideWordsAtOnce; k < count; ++k) {
      at[k] = base + static_cast<std::uint32_t>(_tzcnt_u64(starts));
      starts = _blsr_u64(starts);
    }
    n += count;
  }
  if (i == to) {
    if (i > from) word_before = carry != 0;
    return n;
  }
  bool before = carry != 0;
  n += word_starts_by<Avx2Bytes>(text, i, to, before, out + n);
  word_before = before;
  return n;
}

DAVEDA_AVX2 bool plain_block_avx2(const char* text, std::size_t n, char comment, const char* singles,
                                  std::size_t single_count, std::size_t& lines, std::size_t& tokens) {
  return plain_block_by<Avx2Bytes, true>(text, n, comment, singles, single_count, lines, tokens);
}

}  // namespace daveda::kernels

#endif  // __x86_64__
