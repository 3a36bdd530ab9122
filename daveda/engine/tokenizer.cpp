// Line tokenizer: reads a stream in line pieces, strips comments, and splits
// the text into words and single-character tokens.
//
// A line longer than a piece is read as several pieces (each counted as a line
// for messages), but a word that crosses a piece boundary stays one word, and
// a comment runs to the end of its physical line.
#include <cerrno>
#include <climits>
#include <cstring>

#include "engine/tokenizer.hpp"
#include "messages.hpp"
#include "per_thread.hpp"
#include "zal.h"

namespace daveda {
namespace {

void rebuild_classes(TokenizerState& ts) {
  for (int c = 0; c < 256; ++c) {
    ts.char_class[c] = is_space(static_cast<unsigned char>(c)) ? CharClass::Space : CharClass::Word;
  }
  for (const char* p = ts.singletokens; *p != '\0'; ++p) {
    ts.char_class[static_cast<unsigned char>(*p)] = CharClass::Single;
  }
  // A blank comment character must still be skipped before the first word,
  // so it is cut eagerly instead (see read_piece).
  ts.comment_is_space = is_space(static_cast<unsigned char>(ts.piece_comment_char));
  if (ts.piece_comment_char != '\0' && !ts.comment_is_space) {
    ts.char_class[static_cast<unsigned char>(ts.piece_comment_char)] = CharClass::Comment;
  }
  ts.char_class[0] = CharClass::End;
}

// Cuts the comment off a line; true when there was one to cut.
bool cut_comment(char comment_char, char* line) {
  while (is_space(static_cast<unsigned char>(*line))) ++line;
  if (comment_char == '\0') return false;
  char* comment = std::strchr(line, comment_char);
  if (comment == nullptr) return false;
  *comment = '\0';
  return true;
}

#if defined(__GLIBC__)
inline bool stream_error(std::FILE* fp) { return ferror_unlocked(fp) != 0; }
#else
inline bool stream_error(std::FILE* fp) { return std::ferror(fp) != 0; }
#endif

// Copies bytes from the stream into line through the first newline, at most
// room of them; sets newline when one ended the piece, and error to the errno
// of a read that failed (a flag left set by an earlier failure, with nothing
// failing now, is the end of the input).
std::size_t read_bytes(std::FILE* fp, char* line, std::size_t room, bool& newline, int& error) {
  std::size_t length = 0;
  newline = false;
  error = 0;
  while (length < room) {
#if defined(__GLIBC__)
    // Take what the stream has buffered in one go.
    std::size_t buffered = static_cast<std::size_t>(fp->_IO_read_end - fp->_IO_read_ptr);
    if (buffered > 0) {
      std::size_t want = room - length < buffered ? room - length : buffered;
      const void* end = std::memchr(fp->_IO_read_ptr, '\n', want);
      std::size_t take =
          end != nullptr ? static_cast<std::size_t>(static_cast<const char*>(end) - fp->_IO_read_ptr) + 1 : want;
      std::memcpy(line + length, fp->_IO_read_ptr, take);
      fp->_IO_read_ptr += take;
      length += take;
      if (end != nullptr) {
        newline = true;
        break;
      }
      continue;
    }
#endif
    bool stale_error = stream_error(fp);
    errno = 0;
    int c = getc_unlocked(fp);
    if (c == EOF) {
      if (stream_error(fp) && (!stale_error || errno != 0)) error = errno != 0 ? errno : EIO;
      break;
    }
    line[length++] = static_cast<char>(c);
    if (c == '\n') {
      newline = true;
      break;
    }
  }
  return length;
}

// The byte the stream goes on with, left in it: EOF at the end of the input
// or on a failure (error set as read_bytes sets it).
int peek_byte(std::FILE* fp, int& error) {
  error = 0;
#if defined(__GLIBC__)
  if (fp->_IO_read_ptr < fp->_IO_read_end) return static_cast<unsigned char>(*fp->_IO_read_ptr);
#endif
  bool stale_error = stream_error(fp);
  errno = 0;
  int c = getc_unlocked(fp);
  if (c != EOF) {
    ungetc(c, fp);  // one byte read can always be put back
    return c;
  }
  if (stream_error(fp) && (!stale_error || errno != 0)) error = errno != 0 ? errno : EIO;
  return EOF;
}

// peek_byte on the window: met_end is set at its end, where reading the next
// piece would have met the end of the stream.
int window_peek(PieceWindow& w, int& error) {
  error = 0;
  while (w.begin == w.end && !w.ended) w.refill(w, w.context);
  if (w.begin < w.end) return static_cast<unsigned char>(w.data[w.begin]);
  error = w.error;
  w.met_end = true;
  return EOF;
}

// The next piece from the window, as read_bytes would read it from the
// stream: through the first newline, at most room bytes.
std::size_t window_bytes(PieceWindow& w, char* line, std::size_t room, bool& newline, int& error) {
  newline = false;
  error = 0;
  for (;;) {
    std::size_t held = w.end - w.begin;
    const char* start = w.data + w.begin;
    const void* nl = std::memchr(start, '\n', held < room ? held : room);
    std::size_t length = 0;
    if (nl != nullptr) {
      length = static_cast<std::size_t>(static_cast<const char*>(nl) - start) + 1;
      newline = true;
    } else if (held >= room) {
      length = room;
    } else if (!w.ended) {
      w.refill(w, w.context);
      continue;
    } else {
      // The last bytes: the stream ended behind them, or failed.
      length = held;
      error = w.error;
      w.met_end = true;
    }
    std::memcpy(line, start, length);
    w.begin += length;
    return length;
  }
}

void leave_run(TokenizerState& ts) {
  if (!ts.in_run) return;
  ts.line[ts.piece_length] = ts.run_cover;
  ts.in_run = false;
  ts.line = ts.current_line;
  ts.current_line[0] = '\0';
  ts.piece_length = 0;
  ts.current_input = 0;
}

void update_comment(TokenizerState& ts) {
  if (ts.piece_comment_char != ts.comment_char) {
    ts.piece_comment_char = ts.comment_char;
    rebuild_classes(ts);
  }
}

// Reads the next piece of at most kLinePieceLength bytes, through its newline.
// False when nothing could be read, or the stream failed (read_error says
// which; the state is then unchanged), or the piece holds a NUL byte
// (nul_byte): that piece is counted, so that its line is named, and left
// behind empty, before a byte of it is tokenized.
bool read_piece(TokenizerState& ts, std::FILE* fp) {
  ts.nul_byte = false;
  bool newline = false;
  int error = 0;
  std::size_t length = 0;
  if (ts.window != nullptr) {
    leave_run(ts);
    length = window_bytes(*ts.window, ts.current_line, kLinePieceLength, newline, error);
  } else {
    if (!ts.stream_locked) flockfile(fp);
    length = read_bytes(fp, ts.current_line, kLinePieceLength, newline, error);
    if (!ts.stream_locked) funlockfile(fp);
  }
  ts.read_error = error;
  if (length == 0 || error != 0) return false;

  ts.line = ts.current_line;
  ts.current_line[length] = '\0';
  ts.piece_length = length;
  ts.piece_open = !newline;
  ts.current_input = 0;
  count_piece(ts);
  if (std::memchr(ts.current_line, '\0', length) != nullptr) {
    ts.nul_byte = true;
    // Compressed input nearly always holds a NUL in its first piece; it is
    // told as such rather than as a stray byte.
    ts.gzip_bytes = ts.line_count == 1 && length >= 2 && static_cast<unsigned char>(ts.current_line[0]) == 0x1f &&
                    static_cast<unsigned char>(ts.current_line[1]) == 0x8b;
    ts.current_line[0] = '\0';
    ts.piece_length = 0;
    ts.in_comment = ts.in_comment && ts.piece_open;
    return false;
  }
  update_comment(ts);
  if (ts.in_comment) {
    // The rest of a long commented line.
    ts.current_line[0] = '\0';
    ts.in_comment = ts.piece_open;
  } else if (ts.comment_is_space && cut_comment(ts.piece_comment_char, ts.current_line)) {
    ts.in_comment = ts.piece_open;
  }
  return true;
}

// A run of whole pieces from the start of the window's unread bytes, entered
// as the first of them is read; false when the next piece is not fit for one.
bool enter_run(TokenizerState& ts) {
  PieceWindow& w = *ts.window;
  if (ts.in_comment) return false;
  if (w.end - w.begin < kLinePieceLength && !w.ended) w.refill(w, w.context);
  update_comment(ts);
  if (ts.comment_is_space) return false;
  std::size_t lines = 0;
  char* start = w.data + w.begin;
  std::size_t length = 0;
  if (w.begin == 0 && w.known_simple != 0 && w.known_simple == w.end) {
    length = w.known_simple;
    lines = w.known_lines;
  } else {
    length = simple_pieces(start, w.end - w.begin, ts.piece_comment_char, lines);
  }
  if (length == 0) return false;
  ts.line = start;
  ts.piece_length = length;
  ts.piece_open = false;
  ts.current_input = 0;
  ts.run_cover = start[length];
  ts.run_lines = lines;
  start[length] = '\0';
  ts.in_run = true;
  w.begin += length;
  count_piece(ts);
  return true;
}

// No next piece: the stream ended, or failed, or the piece read holds a NUL
// byte. Reports which; always false. A stream of the library's own that
// failed for a reason of its own (it sets EIO then) is named by that reason.
bool no_more_input(const TokenizerState& ts) {
  if (ts.nul_byte && ts.gzip_bytes) {
    report(DAVEDA_MSG_GZIP_INPUT, ts.line_count);
  } else if (ts.nul_byte) {
    report(DAVEDA_MSG_NUL_BYTE, ts.line_count, ts.line_count);
  } else if (ts.read_error != 0) {
    const char* reason = ts.read_error == EIO ? stream_failure() : nullptr;
    report(DAVEDA_MSG_READ_ERROR, ts.line_count, ts.line_count,
           reason != nullptr ? reason : std::strerror(ts.read_error));
  } else {
    report(DAVEDA_MSG_END_OF_FILE, ts.line_count, ts.line_count);
  }
  return false;
}

// The comment character at pos: cuts the piece there, as filtering the line
// would have, and marks the rest of the physical line as comment. (A run
// holds no comment character, so this is always a piece in current_line.)
void cut_at(TokenizerState& ts, std::size_t pos) {
  ts.line[pos] = '\0';
  ts.in_comment = ts.piece_open;
}

std::size_t skip_word(const TokenizerState& ts, std::size_t pos) {
  while (class_of(ts, ts.line[pos]) == CharClass::Word) ++pos;
  return pos;
}

// A word continued into a new piece ends at a comment there.
std::size_t continue_word(TokenizerState& ts) {
  std::size_t end = skip_word(ts, 0);
  if (class_of(ts, ts.line[end]) == CharClass::Comment) cut_at(ts, end);
  return end;
}

// Whether the word at the end of the current piece goes on into the next
// one, told from the byte the next piece starts with (classed by the comment
// character that piece will have); false also at the end of the input, or
// on a failure (read_error says which). The piece is not read for this: a
// word that ends with its piece lies in it, and its line is that piece's.
bool word_goes_on(TokenizerState& ts, std::FILE* fp) {
  int error = 0;
  int c = 0;
  if (ts.window != nullptr) {
    c = window_peek(*ts.window, error);
  } else {
    if (!ts.stream_locked) flockfile(fp);
    c = peek_byte(fp, error);
    if (!ts.stream_locked) funlockfile(fp);
  }
  ts.read_error = error;
  if (c == EOF) return false;
  CharClass k = class_of(ts, static_cast<char>(c));
  return (k == CharClass::Word || k == CharClass::Comment) && static_cast<char>(c) != ts.comment_char;
}

// A word that reached the end of a piece whose line goes on continues into the
// following pieces. Gathers it in joined_token.
bool join_word(TokenizerState& ts, std::FILE* fp, std::size_t start, std::string_view& token) {
  std::size_t length = ts.current_input - start;
  std::memcpy(ts.joined_token, ts.line + start, length);
  bool too_long = false;
  while (ts.current_input == ts.piece_length && ts.piece_open && word_goes_on(ts, fp) && read_piece(ts, fp)) {
    std::size_t end = continue_word(ts);
    std::size_t room = kMaxTokenLength - length;
    std::size_t taken = end < room ? end : room;
    std::memcpy(ts.joined_token + length, ts.current_line, taken);
    length += taken;
    too_long = too_long || end > room;
    ts.current_input = end;
  }
  if (ts.read_error != 0 || ts.nul_byte) return no_more_input(ts);
  ts.joined_token[length] = '\0';
  if (too_long) {
    report(DAVEDA_MSG_TOKEN_TOO_LONG, ts.line_count, ts.joined_token, ts.line_count, kMaxTokenLength);
    return false;
  }
  token = std::string_view(ts.joined_token, length);
  return true;
}

// The next token of the current piece, if it holds one.
enum class Extract { Token, Empty, Open };

Extract extract_token(TokenizerState& ts, std::size_t& start) {
  std::size_t pos = skip_space(ts, ts.current_input);
  start = pos;
  switch (class_of(ts, ts.line[pos])) {
    case CharClass::Comment:
      cut_at(ts, pos);
      ts.current_input = pos;
      return Extract::Empty;
    case CharClass::End: ts.current_input = pos; return Extract::Empty;
    case CharClass::Single: ts.current_input = pos + 1; return Extract::Token;
    default: break;
  }
  ts.current_input = skip_word(ts, pos);
  if (class_of(ts, ts.line[ts.current_input]) == CharClass::Comment) cut_at(ts, ts.current_input);
  bool at_piece_end = ts.current_input == ts.piece_length && ts.piece_open;
  return at_piece_end ? Extract::Open : Extract::Token;
}

// The comment character the calling thread has set, kept apart from the
// state so that setting it needs no memory, and FilterLine none either.
thread_local char comment_setting = '\0';

}  // namespace

TokenizerState::TokenizerState() { rebuild_classes(*this); }

TokenizerState* thread_tokenizer() {
  TokenizerState* ts = PerThread<TokenizerState>::existing();
  if (ts != nullptr) return ts;
  ts = PerThread<TokenizerState>::get();
  if (ts != nullptr) ts->comment_char = comment_setting;
  return ts;
}

namespace {

// The calling thread's state for a public call that reads: null, with the
// memory message, when there is no memory for it.
TokenizerState* tokenizer_for_reading() {
  TokenizerState* ts = thread_tokenizer();
  if (ts == nullptr) report(DAVEDA_MSG_TOKENIZER_ALLOCATION, kNoLine);
  return ts;
}

}  // namespace

void reset_input(TokenizerState& ts) {
  ts.window = nullptr;
  ts.in_run = false;
  ts.line = ts.current_line;
  ts.current_line[0] = '\0';
  ts.current_input = 0;
  ts.line_count = 0;
  ts.piece_length = 0;
  ts.piece_open = false;
  ts.in_comment = false;
  ts.read_error = 0;
  ts.nul_byte = false;
}

void set_syntax(TokenizerState& ts, char comment, const char* singles) {
  std::size_t length = std::strlen(singles);
  if (length > kMaxTokenLength) length = kMaxTokenLength;
  ts.comment_char = comment;
  std::memcpy(ts.singletokens, singles, length);
  ts.singletokens[length] = '\0';
  rebuild_classes(ts);
}

bool next_piece(TokenizerState& ts, std::FILE* fp) {
  ts.nul_byte = false;
  if (ts.window != nullptr) {
    leave_run(ts);
    if (enter_run(ts)) return true;
  }
  return read_piece(ts, fp);
}

bool next_token_slow(TokenizerState& ts, std::FILE* fp, std::string_view& token) {
  for (;;) {
    std::size_t start = 0;
    switch (extract_token(ts, start)) {
      case Extract::Token: token = std::string_view(ts.line + start, ts.current_input - start); return true;
      case Extract::Open: return join_word(ts, fp, start, token);
      case Extract::Empty:
        if (!next_piece(ts, fp)) return no_more_input(ts);
        break;
    }
  }
}

bool next_token_start_slow(TokenizerState& ts, std::FILE* fp, std::size_t& pos) {
  for (;;) {
    pos = skip_space(ts, ts.current_input);
    ts.current_input = pos;
    CharClass c = class_of(ts, ts.line[pos]);
    if (c != CharClass::End && c != CharClass::Comment) return true;
    if (c == CharClass::Comment) cut_at(ts, pos);
    if (!next_piece(ts, fp)) return no_more_input(ts);
  }
}

void attach_window(TokenizerState& ts, PieceWindow& window) { ts.window = &window; }

bool piece_used_up(TokenizerState& ts) {
  std::size_t pos = skip_space(ts, ts.current_input);
  CharClass c = class_of(ts, ts.line[pos]);
  if (c == CharClass::Comment && !ts.piece_open) {
    cut_at(ts, pos);  // as the next token would
    c = CharClass::End;
  }
  if (c != CharClass::End || ts.in_comment) return false;
  ts.current_input = pos;
  return true;
}

std::size_t detach_window(TokenizerState& ts) {
  PieceWindow* w = ts.window;
  if (w == nullptr) return 0;
  std::size_t taken = w->begin;
  if (ts.in_run) {
    // The current piece is the one the next token would start in: it ends
    // at the first newline from there (or the run ends there).
    const char* run = ts.line;
    std::size_t pos = ts.current_input;
    std::size_t end = pos;
    while (end < ts.piece_length && run[end] != '\n') ++end;
    if (end < ts.piece_length) ++end;
    std::size_t start = pos;
    while (start > 0 && run[start - 1] != '\n') --start;
    if (start == end) start = end;  // the run is used up: no piece is current
    std::size_t run_offset = static_cast<std::size_t>(run - w->data);
    taken = run_offset + end;
    leave_run(ts);
    std::memcpy(ts.current_line, w->data + run_offset + start, end - start);
    ts.current_line[end - start] = '\0';
    ts.piece_length = end - start;
    ts.current_input = pos - start;
    ts.piece_open = false;
  }
  ts.window = nullptr;
  return taken;
}

bool expect_token(TokenizerState& ts, std::FILE* fp, const char* expected) {
  std::string_view token;
  if (!next_token_view(ts, fp, token)) return false;
  if (ascii_iequals(token, expected)) return true;
  report(DAVEDA_MSG_UNEXPECTED_TOKEN, ts.line_count, static_cast<int>(token.size()), token.data(), expected,
         ts.line_count);
  return false;
}

}  // namespace daveda

