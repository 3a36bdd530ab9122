// zal from-csv's import: a ZAL data set from a CSV table with a header row,
// its fields read by CsvReader (csv_reader.hpp).
//
// The table is read twice and held neither as text nor as values. The first
// read parses every cell as it comes and judges it in its column, keeping
// only what a header needs (the column's type, the extent of its values,
// the count of rows) and what a message about it needs (its first rounded
// value, say). The second read parses the cells again into chunks of values,
// which only the cells that the first read accepted reach. A column given
// --scale is multiplied as it is read. A value that a column cannot hold as
// the CSV gives it is refused, or with --round rounded and reported.
#include <algorithm>
#include <cfloat>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <utility>
#include <vector>

#include "context_edits.hpp"
#include "csv_import.hpp"
#include "csv_reader.hpp"
#include "names.hpp"
#include "streams.hpp"
#include "tool_messages.hpp"

namespace zal_tool {
namespace {

using Failure = ImportFailure;

// A cell's text for a message: quoted, and cut when it is long.
std::string quoted(std::string_view text) {
  constexpr std::size_t kLongest = 40;
  std::string out(1, '\'');
  out.append(text.substr(0, kLongest));
  if (text.size() > kLongest) out += "...";
  out += '\'';
  return out;
}

// ---------------------------------------------------------------------------
// Numbers

enum class IntegerText { kNot, kFits, kBeyond };

// [+-]digits, and whether it fits 32 bits.
IntegerText parse_integer(std::string_view text, std::int32_t& value) {
  std::size_t sign = !text.empty() && (text[0] == '+' || text[0] == '-') ? 1 : 0;
  if (text.size() == sign) return IntegerText::kNot;
  for (std::size_t i = sign; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return IntegerText::kNot;
  }
  const char* first = text.data() + (text[0] == '+' ? 1 : 0);
  std::int64_t wide = 0;
  auto [end, error] = std::from_chars(first, text.data() + text.size(), wide);
  if (error != std::errc() || wide < INT32_MIN || wide > INT32_MAX) return IntegerText::kBeyond;
  value = static_cast<std::int32_t>(wide);
  return IntegerText::kFits;
}

enum class RealText { kNot, kNumber, kBeyond };

// The double at the end of a double's range that value went past: the
// largest finite one for an infinity, the least above zero for a zero, with
// its sign. A number beyond a double's range stands so for what it is, too
// large for a Real or too small for it, never an infinity or a zero.
double range_end(double value) { return std::copysign(std::isinf(value) ? DBL_MAX : DBL_TRUE_MIN, value); }

// A decimal number (or inf or nan), as the double nearest to it; kBeyond for
// a number beyond a double's range, which value then holds as its range_end.
RealText parse_real(std::string_view text, double& value) {
  if (!text.empty() && text[0] == '+') {
    text.remove_prefix(1);
    if (!text.empty() && text[0] == '-') return RealText::kNot;
  }
  if (text.empty()) return RealText::kNot;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (end != text.data() + text.size()) return RealText::kNot;
  if (error == std::errc::result_out_of_range) {
    // strtod gives infinity or zero with its sign, or a number below a
    // double's normal range.
    std::string copy(text);
    value = std::strtod(copy.c_str(), nullptr);
    if (std::isinf(value) || value == 0) value = range_end(value);
    return RealText::kBeyond;
  }
  return error == std::errc() ? RealText::kNumber : RealText::kNot;
}

// value times a --scale factor, in double; a product beyond a double's
// range stands as its range_end.
double scaled(double value, double factor) {
  double product = value * factor;
  bool beyond = std::isfinite(value) && (std::isinf(product) || (product == 0 && value != 0));
  return beyond ? range_end(product) : product;
}

// ---------------------------------------------------------------------------
// Columns

// The least and the greatest of a column's values as they arrive, as
// ZALFitBox finds them in the column (not-a-number left out, the first of
// equal values kept), so that the box is known before a value is written.
template <typename T>
struct Extent {
  T lo{}, hi{};
  bool any = false;
  void add(T value) {
    if (value != value) return;  // not-a-number
    if (!any || value < lo) lo = value;
    if (!any || value > hi) hi = value;
    any = true;
  }
};

// Integers beyond this magnitude may change as floats.
constexpr std::int32_t kExactInFloat = std::int32_t{1} << 24;

// The longest label, and how much of a longer header name a message shows.
constexpr std::size_t kLongestLabel = ZAL_LABEL_SIZE - 1;
constexpr std::size_t kShownName = 40;
// The most faults of the header's names told one by one; the rest are
// counted.
constexpr std::size_t kMostNameFaults = 100;

// A value that a Real could not hold as the CSV gave it.
struct Change {
  long line = 0;
  std::string text;   // the value as messages show it
  float held = 0;     // what a Real holds of it
  double amount = 0;  // how far that lies from it as written
};

// What a refusal of a rounded Real says to do.
constexpr const char* kRoundHint = "give --round to accept such changes";

enum class Kind {
  kInferred,  // Integer while every cell is a 32-bit integer, else Real
  kInteger,   // Integer, or the bin ids of a Quantized or Sampled column
  kReal,
  kRawBins,  // raw values put into the bins of a Quantized or Sampled column (--bin)
};

// What --axis and --scale declared of a column; most columns have none.
struct Declared {
  std::string class_label = "Scalar";
  std::string axis_option;                         // the --axis that gave its type, if one did
  std::optional<double> scale;                     // the factor of --scale, which makes it Real
  std::string scale_option, factor_text;           // that option, and its factor as given
  std::optional<std::pair<double, double>> range;  // values, or bin ids
  float zero = 0.0f, step = 1.0f;                  // binned columns
};
const Declared kUndeclared;

// The values of a column that a Real holds only rounded, and the first
// integer beyond 32 bits in an inferred column; most columns have none.
struct Changes {
  std::optional<Change> beyond_32_bits;
  std::size_t changed = 0;
  std::optional<Change> first_change, largest_change;
};

// A column takes little, so that a table of many columns takes little: its
// values are not kept, only their extent, and they are read again to be
// written.
struct Column {
  std::string label;
  Kind kind = Kind::kInferred;
  int type = 0;  // the ZAL type, once known
  int modifiers = 0;
  bool real = false;              // the values are floats
  bool integer_text = true;       // an inferred column whose every cell so far is an integer
  Extent<std::int32_t> integers;  // while the values are integers
  Extent<float> reals;            // once they are floats
  std::size_t real_from = 0;      // an inferred column made Real: its first point read as a float
  std::unique_ptr<Declared> declared;
  std::unique_ptr<Changes> changes;
  // An inferred column while its values are integers: what becoming Real
  // would change of them.
  std::unique_ptr<Changes> if_real;

