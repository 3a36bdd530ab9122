// The values of a run read with the instructions of AVX2 processors: a short
// real's digits are gathered by one byte shuffle, from a table indexed by
// its sign and its digits on either side of the point, into the lanes of a
// vector, and converted by multiply-adds of neighbouring lanes; an integer
// of up to seven digits is a real without a fraction to it. Only these
// functions are built for AVX2 (with POPCNT, BMI and BMI2, as
// scan_avx2.cpp is), and values_in_run_avx2 takes the whole loop of
// values.hpp into its own body (flatten), so that the loop is built for
// them too while every function it shares with other files keeps its
// baseline build. The reader calls it where avx2_kernels() says so.
#if defined(__x86_64__)

#include <immintrin.h>

#include <cstdint>
#include <limits>

#include "engine/values.hpp"

#define DAVEDA_AVX2 __attribute__((target("avx2,popcnt,bmi,bmi2")))

namespace daveda {
namespace {

// The most digits a number converted by the shuffle holds.
constexpr unsigned kShuffledDigits = 8;

// Shuffle controls: entry [sign][whole][fraction], for a number whose
// digits start at byte sign (0, or 1 after a sign), whole of them before a
// point and fraction after it, moves the digits, in order, to the lanes
// 8 - (whole + fraction) to 7; every other lane takes zero (a control byte
// with its high bit set). Entries of more than eight digits are all zero.
struct Shuffles {
  alignas(16) std::int8_t lanes[2][kShuffledDigits][kShuffledDigits][16];
};

constexpr Shuffles make_shuffles() {
  Shuffles table{};
  for (unsigned sign = 0; sign < 2; ++sign) {
    for (unsigned whole = 0; whole < kShuffledDigits; ++whole) {
      for (unsigned fraction = 0; fraction < kShuffledDigits; ++fraction) {
        std::int8_t* lanes = table.lanes[sign][whole][fraction];
        for (unsigned lane = 0; lane < 16; ++lane) lanes[lane] = -128;
        unsigned n = whole + fraction;
        if (n > kShuffledDigits) continue;
        for (unsigned i = 0; i < n; ++i) {
          unsigned from = sign + (i < whole ? i : i + 1);  // past the point
          lanes[kShuffledDigits - n + i] = static_cast<std::int8_t>(from);
        }
      }
    }
  }
  return table;
}

constexpr Shuffles kShuffles = make_shuffles();

// 10^-f and -10^-f as doubles, by sign and f: one product gives a short
// decimal its value and its sign, as with_sign(m * 10^-f) does (rounding
// to nearest is symmetric, and -0 stays -0).
constexpr double kSignedInversePow10[2][kShuffledDigits] = {
    {1e0, 1e-1, 1e-2, 1e-3, 1e-4, 1e-5, 1e-6, 1e-7},
    {-1e0, -1e-1, -1e-2, -1e-3, -1e-4, -1e-5, -1e-6, -1e-7},
};

// What the shuffle leaves: the portable scan, called apart so that its code
// stays out of the loop.
__attribute__((noinline)) const char* real_apart(const char* p, const char* end, float& value) {
  return scan_real_in_place(p, end, value);
}

__attribute__((noinline)) const char* integer_apart(const char* p, const char* end, std::int32_t& value) {
  return scan_int_in_place(p, end, value);
}

// The scans of a run's values, made once for the run: the vectors they
// compare and multiply with are made here and pass through an empty asm,
// so that they stay in registers (the compiler, which knows their lanes,
// would otherwise build them anew for each value).
struct WideNumbers {
  __m128i zeros, nines, tens, hundreds, ten_thousands;

  DAVEDA_AVX2 WideNumbers()
      : zeros(_mm_set1_epi8('0')),
        nines(_mm_set1_epi8(9)),
        tens(_mm_set1_epi16(0x010A)),                // 10, 1 in each pair of bytes
        hundreds(_mm_set1_epi32(0x00010064)),        // 100, 1 in each pair of 16 bits
        ten_thousands(_mm_set1_epi32(0x00012710)) {  // 10000, 1
    asm("" : "+x"(zeros), "+x"(nines), "+x"(tens), "+x"(hundreds), "+x"(ten_thousands));
  }

