// A reader of CSV text: the fields of a stream one by one, with their quotes,
// delimiters and line ends undone. It knows nothing of what the fields mean.
#pragma once

#include <cstddef>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zal_tool {

// Why the text was refused: one message, the stream's name in front.
struct CsvFailure {
  explicit CsvFailure(std::string text_, std::vector<std::string> more_ = {})
      : text(std::move(text_)), more(std::move(more_)) {}
  std::string text;
  std::vector<std::string> more;  // further faults of the same kind, a message each
};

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
  // stream's error says it all). name: the stream's name in messages.
  CsvReader(std::FILE* stream, std::function<std::string()> failure, std::string name);

  // Every byte read from now on is also written to copy (null: nowhere).
  void copy_to(std::FILE* copy) { copy_ = copy; }

  // Skips a UTF-8 byte-order mark. False when the input holds nothing else.
  // Throws CsvFailure for UTF-16 text (a UTF-16 byte-order mark, or NUL
  // bytes every other byte), saying how to convert it: it is read as UTF-8.
  bool start();

  // The delimiter that the first line uses most among ',', tab, ';' and '|'
  // outside quotes (',' when it holds none of them, or on a tie), within
  // its first kLongestField bytes.
  char detect_delimiter();

  void set_delimiter(char delimiter) { delimiter_ = delimiter; }

  // The next field; false at the end of the input, which comes only after
  // the last field of a record. Throws LongField for a field past
  // kLongestField bytes, CsvFailure for a quote out of place or a failed
  // read.
  bool next(Field& field);

  // The line on which the record of the last field began.
  long record_line() const { return record_line_; }

 private:
  // The buffer starts small and grows, while one field fills it, up to
  // room for the longest field and a read of kChunk bytes after it.
  static constexpr std::size_t kFirstBuffer = std::size_t{1} << 16;
  static constexpr std::size_t kChunk = std::size_t{1} << 20;
  static constexpr std::size_t kBuffer = kLongestField + kChunk;
  // The bytes at the start in which UTF-16 is looked for.
  static constexpr std::size_t kSniffed = 256;

  bool blank(char c) const { return (c == ' ' || c == '\t') && c != delimiter_; }
  bool fill();
  bool scan(Field& field, std::size_t& taken);

  void refuse_utf16() const;

  std::FILE* stream_;
  std::FILE* copy_ = nullptr;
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

}  // namespace zal_tool
