// zal from-csv: a ZAL file from a CSV table with a header row.
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "commands.hpp"
#include "output.hpp"

namespace zal_tool {
namespace {

struct Failure {
  std::string text;
};

// One record of a CSV file (RFC 4180: quoted fields may hold commas, quotes
// and line ends). False at the end of the input.
bool read_record(std::FILE* fp, std::vector<std::string>& fields, long& line, const std::string& name) {
  fields.clear();
  int c = std::getc(fp);
  if (c == EOF) return false;
  ++line;
  std::string field;
  bool quoted = false, was_quoted = false;
  for (;; c = std::getc(fp)) {
    if (quoted) {
      if (c == EOF) throw Failure{name + ":" + std::to_string(line) + ": a quoted field is not closed"};
      if (c == '"') {
        int next = std::getc(fp);
        if (next == '"') {
          field += '"';
          continue;
        }
        std::ungetc(next, fp);
        quoted = false;
        continue;
      }
      if (c == '\n') ++line;
      field += static_cast<char>(c);
      continue;
    }
    if (c == '"' && field.empty() && !was_quoted) {
      quoted = was_quoted = true;
      continue;
    }
    if (c == ',' || c == '\n' || c == EOF) {
      if (!field.empty() && field.back() == '\r' && c != ',') field.pop_back();
      fields.push_back(field);
      field.clear();
      was_quoted = false;
      if (c != ',') return true;
      continue;
    }
    field += static_cast<char>(c);
  }
}

std::optional<std::int32_t> as_integer(const std::string& text) {
  if (text.empty()) return std::nullopt;
  std::size_t i = text[0] == '-' || text[0] == '+' ? 1 : 0;
  if (i == text.size()) return std::nullopt;
  for (std::size_t j = i; j < text.size(); ++j) {
    if (text[j] < '0' || text[j] > '9') return std::nullopt;
  }
  errno = 0;
  long long value = std::strtoll(text.c_str(), nullptr, 10);
  if (errno != 0 || value < INT32_MIN || value > INT32_MAX) return std::nullopt;
  return static_cast<std::int32_t>(value);
}

std::optional<float> as_real(const std::string& text) {
  if (text.empty() || std::isspace(static_cast<unsigned char>(text[0]))) return std::nullopt;
  char* end = nullptr;
  double value = std::strtod(text.c_str(), &end);
  if (end != text.c_str() + text.size()) return std::nullopt;
  return static_cast<float>(value);
}

// Why a name cannot be a label in the format, or null.
const char* bad_label(const std::string& text) {
  if (text.empty()) return "it is empty";
  if (text.size() > 63) return "it is longer than 63 characters";
  for (char c : text) {
    if (std::isspace(static_cast<unsigned char>(c))) return "it holds whitespace";
    if (c == '#') return "it holds '#'";
    if (std::strchr("[],=():", c) != nullptr && text.size() > 1) return "it holds one of '[],=():'";
  }
  return nullptr;
}

struct Column {
  std::string label;
  std::string class_label = "Scalar";
  int type = 0;  // 0: inferred
  int modifiers = 0;
  std::vector<double> range;  // given ends (and bin origin and step)
  std::vector<std::string> cells;
  std::vector<long> lines;
};

std::vector<double> parse_range(const std::string& text, const std::string& option) {
  std::vector<double> values;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t comma = text.find(',', start);
    std::string part = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    std::optional<float> value = as_real(part);
    if (!value) throw Failure{"--axis " + option + ": '" + part + "' in the range is not a number"};
    values.push_back(*value);
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return values;
}

// LABEL:CLASS:TYPE[:RANGE]
void apply_option(const std::string& option, std::vector<Column>& columns) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    std::size_t colon = option.find(':', start);
    parts.push_back(option.substr(start, colon == std::string::npos ? std::string::npos : colon - start));
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  if (parts.size() < 3 || parts.size() > 4) {
    throw Failure{"--axis " + option + ": expected LABEL:CLASS:TYPE[:RANGE]"};
  }
  Column* column = nullptr;
  for (Column& c : columns) {
    if (c.label == parts[0]) column = &c;
  }
  if (column == nullptr) throw Failure{"--axis " + option + ": the CSV has no column '" + parts[0] + "'"};
  if (!parts[1].empty()) column->class_label = parts[1];

