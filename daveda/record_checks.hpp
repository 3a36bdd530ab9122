// The checks a record passes before a byte of it is written: whatever would
// not read back as itself (a name that is no single token, an inverted
// range, a box outside its range, a value outside its box, ...) is refused
// with a message naming the axis, the point or the variable, never an input
// line. ZALWrite, ZALCheck and the chunk writer share them.
#pragma once

#include <cstdint>

#include "zal.h"

namespace daveda {

// The values of points points on a Real axis inside its box, as written
// with four decimals; the first is point first of the data set, as messages
// name it.
bool check_real_values(const AxisSpec& axis, const Coordinate* values, int a, int points, int first);

// The same on an axis of integers or bin ids, in [bbmin, bbmax].
bool check_int_values(const Coordinate* values, int a, int points, int first, std::int32_t bbmin, std::int32_t bbmax);

// Axis a, its names, type, range and box, and its column of points values;
// a header's axis (columns false) has no column, and is checked as one of no
// points.
bool check_axis(const AxisSpec& axis, int a, int points, bool columns = true);

// Every context variable's name and value.
bool check_context(const ContextVariable* list);

// The whole record, as ZALWrite takes it.
bool check_record(const ZAT& zat);

}  // namespace daveda
