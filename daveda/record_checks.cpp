// The writer's checks of a record (record_checks.hpp). Each check is judged
// on the values as they read back after writing.
#include "record_checks.hpp"

#include <cmath>
#include <string_view>

#include "messages.hpp"
#include "number_format.hpp"
#include "records_internal.hpp"
#include "text.hpp"
#include "zal.h"

namespace daveda {
namespace {

struct Fixed4 {
  char text[kFixed4MaxLength + 1];
  explicit Fixed4(float v) { text[format_fixed4(v, text)] = '\0'; }
};

bool check_name(std::string_view text, const char* what, const char* owner, int index) {
  const char* reason = unreadable_name(text);
  if (reason == nullptr) return true;
  report(DAVEDA_MSG_UNREADABLE_NAME, kNoLine, what, owner, index, static_cast<int>(text.size()), text.data(), reason);
  return false;
}

}  // namespace

// The values of points points on a Real axis, inside its box; the first is
// point first of the data set, as messages name it.
bool check_real_values(const AxisSpec& axis, const Coordinate* values, int a, int points, int first) {
  const MinMaxReal& r = axis.range._reals;
  // Most columns lie inside their boxes: a pass without a branch a value
  // (which the compiler makes a vector loop) tells those apart. NaN passes,
  // as below.
  const float lo = r.BBmin, hi = r.BBmax;
  unsigned outside = 0;
  for (int p = 0; p < points; ++p) {
    float v = values[p].real;
    outside |= static_cast<unsigned>(v < lo) | static_cast<unsigned>(v > hi);
  }
  if (outside == 0) return true;
  float bbmin = fixed4_round_trip(r.BBmin), bbmax = fixed4_round_trip(r.BBmax);
  for (int p = 0; p < points; ++p) {
    float v = values[p].real;
    // Rounding to four decimals and back keeps order, so a value inside the
    // box as stored is inside it as written; only the others need a closer look.
    if ((v >= r.BBmin && v <= r.BBmax) || std::isnan(v)) continue;
    float written = fixed4_round_trip(v);
    if (written < bbmin || written > bbmax) {
      report(DAVEDA_MSG_RECORD_VALUE_REAL, kNoLine, Fixed4(v).text, first + p, a, Fixed4(r.BBmin).text,
             Fixed4(r.BBmax).text);
      return false;
    }
  }
  return true;
}

// The same on an axis of integers or bin ids.
bool check_int_values(const Coordinate* values, int a, int points, int first, std::int32_t bbmin, std::int32_t bbmax) {
  unsigned outside = 0;
  for (int p = 0; p < points; ++p) {
    std::int32_t v = values[p].integer;
    outside |= static_cast<unsigned>(v < bbmin) | static_cast<unsigned>(v > bbmax);
  }
  if (outside == 0) return true;
  for (int p = 0; p < points; ++p) {
    std::int32_t v = values[p].integer;
    if (v < bbmin || v > bbmax) {
      report(DAVEDA_MSG_RECORD_VALUE_INT, kNoLine, v, first + p, a, bbmin, bbmax);
      return false;
    }
  }
  return true;
}

namespace {

bool check_real_axis(const AxisSpec& axis, int a, int points) {
  const MinMaxReal& r = axis.range._reals;
  float min = fixed4_round_trip(r.min), max = fixed4_round_trip(r.max);
  float bbmin = fixed4_round_trip(r.BBmin), bbmax = fixed4_round_trip(r.BBmax);
  if (std::isnan(min) || std::isnan(max) || min > max) {
    report(DAVEDA_MSG_RECORD_RANGE_REAL, kNoLine, a, Fixed4(r.min).text, Fixed4(r.max).text);
    return false;
  }
  if (std::isnan(bbmin) || std::isnan(bbmax) || bbmin < min || max < bbmax) {
    report(DAVEDA_MSG_RECORD_BOX_REAL, kNoLine, a, Fixed4(r.BBmin).text, Fixed4(r.BBmax).text, Fixed4(r.min).text,
           Fixed4(r.max).text);
    return false;
  }
  return check_real_values(axis, axis.coordinate, a, points, 0);
}

bool check_int_axis(const Coordinate* values, int a, int points, std::int32_t min, std::int32_t max, std::int32_t bbmin,
                    std::int32_t bbmax) {
  if (min > max) {
    report(DAVEDA_MSG_RECORD_RANGE_INT, kNoLine, a, min, max);
    return false;
  }
  if (bbmin < min || max < bbmax) {
    report(DAVEDA_MSG_RECORD_BOX_INT, kNoLine, a, bbmin, bbmax, min, max);
    return false;
  }
  return check_int_values(values, a, points, 0, bbmin, bbmax);
}

bool check_bins_axis(const AxisSpec& axis, int a, int points) {
  const UniformBins& r = axis.range._bins;
  if ((axis.axis_type_modifiers & ZAL_UNIFORM) == 0) {
    report(DAVEDA_MSG_NONUNIFORM_RECORD, kNoLine, a);
    return false;
  }
  // The origin and the step are written with the digits they need (see
  // format_bin_real), so they are judged as stored.
  if (std::isnan(r.zero_val)) {
    report(DAVEDA_MSG_RECORD_BIN_ORIGIN, kNoLine, a, Fixed4(r.zero_val).text);
    return false;
  }
  if (!(r.step_size > 0)) {
    report(DAVEDA_MSG_RECORD_STEP, kNoLine, a, Fixed4(r.step_size).text);
    return false;
  }
  return check_int_axis(axis.coordinate, a, points, r.min, r.max, r.BBmin, r.BBmax);
}

}  // namespace

// An axis and its column of points values; a header's axis (columns false)
// has no column, and is checked as one of no points.
bool check_axis(const AxisSpec& axis, int a, int points, bool columns) {
  if (columns && axis.coordinate == nullptr) {
    report(DAVEDA_MSG_NO_COLUMN, kNoLine, a);
    return false;
  }
  if (ZALAxisTypeLabel(axis.axis_type) == nullptr) {
    report(DAVEDA_MSG_UNKNOWN_TYPE_ID, kNoLine, a, axis.axis_type);
    return false;
  }
  if ((axis.axis_type_modifiers & ~(ZAL_PERIODIC | ZAL_UNIFORM)) != 0) {
    report(DAVEDA_MSG_UNKNOWN_MODIFIER_BITS, kNoLine, a, axis.axis_type_modifiers);
    return false;
  }
  if (!check_name(label_view(axis.axis_label), "label", "axis", a)) return false;
  if (!check_name(label_view(axis.axis_class_label), "class label", "axis", a)) return false;
  switch (axis.axis_type) {
    case ZAL_INTEGER: {
      const MinMaxInt& r = axis.range._ints;
      return check_int_axis(axis.coordinate, a, points, r.min, r.max, r.BBmin, r.BBmax);
    }
    case ZAL_REAL: return check_real_axis(axis, a, points);
    case ZAL_ENUMERATED: return true;  // written with its placeholder
    default: return check_bins_axis(axis, a, points);
  }
}

bool check_context(const ContextVariable* list) {
  int index = 0;
  for (const ContextVariable* node = list; node != nullptr; node = node->next, ++index) {
    std::string_view name = label_view(node->var);
    if (!check_name(name, "name", "context variable", index)) return false;
    if (ascii_iequals(name, "End")) {
      report(DAVEDA_MSG_CONTEXT_NAME_END, kNoLine, index);
      return false;
    }
    if (!check_name(label_view(node->val), "value", "context variable", index)) return false;
  }
  return true;
}

bool check_record(const ZAT& zat) {
  if (zat.certified == 0 || zat.axis == nullptr) {
    report(DAVEDA_MSG_NOT_CERTIFIED, kNoLine);
    return false;
  }
  if (zat.num_of_dimensions <= 0) {
    report(DAVEDA_MSG_NO_DIMENSIONS, kNoLine, zat.num_of_dimensions);
    return false;
  }
  if (zat.num_of_points < 0) {
    report(DAVEDA_MSG_NEGATIVE_POINTS, kNoLine, zat.num_of_points);
    return false;
  }
  for (int a = 0; a < zat.num_of_dimensions; ++a) {
    if (!check_axis(zat.axis[a], a, zat.num_of_points)) return false;
  }
  return check_context(zat.context_list);
}

}  // namespace daveda

extern "C" int ZALCheck(const ZAT* zat) {
  daveda::clear_last_error();
  if (zat == nullptr) {
    daveda::report(DAVEDA_MSG_NO_RECORD_TO_WRITE, daveda::kNoLine);
    return 0;
  }
  return daveda::check_record(*zat) ? 1 : 0;
}

extern "C" const char* ZALCheckName(const char* name) {
  if (name == nullptr) return "it is missing";
  return daveda::unreadable_name(name);
}
