// The tokenizer's state and the token view that the reader pulls from it.
#pragma once

#include <cstdio>
#include <string_view>

#include "limits.hpp"
#include "text.hpp"

namespace daveda {

// End is the string terminator; Comment the comment character, which cuts
// the piece where the tokenizer first meets it.
enum class CharClass : unsigned char { Word, Space, Single, End, Comment };

// One set of state per thread, so that threads can read different streams at once.
struct TokenizerState {
  char comment_char = '\0';
  char singletokens[kMaxTokenLength + 1] = {};
  // The comment character in force when the current piece was read: a piece
  // is filtered as it is read, so a later change applies from the next piece.
  char piece_comment_char = '\0';
  CharClass char_class[256] = {};  // derived from singletokens and piece_comment_char
  bool comment_is_space = false;   // a blank comment character is cut when a piece is read

  char current_line[kLinePieceLength + 1] = {};
  std::size_t current_input = 0;  // where the next token starts in current_line
  int line_count = 0;  // saturates at INT_MAX
  int read_error = 0;  // errno of a failed read of the stream, 0 when none

  std::size_t piece_length = 0;  // bytes read into current_line (NULs included)
  bool piece_open = false;       // the piece ended without a newline: its line goes on
  bool in_comment = false;       // the rest of the physical line is a comment
  bool stream_locked = false;    // the caller holds the stream's lock (during a read)

  char joined_token[kMaxTokenLength + 1] = {};  // a word that crossed a piece boundary

  TokenizerState();
};

TokenizerState& tokenizer_state();

// Back to an empty line buffer and a line counter of 0; comment character and
// single tokens are kept.
void reset_input(TokenizerState& ts);

// The general case of next_token_view: new pieces, comments, words that
// cross a piece boundary.
bool next_token_slow(TokenizerState& ts, std::FILE* fp, std::string_view& token);

inline CharClass class_of(const TokenizerState& ts, char c) { return ts.char_class[static_cast<unsigned char>(c)]; }

// The next token from the stream, or false (with its message) at end of input
// or for a word longer than a token may be. The view stays valid until the next
// call on the same state. Tokens inside the current piece are taken here.
inline bool next_token_view(TokenizerState& ts, std::FILE* fp, std::string_view& token) {
  const char* line = ts.current_line;
  std::size_t pos = ts.current_input;
  while (class_of(ts, line[pos]) == CharClass::Space) ++pos;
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
  return next_token_slow(ts, fp, token);
}

// A token parsed in place, straight from the line: next_token_start finds
// where the next token starts (reading further pieces past blank ones and
// comments; false at the end of the input, with its message), and the caller
// scans it from current_line + pos. take_token_through then consumes it when
// the scan stopped at the end of the token; otherwise the caller takes the
// token with next_token_view, which handles words that run on into the next
// piece.
bool next_token_start(TokenizerState& ts, std::FILE* fp, std::size_t& pos);

// A token ends at stop unless a word goes on there, or the piece ends there
// and its line goes on.
inline bool take_token_through(TokenizerState& ts, std::size_t stop) {
  bool ends = class_of(ts, ts.current_line[stop]) != CharClass::Word && !(stop == ts.piece_length && ts.piece_open);
  if (ends) ts.current_input = stop;
  return ends;
}

// As NextTokenIs, on a given state.
bool expect_token(TokenizerState& ts, std::FILE* fp, const char* expected);


}  // namespace daveda