  const Declared& given() const { return declared ? *declared : kUndeclared; }
  Declared& declare() {
    if (!declared) declared = std::make_unique<Declared>();
    return *declared;
  }
  Changes& note() {
    if (!changes) changes = std::make_unique<Changes>();
    return *changes;
  }
};

// ---------------------------------------------------------------------------
// Options

std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    std::size_t at = text.find(separator, start);
    parts.push_back(text.substr(start, at == std::string::npos ? std::string::npos : at - start));
    if (at == std::string::npos) return parts;
    start = at + 1;
  }
}

// What a --axis gives, before the columns are known.
struct AxisOption {
  std::string text;
  std::string label, class_label;
  int type = 0;
  int modifiers = 0;
  std::vector<std::string> range;
};

AxisOption parse_axis_option(const std::string& option) {
  auto refuse = [&](const std::string& why) { return Failure{"--axis " + option + ": " + why}; };
  std::vector<std::string> parts = split(option, ':');
  if (parts.size() < 3 || parts.size() > 4) throw refuse("expected LABEL:CLASS:TYPE[:RANGE]");
  AxisOption axis{option, parts[0], parts[1].empty() ? "Scalar" : parts[1], 0, 0, {}};
  if (const char* why = ZALCheckName(axis.class_label.c_str())) {
    throw refuse("class '" + axis.class_label + "' cannot be written: " + why);
  }
  std::string type = parts[2], modifiers;
  std::size_t paren = type.find('(');
  if (paren != std::string::npos) {
    if (type.back() != ')') throw refuse("the modifier list is not closed");
    modifiers = type.substr(paren + 1, type.size() - paren - 2);
    type.erase(paren);
  }
  axis.type = ZALAxisType(type.c_str());
  if (axis.type == 0 || axis.type == ZAL_ENUMERATED) throw refuse("type must be Integer, Real, Quantized or Sampled");
  bool binned = axis.type == ZAL_QUANTIZED || axis.type == ZAL_SAMPLED;
  if (!modifiers.empty()) {
    for (const std::string& name : split(modifiers, ',')) {
      int bit = ZALAxisTypeModifier(name.c_str());
      if (bit == 0) throw refuse("unknown type modifier '" + name + "'");
      if (bit == ZAL_UNIFORM && !binned) throw refuse("Uniform fits only Quantized and Sampled columns");
      axis.modifiers |= bit;
    }
  }
  if (binned) axis.modifiers |= ZAL_UNIFORM;
  if (parts.size() == 4) {
    axis.range = split(parts[3], ',');
    std::size_t n = axis.range.size();
    if (binned ? n != 2 && n != 4 : n != 2) {
      throw refuse(binned ? "RANGE is ZERO,STEP or MIN,MAX,ZERO,STEP" : "RANGE is MIN,MAX");
    }
  }
  return axis;
}

// ---------------------------------------------------------------------------
// The import

class Importer {
 public:
  Importer(const CsvImport& options, Warn warn) : options_(options), warn_(std::move(warn)), name_(options.file) {}

