// The scans for AVX2: one load of 32 bytes makes each step (see
// scan_kernels.hpp). Only these functions are built for AVX2 (with POPCNT,
// BMI and BMI2, which every AVX2 processor has), so that the library runs
// on any x86-64 processor and scan.cpp calls them where the processor has
// all four.
#if defined(__x86_64__)

#include <immintrin.h>

#include "engine/scan_kernels.hpp"

#define DAVEDA_AVX2 __attribute__((target("avx2,popcnt,bmi,bmi2")))

namespace daveda::kernels {
namespace {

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

}  // namespace

DAVEDA_AVX2 std::size_t simple_pieces_avx2(const char* text, std::size_t n, char comment, std::size_t& lines) {
  return simple_pieces_by<Avx2Bytes, true>(text, n, comment, lines);
}

DAVEDA_AVX2 std::size_t count_tokens_avx2(const char* text, std::size_t n, const char* singles,
                                          std::size_t single_count) {
  return count_tokens_by<Avx2Bytes>(text, n, singles, single_count);
}

DAVEDA_AVX2 std::size_t word_starts_avx2(const char* text, std::size_t from, std::size_t to, bool& word_before,
                                         std::uint32_t* out) {
  return word_starts_by<Avx2Bytes>(text, from, to, word_before, out);
}

DAVEDA_AVX2 bool plain_block_avx2(const char* text, std::size_t n, char comment, const char* singles,
                                  std::size_t single_count, std::size_t& lines, std::size_t& tokens) {
  return plain_block_by<Avx2Bytes, true>(text, n, comment, singles, single_count, lines, tokens);
}

}  // namespace daveda::kernels

#endif  // __x86_64__