  std::string type = parts[2];
  std::string modifiers;
  std::size_t paren = type.find('(');
  if (paren != std::string::npos) {
    if (type.back() != ')') throw Failure{"--axis " + option + ": unclosed modifier list"};
    modifiers = type.substr(paren + 1, type.size() - paren - 2);
    type = type.substr(0, paren);
  }
  column->type = ZALAxisType(type.c_str());
  if (column->type == 0 || column->type == ZAL_ENUMERATED) {
    throw Failure{"--axis " + option + ": type must be Integer, Real, Quantized or Sampled"};
  }
  column->modifiers = 0;
  std::size_t from = 0;
  while (!modifiers.empty() && from <= modifiers.size()) {
    std::size_t comma = modifiers.find(',', from);
    std::string name = modifiers.substr(from, comma == std::string::npos ? std::string::npos : comma - from);
    int bit = ZALAxisTypeModifier(name.c_str());
    if (bit == 0) throw Failure{"--axis " + option + ": unknown type modifier '" + name + "'"};
    column->modifiers |= bit;
    if (comma == std::string::npos) break;
    from = comma + 1;
  }
  bool binned = column->type == ZAL_QUANTIZED || column->type == ZAL_SAMPLED;
  if (binned) column->modifiers |= ZAL_UNIFORM;
  if (parts.size() == 4) {
    column->range = parse_range(parts[3], option);
    std::size_t expected = binned ? 4 : 2;
    if (column->range.size() != expected && !(binned && column->range.size() == 2)) {
      throw Failure{"--axis " + option + (binned ? ": range is ZERO,STEP or MIN,MAX,ZERO,STEP" : ": range is MIN,MAX")};
    }
  }
}

void fill_integers(const Column& column, AxisSpec& axis, std::int32_t& lo, std::int32_t& hi, const std::string& name) {
  lo = INT32_MAX;
  hi = INT32_MIN;
  for (std::size_t p = 0; p < column.cells.size(); ++p) {
    std::optional<std::int32_t> value = as_integer(column.cells[p]);
    if (!value) {
      throw Failure{name + ":" + std::to_string(column.lines[p]) + ": column '" + column.label + "': '" +
                    column.cells[p] + "' is not an integer"};
    }
    axis.coordinate[p].integer = *value;
    lo = std::min(lo, *value);
    hi = std::max(hi, *value);
  }
  if (column.cells.empty()) lo = hi = 0;
}

void check_inside(bool inside, const Column& column) {
  if (!inside) throw Failure{"column '" + column.label + "': the values lie outside the range given with --axis"};
}

void build_axis(const Column& column, AxisSpec& axis, const std::string& name) {
  std::snprintf(axis.axis_label, sizeof axis.axis_label, "%s", column.label.c_str());
  std::snprintf(axis.axis_class_label, sizeof axis.axis_class_label, "%s", column.class_label.c_str());
  axis.axis_type = column.type;
  axis.axis_type_modifiers = column.modifiers;
  if (column.type == ZAL_REAL) {
    float lo = std::numeric_limits<float>::infinity(), hi = -lo;
    for (std::size_t p = 0; p < column.cells.size(); ++p) {
      std::optional<float> value = as_real(column.cells[p]);
      if (!value) {
        throw Failure{name + ":" + std::to_string(column.lines[p]) + ": column '" + column.label + "': '" +
                      column.cells[p] + "' is not a number"};
      }
      axis.coordinate[p].real = *value;
      if (!std::isnan(*value)) {
        lo = std::min(lo, *value);
        hi = std::max(hi, *value);
      }
    }
    if (lo > hi) lo = hi = 0;  // no values, or only missing ones
    MinMaxReal& r = axis.range._reals;
    r = {lo, hi, lo, hi};
    if (!column.range.empty()) {
      r.min = static_cast<float>(column.range[0]);
      r.max = static_cast<float>(column.range[1]);
      check_inside(r.min <= lo && hi <= r.max, column);
    }
    return;
  }
  std::int32_t lo = 0, hi = 0;
  fill_integers(column, axis, lo, hi, name);
  if (column.type == ZAL_INTEGER) {
    MinMaxInt& r = axis.range._ints;
    r = {lo, hi, lo, hi};
    if (!column.range.empty()) {
      r.min = static_cast<std::int32_t>(column.range[0]);
      r.max = static_cast<std::int32_t>(column.range[1]);
      check_inside(r.min <= lo && hi <= r.max, column);
    }
    return;
  }
  UniformBins& r = axis.range._bins;
  r = {lo, hi, 0.0f, 1.0f, lo, hi};
  if (column.range.size() == 2) {
    r.zero_val = static_cast<float>(column.range[0]);
    r.step_size = static_cast<float>(column.range[1]);
  } else if (column.range.size() == 4) {
    r.min = static_cast<std::int32_t>(column.range[0]);
    r.max = static_cast<std::int32_t>(column.range[1]);
    r.zero_val = static_cast<float>(column.range[2]);
    r.step_size = static_cast<float>(column.range[3]);
    check_inside(r.min <= lo && hi <= r.max, column);
  }
}

int infer_type(const Column& column) {
  for (const std::string& cell : column.cells) {
    if (!as_integer(cell)) return ZAL_REAL;
  }
  return ZAL_INTEGER;
}

}  // namespace