  // The first read: the header, then every row, each cell judged as it
  // comes, the columns typed and their extents found. Refuses what the table
  // or the options hold that cannot be imported; warns of what --round
  // rounded. copy: where every byte read goes too (null: nowhere).
  void scan(std::FILE* stream, const std::function<std::string()>& failure, std::FILE* copy) {
    std::vector<AxisOption> axis_options;
    for (const std::string& option : options_.axes) axis_options.push_back(parse_axis_option(option));
    // A context that cannot be written is refused before the table is read.
    zal::DataSet context;
    try {
      set_context(context, options_.contexts);
    } catch (const zal::Error& error) {
      throw Failure{error.what()};
    }

    CsvReader reader(stream, failure, name_);
    reader.copy_to(copy);
    if (!reader.start()) throw Failure{name_ + ": the file is empty"};
    delimiter_ = options_.delimiter != '\0' ? options_.delimiter : reader.detect_delimiter();
    reader.set_delimiter(delimiter_);
    read_header(reader);
    for (const AxisOption& option : axis_options) apply(option);
    for (const std::string& label : options_.bins) apply_bin(label);
    for (const std::string& option : options_.scales) apply_scale(option);
    for (Column& column : columns_) {
      if (column.kind == Kind::kReal) column.integer_text = false;
      if (column.kind != Kind::kInferred) column.real = column.kind == Kind::kReal;
    }

    // Each field is judged in its column as it is read.
    points_ = 0;
    Field field;
    try {
      while (reader.next(field)) {
        long line = reader.record_line();
        if (field.index == 0) {
          if (field.last && field.text.empty() && !field.quoted) continue;  // a blank line
          if (points_ == static_cast<std::size_t>(INT_MAX)) {
            throw Failure{where(line) + "more rows than a data set holds"};
          }
        }
        if (field.index < fields_ && field_column_[field.index] != kLeftOut) {
          cell(columns_[field_column_[field.index]], field.text, line);
        }
        if (!field.last) continue;
        if (field.index + 1 != fields_) {
          throw Failure{where(line) + counted(static_cast<long long>(field.index + 1), "field", "fields") +
                        " where the header has " + std::to_string(fields_)};
        }
        ++points_;
      }
    } catch (const LongField& long_field) {
      std::string what = long_field.index >= fields_ ? "field " + std::to_string(long_field.index + 1) +
                                                           " (the header has " + std::to_string(fields_) + ")"
                         : field_column_[long_field.index] == kLeftOut
                             ? "field " + std::to_string(long_field.index + 1)
                             : "column '" + columns_[field_column_[long_field.index]].label + "'";
      throw Failure{where(long_field.line) + what + ": the cell runs past " + std::to_string(kLongestField) +
                    " bytes, longer than any number"};
    }
    if (points_ == 0) throw Failure{name_ + ": there are no rows below the header"};
    settle();
    header_ = build(context);
  }

  // The axes, ranges, boxes and context of the data set that scan found,
  // with its count of points; the axes hold no values.
  const zal::DataSet& header() const { return header_; }
  std::size_t points() const { return points_; }

  // The second read, of the same bytes as scan's: the values converted and
  // given to chunk, at most chunk_points a chunk (which chunk may take).
  // Refuses input that differs from what scan read.
  void convert(std::FILE* stream, const std::function<std::string()>& failure, std::size_t chunk_points,
               const std::function<void(zal::DataSet&)>& chunk) {
    auto changed = [&](long line) { return Failure{where(line) + "the input changed between its two reads"}; };
    CsvReader reader(stream, failure, name_);
    if (!reader.start()) throw changed(1);
    reader.set_delimiter(delimiter_);
    Field field;
    try {
      do {
        if (!reader.next(field)) throw changed(1);
      } while (!field.last);
      std::size_t size = std::min(std::max<std::size_t>(chunk_points, 1), points_);
      zal::DataSet set = chunk_set(size);
      std::size_t point = 0, in_chunk = 0;
      while (reader.next(field)) {
        long line = reader.record_line();
        if (field.index == 0 && field.last && field.text.empty() && !field.quoted) continue;  // a blank line
        if (point == points_ || field.index >= fields_) throw changed(line);
        std::size_t c = field_column_[field.index];
        if (c != kLeftOut && !value_of(columns_[c], field.text, point, set.raw().axis[c].coordinate[in_chunk])) {
          throw changed(line);
        }
        if (!field.last) continue;
        if (field.index + 1 != fields_) throw changed(line);
        ++point;
        if (++in_chunk == size || point == points_) {
          set.raw().num_of_points = static_cast<int>(in_chunk);
          chunk(set);
          in_chunk = 0;
          if (point < points_ && set.dimensions() == 0) set = chunk_set(size);  // chunk took it
        }
      }
      if (point != points_) throw changed(reader.record_line());
    } catch (const LongField& long_field) {
      throw changed(long_field.line);
    }
  }

 private:
  std::string where(long line) const { return name_ + ":" + std::to_string(line) + ": "; }
  std::string where(long line, const Column& column) const { return where(line) + "column '" + column.label + "': "; }
  // A cell as messages show it, with the factor its column is scaled by.
  static std::string cell_text(const Column& column, std::string_view text) {
    const Declared& given = column.given();
    return quoted(text) + (given.scale ? " times " + given.factor_text : "");
  }

