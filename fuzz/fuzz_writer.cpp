// Arbitrary records: whatever ZALWrite accepts, ZALRead reads back as itself.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "harness.hpp"

namespace {

// Takes values from the fuzz input; zeros once it runs out.
class Bytes {
 public:
  Bytes(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  // Running out is no error: an empty input still builds a record, with dims, points and every
  // later choice 0.
  std::uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
  void fill(void* out, std::size_t n) {
    auto* bytes = static_cast<std::uint8_t*>(out);
    for (std::size_t i = 0; i < n; ++i) bytes[i] = byte();
  }
  // Mostly small numbers and plain text, sometimes raw bytes.
  std::int32_t integer() {
    std::uint8_t how = byte();
    // 200 of the 256 values of how lead here, giving -128 to 127; the rest take four raw bytes,
    // which reach the extremes of the type.
    if (how < 200) return static_cast<std::int32_t>(byte()) - 128;
    std::int32_t v;
    fill(&v, sizeof v);
    return v;
  }
  float real() {
    std::uint8_t how = byte();
    // Eighths from -16 to 15.875 are exact in a float and at four decimals (1 gives 0.125, written
    // 0.1250); the raw branch below can also give NaN, infinities and denormals.
    if (how < 200) return static_cast<float>(static_cast<std::int8_t>(byte())) / 8.0f;
    float v;
    fill(&v, sizeof v);
    return v;
  }
  void text(char (&field)[ZAL_LABEL_SIZE]) {
    std::memset(field, 0, sizeof field);
    std::size_t length = byte() % 70;
    // A length that reaches the field's size fills it to the last byte and leaves no terminator.
    for (std::size_t i = 0; i < length && i < sizeof field; ++i) {
      std::uint8_t c = byte();
      field[i] = c < 128 ? static_cast<char>('a' + c % 26) : static_cast<char>(c);
    }
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  ZALSetMessageHandler([](const char*, void*) {}, nullptr);
  Bytes in(data, size);
  int dims = in.byte() % 6;
  int points = in.byte() % 6;
  ZAT zat;
  ZALInit(&zat);
  if (!ZALAlloc(dims, points, &zat)) return 0;
  bool enumerated = false;
  for (int a = 0; a < dims; ++a) {
    AxisSpec& axis = zat.axis[a];
    in.text(axis.axis_label);
    in.text(axis.axis_class_label);
    // 0 to 6 goes beyond the four types that require_valid admits, and the modifiers' bit 4 lies
    // outside its mask of 3.
    axis.axis_type = in.byte() % 7;
    axis.axis_type_modifiers = in.byte() % 8;
    enumerated = enumerated || axis.axis_type == ZAL_ENUMERATED;
    bool real = axis.axis_type == ZAL_REAL;
    if (real) {
      // Braces evaluate left to right, so the same input always fills the same members.
      axis.range._reals = {in.real(), in.real(), in.real(), in.real()};
    } else {
      axis.range._bins = {in.integer(), in.integer(), in.real(), in.real(), in.integer(), in.integer()};
      if (axis.axis_type == ZAL_INTEGER) axis.range._ints.BBmax = in.integer();
    }
    for (int p = 0; p < points; ++p) {
      if (real) {
        axis.coordinate[p].real = in.real();
      } else {
        axis.coordinate[p].integer = in.integer();
      }
    }
    if (in.byte() == 255) {
      std::free(axis.coordinate);
      // Null keeps ZALFree from freeing the array again, and gives the writer an axis without
      // values.
      axis.coordinate = nullptr;
    }
  }
  for (int v = in.byte() % 4; v > 0; --v) {
    char var[ZAL_LABEL_SIZE], val[ZAL_LABEL_SIZE];
    in.text(var);
    in.text(val);
    // text may leave these unterminated, while ZALAddContext gets bare pointers with no size.
    var[ZAL_LABEL_SIZE - 1] = val[ZAL_LABEL_SIZE - 1] = '\0';
    ZALAddContext(var, val, &zat);
  }
  zat.certified = static_cast<std::int16_t>(in.byte() % 3);
  zat.format_version = in.real();

  int written = 0;
  std::string text = fuzz::write_to_string(zat, "writer", written);
  if (!written) {
    FUZZ_REQUIRE(text.empty());
  } else if (!enumerated) {
    ZAT back;
    ZALInit(&back);
    FUZZ_REQUIRE(fuzz::read_string(text, back) == 1);
    // Reals are compared after rounding to four decimals, integers exactly.
    fuzz::require_same(zat, back);
    ZALFree(&back);
  }
  ZALFree(&zat);
  return 0;
}
