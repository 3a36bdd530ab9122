// The tokenizer's state and the token view that the reader pulls from it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string_view>

#include "engine/scan.hpp"
#include "limits.hpp"
#include "text.hpp"

namespace daveda {

// End is the string terminator; Comment the comment character, which cuts
// the piece where the tokenizer first meets it.
enum class CharClass : unsigned char { Word, Space, Single, End, Comment };

// Scanners may load this many bytes past the terminator of the text they
// scan (a piece, or a run of pieces in a window); the bytes are there and
// initialised, and the terminator stops every scan before them.
inline constexpr std::size_t kScanSlack = 64;

// The tokens of a run are found ahead of parsing them, a stretch of at most
// this many bytes at a time (see word_starts).
inline constexpr std::size_t kRunStretchBytes = 4096;

// Bytes of the stream read ahead into memory, from the start of a piece on:
// the tokenizer takes its pieces from here instead of the stream while it is
// set (see window.hpp, which fills it and puts the stream back where the
// pieces taken end).
struct PieceWindow {
  char* data = nullptr;  // capacity bytes and kScanSlack more
  std::size_t capacity = 0;
  std::size_t begin = 0;  // where the next piece starts: the bytes before it are taken
  std::size_t end = 0;    // bytes held
  bool ended = false;     // nothing follows end: the stream ended, or failed with error
  int error = 0;          // errno of the failure after end, 0 when the stream ended
  bool met_end = false;   // a piece was looked for at the end of the stream
  // When not 0, the bytes [0, known_simple) are simple pieces (simple_pieces)
  // holding known_lines newlines: a window that holds one block of a threaded
  // read, which was scanned once already.
  std::size_t known_simple = 0;
  std::size_t known_lines = 0;
  // Moves the bytes from begin on to the front and reads more behind them;
  // sets ended when nothing more will come.
  void (*refill)(PieceWindow& window, void* context) = nullptr;
  void* context = nullptr;
};

// One set of state per thread, so that threads can read different streams
// at once. At some 17 KiB it is kept on the heap, made on the thread's first
// use of the tokenizer (see per_thread.hpp).
struct TokenizerState {
  char comment_char = '\0';
  char singletokens[kMaxTokenLength + 1] = {};
  // The comment character in force when the current piece was read: a piece
  // is filtered as it is read, so a later change applies from the next piece.
  char piece_comment_char = '\0';
  CharClass char_class[256] = {};  // derived from singletokens and piece_comment_char
  bool comment_is_space = false;   // a blank comment character is cut when a piece is read

  char current_line[kLinePieceLength + 1 + kScanSlack] = {};
  // The text being tokenized, terminated at line[piece_length]: current_line,
  // or, in place, a run of whole pieces in the window (see in_run).
  char* line = current_line;
  std::size_t current_input = 0;  // where the next token starts in line
  int line_count = 0;             // saturates at INT_MAX
  int read_error = 0;             // errno of a failed read of the stream, 0 when none
  bool nul_byte = false;          // the last piece read held a NUL byte, and was refused
  bool gzip_bytes = false;        // ... and it is the first piece, starting as gzip does

  std::size_t piece_length = 0;  // bytes of line (NULs included)
  bool piece_open = false;       // the piece ended without a newline: its line goes on
  bool in_comment = false;       // the rest of the physical line is a comment
  bool stream_locked = false;    // the caller holds the stream's lock (during a read)

  char joined_token[kMaxTokenLength + 1] = {};  // a word that crossed a piece boundary

  // While set, pieces come from the window. A run is a stretch of whole
  // pieces there, each ending in a newline within 255 bytes and holding no
  // NUL and no comment character: such pieces are tokenized where they lie,
  // and each newline passed on the way to a token is the next piece read.
  PieceWindow* window = nullptr;
  bool in_run = false;
  char run_cover = '\0';      // the byte of the window that the run's terminator covers
  std::size_t run_lines = 0;  // the newlines in the run
  std::uint32_t run_word_starts[kRunStretchBytes + kWordStartSlack] = {};

