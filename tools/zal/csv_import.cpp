// zal from-csv's import: a ZAL data set from a CSV table with a header row.
//
// Cells are parsed as they are read, straight into the columns that the data
// set takes over, so the table is never held as text. A column given --scale
// is multiplied as it is read. A value that a column cannot hold as the CSV
// gives it is refused, or with --round rounded and reported.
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

#include "csv_import.hpp"
#include "output.hpp"
#include "streams.hpp"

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
// Reading fields

// The most bytes a field may take as written, with the blanks and quotes
// around it: far more than any number or label, so that a longer cell or
// header name is refused as soon as that much of it was read, never held.
constexpr std::size_t kLongestField = std::size_t{1} << 20;

struct Field {
  std::string_view text;
  bool quoted = false;
  bool last = false;      // the last field of its record
  std::size_t index = 0;  // in its record, from 0
  long line = 0;          // where it begins
};

// A field that runs past kLongestField bytes.
struct LongField {
  std::size_t index;  // in its record, from 0
  long line;          // where it begins
};

// The fields of a CSV stream one by one (RFC 4180: a quoted field may hold
// the delimiter, quotes written twice and line ends), with spaces and tabs
// around each field trimmed outside its quotes and a carriage return before
// a line end dropped. A field's text points into the reader and holds until
// the next field is taken; the reader holds no more than one field at a time
// (and what it read ahead), so memory stays the same whatever the input.
class CsvReader {
 public:
  // failure: why reading the stream failed, when it did ("" when the
  // stream's error says it all).
  CsvReader(std::FILE* stream, std::function<std::string()> failure, std::string name)
      : stream_(stream), failure_(std::move(failure)), name_(std::move(name)), buffer_(kFirstBuffer) {}

  // Skips a UTF-8 byte-order mark. False when the input holds nothing else.
  bool start() {
    while (end_ < 3 && fill()) {
    }
    if (end_ >= 3 && std::memcmp(buffer_.data(), "\xEF\xBB\xBF", 3) == 0) begin_ = 3;
    return begin_ < end_ || (!eof_ && fill());
  }

  // The delimiter that the first line uses most among ',', tab, ';' and '|'
  // outside quotes (',' when it holds none of them, or on a tie), within
  // its first kLongestField bytes.
  char detect_delimiter() {
    while (std::memchr(buffer_.data() + begin_, '\n', end_ - begin_) == nullptr && end_ - begin_ < kLongestField &&
           fill()) {
    }
    const char* at = buffer_.data() + begin_;
    const char* end = buffer_.data() + end_;
    static constexpr char kCandidates[] = {',', '\t', ';', '|'};
    std::size_t counts[4] = {};
    bool inside = false;
    for (; at < end && (*at != '\n' || inside); ++at) {
      if (*at == '"') inside = !inside;
      if (inside) continue;
      for (std::size_t c = 0; c < 4; ++c) counts[c] += *at == kCandidates[c];
    }
    std::size_t best = 0;
    for (std::size_t c = 1; c < 4; ++c) {
      if (counts[c] > counts[best]) best = c;
    }
    return kCandidates[best];
  }

  void set_delimiter(char delimiter) { delimiter_ = delimiter; }

  // The next field; false at the end of the input, which comes only after
  // the last field of a record. Throws LongField for a field past
  // kLongestField bytes.
  bool next(Field& field) {
    if (index_ == 0) {
      if (begin_ == end_ && (eof_ || !fill())) return false;
      record_line_ = line_ + 1;
    }
    for (;;) {
      std::size_t taken = 0;
      if (scan(field, taken)) {
        if (taken > kLongestField) throw LongField{field.index, field.line};
        return true;
      }
      // The field runs past what is buffered: read more (or reach the end
      // of the input, where scan takes what there is) and scan it again.
      if (end_ - begin_ > kLongestField) throw LongField{index_, line_ + 1};
      fill();
    }
  }

  // The line on which the record of the last field began.
  long record_line() const { return record_line_; }

 private:
  // The buffer starts small and grows, while one field fills it, up to
  // room for the longest field and a read of kChunk bytes after it.
  static constexpr std::size_t kFirstBuffer = std::size_t{1} << 16;
  static constexpr std::size_t kChunk = std::size_t{1} << 20;
  static constexpr std::size_t kBuffer = kLongestField + kChunk;