  // The header's names, each as it is read. A name that no --rename asks
  // for is final, and one longer than a label is kept only as its fault and
  // the start of its text, so that a header of many or long names takes
  // little; names are matched in any letter case through one hash table.
  void read_header(CsvReader& reader) {
    // Renames are judged in order once the header is read; their names are
    // needed while it is read.
    std::vector<std::pair<std::string, std::string>> renames;
    std::set<std::string, std::less<>> renamed;  // every OLD
    for (const std::string& rename : options_.renames) {
      std::string from, to;
      if (split_assignment(rename, from, to)) renamed.insert(from);
      renames.emplace_back(std::move(from), std::move(to));
    }
    struct Name {
      std::string text;           // all of it, or its start when why is given
      const char* why = nullptr;  // a fault found as it was read
    };
    std::vector<Name> names;
    std::map<std::string, std::set<std::size_t>, std::less<>> holding;  // columns that each OLD names now
    Field field;
    try {
      do {
        reader.next(field);
        Name name;
        if (renamed.count(field.text) > 0) {
          holding[std::string(field.text)].insert(names.size());
        } else if (field.text.size() > kLongestLabel) {
          name.why = field.text.find('\0') != std::string_view::npos ? "it holds a NUL byte"
                                                                     : ZALCheckName(std::string(field.text).c_str());
          field.text = field.text.substr(0, kShownName);
        }
        name.text = field.text;
        names.push_back(std::move(name));
      } while (!field.last);
    } catch (const LongField& long_field) {
      throw Failure{where(long_field.line) + "column " + std::to_string(long_field.index + 1) +
                    ": the name runs past " + std::to_string(kLongestField) + " bytes, longer than any label"};
    }
    for (std::size_t r = 0; r < renames.size(); ++r) {
      const std::string& rename = options_.renames[r];
      const auto& [from, to] = renames[r];
      if (rename.find('=') == std::string::npos) throw Failure{"--rename " + rename + ": expected OLD=NEW"};
      auto found = holding.find(from);
      if (found == holding.end() || found->second.empty()) {
        throw Failure{"--rename " + rename + ": the CSV has no column '" + from + "'"};
      }
      if (const char* why = ZALCheckName(to.c_str())) {
        throw Failure{"--rename " + rename + ": '" + to + "' cannot be an axis label: " + why};
      }
      // The first column of that name now takes the new one.
      std::size_t c = *found->second.begin();
      found->second.erase(found->second.begin());
      if (renamed.count(to) > 0) holding[to].insert(c);
      names[c].text = to;
    }
    fields_ = names.size();
    std::vector<std::size_t> kept = chosen(names);
    field_column_.assign(fields_, kLeftOut);
    columns_.reserve(kept.size());
    by_name_.reserve(kept.size());
    // Every name that cannot be a label is told, one message each, before
    // the table is refused; of names that are the same, the first pair is.
    std::vector<std::string> faults;
    std::size_t more = 0;
    auto fault = [&](std::string text) {
      if (faults.size() < kMostNameFaults) {
        faults.push_back(std::move(text));
      } else {
        ++more;
      }
    };
    std::unordered_map<std::string, std::size_t> first_named;  // the first column of each name, folded
    first_named.reserve(kept.size());
    bool same_told = false;
    for (std::size_t c : kept) {
      const std::string& name = names[c].text;
      bool cut = names[c].why != nullptr;
      if (name.empty()) {
        fault(where(1) + "column " + std::to_string(c + 1) + " has no name");
        continue;
      }
      const char* why = cut                                    ? names[c].why
                        : name.find('\0') != std::string::npos ? "it holds a NUL byte"
                                                               : ZALCheckName(name.c_str());
      if (why != nullptr) {
        std::string shown_name = cut ? name + "..." : name;
        fault(where(1) + "column name '" + shown_name + "' cannot be an axis label: " + why +
              (cut ? " (--rename OLD=NEW gives it another)" : " (--rename '" + name + "=NEW' gives it another)"));
        continue;
      }
      auto [earlier, added] = first_named.emplace(folded(name), c);
      if (!added) {
        if (std::exchange(same_told, true)) continue;
        const std::string& other = names[earlier->second].text;
        fault(where(1) + "columns " + std::to_string(earlier->second + 1) + " and " + std::to_string(c + 1) +
              (other == name ? " are both named '" + name + "'"
                             : ", '" + other + "' and '" + name + "', differ only in letter case") +
              "; axis labels must differ (--rename OLD=NEW gives one another)");
        continue;
      }
      by_name_.emplace(folded(name), columns_.size());
      field_column_[c] = columns_.size();
      Column column;
      column.label = name;
      columns_.push_back(std::move(column));
    }
    if (more > 0) {
      faults.push_back(where(1) + "and " + counted(static_cast<long long>(more), "more fault", "more faults") +
                       " in the names of the columns");
    }
    if (!faults.empty()) {
      Failure failure(std::move(faults.front()));
      failure.more.assign(std::make_move_iterator(faults.begin() + 1), std::make_move_iterator(faults.end()));
      throw failure;
    }
  }

  // The header's columns that the data set takes, in its order: those that
  // --columns names, in the order given, or every one.
  template <typename Name>
  std::vector<std::size_t> chosen(const std::vector<Name>& names) const {
    std::vector<std::size_t> kept;
    if (options_.columns.empty()) {
      kept.resize(names.size());
      for (std::size_t c = 0; c < names.size(); ++c) kept[c] = c;
      return kept;
    }
    std::unordered_map<std::string, std::size_t> first_named;
    for (std::size_t c = 0; c < names.size(); ++c) first_named.emplace(folded(names[c].text), c);
    std::unordered_map<std::string, std::string> given;  // each name chosen, folded, and its option
    for (const std::string& option : options_.columns) {
      for (const std::string& label : split(option, ',')) {
        auto found = first_named.find(folded(label));
        if (found == first_named.end()) {
          std::vector<std::string> all;
          for (const Name& name : names) all.push_back(name.why != nullptr ? name.text + "..." : name.text);
          throw Failure{"--columns " + option + ": the CSV has no column '" + label + "' (its columns are " +
                        listed(all) + ")"};
        }
        auto [earlier, added] = given.emplace(folded(label), option);
        if (!added) {
          throw Failure{"--columns " + option + ": column '" + names[found->second].text + "' was chosen already" +
                        (earlier->second == option ? "" : " by --columns " + earlier->second)};
        }
        kept.push_back(found->second);
      }
    }
    return kept;
  }

  Column& column_named(const std::string& label, const std::string& option) {
    auto found = by_name_.find(folded(label));
    if (found != by_name_.end()) return columns_[found->second];
    std::vector<std::string> labels;
    for (const Column& column : columns_) labels.push_back(column.label);
    throw Failure{option + ": the CSV has no column '" + label + "' (its columns are " + listed(labels) + ")"};
  }