  TokenizerState();
  TokenizerState(const TokenizerState&) = delete;
  TokenizerState& operator=(const TokenizerState&) = delete;
};

// The calling thread's state, made on its first use and released when the
// thread ends: null when there is no memory for it (a public call then fails
// as on any failed allocation). A new state takes the comment character the
// thread has set.
TokenizerState* thread_tokenizer();

// Back to an empty line buffer and a line counter of 0; comment character and
// single tokens are kept.
void reset_input(TokenizerState& ts);

// SetCommentChar and SetSingleTokens on a given state (singles is taken as
// a valid set, at most 255 characters without whitespace).
void set_syntax(TokenizerState& ts, char comment, const char* singles);

// The general case of next_token_view: new pieces, comments, words that
// cross a piece boundary.
bool next_token_slow(TokenizerState& ts, std::FILE* fp, std::string_view& token);

inline CharClass class_of(const TokenizerState& ts, char c) { return ts.char_class[static_cast<unsigned char>(c)]; }

inline void count_piece(TokenizerState& ts) {
  if (ts.line_count < 0x7fffffff) ++ts.line_count;
}

// count_piece for n pieces at once.
inline void count_pieces(TokenizerState& ts, std::size_t n) {
  long long count = static_cast<long long>(ts.line_count) + static_cast<long long>(n);
  ts.line_count = count > 0x7fffffff ? 0x7fffffff : static_cast<int>(count);
}

// Skips whitespace from pos. A newline with more text behind it can only be
// inside a run, where the text behind it is the next piece: that is a piece
// read. (A piece copied into current_line ends at its newline.)
inline std::size_t skip_space(TokenizerState& ts, std::size_t pos) {
  const char* line = ts.line;
  while (class_of(ts, line[pos]) == CharClass::Space) {
    if (line[pos] == '\n' && line[pos + 1] != '\0') count_piece(ts);
    ++pos;
  }
  return pos;
}

// The next token from the stream, or false (with its message) at end of input
// or for a word longer than a token may be. The view stays valid until the next
// call on the same state. Tokens inside the current piece are taken here.
inline bool next_token_view(TokenizerState& ts, std::FILE* fp, std::string_view& token) {
  const char* line = ts.line;
  std::size_t pos = skip_space(ts, ts.current_input);
  CharClass first = class_of(ts, line[pos]);
  if (first == CharClass::Single) {
    token = std::string_view(line + pos, 1);
    ts.current_input = pos + 1;
    return true;
  }
  if (first == CharClass::Word) {
    std::size_t end = pos + 1;
    while (class_of(ts, line[end]) == CharClass::Word) ++end;
    if (end != ts.piece_length || !ts.piece_open) {
      token = std::string_view(line + pos, end - pos);
      ts.current_input = end;
      return true;
    }
  }
  ts.current_input = pos;
  return next_token_slow(ts, fp, token);
}

// The next piece, when the current one holds no more tokens: a new run in the
// window where one starts there, else a piece read into current_line. False
// at the end of the input, on a read error (read_error says which) or for a
// piece that holds a NUL byte (nul_byte; the piece is counted, and passed
// over).
bool next_piece(TokenizerState& ts, std::FILE* fp);

// A token parsed in place, straight from the text: next_token_start finds
// where the next token starts (reading further pieces past blank ones and
// comments; false at the end of the input, with its message), and the caller
// scans it from line + pos, never past the terminator at line[piece_length]
// (though it may load up to kScanSlack bytes past it). take_token_through then
// consumes it when the scan stopped at the end of the token; otherwise the
// caller takes the token with next_token_view, which handles words that run
// on into the next piece.
bool next_token_start_slow(TokenizerState& ts, std::FILE* fp, std::size_t& pos);

inline bool next_token_start(TokenizerState& ts, std::FILE* fp, std::size_t& pos) {
  pos = skip_space(ts, ts.current_input);
  // Past the whitespace for good: newlines in it were pieces read.
  ts.current_input = pos;
  CharClass c = class_of(ts, ts.line[pos]);
  if (c != CharClass::End && c != CharClass::Comment) return true;
  return next_token_start_slow(ts, fp, pos);
}

// A token ends at stop unless a word goes on there, or the piece ends there
// and its line goes on.
inline bool take_token_through(TokenizerState& ts, std::size_t stop) {
  bool ends = class_of(ts, ts.line[stop]) != CharClass::Word && !(stop == ts.piece_length && ts.piece_open);
  if (ends) ts.current_input = stop;
  return ends;
}

// Many tokens in a run are taken without the state (see ValueReader): inside
// a run no piece ends open and no comment or NUL occurs. Where the words
// start is found ahead, from whitespace alone, a stretch at a time
// (word_starts, in scan.hpp), so that taking a token need not wait for the
// end of the one before; a token that a single-token character follows is
// left to the general path.

// The tokenizer goes on from pos of the run, where taking tokens from begin
// on has left it. Each newline passed is a piece read, but for one just
// before the run's end: the piece after it is read when a token is looked
// for there.
inline void put_back_in_run(TokenizerState& ts, std::size_t begin, std::size_t pos) {
  const char* line = ts.line;
  std::size_t end = ts.piece_length;
  // The run's own count less those outside [begin, pos), where that is the
  // shorter count (a block's values end just before its last newline).
  std::size_t lines = begin + (end - pos) < pos - begin
                          ? ts.run_lines - count_newlines(line, begin) - count_newlines(line + pos, end - pos)
                          : count_newlines(line + begin, pos - begin);
  if (pos > begin && line[pos] == '\0' && line[pos - 1] == '\n') --lines;
  count_pieces(ts, lines);
  ts.current_input = pos;
}

// As NextTokenIs, on a given state.
bool expect_token(TokenizerState& ts, std::FILE* fp, const char* expected);

// ---- Reading from a window (window.hpp sets one up)

// Takes pieces from the window from now on. The stream must stand where the
// window's first byte comes from, at the start of a piece.
void attach_window(TokenizerState& ts, PieceWindow& window);
// Stops taking pieces from the window and gives the offset, from the
// window's first byte, where the pieces taken end: where the stream would
// stand had they been read from it. The current piece is left in
// current_line, so that tokenizing goes on as if it had been.
std::size_t detach_window(TokenizerState& ts);

// True when the current piece holds no more tokens and the next piece is
// not a comment's continuation: the next token starts in the next piece.
bool piece_used_up(TokenizerState& ts);

}  // namespace daveda