  // Whether c is a sign (1 or 0), and negative whether it is a minus. The
  // two tests are kept apart from each other (the byte passes through an
  // empty asm), so that the compiler does not branch on a minus to skip the
  // other: signs in data are as good as random.
  static unsigned sign_of(char c, unsigned& negative) {
    auto byte = static_cast<unsigned>(static_cast<unsigned char>(c));
    negative = byte == '-' ? 1 : 0;
    asm("" : "+r"(byte));
    return ((byte - static_cast<unsigned>('+')) & 0xFDu) == 0 ? 1 : 0;  // 0 or 2 for the signs alone
  }

  // The bytes at p less '0', and the bits of those that are digits from
  // byte sign on (16 bits at most).
  DAVEDA_AVX2 __m128i digits_at(const char* p, unsigned sign, unsigned& mask) const {
    __m128i d = _mm_sub_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), zeros);
    __m128i digit = _mm_cmpeq_epi8(_mm_min_epu8(d, nines), d);
    mask = static_cast<unsigned>(_mm_movemask_epi8(digit)) >> sign;
    return d;
  }

  // The value of the digits that the shuffle control moves to lanes 0 to 7:
  // pairs, then fours, then all eight, each step a multiply-add of
  // neighbouring lanes.
  DAVEDA_AVX2 __m128i value_of(__m128i d, const std::int8_t* control) const {
    __m128i lanes = _mm_shuffle_epi8(d, _mm_load_si128(reinterpret_cast<const __m128i*>(control)));
    __m128i pairs = _mm_maddubs_epi16(lanes, tens);
    __m128i fours = _mm_madd_epi16(pairs, hundreds);
    __m128i packed = _mm_packus_epi32(fours, fours);
    return _mm_madd_epi16(packed, ten_thousands);
  }

  // scan_real_in_place's result and float, for any text. The counts are
  // as wide as a pointer, so that the addresses they make need no widening
  // (GCC 12 then builds a loop of as many instructions that runs some 7%
  // faster).
  DAVEDA_AVX2 const char* real(const char* p, const char* end, float& value) const {
    unsigned negative32 = 0, mask32 = 0;
    std::size_t sign = sign_of(*p, negative32);
    std::size_t negative = negative32;
    __m128i d = digits_at(p, static_cast<unsigned>(sign), mask32);
    std::uint64_t mask = mask32;
    auto whole = static_cast<std::size_t>(_tzcnt_u64(~mask));
    std::size_t fraction = 0;
    const char* stop = p + sign + whole;
    if (*stop == '.') {
      fraction = static_cast<std::size_t>(_tzcnt_u64(~(mask >> (whole + 1))));
      stop += 1 + fraction;
    }
    std::size_t n = whole + fraction;
    // One to seven digits have at most seven on a side; only eight need the
    // test of each side (and, below, of the mantissa's limit).
    bool eight = n == kShuffledDigits;
    if (n - 1 >= kShuffledDigits - 1 && (!eight || (whole | fraction) >= kShuffledDigits)) {
      float longer = 0;  // apart, so that value need not live in memory
      stop = real_apart(p, end, longer);
      value = longer;
      return stop;
    }
    __m128i digits = value_of(d, kShuffles.lanes[sign][whole][fraction]);
    // Seven digits stay below 10^7 < 2^24: only eight can reach the limit,
    // so the value leaves its vector only for them.
    static_assert(10000000 < kShortMantissaLimit);
    if (eight) {
      auto mantissa = static_cast<std::uint32_t>(_mm_cvtsi128_si32(digits));
      if (mantissa >= kShortMantissaLimit) {
        PlainDecimal number;
        number.mantissa = mantissa;
        number.digits = static_cast<int>(n);
        number.fraction_digits = static_cast<int>(fraction);
        number.negative = negative != 0;
        value = number.real_value();
        return stop;
      }
    }
    // Converted from the vector, not from the general register the test
    // takes: the same double, without the way back.
    value = static_cast<float>(_mm_cvtsd_f64(_mm_cvtepi32_pd(digits)) * kSignedInversePow10[negative][fraction]);
    return stop;
  }

  // scan_int_in_place's result for any text: up to seven digits by the
  // shuffle too (a scalar conversion a word at a time needs constants that
  // the loop has no registers left to keep).
  DAVEDA_AVX2 const char* integer(const char* p, const char* end, std::int32_t& value) const {
    unsigned negative = 0, mask = 0;
    unsigned sign = sign_of(*p, negative);
    __m128i d = digits_at(p, sign, mask);
    auto count = static_cast<unsigned>(_tzcnt_u32(~mask));
    if (count - 1 >= 7) {  // none, or eight and more
      std::int32_t longer = 0;
      const char* stop = integer_apart(p, end, longer);
      value = longer;
      return stop;
    }
    auto magnitude = _mm_cvtsi128_si32(value_of(d, kShuffles.lanes[sign][count][0]));
    value = negative != 0 ? -magnitude : magnitude;
    return p + sign + count;
  }