  // A number of a --axis range, refused when it would not be held as given.
  double range_number(const AxisOption& option, const std::string& text, bool integer) {
    auto refuse = [&](const std::string& why) { return Failure{"--axis " + option.text + ": " + why}; };
    std::string_view trimmed = text;
    while (!trimmed.empty() && trimmed.front() == ' ') trimmed.remove_prefix(1);
    while (!trimmed.empty() && trimmed.back() == ' ') trimmed.remove_suffix(1);
    if (integer) {
      std::int32_t value = 0;
      IntegerText kind = parse_integer(trimmed, value);
      if (kind == IntegerText::kNot) throw refuse(quoted(trimmed) + " is not an integer");
      if (kind == IntegerText::kBeyond) throw refuse(quoted(trimmed) + " is outside the 32-bit range");
      return value;
    }
    double value = 0;
    if (parse_real(trimmed, value) == RealText::kNot || std::isnan(value)) {
      throw refuse(quoted(trimmed) + " is not a number");
    }
    float held = 0;
    int fate = ZALRealFate(value, &held, nullptr);
    // A bin origin or step is written with every digit its float needs, so
    // only a value no float holds is refused.
    bool binned = option.type == ZAL_QUANTIZED || option.type == ZAL_SAMPLED;
    if (binned && (fate == ZAL_REAL_KEPT || fate == ZAL_REAL_ROUNDED || fate == ZAL_REAL_ZEROED)) return held;
    if (fate == ZAL_REAL_ROUNDED && options_.round) {
      warn_("--axis " + option.text + ": warning: " + quoted(trimmed) + " rounded to " + fixed4(held));
    } else if (fate != ZAL_REAL_KEPT) {
      std::string hint = "--scale " + option.label +
                         "=FACTOR multiplies the column first, and RANGE is of the "
                         "scaled values";
      throw refuse(zal::real_refusal(fate, quoted(trimmed), held, kRoundHint, hint));
    }
    return held;
  }

  void apply(const AxisOption& option) {
    Column& column = column_named(option.label, "--axis " + option.text);
    Declared& declared = column.declare();
    if (!declared.axis_option.empty()) {
      throw Failure{"--axis " + option.text + ": column '" + column.label + "' was given already by --axis " +
                    declared.axis_option};
    }
    declared.axis_option = option.text;
    declared.class_label = option.class_label;
    column.type = option.type;
    column.modifiers = option.modifiers;
    bool binned = option.type == ZAL_QUANTIZED || option.type == ZAL_SAMPLED;
    column.kind = option.type == ZAL_REAL ? Kind::kReal : Kind::kInteger;
    const std::vector<std::string>& r = option.range;
    if (r.size() == 2 && !binned) {
      bool integer = option.type == ZAL_INTEGER;
      declared.range.emplace(range_number(option, r[0], integer), range_number(option, r[1], integer));
    } else if (binned && !r.empty()) {
      if (r.size() == 4) declared.range.emplace(range_number(option, r[0], true), range_number(option, r[1], true));
      declared.zero = static_cast<float>(range_number(option, r[r.size() - 2], false));
      declared.step = static_cast<float>(range_number(option, r[r.size() - 1], false));
      if (!(declared.step > 0)) throw Failure{"--axis " + option.text + ": the step size must be greater than 0"};
    }
    if (declared.range && declared.range->first > declared.range->second) {
      throw Failure{"--axis " + option.text + ": the range is inverted, its minimum above its maximum"};
    }
  }

  void apply_bin(const std::string& label) {
    Column& column = column_named(label, "--bin " + label);
    if (column.type != ZAL_QUANTIZED && column.type != ZAL_SAMPLED) {
      throw Failure{"--bin " + label + ": column '" + column.label +
                    "' needs a Quantized or Sampled type from --axis (" + column.label + ":CLASS:Quantized:ZERO,STEP)"};
    }
    column.kind = Kind::kRawBins;
  }

  void apply_scale(const std::string& option) {
    auto refuse = [&](const std::string& why) { return Failure{"--scale " + option + ": " + why}; };
    std::string label, factor_text;
    if (!split_assignment(option, label, factor_text)) throw refuse("expected LABEL=FACTOR");
    double factor = 0;
    if (parse_real(factor_text, factor) != RealText::kNumber || !std::isfinite(factor) || factor == 0) {
      throw refuse("the factor " + quoted(factor_text) + " is not a finite number other than 0");
    }
    Column& column = column_named(label, "--scale " + option);
    if (column.given().scale) {
      throw refuse("column '" + column.label + "' was given already by --scale " + column.given().scale_option);
    }
    if (column.kind == Kind::kInteger || column.kind == Kind::kRawBins) {
      throw refuse("column '" + column.label + "' is " + ZALAxisTypeLabel(column.type) + " by --axis " +
                   column.given().axis_option + ", and a scaled column is Real");
    }
    column.kind = Kind::kReal;
    Declared& declared = column.declare();
    declared.scale = factor;
    declared.scale_option = option;
    declared.factor_text = factor_text;
  }

  std::string range_text(const Column& column) const {
    const std::pair<double, double>& range = *column.given().range;
    if (column.kind == Kind::kReal) {
      return "[" + fixed4(static_cast<float>(range.first)) + " " + fixed4(static_cast<float>(range.second)) + "]";
    }
    return "[" + std::to_string(static_cast<std::int32_t>(range.first)) + " " +
           std::to_string(static_cast<std::int32_t>(range.second)) + "]";
  }