int from_csv(const std::string& file, const std::string& out, const std::vector<std::string>& axis_options) {
  if (output_is_input(file, out)) return kRefused;
  try {
    std::FILE* fp = file == "-" ? stdin : std::fopen(file.c_str(), "r");
    if (fp == nullptr) throw Failure{file + ": cannot open: " + std::strerror(errno)};
    struct Closer {
      std::FILE* fp;
      ~Closer() {
        if (fp != stdin) std::fclose(fp);
      }
    } closer{fp};

    long line = 0;
    std::vector<std::string> fields;
    if (!read_record(fp, fields, line, file)) throw Failure{file + ": the file is empty"};
    std::vector<Column> columns(fields.size());
    for (std::size_t c = 0; c < fields.size(); ++c) {
      if (const char* reason = bad_label(fields[c])) {
        throw Failure{file + ":1: column name '" + fields[c] + "' cannot be an axis label: " + reason};
      }
      columns[c].label = fields[c];
    }
    while (read_record(fp, fields, line, file)) {
      if (fields.size() == 1 && fields[0].empty()) continue;  // a blank line
      if (fields.size() != columns.size()) {
        throw Failure{file + ":" + std::to_string(line) + ": " + std::to_string(fields.size()) +
                      " fields where the header has " + std::to_string(columns.size())};
      }
      for (std::size_t c = 0; c < fields.size(); ++c) {
        if (fields[c].empty()) throw Failure{file + ":" + std::to_string(line) + ": column '" + columns[c].label + "' is empty"};
        columns[c].cells.push_back(fields[c]);
        columns[c].lines.push_back(line);
      }
    }
    if (std::ferror(fp)) throw Failure{file + ": read error"};
    for (const std::string& option : axis_options) apply_option(option, columns);
    for (Column& column : columns) {
      if (column.type == 0) column.type = infer_type(column);
    }

    std::size_t points = columns.empty() ? 0 : columns[0].cells.size();
    if (points > static_cast<std::size_t>(INT_MAX)) throw Failure{file + ": too many rows"};
    zal::DataSet set = zal::DataSet::allocate(static_cast<int>(columns.size()), static_cast<int>(points));
    for (std::size_t c = 0; c < columns.size(); ++c) build_axis(columns[c], set.raw().axis[c], file);
    set.raw().certified = 1;

    std::string name = out.empty() || out == "-" ? "-" : out;
    std::string message = "made from " + file;
    bool ok = write_output(out, [&](std::FILE* target) { return write_data_set(target, set, message, name); });
    return ok ? kOk : kRefused;
  } catch (const Failure& failure) {
    report(failure.text);
    return kRefused;
  } catch (const zal::Error& error) {
    report(file + ": " + error.what());
    return kRefused;
  }
}

}  // namespace zal_tool