extern "C" {

void SetCommentChar(int c) {
  // Takes effect from the next piece read (see read_piece); a thread that
  // has no state yet takes it when its state is made.
  daveda::comment_setting = static_cast<char>(c);
  if (daveda::TokenizerState* ts = daveda::PerThread<daveda::TokenizerState>::existing()) {
    ts->comment_char = static_cast<char>(c);
  }
}

int SetSingleTokens(const char* tokens) {
  if (tokens == nullptr) return 0;
  std::size_t length = std::strlen(tokens);
  if (length > daveda::kMaxTokenLength) return 0;
  for (std::size_t i = 0; i < length; ++i) {
    if (daveda::is_space(static_cast<unsigned char>(tokens[i]))) return 0;
  }
  daveda::TokenizerState* ts = daveda::thread_tokenizer();
  if (ts == nullptr) return 0;
  std::memcpy(ts->singletokens, tokens, length + 1);
  daveda::rebuild_classes(*ts);
  return 1;
}

void FilterLine(char** line) {
  if (line == nullptr || *line == nullptr) return;
  daveda::cut_comment(daveda::comment_setting, *line);
}

int ExtractNextToken(char* token) {
  if (token == nullptr) return 0;
  // A thread without state has no piece, and so no token.
  daveda::TokenizerState* ts = daveda::PerThread<daveda::TokenizerState>::existing();
  if (ts == nullptr) return 0;
  std::size_t start = 0;
  if (daveda::extract_token(*ts, start) == daveda::Extract::Empty) return 0;
  std::size_t length = ts->current_input - start;
  std::memcpy(token, ts->line + start, length);
  token[length] = '\0';
  return 1;
}

int NextToken(FILE* fp, char* token) {
  if (fp == nullptr || token == nullptr) return 0;
  daveda::TokenizerState* ts = daveda::tokenizer_for_reading();
  std::string_view view;
  if (ts == nullptr || !daveda::next_token_view(*ts, fp, view)) return 0;
  std::memcpy(token, view.data(), view.size());
  token[view.size()] = '\0';
  return 1;
}

int NextTokenIs(FILE* fp, const char* expected_token) {
  if (fp == nullptr || expected_token == nullptr) return 0;
  daveda::TokenizerState* ts = daveda::tokenizer_for_reading();
  return ts != nullptr && daveda::expect_token(*ts, fp, expected_token) ? 1 : 0;
}

}  // extern "C"