  bool blank(char c) const { return (c == ' ' || c == '\t') && c != delimiter_; }

  // Moves what is left to the front, making room when it fills the buffer,
  // and reads more. False at the end of the input.
  bool fill() {
    if (eof_) return false;
    if (begin_ > 0) {
      std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
      end_ -= begin_;
      begin_ = 0;
    }
    // (Never full at its largest: a field that long was refused.)
    if (end_ == buffer_.size()) buffer_.resize(std::min(kBuffer, 2 * buffer_.size()));
    std::size_t got = std::fread(buffer_.data() + end_, 1, buffer_.size() - end_, stream_);
    end_ += got;
    if (got == 0) {
      if (std::ferror(stream_)) {
        int error = errno;
        std::string failure = failure_();
        throw Failure{name_ + ": " + (failure.empty() ? "read failed: " + zal::detail::error_text(error) : failure)};
      }
      eof_ = true;
    }
    return got > 0;
  }

  // One field from begin_, when the buffer holds all of it (or the input
  // ends within it); taken: the bytes it takes as written.
  bool scan(Field& field, std::size_t& taken) {
    const char* first = buffer_.data() + begin_;
    const char* at = first;
    const char* end = buffer_.data() + end_;
    long lines = 0;  // line ends passed within the field
    auto finish = [&](std::string_view text, bool quoted, const char* next, bool last) {
      field = {text, quoted, last, index_, line_ + 1};
      taken = static_cast<std::size_t>(next - first);
      line_ += lines;
      begin_ = static_cast<std::size_t>(next - buffer_.data());
      index_ = last ? 0 : index_ + 1;
      return true;
    };
    while (at < end && blank(*at)) ++at;
    if (at < end && *at == '"') {
      const char* start = ++at;
      bool escaped = false;  // escaped_ holds the field with its doubled quotes undone
      std::string_view content;
      for (;;) {
        const char* quote = static_cast<const char*>(std::memchr(at, '"', static_cast<std::size_t>(end - at)));
        if (quote == nullptr) {
          if (!eof_) return false;
          throw Failure{name_ + ":" + std::to_string(line_ + 1) + ": a quoted field is not closed"};
        }
        lines += std::count(at, quote, '\n');
        if (quote + 1 == end && !eof_) return false;  // a doubled quote, or the closing one?
        if (quote + 1 < end && quote[1] == '"') {
          if (!escaped) {
            escaped_.assign(start, quote + 1);
            escaped = true;
          } else {
            escaped_.append(at, quote + 1);
          }
          at = quote + 2;
          continue;
        }
        if (escaped) {
          escaped_.append(at, quote);
          content = escaped_;
        } else {
          content = std::string_view(start, static_cast<std::size_t>(quote - start));
        }
        at = quote + 1;
        break;
      }
      while (at < end && (blank(*at) || *at == '\r')) ++at;
      if (at == end && !eof_) return false;
      if (at == end) return finish(content, true, at, true);
      if (*at == delimiter_) return finish(content, true, at + 1, false);
      if (*at == '\n') {
        ++lines;
        return finish(content, true, at + 1, true);
      }
      throw Failure{name_ + ":" + std::to_string(line_ + lines + 1) + ": field " + std::to_string(index_ + 1) +
                    " has text after its closing quote"};
    }
    const char* start = at;
    while (at < end && *at != delimiter_ && *at != '\n') ++at;
    if (at == end && !eof_) return false;
    const char* stop = at;
    while (stop > start && (blank(stop[-1]) || stop[-1] == '\r')) --stop;
    std::string_view text(start, static_cast<std::size_t>(stop - start));
    if (at == end) return finish(text, false, at, true);
    if (*at == delimiter_) return finish(text, false, at + 1, false);
    ++lines;
    return finish(text, false, at + 1, true);
  }