  void outside(const Column& column, std::string_view text, long line, const std::string& as = "") const {
    throw Failure{where(line, column) + cell_text(column, text) + as + " lies outside the range " + range_text(column) +
                  " given with --axis"};
  }

  void push_integer(Column& column, std::int32_t value) { column.integers.add(value); }
  void push_real(Column& column, float value) { column.reals.add(value); }

  // text: the value as messages show it (cell_text).
  void note_change(Column& column, long line, const std::string& text, float held, double amount) {
    note_change(column.note(), line, text, held, amount);
  }
  static void note_change(Changes& changes, long line, const std::string& text, float held, double amount) {
    ++changes.changed;
    Change change{line, text, held, amount};
    if (!changes.first_change) changes.first_change = change;
    if (!changes.largest_change || amount > changes.largest_change->amount) changes.largest_change = std::move(change);
  }

  // A column that is Real for good refuses its first change at once.
  void refuse_changes(const Column& column) const {
    if (options_.round || !column.changes || !column.changes->first_change || column.integer_text) return;
    throw Failure{change_refusal(column)};
  }

  std::string change_refusal(const Column& column) const {
    const Change& change = *column.changes->first_change;
    return where(change.line, column) +
           zal::real_refusal(ZAL_REAL_ROUNDED, change.text, change.held, kRoundHint, scale_hint(column));
  }

  static std::string scale_hint(const Column& column) {
    return "--scale " + column.label + "=FACTOR multiplies the column first";
  }

  // The values an inferred column held as integers become floats: the
  // changes that makes are those noted in if_real, and their extent the
  // floats of theirs (a float of an integer is never -0, and floats keep the
  // order of integers).
  void make_real(Column& column) {
    if (column.real) return;
    column.real = true;
    column.real_from = points_;
    if (column.if_real) {
      Changes& changes = column.note();
      changes.changed = column.if_real->changed;
      changes.first_change = std::move(column.if_real->first_change);
      changes.largest_change = std::move(column.if_real->largest_change);
      column.if_real.reset();
    }
    if (column.integers.any) {
      column.reals.add(static_cast<float>(column.integers.lo));
      column.reals.add(static_cast<float>(column.integers.hi));
    }
  }

  void real_cell(Column& column, std::string_view text, long line) {
    double value = 0;
    if (parse_real(text, value) == RealText::kNot) {
      // A column whose very first value is no number most likely holds text.
      bool first = !column.integers.any && !column.reals.any;
      throw Failure{where(line, column) + quoted(text) + " is not a number" +
                    (first ? " (--columns can leave a column of text out)" : "")};
    }
    const Declared& given = column.given();
    if (given.scale) value = scaled(value, *given.scale);
    float f = 0;
    double change = 0;
    int fate = ZALRealFate(value, &f, &change);
    if (fate != ZAL_REAL_KEPT && fate != ZAL_REAL_ROUNDED) {
      // Lost to zero, an infinity, or beyond a float: refused even with --round.
      throw Failure{where(line, column) +
                    zal::real_refusal(fate, cell_text(column, text), f, kRoundHint, scale_hint(column))};
    }
    if (given.range && (f < given.range->first || f > given.range->second)) outside(column, text, line);
    if (fate == ZAL_REAL_ROUNDED) note_change(column, line, cell_text(column, text), f, change);
    push_real(column, f);
  }

  // An empty cell, or one that --missing names (marker).
  void missing_cell(Column& column, std::string_view marker, long line) {
    bool real_column = column.kind == Kind::kReal || column.kind == Kind::kInferred;
    if (marker.empty() && !options_.missing_nan) {
      throw Failure{where(line, column) + "the cell is empty" +
                    (real_column ? " (--missing nan reads it as not-a-number on a Real column)" : "")};
    }
    if (!real_column) {
      if (marker.empty()) {
        throw Failure{where(line, column) + "the cell is empty, and --missing nan is for Real columns only"};
      }
      throw Failure{where(line, column) + quoted(marker) + " is a missing value (--missing " + std::string(marker) +
                    "), and only a Real column holds one"};
    }
    column.integer_text = false;
    make_real(column);
    push_real(column, NAN);
  }

  void cell(Column& column, std::string_view text, long line) {
    if (text.empty() || (!options_.missing_markers.empty() && missing(text))) {
      missing_cell(column, text, line);
    } else if (column.kind == Kind::kReal) {
      real_cell(column, text, line);
    } else if (column.kind == Kind::kInteger) {
      std::int32_t value = 0;
      IntegerText kind = parse_integer(text, value);
      if (kind == IntegerText::kNot) throw Failure{where(line, column) + quoted(text) + " is not an integer"};
      if (kind == IntegerText::kBeyond) {
        throw Failure{where(line, column) + quoted(text) + " is outside the 32-bit range of an Integer"};
      }
      const std::optional<std::pair<double, double>>& range = column.given().range;
      if (range && (value < range->first || value > range->second)) outside(column, text, line);
      push_integer(column, value);
    } else if (column.kind == Kind::kRawBins) {
      raw_bin_cell(column, text, line);
    } else {
      inferred_cell(column, text, line);
    }
    refuse_changes(column);
  }

