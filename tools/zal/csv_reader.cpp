// The CSV reader: fields, quotes, delimiters and line ends.
#include "csv_reader.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include <daveda/zal.hpp>

namespace zal_tool {

CsvReader::CsvReader(std::FILE* stream, std::function<std::string()> failure, std::string name)
    : stream_(stream), failure_(std::move(failure)), name_(std::move(name)), buffer_(kFirstBuffer) {}

bool CsvReader::start() {
  while (end_ < kSniffed && fill()) {
  }
  refuse_utf16();
  if (end_ >= 3 && std::memcmp(buffer_.data(), "\xEF\xBB\xBF", 3) == 0) begin_ = 3;
  return begin_ < end_ || (!eof_ && fill());
}

// UTF-16 shows in its byte-order mark, or in text without one as NUL bytes
// every other byte: the other half of each ASCII character.
void CsvReader::refuse_utf16() const {
  const auto* bytes = reinterpret_cast<const unsigned char*>(buffer_.data());
  std::size_t size = std::min(end_, kSniffed);
  const char* form = nullptr;
  const char* from = "UTF-16";
  if (size >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE) {
    form = "little-endian, with a byte-order mark";
  } else if (size >= 2 && bytes[0] == 0xFE && bytes[1] == 0xFF) {
    form = "big-endian, with a byte-order mark";
  } else {
    std::size_t pairs = size / 2, even = 0, odd = 0;  // NUL bytes at even and at odd offsets
    for (std::size_t i = 0; i < 2 * pairs; i += 2) {
      even += bytes[i] == 0;
      odd += bytes[i + 1] == 0;
    }
    if (pairs >= 2 && even == 0 && 2 * odd >= pairs) {
      form = "little-endian";
      from = "UTF-16LE";
    } else if (pairs >= 2 && odd == 0 && 2 * even >= pairs) {
      form = "big-endian";
      from = "UTF-16BE";
    }
  }
  if (form == nullptr) return;
  std::string convert = std::string("iconv -f ") + from + " -t UTF-8";
  if (name_ != "-") convert += " " + name_ + " > NEW.csv";
  throw CsvFailure{name_ + ": the text is UTF-16 (" + form + "), not UTF-8; convert it first: " + convert, {}};
}

char CsvReader::detect_delimiter() {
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

bool CsvReader::next(Field& field) {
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

// Moves what is left to the front, making room when it fills the buffer,
// and reads more. False at the end of the input.
bool CsvReader::fill() {
  if (eof_) return false;
  if (begin_ > 0) {
    std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
  }
  // (Never full at its largest: a field that long was refused.)
  if (end_ == buffer_.size()) buffer_.resize(std::min(kBuffer, 2 * buffer_.size()));
  std::size_t got = std::fread(buffer_.data() + end_, 1, buffer_.size() - end_, stream_);
  if (copy_ != nullptr && got > 0 && std::fwrite(buffer_.data() + end_, 1, got, copy_) != got) {
    throw CsvFailure{name_ + ": cannot keep a copy of the input to read it again: " +
                         zal::detail::error_text(errno != 0 ? errno : EIO),
                     {}};
  }
  end_ += got;
  if (got == 0) {
    if (std::ferror(stream_)) {
      int error = errno;
      std::string failure = failure_();
      throw CsvFailure{name_ + ": " + (failure.empty() ? "read failed: " + zal::detail::error_text(error) : failure),
                       {}};
    }
    eof_ = true;
  }
  return got > 0;
}

// One field from begin_, when the buffer holds all of it (or the input
// ends within it); taken: the bytes it takes as written.
bool CsvReader::scan(Field& field, std::size_t& taken) {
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
        throw CsvFailure{name_ + ":" + std::to_string(line_ + 1) + ": a quoted field is not closed", {}};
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
    throw CsvFailure{name_ + ":" + std::to_string(line_ + lines + 1) + ": field " + std::to_string(index_ + 1) +
                         " has text after its closing quote",
                     {}};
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

}  // namespace zal_tool