  std::FILE* stream_;
  std::function<std::string()> failure_;
  std::string name_;
  std::vector<char> buffer_;
  std::size_t begin_ = 0, end_ = 0;  // the bytes not yet taken
  bool eof_ = false;
  char delimiter_ = ',';
  long line_ = 0;          // lines taken so far
  long record_line_ = 0;   // where the current record began
  std::size_t index_ = 0;  // of the next field in its record
  std::string escaped_;
};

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
double range_end(double value) {
  return std::copysign(std::isinf(value) ? DBL_MAX : DBL_TRUE_MIN, value);
}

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

// A column's values as they arrive: one block from malloc, grown with
// realloc (which, for a large block, moves pages instead of copying them),
// that the data set then takes over.
class Values {
 public:
  Values() = default;
  ~Values() { std::free(data_); }
  Values(const Values&) = delete;
  Values& operator=(const Values&) = delete;
  Values(Values&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)), size_(other.size_), capacity_(other.capacity_) {}

  void push(Coordinate value) {
    if (size_ == capacity_) grow();
    data_[size_++] = value;
  }
  Coordinate& operator[](std::size_t i) { return data_[i]; }
  std::size_t size() const { return size_; }

  // The block, shrunk to its values; the caller frees it.
  Coordinate* release() {
    if (size_ > 0 && size_ < capacity_) {
      if (void* smaller = std::realloc(data_, size_ * sizeof(Coordinate))) data_ = static_cast<Coordinate*>(smaller);
    }
    capacity_ = size_ = 0;
    return std::exchange(data_, nullptr);
  }

 private:
  void grow() {
    // Small at first: a table may have many columns of few rows.
    std::size_t capacity = capacity_ == 0 ? 4 : capacity_ * 2;
    void* bigger = std::realloc(data_, capacity * sizeof(Coordinate));
    if (bigger == nullptr) throw std::bad_alloc();
    data_ = static_cast<Coordinate*>(bigger);
    capacity_ = capacity;
  }

  Coordinate* data_ = nullptr;
  std::size_t size_ = 0, capacity_ = 0;
};

// The longest label, and how much of a longer header name a message shows.
constexpr std::size_t kLongestLabel = ZAL_LABEL_SIZE - 1;
constexpr std::size_t kShownName = 40;

// A value that a Real could not hold as the CSV gave it.
struct Change {
  long line = 0;
  std::string text;  // the value as messages show it
  float held = 0;    // what a Real holds of it
  double amount = 0; // how far that lies from it as written
};

// What a refusal of a rounded Real says to do.
constexpr const char* kRoundHint = "give --round to accept such changes";

enum class Kind {
  kInferred,  // Integer while every cell is a 32-bit integer, else Real
  kInteger,   // Integer, or the bin ids of a Quantized or Sampled column
  kReal,
  kRawBins,   // raw values put into the bins of a Quantized or Sampled column (--bin)
};

// What --axis and --scale declared of a column; most columns have none.
struct Declared {
  std::string class_label = "Scalar";
  std::string axis_option;  // the --axis that gave its type, if one did
  std::optional<double> scale;  // the factor of --scale, which makes it Real
  std::string scale_option, factor_text;  // that option, and its factor as given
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

// A column takes little beside its values, so that a table of many columns
// takes little more than its values.
struct Column {
  std::string label;
  Kind kind = Kind::kInferred;
  int type = 0;  // the ZAL type, once known
  int modifiers = 0;
  bool real = false;         // the values are floats
  bool integer_text = true;  // an inferred column whose every cell so far is an integer
  Values values;
  std::unique_ptr<Declared> declared;
  std::unique_ptr<Changes> changes;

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

// Which points lie on other lines than the one after the last: line_of()
// finds any point's line from the few places where the count skips (blank
// lines, fields over several lines).
class LineMap {
 public:
  void add(std::size_t point, long line) {
    if (marks_.empty() || line != marks_.back().second + static_cast<long>(point - marks_.back().first)) {
      marks_.emplace_back(point, line);
    }
  }
  long line_of(std::size_t point) const {
    auto after = std::upper_bound(marks_.begin(), marks_.end(), point,
                                  [](std::size_t p, const std::pair<std::size_t, long>& mark) { return p < mark.first; });
    const auto& mark = *(after - 1);
    return mark.second + static_cast<long>(point - mark.first);
  }