  void raw_bin_cell(Column& column, std::string_view text, long line) {
    double value = 0;
    if (parse_real(text, value) == RealText::kNot || !std::isfinite(value)) {
      throw Failure{where(line, column) + quoted(text) + " is not a finite number"};
    }
    const Declared& given = column.given();
    double bin = std::round((value - static_cast<double>(given.zero)) / static_cast<double>(given.step));
    auto as = [&] { return " (bin " + zal::detail::number_text(bin) + ")"; };
    if (given.range && (bin < given.range->first || bin > given.range->second)) outside(column, text, line, as());
    if (!(bin >= INT32_MIN && bin <= INT32_MAX)) {
      throw Failure{where(line, column) + quoted(text) + as() + " is outside the 32-bit range of bin ids"};
    }
    push_integer(column, static_cast<std::int32_t>(bin));
  }

  void inferred_cell(Column& column, std::string_view text, long line) {
    if (column.integer_text) {
      std::int32_t value = 0;
      IntegerText kind = parse_integer(text, value);
      if (kind == IntegerText::kFits && !column.real) {
        push_integer(column, value);
        if (value > kExactInFloat || value < -kExactInFloat) {
          // A 32-bit integer is kept or rounded as a float, never more.
          float f = 0;
          double change = 0;
          if (ZALRealFate(value, &f, &change) != ZAL_REAL_KEPT) {
            if (!column.if_real) column.if_real = std::make_unique<Changes>();
            note_change(*column.if_real, line, quoted(std::to_string(value)), f, change);
          }
        }
        return;
      }
      if (kind == IntegerText::kBeyond && !(column.changes && column.changes->beyond_32_bits)) {
        double as_double = 0;
        parse_real(text, as_double);
        float held = 0;
        ZALRealFate(as_double, &held, nullptr);
        column.note().beyond_32_bits = Change{line, quoted(text), held, 0};
      }
      if (kind == IntegerText::kNot) column.integer_text = false;
    }
    make_real(column);
    real_cell(column, text, line);
  }

  // Whether a cell is a missing value: an empty one with --missing nan, or
  // one that --missing names.
  bool missing(std::string_view text) const {
    if (text.empty()) return options_.missing_nan;
    for (const std::string& marker : options_.missing_markers) {
      if (text == marker) return true;
    }
    return false;
  }

  // A cell's value in the second read, as the first read judged it (false
  // for a cell that it would have refused).
  bool value_of(const Column& column, std::string_view text, std::size_t point, Coordinate& out) const {
    if (column.type == ZAL_REAL) {
      if (missing(text)) {
        out.real = NAN;
        return true;
      }
      double value = 0;
      if (column.kind == Kind::kInferred && point < column.real_from) {
        // Read as an integer, then made a float.
        std::int32_t integer = 0;
        if (parse_integer(text, integer) != IntegerText::kFits) return false;
        value = integer;
      } else {
        if (parse_real(text, value) == RealText::kNot) return false;
        if (column.given().scale) value = scaled(value, *column.given().scale);
      }
      // The first read took only values that a Real keeps or rounds, and
      // not-a-number: for them, what ZALRealFate holds is the nearest float,
      // which is had here without judging the value again.
      if (std::isfinite(value) && std::fabs(value) <= FLT_MAX) {
        out.real = static_cast<float>(value);
      } else {
        ZALRealFate(value, &out.real, nullptr);
      }
      return true;
    }
    if (column.kind == Kind::kRawBins) {
      double value = 0;
      if (parse_real(text, value) == RealText::kNot || !std::isfinite(value)) return false;
      const Declared& given = column.given();
      double bin = std::round((value - static_cast<double>(given.zero)) / static_cast<double>(given.step));
      if (!(bin >= INT32_MIN && bin <= INT32_MAX)) return false;
      out.integer = static_cast<std::int32_t>(bin);
      return true;
    }
    return parse_integer(text, out.integer) == IntegerText::kFits;
  }

  // A chunk of room for size points, with the header's axes, certified.
  zal::DataSet chunk_set(std::size_t size) const {
    zal::DataSet set = zal::DataSet::allocate(static_cast<int>(columns_.size()), static_cast<int>(size));
    ZAT& zat = set.raw();
    for (std::size_t c = 0; c < columns_.size(); ++c) {
      Coordinate* values = zat.axis[c].coordinate;
      zat.axis[c] = header_.raw().axis[c];
      zat.axis[c].coordinate = values;
    }
    zat.certified = 1;
    return set;
  }

  // What can be judged only once every row was read: an all-integer column
  // beyond 32 bits, and changes in columns that were integers until then.
  // The first such fault in the file is refused; with --round, each
  // column's changes are reported.
  void settle() {
    std::optional<std::pair<long, std::string>> first;
    auto consider = [&](long line, std::string text) {
      if (!first || line < first->first) first.emplace(line, std::move(text));
    };
    for (Column& column : columns_) {
      if (column.kind != Kind::kInferred || !column.changes) continue;
      const Changes& changes = *column.changes;
      if (column.integer_text && changes.beyond_32_bits) {
        const Change& c = *changes.beyond_32_bits;
        consider(c.line, where(c.line, column) + c.text +
                             " is outside the 32-bit range of an Integer column (as a Real it would be " +
                             fixed4(c.held) + "; --axis " + column.label + ":Scalar:Real makes the column Real)");
      } else if (!options_.round && changes.first_change) {
        consider(changes.first_change->line, change_refusal(column));
      }
    }
    if (first) throw Failure{first->second};
    for (const Column& column : columns_) {
      if (!column.changes || column.changes->changed == 0) continue;
      const Change& c = *column.changes->largest_change;
      char amount[32];
      std::snprintf(amount, sizeof amount, "%.6g", c.amount);
      warn_(name_ + ": warning: column '" + column.label +
            "': " + counted(static_cast<long long>(column.changes->changed), "value", "values") +
            " rounded to what a Real holds; the largest change is " + amount + ", " + c.text + " to " + fixed4(c.held) +
            " in line " + std::to_string(c.line));
    }
  }