  // column_inside_box sixteen values at a time, the rest as it does: the
  // least and the greatest of the column's new values against its box.
  // Where a value is a NaN, the least and the greatest of the real
  // instructions keep their second operand, the ones found so far, so a NaN
  // lies inside as the loop's tests have it; -0 and 0 compare alike.
  DAVEDA_AVX2 __attribute__((noinline)) static bool inside(const AxisSpec& axis, int from, int to) {
    const Coordinate* column = axis.coordinate;
    int i = from;
    if (to - i >= 16) {
      if (axis.axis_type == ZAL_REAL) {
        const __m256 infinity = _mm256_set1_ps(std::numeric_limits<float>::infinity());
        __m256 least = infinity, least2 = infinity;
        __m256 greatest = _mm256_set1_ps(-std::numeric_limits<float>::infinity()), greatest2 = greatest;
        for (; to - i >= 16; i += 16) {
          __m256 v = _mm256_loadu_ps(reinterpret_cast<const float*>(column + i));
          __m256 w = _mm256_loadu_ps(reinterpret_cast<const float*>(column + i + 8));
          least = _mm256_min_ps(v, least);
          greatest = _mm256_max_ps(v, greatest);
          least2 = _mm256_min_ps(w, least2);
          greatest2 = _mm256_max_ps(w, greatest2);
        }
        least = _mm256_min_ps(least, least2);
        greatest = _mm256_max_ps(greatest, greatest2);
        __m256 outside = _mm256_or_ps(_mm256_cmp_ps(least, _mm256_set1_ps(axis.range._reals.BBmin), _CMP_LT_OQ),
                                      _mm256_cmp_ps(greatest, _mm256_set1_ps(axis.range._reals.BBmax), _CMP_GT_OQ));
        if (_mm256_movemask_ps(outside) != 0) return false;
      } else {
        std::int32_t lo = axis.axis_type == ZAL_INTEGER ? axis.range._ints.BBmin : axis.range._bins.BBmin;
        std::int32_t hi = axis.axis_type == ZAL_INTEGER ? axis.range._ints.BBmax : axis.range._bins.BBmax;
        __m256i least = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(column + i));
        __m256i greatest = least;
        __m256i least2 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(column + i + 8));
        __m256i greatest2 = least2;
        for (i += 16; to - i >= 16; i += 16) {
          __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(column + i));
          __m256i w = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(column + i + 8));
          least = _mm256_min_epi32(v, least);
          greatest = _mm256_max_epi32(v, greatest);
          least2 = _mm256_min_epi32(w, least2);
          greatest2 = _mm256_max_epi32(w, greatest2);
        }
        least = _mm256_min_epi32(least, least2);
        greatest = _mm256_max_epi32(greatest, greatest2);
        __m256i outside = _mm256_or_si256(_mm256_cmpgt_epi32(_mm256_set1_epi32(lo), least),
                                          _mm256_cmpgt_epi32(greatest, _mm256_set1_epi32(hi)));
        if (_mm256_testz_si256(outside, outside) == 0) return false;
      }
    }
    return column_inside_box(axis, i, to);
  }
};

static_assert(sizeof(Coordinate) == 4);

// The run read again with the boxes tested value by value, where a value
// lies outside its box.
DAVEDA_AVX2 __attribute__((flatten, noinline)) long long boxed_run_avx2(TokenizerState& ts, const ZAT& zat,
                                                                        long long limit, int& point, int& axis_index,
                                                                        std::size_t& pos) {
  bool inside = true;
  return values_in_run_by<WideNumbers, true>(ts, zat, limit, point, axis_index, pos, inside);
}

}  // namespace

DAVEDA_AVX2 __attribute__((flatten)) long long values_in_run_avx2(TokenizerState& ts, const ZAT& zat, long long limit,
                                                                  int& point, int& axis_index) {
  return values_in_run<WideNumbers>(ts, zat, limit, point, axis_index, boxed_run_avx2);
}

DAVEDA_AVX2 const char* scan_real_avx2(const char* p, const char* end, float& value) {
  return WideNumbers().real(p, end, value);
}

DAVEDA_AVX2 const char* scan_int_avx2(const char* p, const char* end, std::int32_t& value) {
  return WideNumbers().integer(p, end, value);
}

}  // namespace daveda

#endif  // __x86_64__