 private:
  std::vector<std::pair<std::size_t, long>> marks_;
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

  zal::DataSet run(std::FILE* stream, const std::function<std::string()>& failure) {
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
    if (!reader.start()) throw Failure{name_ + ": the file is empty"};
    reader.set_delimiter(options_.delimiter != '\0' ? options_.delimiter : reader.detect_delimiter());
    read_header(reader);
    for (const AxisOption& option : axis_options) apply(option);
    for (const std::string& label : options_.bins) apply_bin(label);
    for (const std::string& option : options_.scales) apply_scale(option);
    for (Column& column : columns_) {
      if (column.kind == Kind::kReal) column.integer_text = false;
      if (column.kind != Kind::kInferred) column.real = column.kind == Kind::kReal;
    }

    // Each field goes into its column as it is read.
    std::size_t points = 0;
    Field field;
    try {
      while (reader.next(field)) {
        long line = reader.record_line();
        if (field.index == 0) {
          if (field.last && field.text.empty() && !field.quoted) continue;  // a blank line
          if (points == static_cast<std::size_t>(INT_MAX)) throw Failure{where(line) + "more rows than a data set holds"};
          lines_.add(points, line);
        }
        if (field.index < columns_.size()) cell(columns_[field.index], field.text, line);
        if (!field.last) continue;
        if (field.index + 1 != columns_.size()) {
          throw Failure{where(line) + counted(static_cast<long long>(field.index + 1), "field", "fields") +
                        " where the header has " + std::to_string(columns_.size())};
        }
        ++points;
      }
    } catch (const LongField& long_field) {
      std::string what = long_field.index < columns_.size()
                             ? "column '" + columns_[long_field.index].label + "'"
                             : "field " + std::to_string(long_field.index + 1) + " (the header has " +
                                   std::to_string(columns_.size()) + ")";
      throw Failure{where(long_field.line) + what + ": the cell runs past " + std::to_string(kLongestField) +
                    " bytes, longer than any number"};
    }
    if (points == 0) throw Failure{name_ + ": there are no rows below the header"};
    settle();
    return build(points, context);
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
      std::string text;          // all of it, or its start when why is given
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
      throw Failure{where(long_field.line) + "column " + std::to_string(long_field.index + 1) + ": the name runs past " +
                    std::to_string(kLongestField) + " bytes, longer than any label"};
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
    columns_.reserve(names.size());
    by_name_.reserve(names.size());
    for (std::size_t c = 0; c < names.size(); ++c) {
      const std::string& name = names[c].text;
      bool cut = names[c].why != nullptr;
      if (name.empty()) throw Failure{where(1) + "column " + std::to_string(c + 1) + " has no name"};
      const char* why = cut                                ? names[c].why
                        : name.find('\0') != std::string::npos ? "it holds a NUL byte"
                                                               : ZALCheckName(name.c_str());
      if (why != nullptr) {
        std::string shown_name = cut ? name + "..." : name;
        throw Failure{where(1) + "column name '" + shown_name + "' cannot be an axis label: " + why +
                      (cut ? " (--rename OLD=NEW gives it another)" : " (--rename '" + name + "=NEW' gives it another)")};
      }
      auto [earlier, added] = by_name_.emplace(folded(name), c);
      if (!added) {
        const std::string& other = names[earlier->second].text;
        throw Failure{where(1) + "columns " + std::to_string(earlier->second + 1) + " and " + std::to_string(c + 1) +
                      (other == name ? " are both named '" + name + "'"
                                     : ", '" + other + "' and '" + name + "', differ only in letter case") +
                      "; axis labels must differ (--rename OLD=NEW gives one another)"};
      }
      Column column;
      column.label = name;
      columns_.push_back(std::move(column));
    }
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
      std::string hint = "--scale " + option.label + "=FACTOR multiplies the column first, and RANGE is of the "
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

  void push_integer(Column& column, std::int32_t value) { column.values.push(Coordinate{.integer = value}); }

  void push_real(Column& column, float value) {
    Coordinate c;
    c.real = value;
    column.values.push(c);
  }

  // text: the value as messages show it (cell_text).
  void note_change(Column& column, long line, const std::string& text, float held, double amount) {
    Changes& changes = column.note();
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

  // The values an inferred column held as integers become floats.
  void make_real(Column& column) {
    if (column.real) return;
    column.real = true;
    for (std::size_t p = 0; p < column.values.size(); ++p) {
      std::int32_t value = column.values[p].integer;
      float f = 0;
      double change = 0;
      // A 32-bit integer is kept or rounded (beyond 2^24), never more.
      if (ZALRealFate(value, &f, &change) != ZAL_REAL_KEPT) {
        note_change(column, lines_.line_of(p), quoted(std::to_string(value)), f, change);
      }
      column.values[p].real = f;
    }
  }

  void real_cell(Column& column, std::string_view text, long line) {
    double value = 0;
    if (parse_real(text, value) == RealText::kNot) {
      throw Failure{where(line, column) + quoted(text) + " is not a number"};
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

  void missing_cell(Column& column, long line) {
    bool real_column = column.kind == Kind::kReal || column.kind == Kind::kInferred;
    if (!options_.missing_nan) {
      throw Failure{where(line, column) + "the cell is empty" +
                    (real_column ? " (--missing nan reads it as not-a-number on a Real column)" : "")};
    }
    if (!real_column) {
      throw Failure{where(line, column) + "the cell is empty, and --missing nan is for Real columns only"};
    }
    column.integer_text = false;
    make_real(column);
    push_real(column, NAN);
  }

  void cell(Column& column, std::string_view text, long line) {
    if (text.empty()) {
      missing_cell(column, line);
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
      warn_(name_ + ": warning: column '" + column.label + "': " + counted(static_cast<long long>(column.changes->changed),
             "value", "values") + " rounded to what a Real holds; the largest change is " + amount + ", " + c.text +
             " to " + fixed4(c.held) + " in line " + std::to_string(c.line));
    }
  }

  zal::DataSet build(std::size_t points, zal::DataSet& context) {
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
      axis.coordinate = column.values.release();
      // The box is the one the values fill; a Real column without a number
      // gets the lower end of its range, or 0. The range is the one given,
      // or the box.
      bool any = ZALFitBox(&axis, static_cast<std::int32_t>(points)) == 1;
      auto integer = [](double end) { return static_cast<std::int32_t>(end); };
      if (column.type == ZAL_REAL) {
        MinMaxReal& r = axis.range._reals;
        if (!any) r.BBmin = r.BBmax = given.range ? static_cast<float>(given.range->first) : 0.0f;
        r.min = given.range ? static_cast<float>(given.range->first) : r.BBmin;
        r.max = given.range ? static_cast<float>(given.range->second) : r.BBmax;
      } else if (column.type == ZAL_INTEGER) {
        MinMaxInt& r = axis.range._ints;
        r.min = given.range ? integer(given.range->first) : r.BBmin;
        r.max = given.range ? integer(given.range->second) : r.BBmax;
      } else {
        UniformBins& r = axis.range._bins;
        r.min = given.range ? integer(given.range->first) : r.BBmin;
        r.max = given.range ? integer(given.range->second) : r.BBmax;
        r.zero_val = given.zero;
        r.step_size = given.step;
      }
    }
    zat.num_of_points = static_cast<int>(points);
    zat.certified = 1;
    try {
      copy_context(context, set);
    } catch (const zal::Error& error) {
      throw Failure{name_ + ": " + error.what()};
    }
    return set;
  }

  const CsvImport& options_;
  Warn warn_;
  std::string name_;
  std::vector<Column> columns_;
  std::unordered_map<std::string, std::size_t> by_name_;  // column of each label, folded
  LineMap lines_;
};

}  // namespace

zal::DataSet import_csv(const CsvImport& options, std::FILE* stream, const std::function<std::string()>& failure,
                        const Warn& warn) {
  try {
    return Importer(options, warn).run(stream, failure);
  } catch (const zal::Error& error) {
    // The library's refusal of what was built, or of memory for it.
    if (error.kind() == ZAL_ERROR_MEMORY) throw std::bad_alloc();
    throw Failure{options.file + ": " + error.what()};
  }
}

}  // namespace zal_tool