  zal::DataSet build(zal::DataSet& context) {
    zal::DataSet set = zal::DataSet::allocate(static_cast<int>(columns_.size()), 0);
    ZAT& zat = set.raw();
    for (std::size_t c = 0; c < columns_.size(); ++c) {
      Column& column = columns_[c];
      AxisSpec& axis = zat.axis[c];
      std::snprintf(axis.axis_label, sizeof axis.axis_label, "%s", column.label.c_str());
      const Declared& given = column.given();
      std::snprintf(axis.axis_class_label, sizeof axis.axis_class_label, "%s", given.class_label.c_str());
      if (column.type == 0) column.type = column.real ? ZAL_REAL : ZAL_INTEGER;
      axis.axis_type = column.type;
      axis.axis_type_modifiers = column.modifiers;
      std::free(axis.coordinate);
      axis.coordinate = nullptr;
      // The box is the one the values fill; a Real column without a number
      // gets the lower end of its range, or 0. The range is the one given,
      // or the box.
      auto integer = [](double end) { return static_cast<std::int32_t>(end); };
      if (column.type == ZAL_REAL) {
        MinMaxReal& r = axis.range._reals;
        if (column.reals.any) {
          r.BBmin = column.reals.lo;
          r.BBmax = column.reals.hi;
        } else {
          r.BBmin = r.BBmax = given.range ? static_cast<float>(given.range->first) : 0.0f;
        }
        r.min = given.range ? static_cast<float>(given.range->first) : r.BBmin;
        r.max = given.range ? static_cast<float>(given.range->second) : r.BBmax;
      } else if (column.type == ZAL_INTEGER) {
        MinMaxInt& r = axis.range._ints;
        r.BBmin = column.integers.lo;
        r.BBmax = column.integers.hi;
        r.min = given.range ? integer(given.range->first) : r.BBmin;
        r.max = given.range ? integer(given.range->second) : r.BBmax;
      } else {
        UniformBins& r = axis.range._bins;
        r.BBmin = column.integers.lo;
        r.BBmax = column.integers.hi;
        r.min = given.range ? integer(given.range->first) : r.BBmin;
        r.max = given.range ? integer(given.range->second) : r.BBmax;
        r.zero_val = given.zero;
        r.step_size = given.step;
      }
    }
    zat.num_of_points = static_cast<int>(points_);
    try {
      copy_context(context, set);
    } catch (const zal::Error& error) {
      throw Failure{name_ + ": " + error.what()};
    }
    return set;
  }

  // A field of the header that --columns leaves out.
  static constexpr std::size_t kLeftOut = SIZE_MAX;

  const CsvImport& options_;
  Warn warn_;
  std::string name_;
  char delimiter_ = ',';
  std::size_t fields_ = 0;                                // in the header
  std::vector<std::size_t> field_column_;                 // the column of each field, or kLeftOut
  std::vector<Column> columns_;                           // in the order of the data set's axes
  std::unordered_map<std::string, std::size_t> by_name_;  // column of each label, folded
  std::size_t points_ = 0;
  zal::DataSet header_;
};

}  // namespace

struct CsvTable::Parts {
  Parts(const CsvImport& options, Warn warn) : importer(options, std::move(warn)) {}
  Importer importer;
};

namespace {

// The library's refusal of what was built, or of memory for it.
template <typename F>
auto refusing(const CsvImport& options, F&& f) {
  try {
    return f();
  } catch (const zal::Error& error) {
    if (error.kind() == ZAL_ERROR_MEMORY) throw std::bad_alloc();
    throw Failure{options.file + ": " + error.what()};
  }
}

}  // namespace

CsvTable::CsvTable(const CsvImport& options, const Warn& warn)
    : options_(options), parts_(std::make_unique<Parts>(options, warn)) {}
CsvTable::~CsvTable() = default;

void CsvTable::scan(std::FILE* stream, const std::function<std::string()>& failure, std::FILE* copy) {
  refusing(options_, [&] {
    parts_->importer.scan(stream, failure, copy);
    return 0;
  });
}

const zal::DataSet& CsvTable::header() const { return parts_->importer.header(); }
std::int32_t CsvTable::points() const { return static_cast<std::int32_t>(parts_->importer.points()); }

void CsvTable::convert(std::FILE* stream, const std::function<std::string()>& failure, std::size_t chunk_points,
                       const std::function<void(zal::DataSet&)>& chunk) {
  refusing(options_, [&] {
    parts_->importer.convert(stream, failure, chunk_points, chunk);
    return 0;
  });
}

zal::DataSet import_csv(const CsvImport& options, std::FILE* stream, const std::function<std::string()>& failure,
                        const Warn& warn) {
  CsvTable table(options, warn);
  long start = std::ftell(stream);
  table.scan(stream, failure);
  if (start < 0 || std::fseek(stream, start, SEEK_SET) != 0) {
    throw Failure{options.file + ": cannot be read a second time: " + zal::detail::error_text(errno)};
  }
  zal::DataSet set;
  table.convert(stream, failure, static_cast<std::size_t>(table.points()),
                [&](zal::DataSet& chunk) { set = std::move(chunk); });
  refusing(options, [&] {
    copy_context(table.header(), set);
    return 0;
  });
  return set;
}

}  // namespace zal_tool
